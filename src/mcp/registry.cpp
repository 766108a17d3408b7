// The running tool servers by name, connecting one mcp.json entry, and
// starting the approved entries on demand.
#include <algorithm>

#include "core/text.h"
#include <fmt/format.h>

#include "mcp/mcp.h"
#include "mcp/transport.h"

namespace tovrin::mcp {

Registry::~Registry() { clear(); }

// Finds servers that ended by themselves: remove, clear and try_clear take a connection out of the
// map before closing it, so one still listed with closed replies was not stopped through them.
// Each such end is timed for ends_too_often. find, contains and connections sweep first, so an
// ended server does not block a new start under its name.
void Registry::sweep() {
  std::vector<std::shared_ptr<McpConnection>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = map_.begin(); it != map_.end();) {
      if (!it->second->replies->is_closed()) {
        ++it;
        continue;
      }
      recent_ends_locked(it->first).push_back(detail::uptime_ms());
      ended.push_back(std::move(it->second));
      it = map_.erase(it);
    }
  }
  // Closed outside the lock, as remove does.
  for (auto& c : ended) close_mcp_connection(*c);
}

// The caller must hold mutex_. Times are added in rising order, so dropping from the front until
// one is inside the window leaves size() as the number of recent ends. An end exactly as old as
// the window is dropped too, and an unknown name gets an empty list.
std::deque<std::int64_t>& Registry::recent_ends_locked(const std::string& name) {
  std::deque<std::int64_t>& ends = ends_[name];
  const std::int64_t now = detail::uptime_ms();
  while (!ends.empty() && ends.front() <= now - quick_end_window_ms) ends.pop_front();
  return ends;
}

// For a server that ended while it was being set up: it never joined the map, so sweep cannot
// count it.
void Registry::note_end(const std::string& name) {
  std::lock_guard lock(mutex_);
  recent_ends_locked(name).push_back(detail::uptime_ms());
}

bool Registry::ends_too_often(const std::string& name) {
  std::lock_guard lock(mutex_);
  return recent_ends_locked(name).size() >= quick_end_limit;
}

// The caller shares ownership, so the object outlives a remove on another thread, though it is
// closed by then.
std::shared_ptr<McpConnection> Registry::find(const std::string& name) {
  sweep();
  std::lock_guard lock(mutex_);
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

bool Registry::contains(const std::string& name) {
  sweep();
  std::lock_guard lock(mutex_);
  return map_.contains(name);
}

// Takes the connection over in either case: when the name is taken, the one already registered
// stays and the new one is closed.
bool Registry::insert(std::shared_ptr<McpConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    if (!map_.contains(connection->name)) {
      std::string name = connection->name;
      map_.emplace(std::move(name), std::move(connection));
      return true;
    }
  }
  // Reached only when nothing was moved, so the pointer is still set; the lock has been released
  // by now.
  close_mcp_connection(*connection);
  return false;
}

// A removal is not timed as an end, so stopping a server on purpose does not count towards
// ends_too_often.
bool Registry::remove(const std::string& name) {
  std::shared_ptr<McpConnection> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(name);
    if (it == map_.end()) return false;
    taken = std::move(it->second);
    map_.erase(it);
  }
  // Closed outside the lock: a program is killed and reaped, and an exchange
  // still running on it fails at once.
  close_mcp_connection(*taken);
  return true;
}

void Registry::clear() {
  std::map<std::string, std::shared_ptr<McpConnection>> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the map in one step, so other threads see no servers while the old ones are
    // still being closed.
    taken.swap(map_);
    // With the recorded ends gone, a name that was refused for ending too often may start again.
    ends_.clear();
  }
  for (auto& [name, c] : taken) close_mcp_connection(*c);
}

// Does not wait for the lock: false means it was not obtained and nothing was closed. Unlike
// clear, it keeps the recorded ends.
bool Registry::try_clear() {
  std::map<std::string, std::shared_ptr<McpConnection>> taken;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    taken.swap(map_);
  }
  for (auto& [name, c] : taken) close_mcp_connection(*c);
  return true;
}

std::vector<std::shared_ptr<McpConnection>> Registry::connections() {
  sweep();
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<McpConnection>> out;
  for (auto& [name, c] : map_) out.push_back(c);
  return out;
}

bool is_home_assistant_entry(const McpServerEntry& entry) {
  if (entry.name == "home-assistant") return true;
  // Past this point only the address decides. One ending in "/api/mcp//" is cut to "/api/mcp" and
  // matches; "/api/mcp/x" does not.
  if (entry.is_program()) return false;
  std::string_view url = entry.transport.url;
  while (url.ends_with('/')) url.remove_suffix(1);
  return url.ends_with("/api/mcp");
}

namespace {

// A connection made from an entry, or why not and whether that was its
// server ending on its own.
struct Connected {
  Result<std::unique_ptr<McpConnection>> connection;
  // Set through set_up_failed; a transport that could not even be opened leaves it false and is
  // not counted as an end.
  bool server_ended = false;
};

// Closes a connection that could not be set up.
Connected set_up_failed(McpConnection& c, std::string words) {
  // Read before closing, so that this close is not taken for the server ending by itself.
  const bool ended = c.replies->is_closed();
  close_mcp_connection(c);
  return {fail(std::move(words)), ended};
}

// Returns a connection only once its tools are listed and marked. After a transport has opened,
// each failure goes through set_up_failed, which closes it.
Connected connect_entry(const McpServerEntry& entry) {
  auto headers = build_entry_headers(entry);
  const EntryTransport& t = entry.transport;
  std::unique_ptr<McpConnection> c;
  switch (t.kind) {
    case EntryKind::stdio: {
      auto opened = open_program_transport(entry);
      if (!opened) return {fail(opened.error())};
      c = std::move(*opened);
      if (auto init = initialize_mcp(*c); !init) return set_up_failed(*c, describe_mcp_failure(*c, init.error()));
      break;
    }
    case EntryKind::http: {
      auto opened = open_streamable_http(entry.name, t.url, headers);
      if (!opened) return {fail(describe_http_failure(opened.error(), entry.name, t.url))};
      c = std::move(*opened);
      break;
    }
    case EntryKind::sse: {
      auto opened = open_sse_transport(entry.name, t.url, headers);
      if (!opened) return {fail(describe_http_failure(opened.error(), entry.name, t.url))};
      c = std::move(*opened);
      break;
    }
    case EntryKind::auto_: {
      auto opened = open_streamable_http(entry.name, t.url, headers);
      if (!opened) {
        const McpError& first = opened.error();
        // 404 or 405 may mean the address speaks only the other transport, so SSE is tried. 401
        // and 403 concern access, and 500 or a failure without a status says nothing about the
        // transport, so those are reported at once.
        bool fall_back = first.kind == McpError::Kind::HttpStatus && first.status >= 400 && first.status <= 499 &&
                         first.status != 401 && first.status != 403;
        if (!fall_back) return {fail(describe_http_failure(first, entry.name, t.url))};
        // This assignment replaces the error that first refers to, so first must not be used after
        // it.
        opened = open_sse_transport(entry.name, t.url, headers);
        if (!opened) return {fail(describe_http_failure(opened.error(), entry.name, t.url))};
      }
      c = std::move(*opened);
      break;
    }
  }
  if (Status listed = list_mcp_tools(*c); !listed) return set_up_failed(*c, listed.error());
  std::string fingerprint = server_fingerprint(entry);
  for (auto& tool : c->tools) tool.fingerprint = fingerprint;
  c->home_assistant = is_home_assistant_entry(entry);
  return {std::move(c)};
}

}  // namespace

Result<std::unique_ptr<McpConnection>> connect_mcp_server(const McpServerEntry& entry) {
  return std::move(connect_entry(entry).connection);
}

// No lock is held while connecting, so two threads may both get past contains and connect; insert
// then keeps one. contains must come before ends_too_often: its sweep records an end that has just
// happened, and a server still running is accepted whatever its earlier ends.
Status start_mcp_entry(Registry& registry, const McpServerEntry& entry) {
  if (registry.contains(entry.name)) return {};
  if (registry.ends_too_often(entry.name))
    return fail(fmt::format("The tool '{}' closed unexpectedly {} times in 10 minutes, so Tovrin stopped starting it. "
                            "Choose Test Tools to start it again.",
                            entry.name, quick_end_limit));
  Connected connected = connect_entry(entry);
  if (!connected.connection) {
    if (connected.server_ended) registry.note_end(entry.name);
    return fail(connected.connection.error());
  }
  // When another start finished first, insert closes this one.
  registry.insert(std::shared_ptr<McpConnection>(std::move(*connected.connection)));
  return {};
}

namespace {

void sort_tools(std::vector<McpTool>& tools) {
  std::sort(tools.begin(), tools.end(), [](const McpTool& a, const McpTool& b) {
    return a.server != b.server ? a.server < b.server : a.name < b.name;
  });
}

}  // namespace

// Entries passed over give no message. The tools returned are those of all registered servers,
// including ones started earlier.
Result<std::vector<McpTool>> start_mcp_servers(Registry& registry) {
  TOVRIN_TRY(entries, read_mcp_json());
  std::vector<std::string> failures;
  for (const McpServerEntry& entry : entries) {
    if (entry.disabled || is_home_assistant_entry(entry)) continue;
    if (!is_server_approved(entry)) continue;
    if (Status s = start_mcp_entry(registry, entry); !s) failures.push_back(s.error());
  }
  std::vector<McpTool> tools = registry_tools(registry);
  sort_tools(tools);
  // Failures are reported only when there is no tool to offer: if one server fails and another has
  // tools, the list is returned and the failure text dropped. No tools and no failures gives an
  // empty list as success.
  if (tools.empty() && !failures.empty()) return fail(text::join(failures, " "));
  return tools;
}

std::vector<McpTool> registry_tools(Registry& registry) {
  std::vector<McpTool> out;
  // A connection's tools are fixed before it joins the registry, so the
  // copies need only the map's lock, never a connection's.
  for (auto& c : registry.connections()) out.insert(out.end(), c->tools.begin(), c->tools.end());
  return out;
}

std::vector<std::string> find_home_assistant(Registry& registry) {
  std::vector<std::string> out;
  for (auto& c : registry.connections())
    if (c->home_assistant) out.push_back(c->name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tovrin::mcp
