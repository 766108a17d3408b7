/*
 * Sends one HTTP request through libcurl, following redirects itself instead of leaving them to
 * the library. `send` runs one transfer per hop on a single easy handle; the callbacks record in a
 * shared `Transfer` what the headers and body meant, and make libcurl abort by returning 0. That
 * abort reaches `send` as an error code, so the flags in `Transfer` are read before the code:
 * `follow` starts another hop, anything else goes through `outcome_of`. Connections live in a
 * multi handle, borrowed from the request's session or made for this call. `fetch` is `send` with
 * a sink that gathers the body.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "core/text.h"
#include "platform/url.h"

namespace tovrin::platform::http {
namespace {

// Hops count from 0, so six transfers may run in all: the first address and five redirects. A
// redirect from the sixth ends in an error.
constexpr long max_redirects = 5;

// Concurrent first callers wait here until the global set-up has finished, so no handle is made
// before it. Later calls cost next to nothing.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only `text` is lowered, so `prefix` must already be in lower case or it will not match. The cast
// keeps bytes above 127 from reaching `tolower` as negative values, which is undefined.
bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The colon must follow the name directly: "Accept-Language: en" does not count as "accept", since
// its seventh character is a hyphen.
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

// Whole seconds read as seconds, the rest as milliseconds: 30000 gives "30 seconds", 1000 gives "1
// second", 1500 gives "1500 ms".
std::string silence_text(long ms) {
  if (ms % 1000 == 0) return "nothing arrived for " + std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return "nothing arrived for " + std::to_string(ms) + " ms";
}

using Clock = std::chrono::steady_clock;

bool scheme_allowed(const Request& request, std::string_view scheme) {
  return scheme == "https" || (scheme == "http" && !request.https_only);
}

// What the client's callbacks share during one transfer, across its hops.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const Sink* sink = nullptr;
  std::optional<Url> entry;    // the first address
  std::optional<Url> current;  // this hop's
  std::size_t body_bytes = 0;
  // Stays false through redirects and interim answers. `outcome_of` uses it to tell a failure
  // before the answer from one while its body was being read.
  bool answered = false;  // the final answer's headers are in
  Response response;      // the answer being read
  std::optional<std::string> location;
  std::optional<std::string> follow;  // the next hop's address
  bool refused = false;               // a redirect to a scheme the request may not use
  bool stopped = false;
  bool cancelled = false;
  bool too_long = false;
  // The silence limit: when something last moved, the body bytes sent by
  // then, and whether the limit ran out.
  Clock::time_point last_activity = Clock::now();
  curl_off_t sent = 0;
  bool silent = false;

  // Latches: once the hook has answered true, `cancelled` stays set for `outcome_of`, whatever the
  // hook says later.
  bool cancel_asked() {
    if (sink->cancelled && sink->cancelled()) cancelled = true;
    return cancelled;
  }
  void moved() { last_activity = Clock::now(); }
  // Arriving data is noted by the callbacks through `moved`, but sending has no callback here, so
  // progress is read from libcurl's upload counter.
  bool silence_passed() {
    if (request->silence_ms <= 0) return false;
    curl_off_t now_sent = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &now_sent);
    // Compared for difference, not growth, because the counter starts again with each hop: going
    // from 500 back to 0 merely restarts the wait.
    if (now_sent != sent) {
      sent = now_sent;
      moved();
    }
    silent = Clock::now() - last_activity > std::chrono::milliseconds(request->silence_ms);
    return silent;
  }

  // For a redirect the request may follow: true, with `follow` or `refused`
  // set; false when this answer is the final one.
  bool redirected(long status) {
    // Without a Location, a 3xx such as 304 is an ordinary final answer.
    if (status < 300 || status >= 400 || !location || request->redirects == Redirects::none || !current) return false;
    auto target = current->resolve(*location);
    if (!target) return false;
    // Checked before the same-origin rule, so a forbidden scheme is reported as a refusal even
    // where that rule would have made the redirect the final answer.
    if (!scheme_allowed(*request, target->scheme())) {
      refused = true;
      return true;
    }
    // Measured against the first address, not the current hop, so a chain of redirects cannot
    // drift away from it step by step. If the first address did not parse, nothing is followed
    // under this rule.
    if (request->redirects == Redirects::same_origin && !(entry && target->safe_for(*entry))) return false;
    follow = target->text();
    return true;
  }
};

// Called once per header line of every answer, status lines included; an
// empty line ends one answer's headers. A redirect the request follows ends
// this hop there, so it is not the answer, nor is an interim 1xx.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->moved();
  std::string_view line(data, n);
  // A status line opens a new answer, so headers left from an interim answer or an earlier hop are
  // dropped here and cannot mix with the final ones.
  if (line.starts_with("HTTP/")) {
    t->location.reset();
    t->response.headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The second test keeps `on_response` to a single call, even if another empty line comes after
    // the answer's headers.
    if (status < 200 || t->answered) return n;
    // Returning less than `n` makes libcurl end the transfer, so a followed redirect's body never
    // reaches the sink. The status is not stored either, which leaves it 0 if a later hop gets no
    // answer.
    if (t->redirected(status)) return 0;
    t->answered = true;
    t->response.status = status;
    if (t->sink->on_response && !t->sink->on_response(t->response)) {
      t->stopped = true;
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = text::lower_ascii(line.substr(0, colon));
    std::string value = trim_header_value(line.substr(colon + 1));
    if (name == "location") t->location = value;
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->moved();
  if (t->cancel_asked()) return 0;
  std::size_t limit = t->request->max_body;
  // Tested before the piece is handed on, so the sink never sees a byte past the cap. With a cap
  // of 10 and 8 bytes taken, a piece of 3 is refused whole, while a piece of 2 still fits.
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

// Whether the request lists a header of this name itself.
bool lists_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const std::string& line) { return header_named(line, name); });
}

constexpr int poll_ms = 100;

// One hop on a connection cache of its own: runs the transfer until it ends,
// the sink cancels or the silence limit passes, looking at both at least
// every 100 ms.
CURLcode run(CURLM* multi, Transfer& t) {
  curl_multi_add_handle(multi, t.curl);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    bool done = false;
    // The queue is emptied completely; only the message for this handle settles the result.
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == t.curl) {
        done = true;
        result = m->data.result;
      }
    // Looked at before the cancel hook and the silence limit, so a transfer that has just finished
    // keeps its own result.
    if (done) break;
    if (t.cancel_asked() || t.silence_passed()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early when a socket is ready; the 100 ms only bound how long a cancel or the silence
    // limit can go unnoticed.
    curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
  }
  // The handle must leave before the multi handle goes back to a session, where another request
  // may take it up. Finished connections stay cached in the multi handle for reuse.
  curl_multi_remove_handle(multi, t.curl);
  return result;
}

// The order decides: when a callback or `run` ended the transfer, `code` holds only a generic
// abort, so the flags that explain it come first.
Outcome outcome_of(CURLcode code, const Transfer& t, const char* error) {
  Outcome outcome;
  outcome.status = t.response.status;
  if (t.stopped) {
    outcome.end = End::stopped;
  } else if (t.cancelled) {
    outcome.end = End::cancelled;
  } else if (t.silent) {
    outcome.end = t.answered ? End::read_error : End::no_answer;
    outcome.error = silence_text(t.request->silence_ms);
    outcome.timed_out = true;
  } else if (t.refused) {
    outcome.end = End::refused_redirect;
    outcome.error = "a redirect left the schemes this request may use";
  } else if (code == CURLE_OK) {
    outcome.end = End::complete;
  } else if (t.too_long) {
    outcome.end = End::read_error;
    outcome.error = too_long_text(t.request->max_body);
    outcome.too_large = true;
  } else {
    outcome.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    outcome.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    // A body shorter than announced is told apart first, since the answer's headers have arrived
    // in that case too.
    outcome.end = code == CURLE_PARTIAL_FILE ? End::ended_early : t.answered ? End::read_error : End::no_answer;
  }
  return outcome;
}

}  // namespace

bool is_loopback_url(std::string_view address) {
  std::string text(address);
  // Puts a scheme before a bare "localhost:8080" so it is parsed as a host and port. An address
  // that still does not parse counts as not loopback.
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  auto url = Url::parse(text);
  return url && url->is_loopback();
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Searched from the back so the last of several equal names wins. The comparison is exact,
  // because stored names are already in lower case.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

Session::~Session() {
  for (void* multi : idle_) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

// A connection cache for one transfer: a session's idle one, or a new one;
// given back to the session (or closed) at the end.
class SessionLease {
 public:
  // The session is held by plain pointer, so the request's shared pointer must keep it alive as
  // long as the lease. The lock covers only the list: each multi handle has one user at a time,
  // and two requests running at once get two of them.
  explicit SessionLease(Session* session) : session_(session) {
    if (session_) {
      std::lock_guard lock(session_->mutex_);
      if (!session_->idle_.empty()) {
        multi_ = static_cast<CURLM*>(session_->idle_.back());
        session_->idle_.pop_back();
      }
    }
    if (!multi_) multi_ = curl_multi_init();
  }
  ~SessionLease() {
    if (!multi_) return;
    if (!session_) {
      curl_multi_cleanup(multi_);
      return;
    }
    std::lock_guard lock(session_->mutex_);
    session_->idle_.push_back(multi_);
  }
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  CURLM* multi() const { return multi_; }

 private:
  Session* session_;
  CURLM* multi_ = nullptr;
};

namespace {

using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Headers header_list(const Request& request) {
  curl_slist* raw = nullptr;
  for (const auto& line : request.headers) raw = curl_slist_append(raw, line.c_str());
  // The client's own defaults, each removed by naming it without a value.
  if (!lists_header(request, "accept")) raw = curl_slist_append(raw, "Accept:");
  if (request.body) {
    raw = curl_slist_append(raw, "Expect:");
    // Without this, libcurl would label a POST body as a form.
    if (!lists_header(request, "content-type")) raw = curl_slist_append(raw, "Content-Type:");
  }
  return Headers(raw, curl_slist_free_all);
}

// What stays the same on every hop.
void set_up(CURL* c, const Request& request, Transfer& t, curl_slist* headers, char* error) {
  const char* schemes = request.https_only ? "https" : "http,https";
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  // Each redirect has to pass through `redirected`, which applies the request's own rules.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   request.silence_ms > 0 ? std::min(request.silence_ms, request.connect_ms) : request.connect_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (request.read_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.read_size));
  if (request.route) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.route->ca_file.c_str());
    // Clears the default certificate directory, which would otherwise be trusted beside `ca_file`.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
}

// The method and body of a hop: after a 303, or a 301 or 302 to a POST, the
// next hop is a GET (as browsers do).
void set_method(CURL* c, const Request& request, bool as_get) {
  if (request.body && !as_get) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the caller's bytes must stay in place until
    // `send` returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Set on every hop, because the handle remembers its options: null clears a method such as
  // "DELETE" once the request has turned into a GET.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.empty() || as_get ? nullptr : request.method.c_str());
}

}  // namespace

Outcome send(const Request& request, const Sink& sink) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  SessionLease lease(request.session.get());
  if (!handle || !lease.multi()) return Outcome{End::no_answer, 0, "could not set up the HTTP client", false, false};
  CURL* c = handle.get();
  Transfer t;
  t.curl = c;
  t.request = &request;
  t.sink = &sink;
  t.entry = Url::parse(request.url);
  char error[CURL_ERROR_SIZE] = {0};
  Headers headers = header_list(request);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, curl_slist_free_all);
  if (request.route) {
    std::string rule = "::127.0.0.1:" + std::to_string(request.route->port);
    connect_to.reset(curl_slist_append(nullptr, rule.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }
  set_up(c, request, t, headers.get(), error);

  const auto started = Clock::now();
  std::string url = request.url;
  bool as_get = false;
  for (long hop = 0;; ++hop) {
    t.current = Url::parse(url);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    set_method(c, request, as_get);
    // Decided anew for each hop, as a redirect may lead to or from a loopback address. "*"
    // switches the proxy off for all hosts; null gives the choice back to the environment.
    bool direct = !request.proxy || request.route || (t.current && t.current->is_loopback());
    curl_easy_setopt(c, CURLOPT_NOPROXY, direct ? "*" : nullptr);
    if (request.timeout_ms > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      // Each hop gets what is left of the overall limit: of 5000 ms with 4200 spent, 800. Once it
      // is used up the value is held at 1, because 0 would mean no limit to libcurl.
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, request.timeout_ms - static_cast<long>(spent)));
    }
    CURLcode code = run(lease.multi(), t);
    if (!t.follow) return outcome_of(code, t, error);
    if (hop == max_redirects)
      return Outcome{End::no_answer, 0, "more than " + std::to_string(max_redirects) + " redirects", false, false};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Once a GET, later hops stay GET. A 307 or 308 changes nothing, so the method and body are
    // sent again.
    as_get = as_get || status == 303 || ((status == 301 || status == 302) && request.body);
    // `follow` must be emptied here, or the next hop's answer would be taken for another redirect.
    url = *std::exchange(t.follow, std::nullopt);
  }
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
  // Any status counts as success once the body is complete, a 404 included. On failure the part
  // already read is dropped.
  if (outcome.end == End::complete) return reply;
  return std::unexpected(Failure{outcome.end, std::move(outcome.error), outcome.timed_out, outcome.too_large});
}

}  // namespace tovrin::platform::http
