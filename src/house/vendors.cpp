// Hardware addresses, their makers and the likely kind of a device.
#include <array>
#include <cctype>

#include "core/text.h"
#include "house/lan.h"

namespace tovrin::house {

using text::lower_ascii;
using text::trim;

std::optional<std::string> normalise_mac(std::string_view text) {
  text = trim(text);
  std::string out;
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of(":-", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.empty() || piece.size() > 2) return std::nullopt;
    for (char c : piece)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (++groups > 6) return std::nullopt;
    if (!out.empty()) out += ':';
    if (piece.size() == 1) out += '0';
    out += lower_ascii(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (groups != 6) return std::nullopt;
  return out;
}

std::string vendor_for_mac(std::string_view mac) {
  auto normal = normalise_mac(mac);
  if (!normal) return std::string(unknown_vendor);
  for (const auto& row : vendor_table())
    for (auto p : row.prefixes)
      if (normal->starts_with(p)) return std::string(row.name);
  return std::string(unknown_vendor);
}

bool is_router_maker(std::string_view vendor) {
  static constexpr std::array<std::string_view, 6> makers{"asus", "eero", "netgear", "tp-link", "linksys", "ubiquiti"};
  std::string lower = lower_ascii(vendor);
  for (auto m : makers)
    if (lower == m) return true;
  return false;
}

std::string device_kind(std::string_view hostname, std::string_view vendor, bool gateway, bool self) {
  if (gateway) return "router";
  if (self) return "computer";
  const std::string host = lower_ascii(hostname);
  const std::string maker = lower_ascii(vendor);
  auto has = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (host.find(w) != std::string::npos) return true;
    return false;
  };
  auto made_by = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (maker == n) return true;
    return false;
  };
  const bool router_maker = is_router_maker(vendor);
  if (has({"apple-tv", "appletv", "chromecast"})) return "tv";
  if (has({"homepod", "google-home", "nest-audio", "nest-mini"})) return "speaker";
  if (has({"iphone"})) return "phone";
  if (has({"ipad"})) return "tablet";
  if (has({"macbook", "imac", "mac-mini", "macmini", "mac-studio", "macstudio", "mac-pro", "macpro"})) return "computer";
  if (made_by({"brother", "canon", "hp"}) || has({"printer"})) return "printer";
  if (made_by({"sonos", "bose"}) || has({"sonos"})) return "speaker";
  if (made_by({"ecobee", "nest"}) || has({"thermostat"})) return "thermostat";
  if (made_by({"ring", "arlo", "wyze"}) || has({"camera", "doorbell"})) return "camera";
  if (made_by({"signify", "philips hue", "lifx"}) || has({"hue"})) return "light";
  if (made_by({"espressif", "shelly", "tuya"}) || has({"shelly"})) return "iot";
  if (made_by({"roku"}) || has({"roku", "tv", "bravia"})) return "tv";
  if (made_by({"nintendo", "sony interactive entertainment", "microsoft xbox"}) || has({"xbox", "playstation"}) ||
      (has({"switch"}) && !router_maker))
    return "console";
  if (made_by({"raspberry pi"})) return "computer";
  if (router_maker) return "hub";
  return "unknown";
}

}  // namespace tovrin::house
