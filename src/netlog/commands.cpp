// The network activity command.
#include <unistd.h>

#include "core/record.h"
#include "netlog/netlog.h"
#include "platform/sockets.h"
#include "settings/settings.h"

namespace tovrin::netlog {

// Works from a copied engine address and takes no engine lock itself. Without an engine, the
// socket list covers this process alone and the engine's pid and port have no value.
Json net_activity(const std::optional<EngineAddress>& engine) {
  std::optional<std::uint32_t> engine_pid;
  std::optional<std::uint16_t> engine_port;
  if (engine) {
    engine_pid = engine->pid;
    engine_port = engine->port;
  }

  std::vector<pid_t> pids{::getpid()};
  if (engine_pid) pids.push_back(static_cast<pid_t>(*engine_pid));
  std::vector<platform::SocketRow> sockets;
  // Listing sockets may throw; the answer then carries an empty list and still shows the log and
  // the settings.
  try {
    sockets = platform::list_sockets(pids);
  } catch (...) {
    sockets.clear();
  }

  std::vector<NetEvent> events = snapshot();
  Settings s = settings::load();
  std::optional<std::string> ip;
  // With sharing off the lookup is skipped and ip stays empty.
  if (s.lan_enabled) ip = platform::local_ip();

  Json event_list = Json::array();
  for (const auto& e : events) event_list.push_back(to_json(e));
  Json socket_list = Json::array();
  for (const auto& r : sockets) socket_list.push_back(record::fields({{"process", r.process}, {"connection", r.connection}}));
  return record::fields({{"events", std::move(event_list)},
                         {"sockets", std::move(socket_list)},
                         {"engine_pid", record::or_null(engine_pid)},
                         {"engine_port", record::or_null(engine_port)},
                         {"lan_enabled", s.lan_enabled},
                         {"local_ip", record::or_null(ip)}});
}

// The callback is copied into the handler and asked anew at each command, so the answer follows an
// engine that starts, stops or changes port after registration. Whatever it captures by reference
// must outlive the table's handler.
void add_commands(dispatch::Table& table, std::function<std::optional<EngineAddress>()> engine_address) {
  table.add("net_activity", dispatch::Kind::task,
            [engine_address](const dispatch::Args&) -> Result<Json> { return net_activity(engine_address()); });
}

}  // namespace tovrin::netlog
