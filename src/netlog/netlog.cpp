#include "netlog/netlog.h"

#include <optional>
#include <utility>

#include <unistd.h>

#include <mutex>

#include "core/record.h"
#include "platform/clock.h"
#include "platform/url.h"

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

namespace {

// Tool calls and home-network scans are written as mcp://server/tool and
// lan://network/24: names of the application's own, never sent anywhere and
// never carrying credentials (a server name may hold an "@" of its own).
bool own_name(std::string_view url) { return url.starts_with("mcp://") || url.starts_with("lan://"); }

}  // namespace

std::string strip_credentials(std::string_view url) {
  return own_name(url) ? std::string(url) : platform::shown_address(url);
}

std::string url_credentials(std::string_view url) {
  auto read = platform::Url::parse(url);
  return read && !own_name(url) ? read->credentials() : std::string();
}

void netlog_record(std::string_view url, std::string_view purpose, std::uint64_t bytes) {
  std::int64_t now = platform::clock().now_ms();
  NetEvent e{now < 0 ? 0 : static_cast<std::uint64_t>(now), strip_credentials(url), std::string(purpose), bytes};
  Log& l = log();
  std::lock_guard lock(l.mutex);
  l.events.push_back(std::move(e));
}

std::vector<NetEvent> snapshot() {
  Log& l = log();
  std::lock_guard lock(l.mutex);
  return l.events;
}

Json to_json(const NetEvent& e) {
  return record::fields({{"timestamp_ms", e.timestamp_ms}, {"url", e.url}, {"purpose", e.purpose}, {"bytes", e.bytes}});
}

}  // namespace tovrin::netlog
