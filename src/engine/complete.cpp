/*
 * Posts one chat request and blocks while the sink gathers the reply in memory, then sorts the
 * outcome in a fixed order: no headers, an HTTP error status, a broken read, bad JSON. Only a
 * reply that passes all four is searched for the message and counts, and their absence is not a
 * failure.
 */
#include "engine/complete.h"

#include "core/json_read.h"
#include "engine/handle.h"
#include "engine/http_post.h"

namespace tovrin::engine {

Result<ChatCompletion> complete_once(const OneOffRequest& r) {
  // Lives until the function returns, failures included; idle_unload_check leaves the engine alone
  // while in_flight() is not zero.
  InFlight counted;

  EngineTarget target{r.base_url, r.api_key, r.model};
  SamplingOptions sampling;
  sampling.temperature = r.temperature;
  if (r.max_tokens && *r.max_tokens != 0) sampling.max_tokens = r.max_tokens;
  sampling.thinking = r.thinking;

  const std::string url = chat_completions_url(target);
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw here.
  const std::string body = chat_request_body(RequestKind::one_off, target, r.messages, sampling, r.tools)
                               .dump(-1, ' ', false, Json::error_handler_t::replace);
  note_request(url, r.messages, purpose_one_off, body.size());

  std::string answer;
  PostSink sink;
  sink.on_body = [&answer](std::string_view bytes) {
    answer.append(bytes);
    return true;
  };
  PostOptions options;
  options.timeout_ms = r.timeout_ms;
  options.authorization = authorization_header(target);
  options.max_body = one_off_answer_limit;
  PostOutcome outcome = http_post_json(url, body, options, sink);

  if (!outcome.headers_arrived) return fail(engine_error_text({std::nullopt, {}, outcome.error.value_or("")}));
  if (outcome.status >= 400) {
    // A body cut off midway is dropped, so the failure text rests on the status alone.
    if (outcome.error) answer.clear();
    return fail(engine_error_text({static_cast<int>(outcome.status), answer, {}}));
  }
  // The status was fine but the body did not arrive whole, so it is not parsed.
  if (outcome.error) {
    if (outcome.timed_out) return fail(std::string(answer_timeout_text) + *outcome.error);
    return fail(std::string(read_json_prefix) + *outcome.error);
  }

  auto read = json_read::parse_value(answer);
  if (!read) return fail(std::string(read_json_prefix) + read.error().text());
  const Json& parsed = *read;

  ChatCompletion out;
  out.message = nullptr;
  if (parsed.is_object()) {
    auto choices = parsed.find("choices");
    if (choices != parsed.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
      const Json& first = (*choices)[0];
      if (auto m = first.find("message"); m != first.end()) out.message = *m;
    }
    if (auto usage = parsed.find("usage"); usage != parsed.end() && usage->is_object()) {
      out.prompt_tokens = answer_count(*usage, "prompt_tokens");
      out.completion_tokens = answer_count(*usage, "completion_tokens");
    }
  }
  return out;
}

}  // namespace tovrin::engine
