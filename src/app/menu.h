// The menu bar: six menus built once when the application is built, the
// "menu" event that carries each chosen custom item's id to the page, and
// the two commands through which the page retitles Undo and Redo and sets
// the Sidebar mark.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "core/config.h"
#include "platform/menu.h"
#include "platform/shell.h"

namespace tovrin {

// The Edit menu's Undo and Redo items (by id), held as application state
// once the menu bar has made them.
struct EditMenuItems {
  std::string undo;
  std::string redo;
};

inline constexpr std::string_view edit_menu_missing = "The Edit menu was not built, so Undo and Redo cannot change.";

// Registers the pair unless one is registered already (first come).
void register_edit_menu_items(std::optional<EditMenuItems>& registered, EditMenuItems items);

// Makes every item in table order and the six menus; registers the Undo and
// Redo items right after they are made. An item that cannot be made ends
// the building with its error, and there is no menu bar.
Result<platform::MenuBar> build_app_menu(std::optional<EditMenuItems>& registered);

// A chosen custom or check item: the event "menu" with the id as a JSON
// string. Nothing else happens here; the page decides.
void on_menu_event(platform::Shell& shell, const std::string& id);

// set_edit_menu: retitles the registered Undo and Redo items on the host's
// menu bar, Undo first, stopping at the first failure; a failure is said as
// "edit.menu: {text}" on standard error and in the system log, and counted
// through `note_error_class` when the usage report offers it.
Status set_edit_menu(platform::Shell& shell, const std::optional<EditMenuItems>& items,
                     const std::optional<std::string>& undo, const std::optional<std::string>& redo,
                     const std::function<void(std::string_view)>& note_error_class = {});
// set_sidebar_shown: the Sidebar item's mark, without a menu event; a menu
// bar without the item is no failure.
Status set_sidebar_shown(platform::Shell& shell, bool shown);

}  // namespace tovrin
