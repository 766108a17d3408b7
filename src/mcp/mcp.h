// Tool servers (MCP): the mcp.json file, server approval, the connections to
// program and HTTP servers, the registry of running servers and the guard
// over a tool call's arguments. What other folders may call.
//
// Threads: nothing here runs on the main thread for long. The registry's map
// is locked only to look a connection up, insert or remove one; each
// connection serves one exchange at a time under its own lock, so a main-
// thread command that lists tools never waits on a tool call. A connection
// taken out of the registry while an exchange runs is closed at once and the
// exchange fails.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"

#include "core/result.h"

namespace tovrin::mcp {

// JSON handled as a generic value (mcp.json, JSON-RPC, canonical entries):
// keys of every object in ascending byte order.
using Value = nlohmann::json;

// Writes `value` compactly, keys sorted, control characters as \u00xx in
// lower case, everything else as it is.
std::string compact(const Value& value);
// The two-space pretty form of mcp.json.
std::string pretty(const Value& value);

// ------------------------------------------------------------ mcp.json

enum class EntryKind { stdio, http, sse, auto_ };

struct EntryTransport {
  EntryKind kind = EntryKind::stdio;
  // stdio
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // http, sse, auto
  std::string url;
  std::map<std::string, std::string> headers;
};

struct McpServerEntry {
  std::string name;
  EntryTransport transport;
  bool disabled = false;

  bool is_program() const { return transport.kind == EntryKind::stdio; }
};

// ~/Tovrin/mcp.json ("HOME not set").
Result<std::string> mcp_json_path();
// Writes the default file when nothing is at the path (no temporary, no
// final newline); the system's error text on failure.
Status ensure_mcp_json();
// The default file's bytes.
std::string default_mcp_json();
// The entries, sorted by name; no file gives none; a file that is not JSON
// gives "mcp.json has a mistake. Details: {}". Entries that do not fit are
// left out without a word.
Result<std::vector<McpServerEntry>> read_mcp_json();
// The entries of a parsed file (the reading rules without the file).
std::vector<McpServerEntry> entries_of(const Value& file);
// The whole file, for an edit (the default written first when missing).
Result<Value> load_mcp_json_value();
// Keeps the current file as an earlier version, then writes `value`
// atomically in the pretty form.
Status write_mcp_json(const Value& value);

// ------------------------------------------------------------ approval

// The entry's settings without its name and flag, compact with sorted keys.
std::string canonical_server_entry(const McpServerEntry& entry);
// SHA-256 of the canonical form, 64 lowercase hexadecimal digits.
std::string server_fingerprint(const McpServerEntry& entry);
// Name -> approved fingerprint. Never fails: a missing file or one that is
// not an object of strings gives an empty map.
std::map<std::string, std::string> load_tools_allowed();
// The same, telling a damaged file (nothing) from a missing one (no names).
std::optional<std::map<std::string, std::string>> read_tools_allowed();
// Writes the map in its fixed layout. A damaged file is first moved aside.
Status write_tools_allowed(const std::map<std::string, std::string>& allowed);
// The stored fingerprint for the entry's name equals its current one.
bool is_server_approved(const McpServerEntry& entry);

// ------------------------------------------------------------ connections

// Why an exchange failed, worded where the household or the AI reads it
// (describe_mcp_failure, describe_http_failure). TooSlow: the server took
// the message but its reply did not come within the reply wait, or its
// answer stalled; TooLarge: a message of its passed the 64 MiB cap.
struct McpError {
  enum class Kind { HttpStatus, Message, ForeignEndpoint, TooSlow, TooLarge };
  Kind kind = Kind::Message;
  std::uint16_t status = 0;  // HttpStatus
  // Message: the words; ForeignEndpoint: the host named; TooLarge: what
  // passed the cap ("the answer", "an event of the stream").
  std::string text;

  static McpError http_status(std::uint16_t code) { return {Kind::HttpStatus, code, {}}; }
  static McpError message(std::string words) { return {Kind::Message, 0, std::move(words)}; }
  static McpError foreign(std::string host) { return {Kind::ForeignEndpoint, 0, std::move(host)}; }
  static McpError too_slow() { return {Kind::TooSlow, 0, {}}; }
  static McpError too_large(std::string what) { return {Kind::TooLarge, 0, std::move(what)}; }
  bool operator==(const McpError&) const = default;
};

template <class T>
using McpResult = std::expected<T, McpError>;

struct McpTool {
  std::string server;
  std::string name;
  std::string description;
  std::string fingerprint;
  Value input_schema;  // null when absent
  // true, false, or unknown (nothing): unknown is never taken as safe.
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> open_world_hint;
};

// A tool from one element of a "tools/list" answer; nothing for an element
// that is not an object with a string name.
std::optional<McpTool> parse_mcp_tool(const std::string& server, const Value& element);

// The reply queue of one connection: every value a server sends lands here
// (of an answer streamed to a POST, only the awaited reply), but only while
// a request waits; values arriving between requests are dropped at once, so
// a chatty idle server grows nothing.
class ReplyQueue {
 public:
  // Puts `value` on the queue when a request waits; false once the queue is
  // closed (nobody will ever receive again).
  bool put(Value value);
  // Ends the waiting request with `why` (a message of its server that could
  // not be read); dropped when no request waits.
  void put_fault(McpError why);
  // Starts and ends a request's wait (values are kept in between).
  void begin_wait();
  void end_wait();
  // The next value or fault, waiting until `deadline_ms` on the uptime clock
  // (re-checked at least every 100 ms): TooSlow once the deadline passed, the reason it was closed with once the queue
  // is closed.
  McpResult<Value> take(std::int64_t deadline_ms);
  // Closes the queue for good; every later take fails with `why` ("The tool
  // stopped answering." when none is named). A second close keeps the first
  // reason.
  void close(std::optional<McpError> why = std::nullopt);
  bool is_closed();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<McpResult<Value>> values_;
  bool waiting_ = false;
  std::optional<McpError> closed_;
};


// A program server's process, shared by its connection and its output
// reader: whichever ends it first kills its group and reaps it, under the
// lock, so no signal reaches the id once another process may hold it.
struct ProgramProcess {
  std::mutex mutex;
  pid_t pid = -1;
  std::optional<int> wait_status;  // once reaped
};

struct ProgramTransport {
  pid_t pid = -1;  // as started; -1 once the connection is closed
  int stdin_fd = -1;
  std::shared_ptr<ProgramProcess> process;
};
struct StreamableHttpTransport {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> session_id;
  // The connection's socket, kept between its messages.
  std::shared_ptr<platform::http::Session> client;
};
struct EventStreamTransport {
  std::string post_url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<platform::http::Session> client;
  std::shared_ptr<std::atomic<bool>> stop;
};
using McpTransport = std::variant<ProgramTransport, StreamableHttpTransport, EventStreamTransport>;

// One live server. Made by a transport's opener, handshaken by
// connect_mcp_server, then owned by the registry (or whoever opened it).
struct McpConnection {
  McpConnection(std::string name, McpTransport transport, std::shared_ptr<ReplyQueue> replies);
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;
  ~McpConnection();  // closes

  std::string name;
  McpTransport transport;
  std::shared_ptr<ReplyQueue> replies;
  std::uint64_t next_id = 1;
  std::string protocol_version;
  std::string server_name;
  std::string server_version;
  bool offers_prompts = false;
  // Set by the handshake before the connection is shared; not changed after.
  std::vector<McpTool> tools;
  // Started from a Home Assistant entry (is_home_assistant_entry); set by
  // connect_mcp_server before the connection is shared.
  bool home_assistant = false;

  // Held for one whole exchange (mcp_request takes it).
  std::mutex exchange;
  // Guards the child's standard input against a close racing a write.
  std::mutex io;
  // Set once by close_mcp_connection; a running exchange then fails.
  std::atomic<bool> closed{false};
};

// Sends `method` with `params` and waits up to 60 s (uptime clock) for the
// reply with its id; the reply's result (null when it has none). Takes the
// connection's exchange lock for the whole exchange.
McpResult<Value> mcp_request(McpConnection& connection, std::string_view method, const Value& params);
// One message over the connection's transport; replies go on its queue.
McpResult<void> send_mcp_message(McpConnection& connection, const Value& message);
// "initialize": fills what the server says of itself.
McpResult<void> initialize_mcp(McpConnection& connection);
// The initialized notification and one "tools/list"; the failure worded.
Status list_mcp_tools(McpConnection& connection);

std::string describe_mcp_failure(const McpConnection& connection, const McpError& error);
std::string describe_http_failure(const McpError& error, std::string_view name, std::string_view url);
// The host (and port) of a url as curl reads it, without any user name and
// password (platform::shown_host).
std::string url_host_text(std::string_view url);
// The PATH given to program servers.
std::string tool_search_path();

// Starts a stdio entry's program in a working folder of its own under
// tool-start, in a process group of its own; no handshake yet. When its
// output ends, the program is given a moment to end by itself, then ended
// and reaped, and the reply queue is closed with "The tool closed
// unexpectedly." and how it ended, so a waiting request fails at once.
Result<std::unique_ptr<McpConnection>> open_program_transport(const McpServerEntry& entry);
// Ends the connection: a program's whole group is killed and the child
// reaped; an event stream's reader told to stop; a streamable HTTP session
// ended by a DELETE sent from a worker. Safe to call twice and while an
// exchange runs (which then fails).
void close_mcp_connection(McpConnection& connection);

// ------------------------------------------------------------ HTTP transports

std::vector<std::pair<std::string, std::string>> build_entry_headers(const McpServerEntry& entry);
// The token kept under "Tovrin tool server/{name}" in the secret store;
// nothing when none is kept.
Result<std::optional<std::string>> keychain_token(const std::string& name);
// "'{}' cannot name an item in the password store" for a name holding a
// control character, a double quote or a backslash.
Status check_keychain_name(const std::string& name);
// The secret store's name of a server's token.
std::string token_secret_name(std::string_view server);
// "the password store failed: {}" with the store's own words, trimmed.
std::string password_store_failed(std::string_view why);

McpResult<std::unique_ptr<McpConnection>> open_streamable_http(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);
McpResult<std::unique_ptr<McpConnection>> open_sse_transport(
    const std::string& name, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);

// The message address an event stream's "endpoint" data names, read against
// the stream's url as curl reads it; a ForeignEndpoint error (with the host
// curl would have sent to) unless it is safe for the stream's server
// (platform::Url::safe_for).
McpResult<std::string> resolve_endpoint(std::string_view stream_url, std::string_view data);

// Reads an event stream one line at a time.
class EventStreamParser {
 public:
  struct Event {
    std::string name;
    std::string data;
  };
  // A completed event, when the line ends one.
  std::optional<Event> feed(std::string_view line);
  // The bytes of the event's data read so far: its data lines and the line
  // feeds that join them, without the field names and line ends.
  std::size_t held() const { return held_; }

 private:
  std::string name_;
  std::vector<std::string> data_;
  std::size_t held_ = 0;
};

// "connecting", "asking what it can do", "using it" or "talking to it".
std::string_view message_purpose(const Value& message);

// ------------------------------------------------------------ registry

// A server that ended on its own this often within this long is not started
// again until the household restarts the tool servers (Test Tools).
inline constexpr std::size_t quick_end_limit = 3;
inline constexpr std::int64_t quick_end_window_ms = 10 * 60'000;

// The running servers by name. A connection whose server ended (its reply
// queue closed) leaves at the next look, closed and counted as an end of
// that server.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  std::shared_ptr<McpConnection> find(const std::string& name);
  bool contains(const std::string& name);
  // Counts an end of the named server on its own (also one during its start).
  void note_end(const std::string& name);
  // Whether the named server ended on its own quick_end_limit times within
  // the last quick_end_window_ms (uptime clock).
  bool ends_too_often(const std::string& name);
  // Inserts unless the name is taken; false (and the connection closed)
  // when it was.
  bool insert(std::shared_ptr<McpConnection> connection);
  // Takes the connection out and closes it; false when none had the name.
  bool remove(const std::string& name);
  // Takes every connection out and closes them, and forgets every end.
  void clear();
  // As clear, unless the map's lock is held right now (false then).
  bool try_clear();
  std::vector<std::shared_ptr<McpConnection>> connections();

 private:
  // Takes out the connections whose server ended, closes and counts them.
  void sweep();
  // With the lock held: drops the ends older than the window.
  std::deque<std::int64_t>& recent_ends_locked(const std::string& name);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<McpConnection>> map_;
  std::map<std::string, std::deque<std::int64_t>> ends_;
};

// Home Assistant's entry, by name or by address: named exactly
// "home-assistant", or an address entry whose url, less its trailing "/",
// ends with "/api/mcp". Its tools never reach the chat model.
bool is_home_assistant_entry(const McpServerEntry& entry);
// One entry to a handshaken connection with its tools (each carrying the
// entry's fingerprint), marked when the entry is Home Assistant's, or the
// household's words for why not.
Result<std::unique_ptr<McpConnection>> connect_mcp_server(const McpServerEntry& entry);
// Starts the entry unless a server of that name runs; the first of two
// concurrent starts wins and the other's connection is closed. A server that
// ends too often is refused with words saying so, without a start.
Status start_mcp_entry(Registry& registry, const McpServerEntry& entry);
// Starts every enabled, approved entry (never Home Assistant's) and gives
// the tools of all running servers by server then name; the failures only
// when no server has tools.
Result<std::vector<McpTool>> start_mcp_servers(Registry& registry);
// Copies of the tools of every running server; starts nothing.
std::vector<McpTool> registry_tools(Registry& registry);
// The running servers started from Home Assistant entries, in byte order.
std::vector<std::string> find_home_assistant(Registry& registry);

}  // namespace tovrin::mcp

// Standing approvals, the ready-made servers, their checks and the page's
// tool commands.
#include "mcp/always.h"
#include "mcp/presets.h"
#include "mcp/checks.h"
#include "mcp/commands.h"
// Tool calls: the decision and approvals, put back, running a call.
#include "mcp/approvals.h"
#include "mcp/putback.h"
#include "mcp/call.h"
#include "mcp/services.h"
