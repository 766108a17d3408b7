// The check the Tools page runs on a ready-made tool server: it opens the
// server exactly as mcp.json describes it, counts its tools and closes it
// again. For Home Assistant it also normalises the address, asks for the
// version with the stored token, finds the tool endpoint (streamable HTTP,
// then the older event stream) and reads what is exposed to Assist.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mcp/mcp.h"

namespace tovrin::mcp {

inline constexpr std::uint16_t HOME_ASSISTANT_PORT = 8123;
inline constexpr std::size_t SNAPSHOT_LIMIT = 4000;

struct PresetCheck {
  std::string summary;
  std::vector<std::string> tools;
  std::optional<std::string> version;
  std::optional<std::string> exposed;
  std::optional<std::string> hint;
};
Json to_json(const PresetCheck& check);

struct HassReport {
  std::string base;
  std::string version;
  std::optional<std::string> location;
  std::string transport;  // "http" or "sse"
  std::vector<std::string> tools;
  std::optional<std::string> snapshot;
};

struct HassCheckError {
  enum class Kind { NoAnswer, TokenRefused, NotHomeAssistant, TooOld, NoMcpServer, ConnectFailed };
  Kind kind = Kind::ConnectFailed;
  std::string host;     // NoAnswer, TokenRefused, NotHomeAssistant
  std::string detail;   // NoAnswer, NotHomeAssistant; ConnectFailed: the message
  std::string version;  // TooOld, NoMcpServer
  // The household's words.
  std::string text() const;
};

// "scheme://host[:port]" from what the household typed, or why not.
Result<std::string> check_hass_address(std::string_view input);
// True when a version text is one before 2025.2 (an unreadable one is not).
bool hass_version_too_old(std::string_view version);
std::expected<HassReport, HassCheckError> check_hass_version(const std::string& base, const std::string& token);
// A handshaken address entry with its tools listed, outside the registry;
// the caller closes it.
McpResult<std::unique_ptr<McpConnection>> open_remote_server(const McpServerEntry& entry);
McpResult<std::unique_ptr<McpConnection>> open_hass_event_stream(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);
// The texts of the context snapshot resource, joined by line feeds.
McpResult<std::string> read_hass_context_snapshot(McpConnection& connection);
Result<PresetCheck> preset_check(std::string_view id);

}  // namespace tovrin::mcp
