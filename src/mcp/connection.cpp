// One tool server's connection: the reply queue, requests and their wait,
// the handshake, the words for failures, the program transport and closing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "mcp/transport.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/url.h"

namespace tovrin::mcp {

namespace detail {

// Deadlines in this code are absolute values on this monotonic clock, so setting the wall clock
// back or forward neither shortens nor stretches a wait.
std::int64_t uptime_ms() { return platform::clock().monotonic_ms(); }

// Gives three outcomes: the parsed value, an empty optional for text to pass over, or an error.
// Text that fails to parse counts as an error only when its first non-blank character is '{'. So a
// log line such as "Listening on 8080" is passed over, while a cut-off {"id":1 is reported and
// fails the waiting request.
std::expected<std::optional<Value>, std::string> read_message(std::string_view text) {
  auto value = json_read::parse_value<Value>(text);
  if (value) return std::optional<Value>(std::move(*value));
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::optional<Value>();
  return std::unexpected(std::move(value.error().text()));
}

// Nothing comes back for a notification, meaning a message whose id is absent or null, since
// JSON-RPC expects no answer to one. The id is copied as it came, so a string id returns as a
// string.
std::optional<Value> answer_to_server(const Value& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  auto id = message.find("id");
  if (method == message.end() || !method->is_string() || id == message.end() || id->is_null()) return std::nullopt;
  Value answer = {{"id", *id}, {"jsonrpc", "2.0"}};
  if (*method == "ping")
    answer["result"] = Value::object();
  else
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
  return answer;
}

}  // namespace detail

using detail::poll_ms;
using detail::uptime_ms;

// ------------------------------------------------------------ reply queue

bool ReplyQueue::put(Value value) {
  std::lock_guard lock(mutex_);
  // False tells the reader to stop for good. The drop below returns true instead, because the next
  // request may still need that reader.
  if (closed_) return false;
  if (!waiting_) return true;  // nobody asked: dropped at once
  values_.push_back(std::move(value));
  cv_.notify_all();
  return true;
}

// The fault takes its place in the queue like a value and leaves the queue open: the waiting
// request fails, but the connection can serve the next one.
void ReplyQueue::put_fault(McpError why) {
  std::lock_guard lock(mutex_);
  if (closed_ || !waiting_) return;
  values_.push_back(std::unexpected(std::move(why)));
  cv_.notify_all();
}

// Must run before the request is sent. A reply that arrives while waiting_ is false is dropped by
// put, and the streamable transport queues its replies before its send even returns.
void ReplyQueue::begin_wait() {
  std::lock_guard lock(mutex_);
  values_.clear();
  waiting_ = true;
}

// From here on a late reply to the finished request is dropped on arrival and does not pile up for
// the next one.
void ReplyQueue::end_wait() {
  std::lock_guard lock(mutex_);
  values_.clear();
  waiting_ = false;
}

// A queued value is returned even when the deadline has already passed. Time is looked at only
// when the queue is empty.
McpResult<Value> ReplyQueue::take(std::int64_t deadline_ms) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!values_.empty()) {
      McpResult<Value> v = std::move(values_.front());
      values_.pop_front();
      return v;
    }
    if (closed_) return std::unexpected(*closed_);
    if (uptime_ms() >= deadline_ms) return std::unexpected(McpError::too_slow());
    // Sleeps in short slices because the deadline lies on the platform clock, which the condition
    // variable knows nothing of. The loop also absorbs spurious wakeups.
    cv_.wait_for(lock, std::chrono::milliseconds(poll_ms));
  }
}

// The first reason wins. When a reader closes the queue as too large and close_mcp_connection then
// closes it without a reason, the waiting request still reports the size.
void ReplyQueue::close(std::optional<McpError> why) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = why ? std::move(*why) : detail::stopped_answering();
  // Emptied so that take, which looks at values first, reports the reason for closing.
  values_.clear();
  cv_.notify_all();
}

// Lets request_unlocked tell a closed queue from a plain timeout or a single bad message, after
// which the connection stays open.
bool ReplyQueue::is_closed() {
  std::lock_guard lock(mutex_);
  return closed_.has_value();
}

// ------------------------------------------------------------ connection

McpConnection::McpConnection(std::string n, McpTransport t, std::shared_ptr<ReplyQueue> r)
    : name(std::move(n)), transport(std::move(t)), replies(std::move(r)) {}

// Does nothing more when the connection was closed earlier, as closing happens once.
McpConnection::~McpConnection() { close_mcp_connection(*this); }

namespace {


// The caller holds the exchange lock. It is not taken here because request_unlocked calls this
// again in the middle of its wait, to answer the server's own requests.
McpResult<void> send_unlocked(McpConnection& c, const Value& message) {
  if (c.closed) return std::unexpected(detail::stopped_answering());
  if (auto* program = std::get_if<ProgramTransport>(&c.transport)) {
    std::string line = compact(message) + "\n";
    // Held for the whole message, so lines from two senders cannot mix and close_mcp_connection
    // cannot close the descriptor during a write.
    std::lock_guard io(c.io);
    // Closing sets the descriptor to -1 under the same lock, so it has to be looked at after the
    // lock is taken.
    if (program->stdin_fd < 0) return std::unexpected(detail::stopped_answering());
    // The program's input does not block: one that stops reading ends the
    // send by the reply wait instead of holding it for ever.
    std::int64_t deadline = uptime_ms() + detail::reply_wait_ms;
    // A pipe may take only part of a line. If 65536 of 100000 bytes go in, the remaining 34464 are
    // offered on the next round.
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(program->stdin_fd, rest.data(), rest.size());
      if (n >= 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      // EAGAIN means the pipe is full, which is worth waiting out; other errors end the send.
      if (errno != EAGAIN)
        return std::unexpected(McpError::message("The tool closed unexpectedly. Details: " + os_error_text(errno)));
      // close_mcp_connection sets this flag before it asks for the io lock. Without this check it
      // would be held up behind a stuck send until the deadline.
      if (c.closed) return std::unexpected(detail::stopped_answering());
      if (uptime_ms() >= deadline) return std::unexpected(McpError::too_slow());
      // Waits for room, but at most poll_ms, so that the flag and the deadline above are looked at
      // again. The result is not needed: the next write shows whether there is room.
      pollfd ready{program->stdin_fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(poll_ms));
    }
    return {};
  }
  // The streamable send reads the server's answer within the call and queues the replies itself.
  // The event stream send learns only the POST's status, and the reply arrives through the
  // stream's reader.
  if (auto* http = std::get_if<StreamableHttpTransport>(&c.transport)) return detail::send_streamable(c, *http, message);
  return detail::send_event_stream(c, std::get<EventStreamTransport>(c.transport), message);
}

// The caller holds the exchange lock: one queue and one waiting flag serve a single request at a
// time.
McpResult<Value> request_unlocked(McpConnection& c, std::string_view method, const Value& params) {
  // The number is used up even when the send fails, so a later request does not share it.
  std::uint64_t id = c.next_id++;
  Value request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  c.replies->begin_wait();
  // Ends the wait on each way out, the early returns included.
  struct EndWait {
    ReplyQueue& q;
    ~EndWait() { q.end_wait(); }
  } end_wait{*c.replies};
  if (auto sent = send_unlocked(c, request); !sent) return std::unexpected(sent.error());
  // Counted from the end of the send, so a slow send does not eat into the wait. The two together
  // can take up to about twice reply_wait_ms.
  std::int64_t deadline = uptime_ms() + detail::reply_wait_ms;
  for (;;) {
    McpResult<Value> v = c.replies->take(deadline);
    if (!v) {
      // A reader that ended its stream for a fault ends the connection too.
      if (c.replies->is_closed()) close_mcp_connection(c);
      return std::unexpected(v.error());
    }
    // Valid JSON that is no object, such as a bare number printed by a program, does not end the
    // wait.
    if (!v->is_object()) continue;
    // The server's own request is answered while the wait goes on; a
    // notification is passed over.
    if (v->contains("method")) {
      // Requests inside a streamed HTTP answer are handled during the send by a worker. The ones
      // that reach this point came from a program, the older event stream or a plain JSON answer.
      if (auto answer = detail::answer_to_server(*v))
        if (auto sent = send_unlocked(c, *answer); !sent) return std::unexpected(sent.error());
      continue;
    }
    auto got = v->find("id");
    if (got == v->end() || !(got->is_number_integer() || got->is_number_unsigned())) continue;
    // The id may be held as signed or unsigned. A negative one is ruled out before the cast, which
    // would turn -1 into 18446744073709551615.
    bool same = got->is_number_unsigned() ? got->get<std::uint64_t>() == id
                                          : got->get<std::int64_t>() >= 0 &&
                                                static_cast<std::uint64_t>(got->get<std::int64_t>()) == id;
    // A late reply lands here: if request 7 timed out and its answer comes while 8 waits, the ids
    // differ and the wait goes on.
    if (!same) continue;
    // The presence of the member decides, ahead of any result. An error without a text message is
    // told as "unknown".
    if (auto error = v->find("error"); error != v->end()) {
      std::string words = "unknown";
      if (error->is_object())
        if (auto m = error->find("message"); m != error->end() && m->is_string()) words = text::clean_outside(m->get_ref<const std::string&>());
      return std::unexpected(McpError::message("The tool reported a problem: " + words));
    }
    auto result = v->find("result");
    // A reply without a result counts as success with a null value, so callers check the shape
    // before they look inside.
    return result == v->end() ? Value() : std::move(*result);
  }
}

}  // namespace

// The lock covers the send and the whole wait, so a second caller is held until the first has its
// reply or has failed.
McpResult<Value> mcp_request(McpConnection& connection, std::string_view method, const Value& params) {
  std::lock_guard lock(connection.exchange);
  return request_unlocked(connection, method, params);
}

// No wait is begun, so whatever the server answers to this message is dropped by the queue.
McpResult<void> send_mcp_message(McpConnection& connection, const Value& message) {
  std::lock_guard lock(connection.exchange);
  return send_unlocked(connection, message);
}

// Only the first half of the handshake: the "initialized" notification goes out in list_mcp_tools,
// which therefore has to follow this call.
McpResult<void> initialize_mcp(McpConnection& c) {
  Value params = {{"capabilities", Value::object()},
                  {"clientInfo", {{"name", "Tovrin"}, {"version", std::string(config::version)}}},
                  {"protocolVersion", "2025-06-18"}};
  auto result = mcp_request(c, "initialize", params);
  if (!result) return std::unexpected(result.error());
  // Stands when the server names no version. Later POSTs of the streamable transport carry this
  // value in a header.
  c.protocol_version = "2025-06-18";
  // Reset only after a successful reply, so a repeated handshake keeps nothing the server no
  // longer states.
  c.server_name.clear();
  c.server_version.clear();
  c.offers_prompts = false;
  if (result->is_object()) {
    if (auto v = result->find("protocolVersion"); v != result->end() && v->is_string())
      c.protocol_version = v->get<std::string>();
    if (auto info = result->find("serverInfo"); info != result->end() && info->is_object()) {
      if (auto n = info->find("name"); n != info->end() && n->is_string()) c.server_name = text::clean_outside(n->get_ref<const std::string&>());
      if (auto n = info->find("version"); n != info->end() && n->is_string()) c.server_version = text::clean_outside(n->get_ref<const std::string&>());
    }
    if (auto caps = result->find("capabilities"); caps != result->end() && caps->is_object())
      if (auto p = caps->find("prompts"); p != caps->end() && p->is_object()) c.offers_prompts = true;
  }
  return {};
}

// Only a text name is required. Other members that are missing or of the wrong type are left at
// their defaults, and the tool is still listed.
std::optional<McpTool> parse_mcp_tool(const std::string& server, const Value& element) {
  if (!element.is_object()) return std::nullopt;
  auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;
  McpTool tool;
  tool.server = server;
  // A server's words reach the Tools page and the AI's request: cleaned here, as they are read.
  tool.name = text::clean_outside(name->get_ref<const std::string&>());
  if (auto d = element.find("description"); d != element.end() && d->is_string())
    tool.description = text::clean_outside(d->get_ref<const std::string&>(), true);
  if (auto s = element.find("inputSchema"); s != element.end()) tool.input_schema = *s;
  if (auto a = element.find("annotations"); a != element.end() && a->is_object()) {
    // Keeps three states apart: true, false and not stated. A value that is no boolean, such as
    // the text "true", counts as not stated.
    auto hint = [&](const char* key) -> std::optional<bool> {
      auto h = a->find(key);
      if (h == a->end() || !h->is_boolean()) return std::nullopt;
      return h->get<bool>();
    };
    tool.read_only_hint = hint("readOnlyHint");
    tool.destructive_hint = hint("destructiveHint");
    tool.open_world_hint = hint("openWorldHint");
  }
  return tool;
}

Status list_mcp_tools(McpConnection& c) {
  Value note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Value::object()}};
  if (auto sent = send_mcp_message(c, note); !sent) return fail(describe_mcp_failure(c, sent.error()));
  auto result = mcp_request(c, "tools/list", Value::object());
  if (!result) return fail(describe_mcp_failure(c, result.error()));
  // Collected aside, so a failed request leaves the former list in place. Elements that are no
  // usable tool are skipped, and an answer without a "tools" array gives an empty list.
  std::vector<McpTool> tools;
  if (result->is_object())
    if (auto list = result->find("tools"); list != result->end() && list->is_array())
      for (auto& element : *list)
        if (auto tool = parse_mcp_tool(c.name, element)) tools.push_back(std::move(*tool));
  c.tools = std::move(tools);
  return {};
}

// ------------------------------------------------------------ failure words

std::string url_host_text(std::string_view url) { return platform::shown_host(url); }

namespace {

// Why an answer with a picture or a file passes the cap sooner than the file
// would: a tool writes it in base64 (a third longer), and many write it twice
// (once for the chat, once as structured content), so 64 MiB hold 24 MiB
// (25 MB) of it.
constexpr std::string_view files_in_answers =
    "A tool may send a picture or file at nearly three times its size, so one over about 25 MB is too large to "
    "read.";

}  // namespace

std::string describe_http_failure(const McpError& error, std::string_view name, std::string_view url) {
  std::string host = url_host_text(url);
  switch (error.kind) {
    case McpError::Kind::HttpStatus: {
      // The order matters, as the specific codes lie inside the later ranges. Redirects are not
      // followed, so 302 falls to the "did not accept" words, while 500 and above reads as the
      // server's own trouble.
      unsigned code = error.status;
      if (code == 401 || code == 403)
        return fmt::format("The tool '{}' refused the token. Check the token. Details: {}, code {}.", name, host, code);
      if (code == 404 || code == 405)
        return fmt::format("The tool '{}' is not at that address. Check the address. Details: {}, code {}.", name,
                           host, code);
      if (code < 500)
        return fmt::format("The tool '{}' did not accept the request. Details: {}, code {}.", name, host, code);
      return fmt::format("The tool '{}' had a problem answering. Try again later. Details: {}, code {}.", name, host,
                         code);
    }
    case McpError::Kind::Message: {
      // A message that is a sentence brings its own period.
      std::string_view end = error.text.ends_with('.') ? "" : ".";
      return fmt::format("Tovrin could not reach the tool '{}'. Check that it is on. Details: {}, {}{}", name, host,
                         error.text, end);
    }
    // Here the error's text holds the host that the stream named as its message address.
    case McpError::Kind::ForeignEndpoint:
      return fmt::format(
          "The tool '{}' asked Tovrin to send its messages to a different server, so Tovrin did not connect to it. "
          "Details: {} named {}.",
          name, host, error.text);
    case McpError::Kind::TooSlow:
      return fmt::format(
          "The tool '{}' answered too slowly, so Tovrin stopped waiting after {} seconds. Details: {}.", name,
          detail::reply_wait_ms / 1000, host);
    case McpError::Kind::TooLarge:
      // The error's text names the part that passed the cap, for example "the answer".
      return fmt::format("The tool '{}' sent an answer that is too large, so Tovrin stopped reading it. {} Details: {}, "
                         "{} is longer than {} bytes.",
                         name, files_in_answers, host, error.text, detail::max_answer);
  }
  return error.text;
}

// Program failures have no address to show, so only the two HTTP transports go on to
// describe_http_failure.
std::string describe_mcp_failure(const McpConnection& c, const McpError& error) {
  if (std::holds_alternative<ProgramTransport>(c.transport)) {
    if (error.kind == McpError::Kind::TooSlow) return "The tool took too long to answer.";
    if (error.kind == McpError::Kind::TooLarge)
      return fmt::format("The tool's answer is longer than {} bytes, so Tovrin closed the connection. {}",
                         detail::max_answer, files_in_answers);
    return error.text;
  }
  if (auto* http = std::get_if<StreamableHttpTransport>(&c.transport)) {
    // With a session, 404 means the server no longer knows that session. Without one it means a
    // wrong address, which the general words cover.
    if (error.kind == McpError::Kind::HttpStatus && error.status == 404 && http->session_id)
      return fmt::format("The tool '{}' closed the connection. Choose Test Tools to reconnect.", c.name);
    return describe_http_failure(error, c.name, http->url);
  }
  return describe_http_failure(error, c.name, std::get<EventStreamTransport>(c.transport).post_url);
}

// ------------------------------------------------------------ program transport

std::string tool_search_path() {
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  // A missing or non-UTF-8 HOME counts as empty, which makes the last two folders "/.local/bin"
  // and "/.cargo/bin".
  std::string h = home && text::is_utf8(home) ? home : "";
  // PATH's own folders stay in front. PATH=/usr/bin and HOME=/home/me give
  // /usr/bin:/opt/homebrew/bin:/usr/local/bin:/home/me/.local/bin:/home/me/.cargo/bin.
  return (path ? text::scrub_utf8(path) : std::string()) + ":/opt/homebrew/bin:/usr/local/bin:" + h +
         "/.local/bin:" + h + "/.cargo/bin";
}

namespace {

// Together with the process id this keeps folder names apart within one run: 4211-0, then 4211-1.
std::atomic<std::uint64_t> folder_counter{0};

// A fresh private folder for one program under tool-start; "/" whenever
// one cannot be made.
fs::path working_folder() {
  auto app_data = app_data_dir();
  if (!app_data) return "/";
  struct stat st {};
  if (::stat(app_data->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "/";
  fs::path start = *app_data / "tool-start";
  // lstat does not follow links, so a symbolic link in the folder's place is itself removed and
  // its target is left alone.
  if (::lstat(start.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(start.c_str());
  if (::mkdir(start.c_str(), 0700) != 0 && errno != EEXIST) return "/";
  fs::path folder = start / fmt::format("{}-{}", ::getpid(), folder_counter++);
  std::error_code ec;
  // An earlier run may have had the same process id and left this folder behind. If the removal
  // fails, the mkdir below fails too and "/" is used.
  fs::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0700) != 0) return "/";
  return folder;
}

// How long a program whose output ended may take to end by itself.
constexpr int program_end_wait_ms = 2'000;

// Ends the program unless that was done: its whole group killed, the child
// reaped and taken off the list. Its wait status.
int end_program(ProgramProcess& p) {
  // The reader and close_mcp_connection can both get here. The first one kills and reaps, and the
  // other receives the stored status.
  std::lock_guard lock(p.mutex);
  // Once reaped, the process id may belong to a stranger, so a stored status also means that no
  // further signal may be sent.
  if (!p.wait_status) {
    platform::tool_server_child_pids().remove(p.pid);
    ::kill(-p.pid, SIGKILL);
    ::kill(p.pid, SIGKILL);
    p.wait_status = platform::reap(p.pid);
  }
  return *p.wait_status;
}

// The program's output ended: it gets a short while to end by itself, so
// that its own exit status is told, and is ended after that.
McpError program_ended(ProgramProcess& p) {
  for (int waited = 0; waited < program_end_wait_ms; waited += 20) {
    {
      // Held only for the look and released before the sleep, so that closing the connection can
      // end the program meanwhile.
      std::lock_guard lock(p.mutex);
      // Both an ended program and a failed look stop the wait. Otherwise it runs 100 rounds of 20
      // ms.
      if (p.wait_status || platform::peek_ended(p.pid) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return McpError::message("The tool closed unexpectedly. Details: the program ended with " +
                           platform::exit_words(end_program(p)) + ".");
}

// Reads the program's output a line at a time until it ends, a line is not
// UTF-8 or nobody receives any more. A line past the cap ends the reading and
// the connection; a message that cannot be read ends the waiting request;
// the output's end ends the program and the connection.
void stdio_reader(int fd, std::shared_ptr<ReplyQueue> queue, std::shared_ptr<ProgramProcess> process) {
  outside::LineSplitter lines(detail::max_answer);
  char block[64 * 1024];  // a pipe's whole buffer at once
  bool go_on = true;
  while (go_on) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.append({block, static_cast<std::size_t>(n)});
    while (go_on) {
      std::optional<std::string_view> line = lines.next();
      if (!line) break;
      if (!text::is_utf8(*line)) {
        go_on = false;
        break;
      }
      // Lines that are not messages, such as log output, come back empty and are passed over.
      auto message = detail::read_message(*line);
      if (!message)
        queue->put_fault(McpError::message(fmt::format("The tool's answer could not be read: {}.", message.error())));
      else if (*message && !queue->put(std::move(**message)))
        go_on = false;
    }
    // Closing the queue is enough to end the connection: the waiting request sees it closed and
    // calls close_mcp_connection, which kills the program.
    if (lines.too_long()) {
      queue->close(McpError::too_large("the answer"));
      go_on = false;
    }
  }
  ::close(fd);
  // go_on is still true only when the output ended or could not be read. The other exits do not
  // wait for the program's exit status.
  if (go_on) queue->close(program_ended(*process));
}

}  // namespace

// Starts the program but sends nothing to it: unlike the two HTTP openers, this leaves
// initialize_mcp to the caller.
Result<std::unique_ptr<McpConnection>> open_program_transport(const McpServerEntry& entry) {
  const EntryTransport& t = entry.transport;
  std::string search = tool_search_path();
  std::vector<std::string> env = platform::environment_lines();
  for (auto& [k, v] : t.env) env = platform::with_variable(std::move(env), k, v);
  // Set after the entry's own variables, so the program runs with the same search path it was
  // looked up by.
  env = platform::with_variable(std::move(env), "PATH", search);
  auto start_failure = [&](int err) {
    return fail(fmt::format("could not start MCP server '{}' ({}): {}", entry.name, t.command, os_error_text(err)));
  };
  auto program = platform::find_program(t.command, search);
  if (!program) return start_failure(ENOENT);
  platform::SpawnOptions options;
  options.env = std::move(env);
  options.in = platform::Stream::pipe;
  options.out = platform::Stream::pipe;
  // Error output is discarded, so no reader is needed for it.
  options.err = platform::Stream::null;
  options.working_dir = working_folder();
  // Needed by end_program, which signals the whole group and so reaches the program's own children
  // too.
  options.own_process_group = true;
  auto child = platform::spawn_process(*program, t.args, options);
  if (!child)
    return fail(fmt::format("could not start MCP server '{}' ({}): {}", entry.name, t.command, child.error()));
  platform::tool_server_child_pids().add(child->pid);
  ::fcntl(child->stdin_fd, F_SETFL, ::fcntl(child->stdin_fd, F_GETFL) | O_NONBLOCK);
  // The queue and the process record are shared with a detached reader that may outlive the
  // connection.
  auto queue = std::make_shared<ReplyQueue>();
  auto process = std::make_shared<ProgramProcess>();
  process->pid = child->pid;
  int out_fd = child->stdout_fd;
  auto reader = platform::start_detached(platform::background_stack,
                                         [out_fd, queue, process] { stdio_reader(out_fd, queue, process); });
  // Built before the reader's start is checked, so that a failed start can use the ordinary close
  // to kill and reap the program. The output descriptor belongs to the reader, and is closed here
  // only when there is none.
  auto connection =
      std::make_unique<McpConnection>(entry.name, ProgramTransport{child->pid, child->stdin_fd, process}, queue);
  if (!reader) {
    ::close(out_fd);
    close_mcp_connection(*connection);
    return fail(fmt::format("could not start MCP server '{}' ({}): {}", entry.name, t.command, reader.error()));
  }
  return connection;
}

void close_mcp_connection(McpConnection& c) {
  // Only the first call does the work. A second one returns at once, even while the first is still
  // closing.
  if (c.closed.exchange(true)) return;
  // A waiting exchange wakes and fails; readers stop at their next value.
  if (c.replies) c.replies->close();
  if (auto* program = std::get_if<ProgramTransport>(&c.transport)) {
    // Comes before the io lock, so the program is ended without waiting for a send in progress.
    if (program->process) end_program(*program->process);
    {
      std::lock_guard io(c.io);
      if (program->stdin_fd >= 0) ::close(program->stdin_fd);
      program->stdin_fd = -1;
    }
    program->pid = -1;
  } else if (auto* stream = std::get_if<EventStreamTransport>(&c.transport)) {
    // The event stream's reader is not joined. It owns what it uses and stops when it sees the
    // flag.
    if (stream->stop) stream->stop->store(true);
  } else if (auto* http = std::get_if<StreamableHttpTransport>(&c.transport)) {
    // The goodbye is sent from a worker that does not watch this connection's closed flag, which
    // is already set and would cancel it.
    detail::end_session(c, *http);
  }
}

}  // namespace tovrin::mcp
