// The two address transports: streamable HTTP (each message a POST whose
// answer carries the replies) and the older event stream (one long GET that
// carries every message from the server), the headers sent to a server with
// its stored token, and the network-log entries of both.
//
// Every exchange goes through the one HTTP client (platform/http_client.h)
// with no proxy, no redirects (a 3xx answer is an answer) and six seconds to
// connect. Each wait looks at the uptime clock and at the connection's close
// at least every 100 ms: a closed connection ends its exchange at once, and
// tests end waits by moving their clock.
#include <fmt/format.h>

#include <functional>
#include <thread>

#include "core/config.h"
#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "mcp/transport.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/secrets.h"
#include "platform/thread.h"
#include "platform/url.h"

namespace tovrin::mcp {

using detail::poll_ms;
using detail::uptime_ms;

namespace {

namespace http = platform::http;

constexpr long connect_ms = 6'000;
constexpr long message_read_limit_ms = 60'000;
constexpr std::int64_t stream_read_limit_ms = 20'000;
constexpr std::int64_t endpoint_wait_ms = 6'000;
using detail::max_answer;
using detail::reply_wait_ms;

using text::lower_ascii;

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// A header as curl takes it; nothing for a pair that would split the
// request (a line break or NUL in it, or a name that is no single word).
std::optional<std::string> header_line(std::string_view name, std::string_view value) {
  if (name.empty() || has_line_break_or_nul(value)) return std::nullopt;
  for (char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 127) return std::nullopt;
  // "Name:" alone would tell curl to leave the header out.
  if (value.empty()) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

// A request with the transports' settings; `lines` after the User-Agent.
http::Request transport_request(const std::string& url, const std::vector<std::string>& lines,
                                std::shared_ptr<http::Session> session) {
  http::Request request(url, 0);
  request.headers.push_back("User-Agent: Tovrin/" + std::string(config::version));
  request.headers.insert(request.headers.end(), lines.begin(), lines.end());
  request.redirects = http::Redirects::none;
  request.proxy = false;
  request.connect_ms = connect_ms;
  request.read_size = 8192;
  request.session = std::move(session);
  return request;
}

// The cancel hook of one exchange: the connection's close (when given) and
// a deadline on the uptime clock (0: none).
struct Watch {
  const std::atomic<bool>* closed = nullptr;
  std::int64_t deadline = 0;
  bool late = false;

  bool operator()() {
    if (closed && closed->load()) return true;
    late = deadline && uptime_ms() >= deadline;
    return late;
  }
};

// The media type, lower case; "text/plain" when none was named.
std::string media_type(const http::Response& response) {
  auto type = response.header("content-type");
  if (!type) return "text/plain";
  std::string_view t = *type;
  return lower_ascii(text::trim_ascii(t.substr(0, t.find(';'))));
}

// What an exchange that gave no usable answer means.
McpError failure_of(const http::Outcome& outcome, const Watch& watch, long silence_ms) {
  if (outcome.end == http::End::cancelled) return watch.late ? McpError::too_slow() : detail::stopped_answering();
  // An answer that began and then stalled came too slowly; none at all is
  // a server Tovrin could not reach.
  if (outcome.timed_out && outcome.end == http::End::read_error) return McpError::too_slow();
  if (outcome.timed_out) return McpError::message(fmt::format("no answer came within {} seconds", silence_ms / 1000));
  if (outcome.end == http::End::complete || outcome.end == http::End::stopped)
    return McpError::message("the server closed the connection without an answer");
  return McpError::message(outcome.error);
}

McpError status_failure(long status) {
  return McpError::http_status(static_cast<std::uint16_t>(std::min(status, 65535L)));
}

void add_headers(std::vector<std::string>& lines, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (auto& [name, value] : headers)
    if (auto line = header_line(name, value)) lines.push_back(std::move(*line));
}

// An event stream's bytes to events as they arrive: lines split looking at
// each byte once, and an event's data (what the message is, without the
// "data:" framing and line ends) may not pass max_answer.
class EventReader {
 public:
  using OnEvent = std::function<bool(EventStreamParser::Event&)>;

  // Hands each event `bytes` complete to `on_event` (which answers true to
  // stop). False when reading should stop: an event said so, a line was not
  // UTF-8, or a cap was passed (too_long).
  bool feed(std::string_view bytes, const OnEvent& on_event) {
    lines_.append(bytes);
    while (std::optional<std::string_view> line = lines_.next()) {
      if (!text::is_utf8(*line)) return false;
      std::optional<EventStreamParser::Event> event = parser_.feed(*line);
      if (parser_.held() > max_answer) too_long_ = true;
      if (too_long_) return false;
      if (event && on_event(*event)) return false;
    }
    too_long_ = too_long_ || lines_.too_long();
    return !too_long_;
  }
  bool too_long() const { return too_long_; }

 private:
  // A data line holding a whole message: "data: ", the message, "\r".
  outside::LineSplitter lines_{max_answer + std::string_view("data: \r").size()};
  EventStreamParser parser_;
  bool too_long_ = false;
};

}  // namespace

std::string_view message_purpose(const Value& message) {
  if (!message.is_object()) return "talking to it";
  auto m = message.find("method");
  if (m == message.end() || !m->is_string()) return "talking to it";
  const std::string& method = m->get_ref<const std::string&>();
  if (method == "initialize") return "connecting";
  if (method == "tools/list") return "asking what it can do";
  if (method == "tools/call") return "using it";
  return "talking to it";
}

std::optional<EventStreamParser::Event> EventStreamParser::feed(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) {
    std::optional<Event> out;
    if (!data_.empty()) out = Event{name_.empty() ? "message" : name_, text::join(data_, "\n")};
    data_.clear();
    name_.clear();
    held_ = 0;
    return out;
  }
  if (line.starts_with(':')) return std::nullopt;
  auto colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    // The data as the event hands it: its lines joined by line feeds.
    held_ += value.size() + (data_.empty() ? 0 : 1);
    data_.emplace_back(value);
  }
  if (field == "event") name_ = std::string(value);
  return std::nullopt;
}

// ------------------------------------------------------------ addresses

McpResult<std::string> resolve_endpoint(std::string_view stream_url, std::string_view data) {
  std::string_view named_text = text::trim(data);
  auto stream = platform::Url::parse(stream_url);
  std::optional<platform::Url> named = stream ? stream->resolve(named_text) : std::nullopt;
  if (named && named->safe_for(*stream)) return named->text();
  return std::unexpected(McpError::foreign(named ? named->host_text() : platform::shown_host(named_text)));
}

// ------------------------------------------------------------ headers and tokens

std::string token_secret_name(std::string_view server) { return "Tovrin tool server/" + std::string(server); }

std::string password_store_failed(std::string_view why) {
  return "the password store failed: " + std::string(text::trim(text::scrub_utf8(why)));
}

Status check_keychain_name(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    bool c1 = b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1 || b == '"' || b == '\\')
      return fail(fmt::format("'{}' cannot name an item in the password store", name));
  }
  return {};
}

Result<std::optional<std::string>> keychain_token(const std::string& name) {
  if (Status named = check_keychain_name(name); !named) return fail(named.error());
  auto found = platform::secret_store().lookup_item(token_secret_name(name));
  if (!found) {
    if (found.error().unreachable) return fail("could not reach the password store: " + found.error().text);
    return fail(password_store_failed(found.error().text));
  }
  if (!*found) return std::optional<std::string>{};
  std::string token = text::scrub_utf8(**found);
  while (!token.empty() && (token.back() == '\r' || token.back() == '\n')) token.pop_back();
  return std::optional<std::string>{std::move(token)};
}

std::vector<std::pair<std::string, std::string>> build_entry_headers(const McpServerEntry& entry) {
  std::vector<std::pair<std::string, std::string>> out;
  if (entry.is_program()) return out;
  // The map is ordered by name, and each name has one value.
  for (auto& [name, value] : entry.transport.headers) out.emplace_back(name, value);
  bool written = std::any_of(out.begin(), out.end(), [](auto& h) { return lower_ascii(h.first) == "authorization"; });
  if (!written)
    if (auto token = keychain_token(entry.name); token && *token) out.emplace_back("Authorization", "Bearer " + **token);
  return out;
}

// ------------------------------------------------------------ streamable HTTP

namespace detail {

namespace {

// The headers of a message POSTed to a streamable HTTP server.
std::vector<std::string> post_lines(McpConnection& c, const StreamableHttpTransport& t) {
  std::vector<std::string> lines = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  {
    std::lock_guard io(c.io);
    if (t.session_id)
      if (auto line = header_line("Mcp-Session-Id", *t.session_id)) lines.push_back(*line);
  }
  if (!c.protocol_version.empty())
    if (auto line = header_line("MCP-Protocol-Version", c.protocol_version)) lines.push_back(*line);
  add_headers(lines, t.headers);
  return lines;
}

// Answers a request the server sent inside the answer being read, with a
// POST of its own from a worker: the answer being read holds this
// connection's transfers until the server, which may wait for this answer,
// sends its reply.
void answer_from_worker(McpConnection& c, const StreamableHttpTransport& t, const Value& answer) {
  std::string body = compact(answer);
  netlog::netlog_record(t.url, fmt::format("Tool {}: {}", c.name, message_purpose(answer)), body.size());
  http::Request request = transport_request(t.url, post_lines(c, t), nullptr);
  request.silence_ms = message_read_limit_ms;
  // The request only points at its body, so the worker holds the body itself.
  (void)platform::start_detached(platform::background_stack, [request = std::move(request), body = std::move(body)]() mutable {
    request.body = body;
    const std::int64_t deadline = uptime_ms() + reply_wait_ms;
    http::Sink sink;
    sink.cancelled = [deadline] { return uptime_ms() > deadline; };
    (void)http::send(request, sink);
  });
}

}  // namespace

McpResult<void> send_streamable(McpConnection& c, StreamableHttpTransport& t, const Value& message) {
  std::string body = compact(message);
  netlog::netlog_record(t.url, fmt::format("Tool {}: {}", c.name, message_purpose(message)), body.size());
  http::Request request = transport_request(t.url, post_lines(c, t), t.client);
  request.body = body;
  request.silence_ms = message_read_limit_ms;
  // The whole exchange ends a reply's wait after the POST, however the
  // server spreads its answer.
  Watch watch{&c.closed, uptime_ms() + reply_wait_ms};

  std::optional<Value> id;
  if (message.is_object() && message.contains("id")) id = message["id"];
  std::optional<McpError> failure;
  bool responded = false, streaming = false, answered = false, too_large = false;
  std::string whole;
  EventReader events;
  auto on_event = [&](EventStreamParser::Event& e) {
    auto read = detail::read_message(e.data);
    if (!read) {
      failure = detail::not_json(read.error());
      return true;
    }
    // Only the awaited reply is kept: the request looks at nothing else,
    // and it reads the queue only once the stream is left.
    Value* v = *read ? &**read : nullptr;
    if (v && v->is_object() && v->contains("method")) {
      if (auto answer = detail::answer_to_server(*v)) answer_from_worker(c, t, *answer);
      return false;
    }
    if (id && v && v->is_object() && v->contains("id") && (*v)["id"] == *id) {
      c.replies->put(std::move(*v));
      answered = true;
    }
    return answered;
  };
  http::Sink sink;
  sink.on_response = [&](const http::Response& r) {
    responded = true;
    if (r.status >= 300) {
      failure = status_failure(r.status);
      return false;
    }
    if (auto session = r.header("mcp-session-id")) {
      std::lock_guard io(c.io);
      t.session_id = std::move(session);
    }
    // An accepted message's body is not read.
    if (r.status == 202) return false;
    streaming = media_type(r) == "text/event-stream";
    return true;
  };
  // A JSON answer is one message, capped whole; a streamed answer's cap is
  // each of its events', and the exchange's deadline ends the rest.
  sink.on_body = [&](std::string_view bytes) {
    if (streaming) return events.feed(bytes, on_event) && !failure;
    too_large = whole.size() + bytes.size() > max_answer;
    if (!too_large) whole.append(bytes);
    return !too_large;
  };
  sink.cancelled = [&] { return watch(); };
  http::Outcome outcome = http::send(request, sink);
  if (failure) return std::unexpected(*failure);
  if (!responded) return std::unexpected(failure_of(outcome, watch, message_read_limit_ms));
  if (too_large) return std::unexpected(McpError::too_large("the answer"));
  if (streaming) {
    if (outcome.end == http::End::cancelled && !watch.late) return std::unexpected(detail::stopped_answering());
    if (events.too_long()) return std::unexpected(McpError::too_large("an event of the answer"));
    if (id && !answered && (watch.late || outcome.timed_out)) return std::unexpected(McpError::too_slow());
    return {};
  }
  if (outcome.end == http::End::stopped) return {};
  if (outcome.end != http::End::complete) return std::unexpected(failure_of(outcome, watch, message_read_limit_ms));
  std::string_view text = text::trim_ascii(whole);
  if (text.empty()) return {};
  auto v = json_read::parse_value<Value>(text);
  if (!v) return std::unexpected(detail::not_json(v.error().text()));
  if (v->is_array()) {
    for (auto& element : *v) c.replies->put(std::move(element));
  } else {
    c.replies->put(std::move(*v));
  }
  return {};
}

void end_session(const McpConnection& c, const StreamableHttpTransport& t) {
  std::optional<std::string> session;
  {
    std::lock_guard io(const_cast<McpConnection&>(c).io);
    session = t.session_id;
  }
  if (!session) return;
  netlog::netlog_record(t.url, fmt::format("Tool {}: closing the connection", c.name), 0);
  std::vector<std::string> lines;
  if (auto line = header_line("Mcp-Session-Id", *session)) lines.push_back(*line);
  add_headers(lines, t.headers);
  http::Request request = transport_request(t.url, lines, t.client);
  request.method = "DELETE";
  request.silence_ms = message_read_limit_ms;
  // From a worker: no caller waits on the server's answer.
  (void)platform::start_detached(platform::background_stack, [request] {
    Watch watch{nullptr, uptime_ms() + reply_wait_ms};
    http::Sink sink;
    sink.cancelled = [&] { return watch(); };
    (void)http::send(request, sink);
  });
}

// ------------------------------------------------------------ event stream

McpResult<void> send_event_stream(McpConnection& c, EventStreamTransport& t, const Value& message) {
  std::string body = compact(message);
  netlog::netlog_record(t.post_url, fmt::format("Tool {}: {}", c.name, message_purpose(message)), body.size());
  std::vector<std::string> lines = {"Content-Type: application/json", "Accept:"};
  add_headers(lines, t.headers);
  http::Request request = transport_request(t.post_url, lines, t.client);
  request.body = body;
  request.silence_ms = message_read_limit_ms;
  Watch watch{&c.closed, uptime_ms() + reply_wait_ms};
  std::optional<long> status;
  http::Sink sink;
  // The answer comes over the stream; this one's status is all there is.
  sink.on_response = [&](const http::Response& r) {
    status = r.status;
    return false;
  };
  sink.cancelled = [&] { return watch(); };
  http::Outcome outcome = http::send(request, sink);
  if (!status) return std::unexpected(failure_of(outcome, watch, message_read_limit_ms));
  if (*status >= 300) return std::unexpected(status_failure(*status));
  return {};
}

}  // namespace detail

McpResult<std::unique_ptr<McpConnection>> open_streamable_http(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  StreamableHttpTransport transport{url, headers, std::nullopt, std::make_shared<http::Session>()};
  auto c = std::make_unique<McpConnection>(name, std::move(transport), std::make_shared<ReplyQueue>());
  if (auto init = initialize_mcp(*c); !init) {
    close_mcp_connection(*c);
    return std::unexpected(init.error());
  }
  return c;
}

namespace {

// Where the reader hands the opener, once each, how the stream opened (its
// failure when it did not) and then the message address.
struct StreamSlot {
  using Slot = std::optional<McpResult<std::string>>;
  std::mutex mutex;
  std::condition_variable cv;
  Slot opened;
  Slot endpoint;

  void fill(Slot& slot, McpResult<std::string> value) {
    std::lock_guard lock(mutex);
    if (slot) return;
    slot = std::move(value);
    cv.notify_all();
  }
  // Waits for `slot` up to `wait_ms` on the uptime clock.
  Slot wait(const Slot& slot, std::int64_t wait_ms) {
    std::unique_lock lock(mutex);
    std::int64_t deadline = uptime_ms() + wait_ms;
    while (!slot && uptime_ms() < deadline) cv.wait_for(lock, std::chrono::milliseconds(poll_ms));
    return slot;
  }
};

// Opens the stream and reads it until the stop flag is set, the stream ends
// or fails, a line is not UTF-8 or nobody receives any more. An event past
// the cap ends the stream and the connection; a message that cannot be read
// ends the waiting request.
void sse_reader(const http::Request& request, const std::string& url, const std::shared_ptr<ReplyQueue>& queue,
                const std::shared_ptr<StreamSlot>& slot, const std::shared_ptr<std::atomic<bool>>& stop) {
  EventReader events;
  auto on_event = [&](EventStreamParser::Event& e) {
    if (e.name == "endpoint") {
      slot->fill(slot->endpoint, resolve_endpoint(url, e.data));
      return false;
    }
    auto read = detail::read_message(e.data);
    if (!read) queue->put_fault(detail::not_json(read.error()));
    if (!read || !*read) return false;
    return !queue->put(std::move(**read));
  };
  http::Sink sink;
  sink.on_response = [&](const http::Response& r) {
    if (r.status >= 300) {
      slot->fill(slot->opened, std::unexpected(status_failure(r.status)));
      return false;
    }
    std::string type = media_type(r);
    if (type != "text/event-stream") {
      slot->fill(slot->opened, std::unexpected(McpError::message(fmt::format(
                                   "{} did not open an event stream (it answered {})", url_host_text(url), type))));
      return false;
    }
    slot->fill(slot->opened, type);
    return true;
  };
  sink.on_body = [&](std::string_view bytes) { return !stop->load() && events.feed(bytes, on_event); };
  Watch watch{stop.get(), 0};
  sink.cancelled = [&] { return watch(); };
  http::Outcome outcome = http::send(request, sink);
  slot->fill(slot->opened, std::unexpected(failure_of(outcome, watch, stream_read_limit_ms)));
  if (events.too_long()) queue->close(McpError::too_large("an event of the stream"));
}

}  // namespace

McpResult<std::unique_ptr<McpConnection>> open_sse_transport(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  netlog::netlog_record(url, fmt::format("Tool {}: waiting for answers", name), 0);
  std::vector<std::string> lines = {"Accept: text/event-stream", "Accept-Encoding: identity", "Cache-Control: no-cache"};
  add_headers(lines, headers);
  http::Request request = transport_request(url, lines, nullptr);

  auto queue = std::make_shared<ReplyQueue>();
  auto slot = std::make_shared<StreamSlot>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The reader owns the stream.
  auto started = platform::start_detached(platform::background_stack, [request, url, queue, slot, stop] {
    sse_reader(request, url, queue, slot, stop);
  });
  if (!started) return std::unexpected(McpError::message(started.error()));
  auto fail_with = [&](McpError why) -> McpResult<std::unique_ptr<McpConnection>> {
    stop->store(true);
    return std::unexpected(std::move(why));
  };

  StreamSlot::Slot opened = slot->wait(slot->opened, stream_read_limit_ms);
  if (!opened)
    return fail_with(McpError::message(fmt::format("no answer came within {} seconds", stream_read_limit_ms / 1000)));
  if (!*opened) return fail_with(opened->error());
  StreamSlot::Slot endpoint = slot->wait(slot->endpoint, endpoint_wait_ms);
  if (!endpoint)
    return fail_with(
        McpError::message(fmt::format("{} opened a stream but never named its message endpoint", url_host_text(url))));
  if (!*endpoint) return fail_with(endpoint->error());
  EventStreamTransport transport{**endpoint, headers, std::make_shared<http::Session>(), stop};
  auto c = std::make_unique<McpConnection>(name, std::move(transport), queue);
  if (auto init = initialize_mcp(*c); !init) {
    close_mcp_connection(*c);
    return std::unexpected(init.error());
  }
  return c;
}

}  // namespace tovrin::mcp
