#include "engine/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/target.h"

namespace tovrin::engine {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const PostSink* sink = nullptr;
  PostOutcome* outcome = nullptr;
};

// Called once per header line of every answer, the status lines included; an
// empty line ends one answer's headers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // An interim answer, or a redirect the client is about to follow, is not
  // the answer yet.
  if (code < 200) return n;
  if (code >= 300 && code < 400) {
    char* next = nullptr;
    if (curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) return n;
  }
  if (!t->outcome->headers_arrived) {
    t->outcome->headers_arrived = true;
    t->outcome->status = code;
    if (t->sink->on_headers) t->sink->on_headers(code);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->outcome->headers_arrived) {
    // A body without a header block we saw (an old HTTP/0.9 answer).
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->outcome->headers_arrived = true;
    t->outcome->status = code;
    if (t->sink->on_headers) t->sink->on_headers(code);
  }
  if (t->sink->on_body && !t->sink->on_body(std::string_view(data, n))) {
    t->outcome->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

PostOutcome http_post_json(const std::string& url, std::string_view body, const PostOptions& options,
                           const PostSink& sink) {
  init_curl_once();
  PostOutcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.error = "could not set up the HTTP client";
    return outcome;
  }
  Transfer transfer{curl.get(), &sink, &outcome};
  char error[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_headers = nullptr;
  raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  // No "100 Continue" round before a large body.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  if (options.authorization)
    raw_headers = curl_slist_append(raw_headers, ("Authorization: " + *options.authorization).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(options.timeout_ms, 30'000L));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 8192L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (is_loopback_url(url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK && !outcome.stopped) {
    outcome.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    outcome.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  return outcome;
}

std::optional<std::uint32_t> answer_count(const Json& object, const char* key) {
  auto v = object.find(key);
  if (v == object.end() || !v->is_number_unsigned()) return std::nullopt;
  auto n = v->get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string json_error_description(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace tovrin::engine
