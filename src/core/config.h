// The build's fixed configuration: identity, the one window, the page's
// content-security policies and the page scheme.
#pragma once

#include <string>
#include <string_view>

namespace tovrin::config {

inline constexpr std::string_view product_name = "Tovrin";
inline constexpr std::string_view version = TOVRIN_VERSION;
inline constexpr std::string_view identifier = "app.tovrin.desktop";
inline constexpr std::string_view package_name = "tovrin-desktop";
inline constexpr std::string_view package_authors = "Tovrin Inc.";
inline constexpr std::string_view package_description = "Tovrin for Linux: private AI on the computer you already own";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Tovrin";
  int width = 1100;
  int height = 720;
  int min_width = 900;
  int min_height = 520;
};
inline constexpr WindowConfig window{};

// The store page of the outside phone app the room scans come from
// ("Room Scanner - Measure & Plan"), opened from the room-scan import.
inline constexpr std::string_view room_scanner_store_address =
    "https://apps.apple.com/us/search?term=Room%20Scanner%20-%20Measure%20%26%20Plan";

// The embedded page is served under this scheme with the host "localhost".
inline constexpr std::string_view page_scheme = "tovrin";
inline constexpr std::string_view page_host = "localhost";

inline constexpr std::string_view production_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
    "form-action 'none'";

inline constexpr std::string_view development_policy =
    "default-src 'self' http://localhost:1420; script-src 'self' 'unsafe-inline' http://localhost:1420; "
    "style-src 'self' 'unsafe-inline' http://localhost:1420; img-src 'self' data: blob: http://localhost:1420; "
    "font-src 'self' data: http://localhost:1420; connect-src ipc: http://ipc.localhost http://localhost:1420 "
    "ws://localhost:1420; object-src 'none'; base-uri 'self'; form-action 'none'";

// The policy sent with one embedded file: for index.html the script hashes
// of theme-boot.js and the main script join the script sources.
std::string policy_for(std::string_view path, std::string_view base = production_policy);

// Replaces the connect-src directive (the loopback host's page talks to its
// own origin instead of the window's bridge).
std::string with_connect_src(std::string_view policy, std::string_view sources);

}  // namespace tovrin::config
