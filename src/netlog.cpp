/*
 * Collects network events in one process-wide list and answers net_activity from it. netlog_record
 * strips credentials and stamps the time before an event enters the list; net_activity joins a
 * copy of that list with open sockets, the engine's process and port, and the sharing settings.
 * The list has its own mutex, and the engine's mutex is released before the list is read, so the
 * two are not held together here.
 */
#include "netlog.h"

#include <unistd.h>

#include <mutex>

#include "app.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "settings.h"

namespace tovrin::netlog {
namespace {

struct Log {
  std::mutex mutex;
  std::vector<NetEvent> events;
};

Log& log() {
  static Log l;
  return l;
}

}  // namespace

std::string strip_credentials(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  // Tool calls and home-network scans are written as mcp://server/tool and
  // lan://network/24; they never carry credentials, and a server name may
  // hold an "@" of its own.
  if (url.starts_with("mcp://") || url.starts_with("lan://")) return std::string(url);
  std::size_t start = scheme + 3;
  // The authority ends at the first of these characters, so an "@" in a path or query is not taken
  // for the end of credentials.
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

void netlog_record(std::string_view url, std::string_view purpose, std::uint64_t bytes) {
  std::int64_t now = platform::clock().now_ms();
  // A clock before the epoch gives 0; the bare cast would turn a negative time into a huge one.
  // The entry is built before the lock is taken, which keeps the locked part to the append.
  NetEvent e{now < 0 ? 0 : static_cast<std::uint64_t>(now), strip_credentials(url), std::string(purpose), bytes};
  Log& l = log();
  std::lock_guard lock(l.mutex);
  l.events.push_back(std::move(e));
}

std::vector<NetEvent> snapshot() {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  // The copy is made before the guard releases the mutex, so callers can walk it while other
  // threads append.
  return l.events;
}

Json to_json(const NetEvent& e) {
  Json o = Json::object();
  o["timestamp_ms"] = e.timestamp_ms;
  o["url"] = e.url;
  o["purpose"] = e.purpose;
  o["bytes"] = e.bytes;
  return o;
}

namespace {

Json net_activity(App& app) {
  std::optional<std::uint32_t> engine_pid;
  std::optional<std::uint16_t> engine_port;
  {
    // Pid and port are copied under the lock and used after it, so listing sockets does not hold
    // up the engine's other users.
    std::lock_guard lock(app.engine.mutex);
    if (app.engine.child && app.engine.child->holds_process()) {
      engine_pid = app.engine.child->pid;
      engine_port = app.engine.child->port;
    }
  }

  std::vector<pid_t> pids{::getpid()};
  if (engine_pid) pids.push_back(static_cast<pid_t>(*engine_pid));
  std::vector<platform::SocketRow> sockets;
  try {
    sockets = platform::list_sockets(pids);
  } catch (...) {
    sockets.clear();
  }

  std::vector<NetEvent> events = snapshot();
  Settings s = settings::load();
  std::optional<std::string> ip;
  // The address is looked up only while sharing is on, so a null local_ip can mean sharing is off
  // or no address was found.
  if (s.lan_enabled) ip = platform::local_ip();

  Json out = Json::object();
  out["events"] = Json::array();
  for (const auto& e : events) out["events"].push_back(to_json(e));
  out["sockets"] = Json::array();
  for (const auto& r : sockets) out["sockets"].push_back(Json{{"process", r.process}, {"connection", r.connection}});
  out["engine_pid"] = engine_pid ? Json(*engine_pid) : Json(nullptr);
  out["engine_port"] = engine_port ? Json(*engine_port) : Json(nullptr);
  out["lan_enabled"] = s.lan_enabled;
  out["local_ip"] = ip ? Json(*ip) : Json(nullptr);
  return out;
}

}  // namespace

void add_commands(dispatch::Table& table) {
  table.add("net_activity", dispatch::Kind::task,
            [](App& app, const dispatch::Args&) -> Result<Json> { return net_activity(app); });
}

}  // namespace tovrin::netlog
