#include "app/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/instance.h"
#include "platform/picture_tool.h"
#include "platform/process.h"
#include "beta/beta.h"
#include "mcp/mcp.h"
#include "memory/memory.h"
#include "retrieval/retrieval.h"
#include "staff/staff.h"

namespace tovrin {

const std::string_view inbox_readme =
    "# Inbox\n"
    "\n"
    "Drop anything here and Tovrin will offer to file it.\n"
    "\n"
    "Put a receipt, a policy, a manual, a recipe or a photo of a document in this\n"
    "folder. Tovrin reads it, works out which of your folders it belongs in, and\n"
    "shows you where it wants to put it. Nothing moves until you say so.\n"
    "\n"
    "Tovrin leaves alone anything still downloading, applications, disk images\n"
    "and anything it cannot place confidently. Those stay here.\n"
    "\n"
    "No staff member reads this folder. A document becomes something your staff\n"
    "can answer from only after it has been filed.\n";

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

fs::path must(Result<fs::path> p) {
  if (!p) fatal(p.error());
  return *p;
}

// Creates the folder and makes it 0700 when group or other bits are set.
Status make_private(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(text::scrub_utf8(dir.native()) + ": " + os_error_text(ec.value()));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(text::scrub_utf8(dir.native()) + ": " + os_error_text(errno));
  return {};
}

void ensure_inbox(const fs::path& household) {
  fs::path inbox = household / "Inbox";
  struct stat st {};
  if (::stat(inbox.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(inbox, ec);
    if (ec) {
      std::fprintf(stderr, "inbox: %s: %s\n", text::scrub_utf8(inbox.native()).c_str(), os_error_text(ec.value()).c_str());
      return;
    }
  }
  fs::path readme = inbox / "README.txt";
  if (::lstat(readme.c_str(), &st) == 0) return;
  std::FILE* f = std::fopen(readme.c_str(), "wbx");
  if (!f || std::fwrite(inbox_readme.data(), 1, inbox_readme.size(), f) != inbox_readme.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "inbox: %s: %s\n", text::scrub_utf8(readme.native()).c_str(), os_error_text(errno).c_str());
  }
}

void warn_if_failed(const Status& s, const char* prefix) {
  if (!s) std::fprintf(stderr, "%s%s\n", prefix, s.error().c_str());
}

}  // namespace

void make_tovrin_folders() {
  // Both folders exist and are private; the first failure stops the step.
  Status s = make_private(must(household_dir()));
  if (s) s = make_private(must(app_data_dir()));
  warn_if_failed(s, "could not make the Tovrin folders private: ");
  // Said once here; the page shows it too (app_info).
  if (auto cannot = cannot_save_text(folders_writable())) std::fprintf(stderr, "%s\n", cannot->c_str());
}

void prepare_folders() {
  fs::path household = must(household_dir());
  fs::path app_data = must(app_data_dir());

  // Tool-server start state from an earlier run is stale.
  std::error_code ec;
  fs::remove_all(app_data / "tool-start", ec);
  if (ec) fs::remove(app_data / "tool-start", ec);

  // The Inbox and its readme.
  ensure_inbox(household);

  // The stock staff members: the missing ones written, then the upgrade pass.
  Status stock = staff::write_missing_stock_staff();
  if (stock) stock = staff::seed_stock_staff();
  warn_if_failed(stock, "could not create default agents: ");

  // memory.md, with its starter line brought up to date.
  warn_if_failed(memory::ensure_memory_file(), "could not create memory folder: ");

  // The default mcp.json, when there is none.
  warn_if_failed(mcp::ensure_mcp_json(), "could not create mcp.json: ");
}

bool guard_navigation(std::string_view url) {
  // Scheme and host compare as a URL parser reads them: without letter case,
  // the host after any user part and before any port. The web view reads
  // these addresses, not curl, and about: ones have no host, so they are not
  // read through platform::Url (curl's reading of addresses that go out).
  using text::lower_ascii;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower_ascii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == config::page_scheme) {
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return lower_ascii(authority.substr(0, authority.rfind(':'))) == config::page_host;
  }
  if (scheme == "about") {
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    return path == "blank" || path == "srcdoc";
  }
  return false;
}

void setup_app(App& app) {
  // The window's sidebar material is the host's (the window is drawn with
  // the page's own background on this platform).
  // Background threads, each detached with a 2 MiB stack: the engine's idle
  // unload watchdog first, then the routine scheduler, the picture describer
  // and the update checker, then the beta reporter.
  warn_if_failed(engine::start_idle_unload_watchdog(app.engine), "idle unload: ");
  warn_if_failed(routines::start_scheduler(app.routines), "routine scheduler: ");
  warn_if_failed(inbox::start_picture_describer(app.describer), "picture describer: ");
  // A staging folder left by an install that was killed goes before any check.
  app.updates.remove_left_staging();
  warn_if_failed(updates::start_update_checker(app.updates), "update checker: ");
  // The beta's start: the day marked and its report written, at one time
  // taken once (the beta reporter starts from the same time).
  const std::int64_t beta_start = beta::now_seconds();
  beta::start_step(beta_start);
  warn_if_failed(beta::start_reporter(beta_start, [&engine = app.engine] { return engine.running_model(); }),
                 "beta reporter: ");
  // A later start on this HOME brings this window forward.
  warn_if_failed(platform::serve_later_starts([&app] { come_forward(app); }), "later starts: ");
}

void come_forward(App& app) {
  app.shell.post_main([&shell = app.shell] {
    shell.show_window();
    shell.focus_window();
  });
}

void on_run_event(App& app, platform::RunEvent event) {
  switch (event) {
    case platform::RunEvent::exit_requested:
    case platform::RunEvent::exit:
      shutdown_children(app);
      break;
    case platform::RunEvent::reopen:
      if (!app.shell.window_visible()) {
        app.shell.show_window();
        app.shell.focus_window();
      }
      break;
  }
}

void on_window_event(App& app, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::close_requested:
      app.shell.hide_window();
      break;
    case platform::WindowEvent::focused:
      app.updates.check_updates_on_focus();
      break;
    case platform::WindowEvent::blurred:
      break;
  }
}

void shutdown_children(App& app, std::size_t own_tasks) {
  // A later start from here on finds this one quitting: nothing comes forward.
  platform::stop_serving_later_starts();
  // No new task is taken, and tasks still queued are answered with the
  // failure text.
  app.tasks.drain(std::chrono::milliseconds(0));
  // The search texts' reading ahead ends with the chat in hand.
  app.search_warmup.stop();
  // The engine (its child, or one a start is bringing up) stopped and the
  // record back at its start value, as an engine stop leaves it.
  app.engine.stop();
  // Every pid left in the two lists is killed, each list taken whole; a
  // tool server with its whole process group, so nothing it started stays.
  for (pid_t pid : platform::engine_child_pids().take_all()) ::kill(pid, SIGKILL);
  for (pid_t pid : platform::tool_server_child_pids().take_all()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // The tool servers' connections close (their children reaped), unless a
  // start holds the registry right now. Then the running tasks (but those of
  // the caller) get a short while to finish before the process ends.
  app.tool_servers.try_clear();
  if (own_tasks == 0) {
    app.tasks.drain();
  } else {
    auto until = std::chrono::steady_clock::now() + dispatch::default_drain_limit;
    while (app.tasks.running() > own_tasks && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The file facts not yet stored are written, so the next start reads them.
  retrieval::stop_file_facts();
  // The attachments' temporary pictures go with their private folder.
  platform::remove_private_temp_dir();
}

int run() {
  platform::install_test_clock_from_env();
  make_tovrin_folders();
  // One Tovrin per HOME: a later start hands over to the running one and ends.
  if (platform::claim_single_instance(must(app_data_dir())) == platform::Claim::another) {
    std::printf("%s\n", std::string(already_running_text).c_str());
    return 0;
  }
  prepare_folders();

  const char* shell_kind = std::getenv("TOVRIN_SHELL");
  std::unique_ptr<platform::Shell> shell;
  if (shell_kind && std::string_view(shell_kind) == "http") {
    auto http = platform::make_http_shell();
    if (!http) fatal("could not build the application: " + http.error());
    shell = std::move(*http);
  } else {
    auto window = platform::make_gtk_shell();
    if (!window) fatal("could not build the application: " + window.error());
    shell = std::move(*window);
  }

  App app(*shell);
  register_commands(app);

  platform::Hooks hooks;
  hooks.setup = [&] { setup_app(app); };
  hooks.build_menu = [&] { return build_app_menu(app.edit_menu_items); };
  hooks.invoke = [&](dispatch::Call call) { dispatch::dispatch(app.commands, app.tasks, std::move(call)); };
  hooks.run_event = [&](platform::RunEvent e) { on_run_event(app, e); };
  hooks.window_event = [&](platform::WindowEvent e) { on_window_event(app, e); };
  hooks.menu_event = [&](const std::string& id) { on_menu_event(app.shell, id); };
  hooks.navigation = [](const std::string& url) { return guard_navigation(url); };
  return shell->run(std::move(hooks));
}

}  // namespace tovrin
