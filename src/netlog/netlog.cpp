#include "netlog/netlog.h"

#include <unistd.h>

#include <mutex>

#include "core/record.h"
#include "platform/clock.h"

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
