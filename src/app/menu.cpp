/*
 * Builds the menu bar and carries traffic between it and the page. Small makers turn ids, labels
 * and shortcuts into entries, build_app_menu puts them into six menus, and the ids of Undo and
 * Redo go into an optional the caller owns. Choices go out to the page as events, while
 * set_edit_menu and set_sidebar_shown bring changes back to the host's items. The menu has to be
 * built before set_edit_menu can succeed, since it finds its items through that optional.
 */
#include "app/menu.h"

#include <cstdio>

#include "platform/open.h"

namespace tovrin {
namespace {

using platform::MenuEntry;
using platform::SystemItem;

constexpr std::string_view about_notice = "\u00a9 2026 The Tovrin makers. A private assistant for your household.";

// Can fail only through the accelerator, so an entry without one skips the parsing. The kind must
// be set, because a default MenuEntry is what separator() returns.
Result<MenuEntry> custom(std::string id, std::string label, std::string_view accelerator = {}, bool enabled = true) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::custom;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  if (!accelerator.empty()) {
    TOVRIN_TRY(a, platform::parse_accelerator(accelerator));
    e.accelerator = std::move(a);
    e.accelerator_text = std::string(accelerator);
  }
  return e;
}

// Goes through custom for the id, label and accelerator, then changes the kind; the item starts
// enabled, with its mark as given.
Result<MenuEntry> check(std::string id, std::string label, std::string_view accelerator, bool checked) {
  TOVRIN_TRY(e, custom(std::move(id), std::move(label), accelerator));
  e.kind = MenuEntry::Kind::check;
  e.checked = checked;
  return e;
}

// Sets no id and parses nothing, so it has no error to return and can stand directly inside the
// menu lists, while custom entries need TOVRIN_TRY first.
MenuEntry system(SystemItem item, std::string label = {}) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::system;
  e.system = item;
  e.label = std::move(label);
  return e;
}

MenuEntry separator() { return MenuEntry{}; }

}  // namespace

void register_edit_menu_items(std::optional<EditMenuItems>& registered, EditMenuItems items) {
  if (!registered) registered = std::move(items);
}

Result<platform::MenuBar> build_app_menu(std::optional<EditMenuItems>& registered) {
  platform::MenuBar bar;
  bar.about = {std::string(config::product_name), std::string(config::version), std::string(about_notice)};

  // Each item is made in table order; the first one that cannot be made
  // ends the building.
  TOVRIN_TRY(check_updates, custom("check-updates", "Check for Updates\u2026"));
  TOVRIN_TRY(settings, custom("settings", "Settings\u2026", "CmdOrCtrl+,"));
  bar.menus.push_back({"Tovrin",
                       {system(SystemItem::about, "About Tovrin"), check_updates, separator(), settings, separator(),
                        system(SystemItem::services), separator(), system(SystemItem::hide),
                        system(SystemItem::hide_others), system(SystemItem::show_all), separator(),
                        system(SystemItem::quit, "Quit Tovrin")}});

  TOVRIN_TRY(new_chat, custom("new-chat", "New Chat", "CmdOrCtrl+N"));
  TOVRIN_TRY(export_chat, custom("export", "Export Chat", "CmdOrCtrl+E"));
  TOVRIN_TRY(delete_chat, custom("delete-chat", "Delete Chat"));
  bar.menus.push_back(
      {"File", {new_chat, export_chat, delete_chat, separator(), system(SystemItem::close_window, "Close Window")}});

  // Undo and Redo start disabled, since the page has given no titles yet; set_edit_menu enables
  // each one when a title comes.
  TOVRIN_TRY(undo, custom("undo", "Undo", "CmdOrCtrl+Z", false));
  TOVRIN_TRY(redo, custom("redo", "Redo", "CmdOrCtrl+Shift+Z", false));
  register_edit_menu_items(registered, {undo.id, redo.id});
  bar.menus.push_back({"Edit",
                       {undo, redo, separator(), system(SystemItem::cut), system(SystemItem::copy),
                        system(SystemItem::paste), system(SystemItem::select_all)}});

  TOVRIN_TRY(page_chat, custom("page-chat", "Chat", "CmdOrCtrl+1"));
  TOVRIN_TRY(page_household, custom("page-household", "Household", "CmdOrCtrl+2"));
  TOVRIN_TRY(page_workshop, custom("page-workshop", "Workshop", "CmdOrCtrl+3"));
  TOVRIN_TRY(message_box, custom("go-to-message-box", "Go to Message Box", "CmdOrCtrl+Shift+M"));
  TOVRIN_TRY(back, custom("go-back", "Back", "CmdOrCtrl+["));
  TOVRIN_TRY(forward, custom("go-forward", "Forward", "CmdOrCtrl+]"));
  // This id is repeated as a literal in set_sidebar_shown, so the two must change together. The
  // mark starts on here and off for the Household Panel, whose empty accelerator means no
  // shortcut.
  TOVRIN_TRY(sidebar, check("toggle-sidebar", "Sidebar", "CmdOrCtrl+Control+S", true));
  TOVRIN_TRY(inspector, check("toggle-inspector", "Household Panel", {}, false));
  bar.menus.push_back({"View",
                       {page_chat, page_household, page_workshop, message_box, separator(), back, forward, separator(),
                        sidebar, inspector, system(SystemItem::full_screen)}});

  bar.menus.push_back({"Window", {system(SystemItem::minimize), system(SystemItem::zoom, "Maximize")}});

  TOVRIN_TRY(help, custom("help", "Tovrin Help"));
  TOVRIN_TRY(changelog, custom("changelog", "What's New"));
  TOVRIN_TRY(report_bug, custom("report-bug", "Report a Bug\u2026"));
  bar.menus.push_back({"Help", {help, changelog, separator(), report_bug}});
  return bar;
}

void on_menu_event(platform::Shell& shell, const std::string& id) { shell.emit("menu", Json(id)); }

// With undo "Undo Typing" and no redo, the first item is set to Undo Typing and enabled, and the
// second to Redo and disabled. An empty string still counts as a title and enables its item.
Status set_edit_menu(platform::Shell& shell, const std::optional<EditMenuItems>& items,
                     const std::optional<std::string>& undo, const std::optional<std::string>& redo,
                     const std::function<void(std::string_view)>& note_error_class) {
  // A title shows and enables the item; none leaves it disabled under its
  // plain name. Undo goes first, and a failure there leaves Redo alone.
  Status set = items ? shell.set_menu_item(items->undo, undo.value_or("Undo"), undo.has_value())
                     : fail(std::string(edit_menu_missing));
  if (set) set = shell.set_menu_item(items->redo, redo.value_or("Redo"), redo.has_value());
  if (!set) {
    std::string line = "edit.menu: " + set.error();
    std::fprintf(stderr, "%s\n", line.c_str());
    platform::system_log("Tovrin", line);
    // The function may be empty, and calling an empty std::function throws, so it is tested first.
    // It gets only the fixed class name, not the error text.
    if (note_error_class) note_error_class("edit.menu");
    return set;
  }
  return {};
}

Status set_sidebar_shown(platform::Shell& shell, bool shown) {
  // A menu bar without the item has no mark to keep in step.
  (void)shell.set_menu_checked("toggle-sidebar", shown);
  return {};
}

}  // namespace tovrin
