#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace tovrin::platform::http {
namespace {

constexpr long max_redirects = 5;
constexpr long connect_timeout_ms = 30'000;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool header_named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' && starts_with_lower(line, name);
}

std::string trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return std::string(v);
}

std::string too_long_text(std::size_t max_body) {
  return "the answer is longer than " + std::to_string(max_body) + " bytes";
}

std::string silence_text(long ms) {
  if (ms % 1000 == 0) return "nothing arrived for " + std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return "nothing arrived for " + std::to_string(ms) + " ms";
}

using Clock = std::chrono::steady_clock;

// What the client's callbacks share during one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const Sink* sink = nullptr;
  std::size_t body_bytes = 0;
  bool answered = false;  // the final answer's headers are in
  long status = 0;
  bool stopped = false;
  bool cancelled = false;
  bool too_long = false;
  // The header block being read.
  bool location = false;
  std::optional<std::string> content_length;
  // The silence limit: when something last moved, the body bytes sent by
  // then, and whether the limit ran out.
  Clock::time_point last_activity = Clock::now();
  curl_off_t sent = 0;
  bool silent = false;

  bool cancel_asked() {
    if (sink->cancelled && sink->cancelled()) cancelled = true;
    return cancelled;
  }
  void moved() { last_activity = Clock::now(); }
};

// Called once per header line of every answer, status lines included; an
// empty line ends one answer's headers. A 3xx with a Location is followed by
// the client (when the request lets it), so it is not the answer yet, nor is
// an interim 1xx.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->moved();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->location = false;
    t->content_length.reset();
  } else if (header_named(line, "content-length")) {
    t->content_length = trim_header_value(line.substr(15));
  } else if (header_named(line, "location")) {
    t->location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    bool followed = t->request->follow_redirects && status >= 300 && status < 400 && t->location;
    if (status < 200 || followed || t->answered) return n;
    t->answered = true;
    t->status = status;
    if (t->sink->on_response && !t->sink->on_response(status, t->content_length)) {
      t->stopped = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->moved();
  if (t->cancel_asked()) return 0;
  std::size_t limit = t->request->max_body;
  if (limit > 0 && t->body_bytes + n > limit) {
    t->too_long = true;
    return 0;
  }
  t->body_bytes += n;
  if (t->sink->on_body && !t->sink->on_body(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Called while the transfer waits as well as between pieces (at least once a
// second).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel_asked()) return 1;
  if (t->request->silence_ms <= 0) return 0;
  if (sent != t->sent) {
    t->sent = sent;
    t->moved();
  }
  if (Clock::now() - t->last_activity > std::chrono::milliseconds(t->request->silence_ms)) {
    t->silent = true;
    return 1;
  }
  return 0;
}

// Whether the request lists a header of this name itself.
bool lists_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const std::string& line) { return header_named(line, name); });
}

}  // namespace

bool is_loopback_url(std::string_view address) {
  std::string text(address);
  if (text.find("://") == std::string::npos) text.insert(0, "http://");

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string host(raw);
  curl_free(raw);

  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  host = text::lower_ascii(host);
  if (host == "localhost") return true;

  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Outcome send(const Request& request, const Sink& sink) {
  init_once();
  Outcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    outcome.error = "could not set up the HTTP client";
    return outcome;
  }
  CURL* c = handle.get();
  Transfer t;
  t.curl = c;
  t.request = &request;
  t.sink = &sink;
  char error[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_headers = nullptr;
  for (const auto& line : request.headers) raw_headers = curl_slist_append(raw_headers, line.c_str());
  // The client's own defaults, each removed by naming it without a value.
  if (!lists_header(request, "accept")) raw_headers = curl_slist_append(raw_headers, "Accept:");
  if (request.body) {
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    if (!lists_header(request, "content-type")) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, curl_slist_free_all);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, curl_slist_free_all);

  const char* schemes = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   request.silence_ms > 0 ? std::min(request.silence_ms, connect_timeout_ms) : connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (request.max_body > 0)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.read_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.read_size));
  if (request.route) {
    std::string rule = "::127.0.0.1:" + std::to_string(request.route->port);
    connect_to.reset(curl_slist_append(nullptr, rule.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(c, CURLOPT_CAINFO, request.route->ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (request.route || is_loopback_url(request.url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (sink.cancelled || request.silence_ms > 0) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode code = curl_easy_perform(c);
  outcome.status = t.status;
  if (t.stopped) {
    outcome.end = End::stopped;
    return outcome;
  }
  if (t.cancelled) {
    outcome.end = End::cancelled;
    return outcome;
  }
  if (t.silent) {
    outcome.end = t.answered ? End::read_error : End::no_answer;
    outcome.error = silence_text(request.silence_ms);
    outcome.timed_out = true;
    return outcome;
  }
  outcome.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  outcome.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  if (code == CURLE_OK) {
    outcome.end = End::complete;
    outcome.error.clear();
  } else if (t.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    outcome.end = End::read_error;
    outcome.error = too_long_text(request.max_body);
  } else if (code == CURLE_PARTIAL_FILE) {
    outcome.end = End::ended_early;
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL && (starts_with_lower(request.url, "https://") ||
                                                     (!request.https_only && starts_with_lower(request.url, "http://")))) {
    // The first address was fine, so a redirect left the allowed schemes.
    outcome.end = End::refused_redirect;
  } else {
    outcome.end = t.answered ? End::read_error : End::no_answer;
  }
  return outcome;
}

std::expected<Reply, Failure> fetch(const Request& request) {
  Reply reply;
  Sink sink;
  sink.on_body = [&](std::string_view bytes) {
    reply.body.append(bytes);
    return true;
  };
  Outcome outcome = send(request, sink);
  reply.status = outcome.status;
  if (outcome.end == End::complete) return reply;
  return std::unexpected(Failure{outcome.end, std::move(outcome.error), outcome.timed_out});
}

}  // namespace tovrin::platform::http
