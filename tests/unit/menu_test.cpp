// The menu bar: its items in order with ids, labels, accelerators and
// states; the accelerator syntax and its chords here; the "menu" event; the
// commands that retitle Undo and Redo and set the Sidebar mark, in process
// and through the loopback host's control channel.
#include "app/menu.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/shell_test_hooks.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using platform::MenuEntry;
using Kind = platform::MenuEntry::Kind;
using namespace std::chrono_literals;

// One main-thread command, answered in place.
Result<Json> run_menu_command(App& app, const std::string& name, Json args) {
  // Starts as a failure, so a command that gives no answer during dispatch reads as failed, not as
  // an empty success. The callback writes to this local by reference, so the helper suits commands
  // that answer before dispatch returns; a later answer would write to a dead variable.
  Result<Json> out = fail("not answered");
  dispatch::dispatch(app.commands, app.tasks, {name, std::move(args), [&](bool ok, const Json& v) {
                                                  // A failed answer carries its message as a JSON
                                                  // string, which is unpacked here so tests can
                                                  // compare r.error() with plain text. A failure
                                                  // holding another JSON type would make get throw.
                                                  out = ok ? Result<Json>(v) : Result<Json>(fail(v.get<std::string>()));
                                                }});
  return out;
}

// One expected entry of the whole bar, read as a flat list. The menu title is repeated in each
// row, so an item that moved to a neighbouring menu fails even when the flat order stays the same.
struct Row {
  const char* menu;
  Kind kind;
  const char* id;     // "" for system items and separators
  const char* label;  // "" for the system's own label
  const char* accelerator;
  // Compared for custom and check rows alone, as is `checked`; in system and separator rows both
  // values are filler.
  bool enabled;
  bool checked;
};

// Short names keep each table row on one line. C, K and S are also used in the tests below to
// choose which fields of an entry are compared.
constexpr Kind C = Kind::custom, K = Kind::check, S = Kind::system, SEP = Kind::separator;

// Position matters: row i is compared with the i-th entry met when the menus are walked in order.
// The later tests index the same order, so View's toggle-sidebar is item 8 and toggle-inspector
// item 9, counting separators. A row inserted above them shifts those numbers too.
const Row expected_rows[] = {
    {"Tovrin", S, "", "About Tovrin", "", true, false},
    {"Tovrin", C, "check-updates", "Check for Updates\u2026", "", true, false},
    {"Tovrin", SEP, "", "", "", true, false},
    {"Tovrin", C, "settings", "Settings\u2026", "CmdOrCtrl+,", true, false},
    {"Tovrin", SEP, "", "", "", true, false},
    {"Tovrin", S, "", "", "", true, false},  // Services
    {"Tovrin", SEP, "", "", "", true, false},
    {"Tovrin", S, "", "", "", true, false},  // Hide
    {"Tovrin", S, "", "", "", true, false},  // Hide Others
    {"Tovrin", S, "", "", "", true, false},  // Show All
    {"Tovrin", SEP, "", "", "", true, false},
    {"Tovrin", S, "", "Quit Tovrin", "", true, false},
    {"File", C, "new-chat", "New Chat", "CmdOrCtrl+N", true, false},
    {"File", C, "export", "Export Chat", "CmdOrCtrl+E", true, false},
    {"File", C, "delete-chat", "Delete Chat", "", true, false},
    {"File", SEP, "", "", "", true, false},
    {"File", S, "", "Close Window", "", true, false},
    {"Edit", C, "undo", "Undo", "CmdOrCtrl+Z", false, false},
    {"Edit", C, "redo", "Redo", "CmdOrCtrl+Shift+Z", false, false},
    {"Edit", SEP, "", "", "", true, false},
    {"Edit", S, "", "", "", true, false},  // Cut
    {"Edit", S, "", "", "", true, false},  // Copy
    {"Edit", S, "", "", "", true, false},  // Paste
    {"Edit", S, "", "", "", true, false},  // Select All
    {"View", C, "page-chat", "Chat", "CmdOrCtrl+1", true, false},
    {"View", C, "page-household", "Household", "CmdOrCtrl+2", true, false},
    {"View", C, "page-workshop", "Workshop", "CmdOrCtrl+3", true, false},
    {"View", C, "go-to-message-box", "Go to Message Box", "CmdOrCtrl+Shift+M", true, false},
    {"View", SEP, "", "", "", true, false},
    {"View", C, "go-back", "Back", "CmdOrCtrl+[", true, false},
    {"View", C, "go-forward", "Forward", "CmdOrCtrl+]", true, false},
    {"View", SEP, "", "", "", true, false},
    {"View", K, "toggle-sidebar", "Sidebar", "CmdOrCtrl+Control+S", true, true},
    {"View", K, "toggle-inspector", "Household Panel", "", true, false},
    {"View", S, "", "", "", true, false},  // Full Screen
    {"Window", S, "", "", "", true, false},  // Minimize
    {"Window", S, "", "Maximize", "", true, false},
    {"Help", C, "help", "Tovrin Help", "", true, false},
    {"Help", C, "changelog", "What's New", "", true, false},
    {"Help", SEP, "", "", "", true, false},
    {"Help", C, "report-bug", "Report a Bug\u2026", "", true, false},
};

// One entry for each system row of expected_rows, in the same order: six for the first menu, one
// for File, four for Edit, one for View and two for Window, 14 in all. A system row added to the
// table needs its entry here at the same place.
const platform::SystemItem expected_system[] = {
    platform::SystemItem::about,       platform::SystemItem::services,     platform::SystemItem::hide,
    platform::SystemItem::hide_others, platform::SystemItem::show_all,     platform::SystemItem::quit,
    platform::SystemItem::close_window, platform::SystemItem::cut,         platform::SystemItem::copy,
    platform::SystemItem::paste,       platform::SystemItem::select_all,   platform::SystemItem::full_screen,
    platform::SystemItem::minimize,    platform::SystemItem::zoom,
};

TEST(MenuBar, HasTheSixMenusWithEveryItemInOrder) {
  platform::NullShell shell;
  App app(shell);
  // Building the menu also fills the optional passed in, which is how the app later knows which
  // ids to retitle. The end of this test and the edit-menu tests rely on that side effect.
  auto bar = build_app_menu(app.edit_menu_items);
  ASSERT_TRUE(bar) << bar.error();

  std::vector<std::string> titles;
  for (auto& m : bar->menus) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Tovrin", "File", "Edit", "View", "Window", "Help"}));

  // Flattens the menus to match the table. The pointers lead into bar->menus, so `bar` must stay
  // unchanged while `got` is in use.
  std::vector<std::pair<std::string, const MenuEntry*>> got;
  for (auto& m : bar->menus)
    for (auto& e : m.items) got.emplace_back(m.title, &e);
  // Has to stop the test on a mismatch, since the loop below uses the same index for both lists
  // and would run past the end of the table if the bar had more entries.
  ASSERT_EQ(got.size(), std::size(expected_rows));
  std::size_t system_index = 0;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Row& want = expected_rows[i];
    const MenuEntry& e = *got[i].second;
    SCOPED_TRACE(std::to_string(i) + " " + want.menu + " " + want.id + " " + want.label);
    EXPECT_EQ(got[i].first, want.menu);
    EXPECT_EQ(e.kind, want.kind);
    EXPECT_EQ(e.id, want.id);
    EXPECT_EQ(e.label, want.label);
    EXPECT_EQ(e.accelerator_text, want.accelerator);
    // The written form and the parsed form must agree: an entry with accelerator text has a parsed
    // accelerator, and one without text has none.
    EXPECT_EQ(e.accelerator.has_value(), *want.accelerator != '\0');
    // Ids are gathered from these two kinds alone, because the ids of system items and separators
    // are blank and would count as duplicates of one another.
    if (e.kind == C || e.kind == K) {
      EXPECT_EQ(e.enabled, want.enabled);
      EXPECT_EQ(e.checked, want.checked);
      EXPECT_TRUE(ids.insert(e.id).second) << "id twice";
    }
    if (e.kind == S) {
      // Checked before the index is used and advanced, so a surplus system item ends the test
      // instead of reading past expected_system.
      ASSERT_LT(system_index, std::size(expected_system));
      EXPECT_EQ(e.system, expected_system[system_index++]);
    }
  }
  // Catches the opposite case, where the bar holds fewer system items than the list.
  EXPECT_EQ(system_index, std::size(expected_system));
  // 16 custom items plus the two check items, Sidebar and Household Panel. The set drops
  // duplicates, so a repeated id would lower this count as well.
  EXPECT_EQ(ids.size(), 18u);

  EXPECT_EQ(bar->about.name, "Tovrin");
  // Written out as a literal, so a change of the version shown in the about entry needs a change
  // here too.
  EXPECT_EQ(bar->about.version, "0.1.8");
  EXPECT_FALSE(bar->about.notice.empty());

  // Undo and Redo are registered as they are made; a second building keeps
  // the first pair.
  ASSERT_TRUE(app.edit_menu_items);
  EXPECT_EQ(app.edit_menu_items->undo, "undo");
  EXPECT_EQ(app.edit_menu_items->redo, "redo");
  register_edit_menu_items(app.edit_menu_items, {"other-undo", "other-redo"});
  EXPECT_EQ(app.edit_menu_items->undo, "undo");
}

TEST(MenuBar, HidesOnlyTheItemsWithNoMeaningHere) {
  using platform::SystemItem;
  for (SystemItem item : expected_system) {
    // The four items are spelled out here instead of being taken from the code under test. The
    // other ten in expected_system must be shown, so a system item newly hidden or newly shown
    // fails under its own label.
    bool inert = item == SystemItem::services || item == SystemItem::hide || item == SystemItem::hide_others ||
                 item == SystemItem::show_all;
    EXPECT_EQ(platform::system_item_shown(item), !inert) << platform::system_label(item);
  }
}

TEST(Accelerators, ReadTheSyntaxAndGiveTheChordsHere) {
  // The cases cover the edges of the syntax. In "CmdOrCtrl++" the last plus is the key itself,
  // while "CmdOrCtrl+" has no key and is refused. A repeated modifier, an unknown modifier, F99
  // and a letter outside ASCII are refused too. Letters come out in lower case, and punctuation by
  // its key name, such as comma or bracketleft.
  struct Case {
    const char* text;
    const char* chord;  // "" when the text is refused
  } cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+N", "<Control>n"},
      {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"CmdOrCtrl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CmdOrCtrl+Shift+M", "<Control><Shift>m"},
      // Command and Control are both Ctrl here: the pair takes Alt, so it
      // does not fall onto the plain Ctrl chord.
      {"CmdOrCtrl+Control+S", "<Control><Alt>s"},
      {"Control+S", "<Control>s"},
      {"Alt+F11", "<Alt>F11"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"", ""},
      {"CmdOrCtrl+", ""},
      {"Hyper+S", ""},
      {"Shift+Shift+S", ""},
      {"CmdOrCtrl+F99", ""},
      {"CmdOrCtrl+Ä", ""},
  };
  for (auto& c : cases) {
    auto a = platform::parse_accelerator(c.text);
    // A blank chord in the table means the text must be refused. The message has to quote the text
    // as it was given; the reason after the colon is left open, so its wording can change without
    // breaking this test.
    if (*c.chord == '\0') {
      ASSERT_FALSE(a) << c.text;
      EXPECT_TRUE(a.error().starts_with("invalid accelerator " + std::string(c.text) + ": ")) << a.error();
    } else {
      ASSERT_TRUE(a) << c.text << ": " << a.error();
      EXPECT_EQ(platform::linux_chord(*a), c.chord) << c.text;
    }
  }
  // No two items of the menu bar share a chord here, the system's own
  // chords included.
  platform::NullShell shell;
  App app(shell);
  auto bar = build_app_menu(app.edit_menu_items);
  ASSERT_TRUE(bar);
  // Maps a chord to the first item that uses it. Comparing final chords matters more than
  // comparing accelerator texts, since different texts can end as the same chord once Command and
  // Control both become Ctrl.
  std::map<std::string, std::string> owner;
  for (auto& m : bar->menus)
    for (auto& e : m.items) {
      // An item's own accelerator comes first, then the built-in chord of a system item; anything
      // else has none.
      std::string chord = e.accelerator ? platform::linux_chord(*e.accelerator)
                          : e.kind == S ? std::string(platform::system_chord(e.system))
                                        : std::string();
      // Items without a chord are left out, otherwise they would all clash on the same blank key.
      if (chord.empty()) continue;
      std::string name = e.id.empty() ? std::string(platform::system_label(e.system)) : e.id;
      // emplace keeps an existing entry, so on a clash `it->second` still names the first holder
      // and the message can give both items.
      auto [it, fresh] = owner.emplace(chord, name);
      EXPECT_TRUE(fresh) << chord << " is " << it->second << " and " << name;
    }
}

TEST(MenuEvent, SendsTheIdAsAJsonString) {
  platform::NullShell shell;
  App app(shell);
  on_menu_event(shell, "go-to-message-box");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "menu");
  // The dump includes the quotes, which shows that the payload is a bare JSON string and not an
  // object wrapping the id.
  EXPECT_EQ(events[0].payload.dump(), "\"go-to-message-box\"");
}

TEST(MenuState, ChoosesAsAClickDoes) {
  platform::NullShell shell;
  App app(shell);
  // choose answers on two levels: the outer result fails when no item has the id, and the inner
  // optional is unset when the item exists but is disabled. That is why the disabled Undo is
  // dereferenced and compared with nullopt, while "new_chat", spelled with an underscore, is
  // tested as a failure.
  platform::MenuState state;
  state.install(*build_app_menu(app.edit_menu_items));
  EXPECT_EQ(*state.choose("undo"), std::nullopt);  // disabled: nothing
  EXPECT_EQ(*state.choose("new-chat"), "new-chat");
  EXPECT_EQ(*state.choose("toggle-sidebar"), "toggle-sidebar");
  // The same call changes both the label and the enabled state; with Undo enabled, the next choice
  // gives its id where the earlier one gave nothing.
  ASSERT_TRUE(state.set_item("undo", "Undo Typing", true));
  EXPECT_EQ(*state.choose("undo"), "undo");
  EXPECT_FALSE(state.choose("new_chat"));
  EXPECT_FALSE(state.set_checked("new-chat", true));  // not a check item
  // Index 3 is View in the order Tovrin, File, Edit, View. Its item 8, Sidebar, started checked
  // and was chosen once above, so it now reads false; item 9 was not touched.
  Json view = to_json(state.bar())[3];
  EXPECT_EQ(view["title"], "View");
  EXPECT_EQ(view["items"][8]["checked"], false);  // flipped by the choice
  EXPECT_EQ(view["items"][9]["checked"], false);
}

// A recording `logger` first on PATH, for the system-log line.
class FakeLogger {
 public:
  // The script writes its arguments with a bar after each and then a newline, so one call makes
  // one line of the record and the bounds of the arguments stay visible: "-t|Tovrin|--|text|". It
  // appends, so several calls add up.
  FakeLogger() {
    fs::create_directories(home_.path() / "bin");
    record_ = home_.path() / "logger.txt";
    fs::path script = home_.path() / "bin" / "logger";
    // The stream is a temporary that closes at the end of the statement, so the script is fully
    // written before anything can run it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record_.string() << "'\necho >> '"
                          << record_.string() << "'\n";
    // Without the execute bit the PATH lookup would pass over this file and could find the
    // system's own logger.
    fs::permissions(script, fs::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    old_path_ = std::getenv("PATH");
    setenv("PATH", ((home_.path() / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH no longer names the temporary folder by the
  // time home_ goes away.
  ~FakeLogger() { setenv("PATH", old_path_.c_str(), 1); }

  // Returns the record once it holds at least want_lines lines, or nothing after about 5 seconds
  // (250 tries of 20 ms). With 0 the first read is returned at once, whatever it holds, which lets
  // a caller prove that the line was written before the command answered.
  std::string lines(int want_lines) {
    for (int i = 0; i < 250; ++i) {
      // Opened afresh on each try to see what was appended since; a record that does not exist yet
      // reads as no text.
      std::ifstream in(record_);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (std::count(text.begin(), text.end(), '\n') >= want_lines) return text;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

 private:
  testing::TempHome home_;
  fs::path record_;
  std::string old_path_;
};

TEST(EditMenuCommand, RetitlesAndEnablesUndoAndRedo) {
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  shell.install_menu(*build_app_menu(app.edit_menu_items));
  // Reads the bar anew at each call, because the commands change it in between. Menu 2 is Edit,
  // where item 0 is Undo and item 1 is Redo.
  auto item = [&](int index) { return to_json(shell.menu_bar())[2]["items"][index]; };

  // A title sets the label and enables the item; null brings back the plain label and disables it.
  // The second call swaps the two, to show that Undo really falls back from "Undo Typing".
  ASSERT_TRUE(run_menu_command(app, "set_edit_menu", Json{{"undo", "Undo Typing"}, {"redo", nullptr}}));
  EXPECT_EQ(item(0)["label"], "Undo Typing");
  EXPECT_EQ(item(0)["enabled"], true);
  EXPECT_EQ(item(1)["label"], "Redo");
  EXPECT_EQ(item(1)["enabled"], false);

  auto r = run_menu_command(app, "set_edit_menu", Json{{"undo", nullptr}, {"redo", "Redo Delete Chat"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json());
  EXPECT_EQ(item(0)["label"], "Undo");
  EXPECT_EQ(item(0)["enabled"], false);
  EXPECT_EQ(item(1)["label"], "Redo Delete Chat");
  EXPECT_EQ(item(1)["enabled"], true);

  // Missing keys read as none; a title that is not text is refused.
  ASSERT_TRUE(run_menu_command(app, "set_edit_menu", Json::object()));
  // Redo was enabled by the call before, so this shows that a missing key clears the item instead
  // of leaving it as it was.
  EXPECT_EQ(item(1)["enabled"], false);
  r = run_menu_command(app, "set_edit_menu", Json{{"undo", 3}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `undo` for command `set_edit_menu`: ")) << r.error();
  // Retitling is not a choice, so none of the calls above may have sent a "menu" event.
  EXPECT_TRUE(shell.events().empty());
}

TEST(EditMenuCommand, WithoutTheMenuFailsAndSaysSoInTheSystemLog) {
  // Must be made before the command runs, since it puts the recording logger in front on PATH for
  // the programs this process starts.
  FakeLogger logger;
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  ::testing::internal::CaptureStderr();
  // No menu was built in this test, so app.edit_menu_items is still unset and the command fails
  // before it asks the shell for an item.
  auto r = run_menu_command(app, "set_edit_menu", Json{{"undo", "Undo Typing"}, {"redo", nullptr}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "edit.menu: The Edit menu was not built, so Undo and Redo cannot change.\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The Edit menu was not built, so Undo and Redo cannot change.");
  // The logger has finished when the command answers.
  EXPECT_EQ(logger.lines(0), "-t|Tovrin|--|edit.menu: The Edit menu was not built, so Undo and Redo cannot change.|\n");

  // Registered items the host does not have: the menu layer's own text.
  register_edit_menu_items(app.edit_menu_items, {"undo", "redo"});
  // The ids are known now but the shell has no menu installed, so the failure comes from the
  // shell's lookup. Null titles still have to reach the items, and Undo is looked up first, hence
  // its id in the message.
  r = run_menu_command(app, "set_edit_menu", Json{{"undo", nullptr}, {"redo", nullptr}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the menu bar has no item undo");
  EXPECT_EQ(logger.lines(0),
            "-t|Tovrin|--|edit.menu: The Edit menu was not built, so Undo and Redo cannot change.|\n"
            "-t|Tovrin|--|edit.menu: the menu bar has no item undo|\n");
}

// Undo is set before Redo, and the first failure stops the command.
TEST(EditMenuCommand, FirstFailureStops) {
  FakeLogger logger;
  platform::NullShell shell;
  // Stands in for the app's own record of the pair, because this test calls set_edit_menu
  // directly. Building fills it with the real ids, which the reset in the loop needs.
  std::optional<EditMenuItems> built;
  shell.install_menu(*build_app_menu(built));
  auto item = [&](int index) { return to_json(shell.menu_bar())[2]["items"][index]; };
  struct Case {
    EditMenuItems items;
    std::string error;
    const char* undo_label;
    const char* redo_label;
  };
  // The first case finds Undo and then fails on Redo, so Undo keeps its new title: nothing is
  // rolled back. The second fails on Undo, so the valid Redo is not reached and keeps its plain
  // label.
  const std::vector<Case> cases = {
      {{"undo", "lost-redo"}, "the menu bar has no item lost-redo", "Undo Typing", "Redo"},
      {{"lost-undo", "redo"}, "the menu bar has no item lost-undo", "Undo", "Redo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Puts both items back to their plain, disabled state, since the first case leaves "Undo
    // Typing" behind and the second expects "Undo".
    ASSERT_TRUE(set_edit_menu(shell, built, std::nullopt, std::nullopt));
    std::vector<std::string> noted;
    ::testing::internal::CaptureStderr();
    // The last argument is called with the source name of the failure. Exactly one note is
    // expected, which also shows that the command did not go on to report a second item.
    auto r = set_edit_menu(shell, c.items, "Undo Typing", "Redo Typing", [&](std::string_view e) { noted.emplace_back(e); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "edit.menu: " + c.error + "\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(noted, std::vector<std::string>{"edit.menu"});
    EXPECT_EQ(item(0)["label"], c.undo_label);
    EXPECT_EQ(item(1)["label"], c.redo_label);
    EXPECT_EQ(item(1)["enabled"], false);
  }
}

TEST(SidebarCommand, SetsTheMarkWithoutAnEvent) {
  platform::NullShell shell;
  App app(shell);
  register_commands(app);
  auto mark = [&] { return to_json(shell.menu_bar())[3]["items"][8]["checked"]; };
  // No menu bar yet: nothing to mark, and no failure.
  auto none = run_menu_command(app, "set_sidebar_shown", Json{{"shown", false}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json());
  shell.install_menu(*build_app_menu(app.edit_menu_items));
  EXPECT_EQ(mark(), true);
  ASSERT_TRUE(run_menu_command(app, "set_sidebar_shown", Json{{"shown", false}}));
  EXPECT_EQ(mark(), false);
  ASSERT_TRUE(run_menu_command(app, "set_sidebar_shown", Json{{"shown", true}}));
  EXPECT_EQ(mark(), true);
  EXPECT_EQ(to_json(shell.menu_bar())[3]["items"][9]["checked"], false);  // the Household Panel's stays
  // `shown` is required, while set_edit_menu reads its missing keys as none. The command fails
  // instead of guessing a state for the mark.
  auto r = run_menu_command(app, "set_sidebar_shown", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `shown` for command `set_sidebar_shown`: command set_sidebar_shown missing required key shown");
  EXPECT_TRUE(shell.events().empty());
}

// ------------------------------------------------------------- loopback host

using testing::AppProcess;
using testing::Reply;
using testing::TempHome;

// Keeps the payloads of "menu" events in order of arrival and drops other events. Callers compare
// running totals, so app.events() has to give the whole history at each call, not just what is
// new.
std::vector<Json> menu_events(AppProcess& app) {
  std::vector<Json> out;
  for (auto& [name, payload] : app.events())
    if (name == "menu") out.push_back(payload);
  return out;
}

// Waits until `count` menu events arrived (or a while passed).
std::vector<Json> wait_menu_events(AppProcess& app, std::size_t count) {
  // Waits up to about 5 seconds (250 times 20 ms) and does not sleep if enough events are already
  // there. On a timeout the caller gets what did arrive, so its comparison shows which event is
  // missing.
  for (int i = 0; i < 250 && menu_events(app).size() < count; ++i) std::this_thread::sleep_for(20ms);
  return menu_events(app);
}

TEST(MenuThroughTheLoopbackHost, ChoicesEditsAndMarksReachThePageAsTheWindowWould) {
  TempHome home;
  AppProcess::Options options;
  options.home = home.path();
  AppProcess app(options);
  // Asks the running app for its menus at each call, so a mark is read as it stands after the
  // latest choice or command.
  auto view_item = [&](int index) { return app.control("menus").body[3]["items"][index]; };

  // A disabled Undo sends nothing; once retitled it sends "undo".
  Reply r = app.control("menu", Json{{"id", "undo"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // A disabled item is a known id with nothing to send, so the answer is 200 with false; an
  // unknown id, tested at the end, gets 404.
  EXPECT_EQ(r.body, false);
  ASSERT_EQ(app.invoke("set_edit_menu", Json{{"undo", "Undo Typing"}, {"redo", nullptr}}).status, 200);
  Json edit = app.control("menus").body[2]["items"];
  EXPECT_EQ(edit[0]["label"], "Undo Typing");
  EXPECT_EQ(edit[0]["enabled"], true);
  EXPECT_EQ(edit[1]["enabled"], false);
  EXPECT_EQ(app.control("menu", Json{{"id", "undo"}}).body, true);

  // Sidebar chosen twice: two events, the mark back where it started.
  app.control("menu", Json{{"id", "toggle-sidebar"}});
  EXPECT_EQ(view_item(8)["checked"], false);
  app.control("menu", Json{{"id", "toggle-sidebar"}});
  EXPECT_EQ(view_item(8)["checked"], true);
  // Set from the page: the mark changes, no event.
  ASSERT_EQ(app.invoke("set_sidebar_shown", Json{{"shown", false}}).status, 200);
  EXPECT_EQ(view_item(8)["checked"], false);
  // Chosen last on purpose: an event wrongly sent by set_sidebar_shown would show up as a surplus
  // entry ahead of this one in the list below.
  app.control("menu", Json{{"id", "page-workshop"}});

  auto events = wait_menu_events(app, 4);
  EXPECT_EQ(events, (std::vector<Json>{"undo", "toggle-sidebar", "toggle-sidebar", "page-workshop"}));

  // An id the menu bar does not have is refused.
  r = app.control("menu", Json{{"id", "new_chat"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "the menu bar has no item new_chat");
  // The absence of an event cannot be waited for, so a late one gets a short time to arrive before
  // the count is compared again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(menu_events(app).size(), 4u);
}

}  // namespace
}  // namespace tovrin
