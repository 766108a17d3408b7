/*
 * Runs one streamed chat completion: the POST client pushes headers and body bytes into a
 * StreamReader, which cuts them into lines, parses the `data: ` events and adds up the answer's
 * text, counts and timing. A StreamJob is built first, with its target and sampling fixed at that
 * moment, and run later by stream_chat; stream_chat_quiet joins the same path at run_stream
 * without a shell, so no events go out. Stop travels through one process-wide flag that run_stream
 * clears at its start and the reader checks at each line. A broken or ended connection is told to
 * the reader only after the POST has returned.
 */
#include "engine/stream.h"

#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/http_post.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace tovrin::engine {

// The function-local static is built on first use, so a caller in another file cannot reach it too
// early, whatever the order of static initialisation.
std::atomic<bool>& chat_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Only raises the flag and interrupts nothing itself: a stream notices when it takes its next line
// or when its connection breaks.
void cancel_chat() { chat_cancel_flag().store(true); }

namespace {

// The pointer looks into `object` and is good only as long as that lives. Absent, null, non-string
// and empty members all give nullptr, so a delta with content "" does not count as the first word.
const std::string* nonempty_text(const Json& object, const char* key) {
  auto v = object.find(key);
  if (v == object.end() || !v->is_string() || v->get_ref<const std::string&>().empty()) return nullptr;
  return &v->get_ref<const std::string&>();
}

// A clock set back would make the difference negative and the cast would wrap it to a huge number,
// so it stops at 0: zero 1000 and now 990 give 0.
std::uint64_t since(std::int64_t zero) {
  std::int64_t now = platform::clock().now_ms();
  return now > zero ? static_cast<std::uint64_t>(now - zero) : 0;
}

// Reads one answer's event lines and keeps what they carry.
class StreamReader {
 public:
  // `run` is kept as a reference, so the caller's optional must outlive the reader.
  StreamReader(platform::Shell* shell, const std::optional<std::string>& run) : shell_(shell), run_(run) {}

  // The first step other than go_on is final: finish and broke leave it as it is.
  enum class Step { go_on, over, cancelled, failed };

  // Times count from the arrival of the headers, not from the sending of the request.
  void headers_arrived() { zero_ = platform::clock().now_ms(); }

  // A piece of the body: whole lines are taken one at a time as soon as
  // their line feed arrives. False once reading should stop.
  bool feed(std::string_view bytes) {
    // A piece may end in the middle of a line or even of a character; the splitter holds the rest,
    // so UTF-8 is checked on whole lines only.
    lines_.append(bytes);
    while (auto line = lines_.next())
      if (take_line(*line) != Step::go_on) return false;
    if (lines_.too_long()) {
      failure_ = std::string(stream_line_too_long_text);
      step_ = Step::failed;
      return false;
    }
    return true;
  }

  // The body ended: a last line without a line feed still counts.
  void finish() {
    if (step_ != Step::go_on) return;
    std::string line = lines_.take_rest();
    if (!line.empty()) {
      // A carriage return left at the end would make "[DONE]\r" differ from "[DONE]".
      if (line.back() == '\r') line.pop_back();
      if (take_line(line) != Step::go_on) return;
    }
    // A body that ends without [DONE] still counts as a finished answer if no line failed.
    step_ = Step::over;
  }

  // The connection failed after the answer began.
  void broke(bool timed_out, const std::string& description) {
    if (step_ != Step::go_on) return;
    // A Stop pressed while no lines were coming is seen here, and the text so far is returned as a
    // cancelled reply instead of an error.
    if (chat_cancel_flag().load()) {
      step_ = Step::cancelled;
      return;
    }
    step_ = Step::failed;
    failure_ = std::string(timed_out ? stream_timeout_text : stream_lost_text) + description;
  }

  Step step() const { return step_; }
  const std::string& failure() const { return failure_; }

  chat::ChatReply reply() const {
    chat::ChatReply r;
    r.reply = reply_;
    r.reasoning = reasoning_;
    r.tokens = tokens_;
    r.ms = since(zero_);
    r.first_token_ms = first_token_ms_;
    r.cancelled = step_ == Step::cancelled;
    r.prompt_tokens = prompt_tokens_;
    if (!r.cancelled) r.completion_tokens = completion_tokens_;
    return r;
  }

 private:
  Step take_line(std::string_view line) {
    // Checked before the line is read, so text that arrived after Stop is neither kept nor shown.
    if (chat_cancel_flag().load()) return step_ = Step::cancelled;
    if (!text::is_utf8(line)) {
      failure_ = std::string(stream_not_utf8_text);
      return step_ = Step::failed;
    }
    // Blank lines between events and other event fields carry no answer text and are passed over.
    if (!line.starts_with("data: ")) return Step::go_on;
    std::string_view data = line.substr(6);
    if (data == "[DONE]") return step_ = Step::over;
    auto read = json_read::parse_value(data);
    if (!read) {
      failure_ = std::string(bad_chunk_prefix) + read.error().text();
      return step_ = Step::failed;
    }
    const Json& chunk = *read;
    if (!chunk.is_object()) return Step::go_on;
    // An engine that cannot finish an answer sends an error event in place
    // of [DONE]: the answer is not whole, and says so.
    if (auto error = chunk.find("error"); error != chunk.end()) {
      // Stands in when the error has no whole-number code. With
      // {"error":{"code":503,"message":"busy"}} the failure ends in "Details: 503 busy".
      int code = 500;
      if (error->is_object())
        if (auto c = error->find("code"); c != error->end() && c->is_number_integer()) code = c->get<int>();
      failure_ = engine_error_text({code, std::string(data), {}});
      return step_ = Step::failed;
    }
    take_chunk(chunk);
    return Step::go_on;
  }

  void take_chunk(const Json& chunk) {
    // Usage is read before the choices because the chunk that carries it can have an empty choices
    // list, which returns just below.
    if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object()) {
      if (auto n = answer_count(*usage, "prompt_tokens")) prompt_tokens_ = n;
      if (auto n = answer_count(*usage, "completion_tokens")) completion_tokens_ = n;
    }
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return;
    const Json& choice = (*choices)[0];
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return;

    const std::string* reasoning = nonempty_text(*delta, "reasoning_content");
    const std::string* content = nonempty_text(*delta, "content");
    if (!first_token_ms_ && (reasoning || content)) first_token_ms_ = since(zero_);
    if (reasoning) {
      reasoning_ += *reasoning;
      if (shell_) (void)chat::emit_run_text(*shell_, "chat-reasoning", run_, *reasoning);
      // Counts pieces, not the engine's own tokens: a chunk with both reasoning and content adds
      // 2.
      ++tokens_;
    }
    if (content) {
      reply_ += *content;
      if (shell_) (void)chat::emit_run_text(*shell_, "chat-token", run_, *content);
      ++tokens_;
    }
  }

  platform::Shell* shell_;
  const std::optional<std::string>& run_;
  outside::LineSplitter lines_{max_event_line};
  Step step_ = Step::go_on;
  std::string failure_;
  std::int64_t zero_ = 0;
  std::string reply_;
  std::string reasoning_;
  std::uint32_t tokens_ = 0;
  std::optional<std::uint64_t> first_token_ms_;
  std::optional<std::uint32_t> prompt_tokens_;
  std::optional<std::uint32_t> completion_tokens_;
};

// The request and its reading, shared by both variants: the model fields of
// the reply, or the failure text.
Result<chat::ChatReply> run_stream(platform::Shell* shell, const EngineTarget& target, const Json& messages,
                                   const SamplingOptions& sampling, const std::optional<std::string>& run,
                                   long timeout_ms) {
  InFlight counted;
  // The flag is shared by the whole process; left set by an earlier Stop, it would end this stream
  // at its first line.
  chat_cancel_flag().store(false);

  const std::string url = chat_completions_url(target);
  // With the default handler, dump throws on text that is not valid UTF-8; `replace` writes a
  // replacement character instead.
  const std::string body = chat_request_body(RequestKind::streaming, target, messages, sampling)
                               .dump(-1, ' ', false, Json::error_handler_t::replace);
  note_request(url, messages, purpose_chat_turn, body.size());

  StreamReader reader(shell, run);
  std::optional<long> error_status;
  std::string error_body;
  PostSink sink;
  sink.on_headers = [&](long status) {
    if (status >= 400)
      error_status = status;
    else
      reader.headers_arrived();
  };
  sink.on_body = [&](std::string_view bytes) {
    // From status 400 up the body is an error message, not event lines, so it is gathered whole
    // and kept from the reader.
    if (error_status) {
      error_body.append(bytes);
      return true;
    }
    return reader.feed(bytes);
  };
  PostOptions options;
  options.timeout_ms = timeout_ms;
  options.authorization = authorization_header(target);
  PostOutcome outcome = http_post_json(url, body, options, sink);

  // The order of these checks matters: without headers there is no status, and with an error
  // status the reader was never fed.
  if (!outcome.headers_arrived) return fail(engine_error_text({std::nullopt, {}, outcome.error.value_or("")}));
  if (error_status) {
    // A body that broke off counts as none.
    if (outcome.error) error_body.clear();
    return fail(engine_error_text({static_cast<int>(*error_status), error_body, {}}));
  }
  if (outcome.error)
    reader.broke(outcome.timed_out, *outcome.error);
  else
    reader.finish();
  // A cancelled stream is not a failure; its partial reply goes back with `cancelled` set.
  if (reader.step() == StreamReader::Step::failed) return fail(reader.failure());
  return reader.reply();
}

}  // namespace

StreamJob make_stream_request(Engine& engine, platform::Shell& shell, Json messages, std::optional<std::string> lead,
                              std::optional<std::string> run) {
  StreamJob job;
  job.shell = &shell;
  job.lead = std::move(lead);
  job.run = std::move(run);
  job.messages = std::move(messages);

  auto target = engine.chat_target();
  if (!target) {
    // The failure is stored in the job, so a caller always gets a job and learns of the problem
    // from stream_chat.
    job.setup_failure = target.error();
    return job;
  }
  job.target = std::move(*target);
  job.sampling = chat_sampling(settings::load(), engine.running_model());
  return job;
}

Result<chat::ChatReply> stream_chat(const StreamJob& job) {
  if (job.setup_failure) return fail(*job.setup_failure);
  // The lead goes to the page before the request is made, so it stays visible even if the model
  // then fails.
  if (job.lead && job.shell) (void)chat::emit_run_text(*job.shell, "chat-token", job.run, *job.lead + "\n\n");
  auto reply = run_stream(job.shell, job.target, job.messages, job.sampling, job.run, job.timeout_ms);
  // Puts the same lead and blank line in the record that the page was sent, so the two texts
  // match.
  if (reply && job.lead) reply->reply = *job.lead + "\n\n" + reply->reply;
  return reply;
}

Result<std::string> stream_chat_quiet(const Json& messages, const EngineTarget& target,
                                      const SamplingOptions& sampling, std::string_view instruction,
                                      long timeout_ms) {
  Json copy = chat::safety_prompt(messages);
  // Searches from the end because the instruction belongs to the newest user message; earlier ones
  // stay unchanged.
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role == it->end() || *role != "user") continue;
    auto content = it->find("content");
    if (content != it->end() && content->is_string())
      *content = content->get_ref<const std::string&>() + "\n\n" + std::string(instruction);
    break;
  }
  TOVRIN_TRY(reply, run_stream(nullptr, target, copy, sampling, std::nullopt, timeout_ms));
  return std::move(reply.reply);
}

}  // namespace tovrin::engine
