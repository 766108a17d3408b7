#include "netlog/netlog.h"

#include <optional>
#include <utility>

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

namespace {

// Where the credentials of an address start and how long they are with their
// "@"; nothing when it carries none.
std::optional<std::pair<std::size_t, std::size_t>> credentials_span(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  // Tool calls and home-network scans are written as mcp://server/tool and
  // lan://network/24; they never carry credentials, and a server name may
  // hold an "@" of its own.
  if (url.starts_with("mcp://") || url.starts_with("lan://")) return std::nullopt;
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{start, at + 1};
}

}  // namespace

std::string strip_credentials(std::string_view url) {
  std::string out(url);
  if (auto span = credentials_span(url)) out.erase(span->first, span->second);
  return out;
}

std::string url_credentials(std::string_view url) {
  auto span = credentials_span(url);
  return span ? std::string(url.substr(span->first, span->second - 1)) : std::string();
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
