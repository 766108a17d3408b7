#include "models/hub_http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace tovrin::models::hub {
namespace {

std::mutex route_mutex;
std::optional<TestRoute> test_route;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The settings both requests share. `connect_to` must outlive the transfer.
void common_options(CURL* curl, const std::string& url, curl_slist*& connect_to, char* error) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  std::optional<TestRoute> route;
  {
    std::lock_guard lock(route_mutex);
    route = test_route;
  }
  if (route) {
    std::string rule = "::127.0.0.1:" + std::to_string(route->port);
    connect_to = curl_slist_append(nullptr, rule.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_CAINFO, route->ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
}

std::string error_text(CURLcode code, const char* error) { return error[0] ? error : curl_easy_strerror(code); }

bool insecure_redirect(CURLcode code, const std::string& url) {
  return code == CURLE_UNSUPPORTED_PROTOCOL && url.starts_with("https://");
}

struct WholeState {
  std::string body;
  std::size_t max_body = 0;
  bool too_long = false;
};

std::size_t collect_whole(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<WholeState*>(user);
  std::size_t n = size * count;
  if (state->body.size() + n > state->max_body) {
    state->too_long = true;
    return 0;
  }
  state->body.append(data, n);
  return n;
}

struct StreamState {
  const Stream* stream = nullptr;
  CURL* curl = nullptr;
  bool begun = false;       // on_response has run
  bool stopped = false;     // a handler answered false
  bool cancelled = false;
  bool final_headers = false;  // a header block that curl does not follow on
  bool location = false;
  std::optional<std::string> content_length;
};

std::string trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return std::string(v);
}

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    state->final_headers = false;
    state->location = false;
    state->content_length.reset();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
    bool followed = status >= 300 && status < 400 && state->location;
    state->final_headers = !followed && status >= 200;
  } else if (header_named(line, "content-length")) {
    state->content_length = trim_header_value(line.substr(15));
  } else if (header_named(line, "location")) {
    state->location = true;
  }
  return n;
}

bool begin(StreamState* state) {
  state->begun = true;
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!state->stream->on_response(status, state->content_length)) {
    state->stopped = true;
    return false;
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  std::size_t n = size * count;
  if (!state->begun && !begin(state)) return 0;
  if (state->stream->cancelled && state->stream->cancelled()) {
    state->cancelled = true;
    return 0;
  }
  if (!state->stream->on_chunk(data, n)) {
    state->stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<StreamState*>(user);
  if (state->stream->cancelled && state->stream->cancelled()) {
    state->cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string_view host_name() {
  std::string_view base = base_address;
  if (base.starts_with("https://")) base.remove_prefix(8);
  return base;
}

void set_test_route(std::optional<TestRoute> route) {
  std::lock_guard lock(route_mutex);
  test_route = std::move(route);
}

void route_from_environment() {
  const char* value = std::getenv(test_route_env);
  if (!value) return;
  std::string_view text(value);
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return;
  unsigned port = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9' || port > 65535) return;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return;
  set_test_route(TestRoute{std::string(text.substr(colon + 1)), static_cast<std::uint16_t>(port)});
}

WholeResult get_whole(const std::string& url, long timeout_ms, std::size_t max_body) {
  init_once();
  WholeResult out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.failure = Failure{Trouble::no_answer, "could not set up the HTTP client"};
    return out;
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* connect_to = nullptr;
  WholeState state;
  state.max_body = max_body;
  common_options(curl, url, connect_to, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_whole);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  std::string text = error_text(code, error);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK) {
    out.answer = Answer{status, std::move(state.body)};
  } else if (state.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    out.failure = Failure{Trouble::body, "the answer is longer than " + std::to_string(max_body) + " bytes"};
  } else if (insecure_redirect(code, url)) {
    out.failure = Failure{Trouble::insecure_redirect, text};
  } else if (status > 0 && code != CURLE_OPERATION_TIMEDOUT && code != CURLE_TOO_MANY_REDIRECTS) {
    // The server answered, but its body broke off.
    out.failure = Failure{Trouble::body, text};
  } else {
    out.failure = Failure{Trouble::no_answer, text};
  }
  return out;
}

StreamEnd get_stream(const std::string& url, long timeout_seconds, std::size_t chunk_bytes, const Stream& stream) {
  init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return StreamEnd::no_answer;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* connect_to = nullptr;
  StreamState state;
  state.stream = &stream;
  state.curl = curl;
  common_options(curl, url, connect_to, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(chunk_bytes));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(connect_to);

  StreamEnd end;
  if (state.stopped) {
    end = StreamEnd::stopped;
  } else if (state.cancelled) {
    end = StreamEnd::cancelled;
  } else if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
    // A body without a single byte still has its response to report.
    if (!state.begun && !begin(&state))
      end = StreamEnd::stopped;
    else
      end = code == CURLE_OK ? StreamEnd::complete : StreamEnd::ended_early;
  } else if (insecure_redirect(code, url)) {
    end = StreamEnd::insecure_redirect;
  } else if (state.begun) {
    end = StreamEnd::read_error;
  } else if (state.final_headers) {
    end = begin(&state) ? StreamEnd::read_error : StreamEnd::stopped;
  } else {
    end = StreamEnd::no_answer;
  }
  curl_easy_cleanup(curl);
  return end;
}

}  // namespace tovrin::models::hub
