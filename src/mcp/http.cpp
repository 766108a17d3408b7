// The two address transports: streamable HTTP (each message a POST whose
// answer carries the replies) and the older event stream (one long GET that
// carries every message from the server), the headers sent to a server with
// its stored token, and the network-log entries of both.
//
// Transfers run through libcurl's multi interface so that every wait looks
// at the uptime clock and at the connection's close at least every 100 ms:
// a closed connection ends its exchange at once, and tests end waits by
// moving their clock. No proxy, no redirects (a 3xx answer is an answer),
// six seconds to connect.
#include <curl/curl.h>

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

namespace tovrin::mcp {

using detail::poll_ms;
using detail::uptime_ms;

namespace {

constexpr long connect_ms = 6'000;
constexpr std::int64_t message_read_limit_ms = 60'000;
constexpr std::int64_t stream_read_limit_ms = 20'000;
constexpr std::int64_t endpoint_wait_ms = 6'000;
using detail::max_answer;
using detail::reply_wait_ms;

std::string user_agent() { return "Tovrin/" + std::string(config::version); }

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

// One connection's HTTP set-up: the multi handle keeps its connection cache,
// so the POSTs of one connection reuse one socket.
struct HttpClient {
  HttpClient() {
    curl_ready();
    multi = curl_multi_init();
  }
  ~HttpClient() {
    if (multi) curl_multi_cleanup(multi);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  CURLM* multi = nullptr;
};

namespace {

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

// One HTTP exchange on a client's multi handle.
class Transfer {
 public:
  enum class Step { ready, finished, cancelled, idle, deadline };

  Transfer(std::shared_ptr<HttpClient> client, const std::string& url, const char* method, std::string body,
           const std::vector<std::string>& lines)
      : client_(std::move(client)), multi_(client_->multi), body_out_(std::move(body)) {
    easy_ = curl_easy_init();
    error_[0] = 0;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (method && std::string_view(method) == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_out_.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_out_.size()));
    } else if (method) {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method);
    }
    headers_ = curl_slist_append(headers_, "Expect:");
    for (auto& line : lines) headers_ = curl_slist_append(headers_, line.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    last_data_ = uptime_ms();
    curl_multi_add_handle(multi_, easy_);
  }
  ~Transfer() {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs until `ready` says so, the transfer ends, `cancel` is set, nothing
  // came for `idle_ms` (0: no limit) or the uptime clock reached `deadline`
  // (0: none).
  Step run(const std::function<bool()>& ready, const std::atomic<bool>* cancel, std::int64_t idle_ms,
           std::int64_t deadline) {
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
          finished_ = true;
          result_ = m->data.result;
        }
      if (ready && ready()) return Step::ready;
      if (finished_) return Step::finished;
      if (cancel && cancel->load()) return Step::cancelled;
      std::int64_t now = uptime_ms();
      if (deadline && now >= deadline) return Step::deadline;
      if (idle_ms && now - last_data_ >= idle_ms) return Step::idle;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll_ms), nullptr);
    }
  }

  bool headers_done() const { return headers_done_; }
  long status() const { return status_; }
  bool ok() const { return finished_ && result_ == CURLE_OK; }
  // The media type, lower case; "text/plain" when none was named.
  std::string media_type() const {
    if (!content_type_) return "text/plain";
    std::string_view t = *content_type_;
    t = t.substr(0, t.find(';'));
    return lower_ascii(text::trim_ascii(t));
  }
  const std::optional<std::string>& session_id() const { return session_id_; }
  // The whole body read so far; a body past max_answer ends the transfer
  // (too_large then says so).
  const std::string& body() const { return body_in_; }
  bool too_large() const { return too_large_; }
  // From now on the body goes to `sink` as it arrives, beginning with what
  // came with the headers; once the sink answers false the transfer ends
  // there and nothing more reaches it (sink_stopped).
  void stream_to(std::function<bool(std::string_view)> sink) {
    sink_ = std::move(sink);
    std::string held = std::move(body_in_);
    body_in_.clear();
    if (!held.empty()) feed_sink(held);
  }
  bool sink_stopped() const { return sink_stopped_; }
  std::string error_text() const {
    if (error_[0]) return error_;
    return curl_easy_strerror(result_);
  }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    self->last_data_ = uptime_ms();
    if (line.starts_with("HTTP/")) {
      // A new answer (after an interim one): forget the earlier headers.
      self->content_type_.reset();
      self->session_id_.reset();
      self->headers_done_ = false;
      return line.size();
    }
    std::string_view trimmed = text::trim_ascii(line);
    if (trimmed.empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status_ = code;
        self->headers_done_ = true;
      }
      return line.size();
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name = lower_ascii(text::trim_ascii(trimmed.substr(0, colon)));
    std::string value(text::trim_ascii(trimmed.substr(colon + 1)));
    if (name == "content-type") self->content_type_ = value;
    if (name == "mcp-session-id") self->session_id_ = value;
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t n = size * count;
    self->last_data_ = uptime_ms();
    if (self->sink_) return self->feed_sink({data, n}) ? n : CURL_WRITEFUNC_ERROR;
    if (self->body_in_.size() + n > max_answer) {
      self->too_large_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    self->body_in_.append(data, n);
    return n;
  }

  bool feed_sink(std::string_view bytes) {
    if (!sink_stopped_ && !sink_(bytes)) sink_stopped_ = true;
    return !sink_stopped_;
  }

  std::shared_ptr<HttpClient> client_;  // outlives the handle
  CURLM* multi_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_out_;
  std::string body_in_;
  bool too_large_ = false;
  std::function<bool(std::string_view)> sink_;
  bool sink_stopped_ = false;
  char error_[CURL_ERROR_SIZE];
  bool headers_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  long status_ = 0;
  std::optional<std::string> content_type_;
  std::optional<std::string> session_id_;
  std::int64_t last_data_ = 0;
};

// What a transfer that gave no answer means.
McpError no_answer(Transfer& t, Transfer::Step step, std::int64_t limit_ms) {
  if (step == Transfer::Step::cancelled) return detail::stopped_answering();
  if (step == Transfer::Step::deadline) return detail::too_long_to_answer();
  if (step == Transfer::Step::idle)
    return McpError::message(fmt::format("no answer came within {} seconds", limit_ms / 1000));
  if (t.ok()) return McpError::message("the server closed the connection without an answer");
  return McpError::message(t.error_text());
}

// The status of an answer that is not a delivery.
std::optional<McpError> status_failure(const Transfer& t) {
  if (t.status() >= 300) return McpError::http_status(static_cast<std::uint16_t>(std::min(t.status(), 65535L)));
  return std::nullopt;
}

void add_headers(std::vector<std::string>& lines, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (auto& [name, value] : headers)
    if (auto line = header_line(name, value)) lines.push_back(std::move(*line));
}

// An event stream's bytes to events as they arrive: lines split looking at
// each byte once, and neither a line nor an event's data may pass
// max_answer.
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
  outside::LineSplitter lines_{max_answer};
  EventStreamParser parser_;
  bool too_long_ = false;
};

std::string longer_than(std::string_view what) { return fmt::format("{} is longer than {} bytes", what, max_answer); }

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
    data_.emplace_back(value);
    held_ += value.size() + 1;
  }
  if (field == "event") name_ = std::string(value);
  return std::nullopt;
}

// ------------------------------------------------------------ addresses

std::optional<UrlOrigin> url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlOrigin out;
  out.scheme = lower_ascii(url.substr(0, sep));
  if (out.scheme == "http") out.port = 80;
  else if (out.scheme == "https") out.port = 443;
  else return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!authority.ends_with(']')) {
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      std::string_view port = authority.substr(colon + 1);
      host = authority.substr(0, colon);
      if (!port.empty()) {
        if (port.starts_with('+')) port.remove_prefix(1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
          if (c < '0' || c > '9') return std::nullopt;
          value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
      }
    }
  }
  if (host.empty()) return std::nullopt;
  out.host = lower_ascii(host);
  return out;
}

McpResult<std::string> resolve_endpoint(std::string_view stream_url, std::string_view data) {
  std::string d(text::trim(data));
  std::string lowered = lower_ascii(d);
  std::string address;
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) {
    address = d;
  } else {
    auto sep = stream_url.find("://");
    std::string_view scheme = sep == std::string_view::npos ? "http" : stream_url.substr(0, sep);
    std::string_view after = sep == std::string_view::npos ? stream_url : stream_url.substr(sep + 3);
    std::string_view authority = after.substr(0, after.find('/'));
    std::string_view path = after.substr(authority.size());
    std::string prefix = std::string(scheme) + "://" + std::string(authority);
    if (d.starts_with('/')) {
      address = prefix + d;
    } else {
      auto last = path.rfind('/');
      std::string folder = last == std::string_view::npos ? "/" : std::string(path.substr(0, last + 1));
      address = prefix + folder + d;
    }
  }
  auto a = url_origin(address);
  auto b = url_origin(stream_url);
  if (a && b && *a == *b) return address;
  return std::unexpected(McpError::foreign(url_host_text(d)));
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

McpResult<void> send_streamable(McpConnection& c, StreamableHttpTransport& t, const Value& message) {
  std::string body = compact(message);
  netlog::netlog_record(t.url, fmt::format("Tool {}: {}", c.name, message_purpose(message)), body.size());
  std::vector<std::string> lines = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  {
    std::lock_guard io(c.io);
    if (t.session_id)
      if (auto line = header_line("Mcp-Session-Id", *t.session_id)) lines.push_back(*line);
  }
  if (!c.protocol_version.empty())
    if (auto line = header_line("MCP-Protocol-Version", c.protocol_version)) lines.push_back(*line);
  add_headers(lines, t.headers);

  // The whole exchange ends a reply's wait after the POST, however the
  // server spreads its answer.
  std::int64_t deadline = uptime_ms() + reply_wait_ms;
  Transfer tr(t.client, t.url, "POST", std::move(body), lines);
  auto step = tr.run([&] { return tr.headers_done(); }, &c.closed, message_read_limit_ms, deadline);
  if (!tr.headers_done()) return std::unexpected(no_answer(tr, step, message_read_limit_ms));
  if (auto failure = status_failure(tr)) return std::unexpected(*failure);
  if (tr.session_id()) {
    std::lock_guard io(c.io);
    t.session_id = tr.session_id();
  }
  if (tr.status() == 202) return {};

  if (tr.media_type() == "text/event-stream") {
    std::optional<Value> id;
    if (message.is_object() && message.contains("id")) id = message["id"];
    EventReader events;
    std::size_t received = 0;
    std::optional<McpError> failure;
    bool answered = false;
    auto on_event = [&](EventStreamParser::Event& e) {
      auto read = detail::read_message(e.data);
      if (!read) {
        failure = detail::not_json(read.error());
        return true;
      }
      // Only the awaited reply is kept: the request looks at nothing else,
      // and it reads the queue only once the stream is left.
      Value* v = *read ? &**read : nullptr;
      if (id && v && v->is_object() && v->contains("id") && (*v)["id"] == *id) {
        c.replies->put(std::move(*v));
        answered = true;
      }
      return answered;
    };
    // An event is never longer than the whole answer, so its cap is this one.
    tr.stream_to([&](std::string_view bytes) {
      received += bytes.size();
      if (received > max_answer) failure = McpError::message(longer_than("the answer"));
      return !failure && events.feed(bytes, on_event);
    });
    step = tr.run([&] { return tr.sink_stopped(); }, &c.closed, message_read_limit_ms, deadline);
    if (step == Transfer::Step::cancelled) return std::unexpected(detail::stopped_answering());
    if (failure) return std::unexpected(*failure);
    if (id && !answered && (step == Transfer::Step::deadline || step == Transfer::Step::idle))
      return std::unexpected(detail::too_long_to_answer());
    return {};
  }

  step = tr.run(nullptr, &c.closed, message_read_limit_ms, deadline);
  if (tr.too_large()) return std::unexpected(McpError::message(longer_than("the answer")));
  if (step != Transfer::Step::finished || !tr.ok()) return std::unexpected(no_answer(tr, step, message_read_limit_ms));
  std::string_view text = text::trim_ascii(tr.body());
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
  std::string url = t.url;
  // From a worker: no caller waits on the server's answer.
  (void)platform::start_detached(platform::background_stack, [url, lines] {
    Transfer tr(std::make_shared<HttpClient>(), url, "DELETE", {}, lines);
    tr.run(nullptr, nullptr, message_read_limit_ms, uptime_ms() + reply_wait_ms);
  });
}

// ------------------------------------------------------------ event stream

McpResult<void> send_event_stream(McpConnection& c, EventStreamTransport& t, const Value& message) {
  std::string body = compact(message);
  netlog::netlog_record(t.post_url, fmt::format("Tool {}: {}", c.name, message_purpose(message)), body.size());
  std::vector<std::string> lines = {"Content-Type: application/json", "Accept:"};
  add_headers(lines, t.headers);
  Transfer tr(t.client, t.post_url, "POST", std::move(body), lines);
  auto step = tr.run([&] { return tr.headers_done(); }, &c.closed, message_read_limit_ms, uptime_ms() + reply_wait_ms);
  if (!tr.headers_done()) return std::unexpected(no_answer(tr, step, message_read_limit_ms));
  if (auto failure = status_failure(tr)) return std::unexpected(*failure);
  return {};
}

}  // namespace detail

McpResult<std::unique_ptr<McpConnection>> open_streamable_http(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  StreamableHttpTransport transport{url, headers, std::nullopt, std::make_shared<HttpClient>()};
  auto c = std::make_unique<McpConnection>(name, std::move(transport), std::make_shared<ReplyQueue>());
  if (auto init = initialize_mcp(*c); !init) {
    close_mcp_connection(*c);
    return std::unexpected(init.error());
  }
  return c;
}

namespace {

// Where the reader hands the message address to the opener, once.
struct EndpointSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<McpResult<std::string>> endpoint;
};

// Reads the stream until the stop flag is set, the stream ends or fails, a
// line is not UTF-8 or nobody receives any more. An event past the cap ends
// the stream and the connection; a message that cannot be read ends the
// waiting request.
void sse_reader(std::shared_ptr<HttpClient> client, std::shared_ptr<Transfer> tr, std::string url,
                std::shared_ptr<ReplyQueue> queue, std::shared_ptr<EndpointSlot> slot,
                std::shared_ptr<std::atomic<bool>> stop) {
  EventReader events;
  auto on_event = [&](EventStreamParser::Event& e) {
    if (e.name == "endpoint") {
      auto address = resolve_endpoint(url, e.data);
      std::lock_guard lock(slot->mutex);
      if (!slot->endpoint) {
        slot->endpoint = std::move(address);
        slot->cv.notify_all();
      }
      return false;
    }
    auto read = detail::read_message(e.data);
    if (!read) queue->put_fault(detail::not_json(read.error()));
    if (!read || !*read) return false;
    return !queue->put(std::move(**read));
  };
  tr->stream_to([&](std::string_view bytes) { return !stop->load() && events.feed(bytes, on_event); });
  tr->run([&] { return tr->sink_stopped(); }, stop.get(), 0, 0);
  if (events.too_long()) queue->close(McpError::message(longer_than("an event of the stream")));
  tr.reset();
  client.reset();
}

}  // namespace

McpResult<std::unique_ptr<McpConnection>> open_sse_transport(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto stream_client = std::make_shared<HttpClient>();
  netlog::netlog_record(url, fmt::format("Tool {}: waiting for answers", name), 0);
  std::vector<std::string> lines = {"Accept: text/event-stream", "Accept-Encoding: identity", "Cache-Control: no-cache"};
  add_headers(lines, headers);
  auto tr = std::make_unique<Transfer>(stream_client, url, nullptr, std::string(), lines);
  auto step = tr->run([&] { return tr->headers_done(); }, nullptr, stream_read_limit_ms, uptime_ms() + reply_wait_ms);
  if (!tr->headers_done()) return std::unexpected(no_answer(*tr, step, stream_read_limit_ms));
  if (auto failure = status_failure(*tr)) return std::unexpected(*failure);
  if (tr->media_type() != "text/event-stream")
    return std::unexpected(McpError::message(
        fmt::format("{} did not open an event stream (it answered {})", url_host_text(url), tr->media_type())));

  auto queue = std::make_shared<ReplyQueue>();
  auto slot = std::make_shared<EndpointSlot>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The reader owns the stream from here.
  std::shared_ptr<Transfer> stream(tr.release());
  auto started = platform::start_detached(platform::background_stack, [stream_client, stream, url, queue, slot, stop] {
    sse_reader(stream_client, stream, url, queue, slot, stop);
  });
  if (!started) return std::unexpected(McpError::message(started.error()));
  stream.reset();
  stream_client.reset();

  std::optional<McpResult<std::string>> endpoint;
  {
    std::unique_lock lock(slot->mutex);
    std::int64_t deadline = uptime_ms() + endpoint_wait_ms;
    while (!slot->endpoint && uptime_ms() < deadline) slot->cv.wait_for(lock, std::chrono::milliseconds(poll_ms));
    endpoint = slot->endpoint;
  }
  if (!endpoint) {
    stop->store(true);
    return std::unexpected(
        McpError::message(fmt::format("{} opened a stream but never named its message endpoint", url_host_text(url))));
  }
  if (!*endpoint) {
    stop->store(true);
    return std::unexpected(endpoint->error());
  }
  EventStreamTransport transport{**endpoint, headers, std::make_shared<HttpClient>(), stop};
  auto c = std::make_unique<McpConnection>(name, std::move(transport), queue);
  if (auto init = initialize_mcp(*c); !init) {
    close_mcp_connection(*c);
    return std::unexpected(init.error());
  }
  return c;
}

}  // namespace tovrin::mcp
