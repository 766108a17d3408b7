/*
 * Translates accelerators and standard items into GTK's terms and keeps a menu bar as plain data.
 * parse_accelerator checks a combination and stores its key as written; linux_chord later turns it
 * into a chord, and both rely on gtk_key, so a key that parses also has a GTK name. MenuState
 * finds items by id in the installed bar and changes them in place, which is what to_json then
 * shows if given that bar. Nothing here locks, so a host that uses a MenuState from several
 * threads must guard it.
 */
#include "platform/menu.h"

#include <cctype>

namespace tovrin::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: std::tolower is undefined for the negative values a plain
  // char may hold in non-ASCII text.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Named keys the syntax knows, with their GTK key names.
struct NamedKey {
  // Must be lower case, because gtk_key lowers the key it was given before comparing; an entry
  // with a capital would never match.
  std::string_view name;
  std::string_view gtk;
};
constexpr NamedKey named_keys[] = {
    {"plus", "plus"},     {"space", "space"},   {"tab", "Tab"},       {"enter", "Return"}, {"return", "Return"},
    {"escape", "Escape"}, {"esc", "Escape"},    {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"up", "Up"},         {"down", "Down"},     {"left", "Left"},     {"right", "Right"},  {"home", "Home"},
    {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
};

// GTK's key names of the printable characters an accelerator may end in.
std::string gtk_key(std::string_view key) {
  // Single characters are settled here, so "f" is the letter and does not reach the function key
  // test below. An empty result means an unknown key, and parse_accelerator turns that into its
  // error.
  if (key.size() == 1) {
    char c = key[0];
    if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, static_cast<char>(std::tolower(c)));
    switch (c) {
      case ',': return "comma";
      case '+': return "plus";
      case '.': return "period";
      case '[': return "bracketleft";
      case ']': return "bracketright";
      case '-': return "minus";
      case '=': return "equal";
      case '/': return "slash";
      case ';': return "semicolon";
      case '\'': return "apostrophe";
      case '`': return "grave";
      case '\\': return "backslash";
    }
    return {};
  }
  std::string l = lower(key);
  // Function keys are rebuilt from their number, so "f5" and "F05" both give "F5", while "F0" and
  // "F25" are unknown.
  if (l.size() >= 2 && l[0] == 'f' && l.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return {};
  }
  for (auto& k : named_keys)
    if (k.name == l) return std::string(k.gtk);
  return {};
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string why) { return fail("invalid accelerator " + std::string(text) + ": " + why); };
  Accelerator a;
  std::vector<std::string_view> parts;
  // For "CmdOrCtrl++" the first round cuts at index 9 and continues at 10; the "+" there is
  // skipped by the search, so the last part is "+". For "Ctrl+" the last part is empty and is
  // reported below as a missing key.
  for (std::size_t start = 0;;) {
    // A "+" right after a separator is the key itself ("CmdOrCtrl++").
    auto plus = text.find('+', start + (start < text.size() && text[start] == '+' ? 1 : 0));
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string_view key = parts.back();
  parts.pop_back();
  for (std::string_view m : parts) {
    std::string l = lower(m);
    // Spellings of one modifier share a flag, so "Ctrl+Control+A" counts as given twice.
    // "CmdOrCtrl" has a flag of its own and may stand beside "Control", which linux_chord relies
    // on.
    bool* flag = l == "cmdorctrl" || l == "commandorcontrol" ? &a.cmd_or_ctrl
                 : l == "control" || l == "ctrl"             ? &a.control
                 : l == "shift"                               ? &a.shift
                 : l == "alt" || l == "option"                ? &a.alt
                                                              : nullptr;
    if (!flag) return bad("unknown modifier \"" + std::string(m) + "\"");
    if (*flag) return bad("\"" + std::string(m) + "\" given twice");
    *flag = true;
  }
  if (key.empty()) return bad("no key");
  if (gtk_key(key).empty()) return bad("unknown key \"" + std::string(key) + "\"");
  a.key = std::string(key);
  return a;
}

std::string linux_chord(const Accelerator& a) {
  std::string out;
  // CmdOrCtrl+Control+F gives "<Control><Alt>f", while Control+F alone gives "<Control>f".
  if (a.cmd_or_ctrl || a.control) out += "<Control>";
  if (a.alt || (a.cmd_or_ctrl && a.control)) out += "<Alt>";
  if (a.shift) out += "<Shift>";
  // Expects a key that parse_accelerator accepted; an unknown one adds nothing, leaving a chord of
  // modifiers only.
  return out + gtk_key(a.key);
}

std::string_view system_label(SystemItem item) {
  switch (item) {
    case SystemItem::about: return "About";
    case SystemItem::services: return "Services";
    case SystemItem::hide: return "Hide";
    case SystemItem::hide_others: return "Hide Others";
    case SystemItem::show_all: return "Show All";
    case SystemItem::quit: return "Quit";
    case SystemItem::close_window: return "Close Window";
    case SystemItem::cut: return "Cut";
    case SystemItem::copy: return "Copy";
    case SystemItem::paste: return "Paste";
    case SystemItem::select_all: return "Select All";
    case SystemItem::full_screen: return "Full Screen";
    case SystemItem::minimize: return "Minimize";
    case SystemItem::zoom: return "Maximize";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new item lacks a label.
  return {};
}

std::string_view system_chord(SystemItem item) {
  switch (item) {
    case SystemItem::quit: return "<Control>q";
    case SystemItem::close_window: return "<Control>w";
    case SystemItem::cut: return "<Control>x";
    case SystemItem::copy: return "<Control>c";
    case SystemItem::paste: return "<Control>v";
    case SystemItem::select_all: return "<Control>a";
    case SystemItem::full_screen: return "F11";
    case SystemItem::minimize: return "<Control>m";
    default: return {};
  }
}

bool system_item_shown(SystemItem item) {
  return item != SystemItem::services && item != SystemItem::hide && item != SystemItem::hide_others &&
         item != SystemItem::show_all;
}

Json to_json(const MenuBar& bar) {
  Json menus = Json::array();
  for (const Menu& menu : bar.menus) {
    Json items = Json::array();
    for (const MenuEntry& e : menu.items) {
      Json j = Json::object();
      switch (e.kind) {
        case MenuEntry::Kind::separator:
          j["kind"] = "separator";
          break;
        case MenuEntry::Kind::system:
          j["kind"] = "system";
          // The label is resolved here, so the result shows what the user would see even when the
          // entry leaves it empty.
          j["label"] = e.label.empty() ? std::string(system_label(e.system)) : e.label;
          break;
        case MenuEntry::Kind::custom:
        case MenuEntry::Kind::check:
          j["kind"] = e.kind == MenuEntry::Kind::check ? "check" : "custom";
          j["id"] = e.id;
          j["label"] = e.label;
          j["enabled"] = e.enabled;
          if (e.kind == MenuEntry::Kind::check) j["checked"] = e.checked;
          break;
      }
      items.push_back(std::move(j));
    }
    menus.push_back(Json{{"title", menu.title}, {"items", std::move(items)}});
  }
  return menus;
}

// The result points into bar_ and is valid only until install replaces the bar. If two items share
// an id, the first in menu order is found. System items and separators are passed over even if
// they carry an id.
MenuEntry* MenuState::find(std::string_view id) {
  for (Menu& menu : bar_.menus)
    for (MenuEntry& e : menu.items)
      if ((e.kind == MenuEntry::Kind::custom || e.kind == MenuEntry::Kind::check) && e.id == id) return &e;
  return nullptr;
}

Result<std::optional<std::string>> MenuState::choose(std::string_view id) {
  MenuEntry* e = find(id);
  if (!e) return fail("the menu bar has no item " + std::string(id));
  // An empty optional is a success with nothing to send, unlike the error for an unknown id.
  // Returning before the flip keeps a disabled check item's mark as it was.
  if (!e->enabled) return std::optional<std::string>{};
  if (e->kind == MenuEntry::Kind::check) e->checked = !e->checked;
  return std::optional<std::string>{e->id};
}

// Also works on check items, whose mark stays unchanged. Both values are always written, so a
// caller changing just one must pass the current value of the other.
Status MenuState::set_item(std::string_view id, const std::string& label, bool enabled) {
  MenuEntry* e = find(id);
  if (!e) return fail("the menu bar has no item " + std::string(id));
  e->label = label;
  e->enabled = enabled;
  return {};
}

Status MenuState::set_checked(std::string_view id, bool checked) {
  MenuEntry* e = find(id);
  // A custom item's id fails here just like an unknown one, so a mark is never set where to_json
  // would not show it.
  if (!e || e->kind != MenuEntry::Kind::check) return fail("the menu bar has no check item " + std::string(id));
  e->checked = checked;
  return {};
}

}  // namespace tovrin::platform
