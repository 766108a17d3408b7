// The native menu facility: a menu bar described as data (custom items with
// text ids, check items, the system's standard items, separators), the
// accelerator syntax, and the menu state kept by hosts that have no native
// menus of their own (the loopback host, the recording host).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::platform {

// A key combination in the accelerator syntax: modifiers joined by "+",
// then the key ("CmdOrCtrl+Shift+Z"). "CmdOrCtrl" is the primary modifier
// (Ctrl here), "Control" the Control key, "Shift", "Alt" (or "Option").
struct Accelerator {
  bool cmd_or_ctrl = false;
  bool control = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // one printable character, or a named key such as "F11"
};

// Fails with "invalid accelerator TEXT: WHY" for a combination it cannot
// read (no key, an unknown modifier, a modifier twice).
Result<Accelerator> parse_accelerator(std::string_view text);

// The chord on this system, in GTK's accelerator syntax ("<Control><Shift>z").
// CmdOrCtrl and Control are both the Control key here; where an item asks
// for both, the second one becomes Alt, so the chord stays apart from the
// plain Ctrl one.
std::string linux_chord(const Accelerator& a);

// The standard items; each does the system's own action and sends no menu
// event.
enum class SystemItem {
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  close_window,
  cut,
  copy,
  paste,
  select_all,
  full_screen,
  minimize,
  zoom,
};

// What the About item's panel shows.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string notice;
};

struct MenuEntry {
  enum class Kind { custom, check, system, separator };
  Kind kind = Kind::separator;
  std::string id;                         // custom and check items
  std::string label;                      // empty for a system item: the system's own label
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  std::string accelerator_text;           // as written in the table, for showing
  bool checked = false;                   // check items
  SystemItem system = SystemItem::about;  // system items
};

struct Menu {
  std::string title;
  std::vector<MenuEntry> items;
};

struct MenuBar {
  std::vector<Menu> menus;
  AboutInfo about;
};

// The label a system item shows on this system when the menu bar gives none.
std::string_view system_label(SystemItem item);
// The system item's own chord here ("" for none).
std::string_view system_chord(SystemItem item);
// Services, Hide, Hide Others and Show All have no meaning on this system:
// the hosts leave them out of the menus.
bool system_item_shown(SystemItem item);

// The menu bar as the hosts hand it to tests: per menu its title and items,
// each item with its kind, id, label, enabled and checked state.
Json to_json(const MenuBar& bar);

// The menu bar of a host without native menus: the same choices, marks and
// changes as a native one, kept as data.
class MenuState {
 public:
  void install(MenuBar bar) { bar_ = std::move(bar); built_ = true; }
  bool built() const { return built_; }
  const MenuBar& bar() const { return bar_; }

  // Chooses the item as a click would: a disabled item or a system item
  // gives nothing; a check item's mark flips first. Gives the id to send
  // as the menu event; fails for an id no item has.
  Result<std::optional<std::string>> choose(std::string_view id);
  // Retitles a custom item and enables or disables it.
  Status set_item(std::string_view id, const std::string& label, bool enabled);
  // Sets a check item's mark; no menu event.
  Status set_checked(std::string_view id, bool checked);

 private:
  MenuEntry* find(std::string_view id);

  MenuBar bar_;
  bool built_ = false;
};

}  // namespace tovrin::platform
