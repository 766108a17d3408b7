// The household's answer to the report question, and everything the page
// shows about reports.
#include <iostream>

#include "beta/beta.h"
#include "beta/store.h"
#include "core/config.h"
#include "core/files.h"
#include "core/text.h"

namespace tovrin::beta {

namespace {

// Takes the household's choice about daily reports, stores it, and assembles the JSON the page
// draws from. beta_answer checks the word, works out the new record from the clock and any earlier
// answer under the current terms, makes sure of the identifier, and only then writes the file;
// when reports are allowed it also writes today's at once. beta_state runs the other way, reading
// the stored answer, identifier and reports afresh and adding the fixed texts in the tables here.
// The two meet only through the stored answer, which load_first_run gives back to both.
struct Field {
  std::string_view key, what, how;
};

// One row for each of the fourteen members of Report, in the same order. Nothing ties the two
// together at compile time, so a change to what a report holds needs its row changed here by hand.
constexpr Field report_fields[] = {
    {"install_id",
     "A random identifier for this install, made on your computer when you first choose Send a Daily Report or Keep "
     "Reports on This Computer. If you used an earlier beta, you already have one, and it is kept. It is not an "
     "account, an email address or a hardware serial number.",
     "Every report file carries it. If you ask us to delete your reports, this is the number to quote."},
    {"app_version", "The app version.", "The app's own version number, such as 0.1.0."},
    {"macos_version", "The system version.", "The version of the system on this computer, such as 12."},
    {"chip_family", "The chip generation, such as Apple M2. Never the Pro, Max or Ultra tier.",
     "An M2 Pro shows as Apple M2. An Intel chip shows as Intel. Any other chip shows as Unknown."},
    {"ram_tier_gb", "The memory tier: 8, 16 or 32 GB. Never the exact amount.",
     "Your memory, rounded down to 8, 16 or 32 gigabytes. A computer with more than 32 shows 32."},
    {"days_active", "How many of the last 30 days you opened the app.",
     "Counted from a list of the dates you opened the app, kept in the app's own folder. It holds dates only, never "
     "times. Today counts."},
    {"chats", "How many chats you touched that day.",
     "A count from your chat list, by the day each chat was last used. Titles are never read."},
    {"agent_chats", "Of those, how many used a staff member. Never which one.",
     "A count, nothing more: whether each chat used a staff member, never which one."},
    {"tool_calls_approved", "How many tool calls you approved.",
     "A count kept in the app's own folder, one more for each tool call that ran that day, whether you allowed it on "
     "its card or it ran without one. Never which tool and never what it was asked."},
    {"tool_calls_denied", "How many tool calls you declined.",
     "A count, kept the same way as approvals: one more for each tool call you declined that day."},
    {"features_opened", "Which screens you opened, by their built-in names. Names you typed cannot appear.",
     "The app's own screen names, such as workshop.network, from a fixed list inside this build. Nothing you typed or "
     "named can appear here. Each name appears once, however often you opened the screen."},
    {"model_family",
     "The model family in use: llama, qwen, gemma, hermes, gpt-oss or other. Never the file name or path.",
     "Read from the start of the model's file name. The name itself and where it is saved are never recorded. Empty "
     "on a day the AI did not run."},
    {"error_classes",
     "Which parts of the app failed that day, by name from a fixed list. Never the error message.",
     "The name of the part that failed, from a fixed list inside this build: engine.start, tool.call, download, "
     "edit.menu, report.write, report.send. Never the message, because messages can carry file names and paths. "
     "Empty on a day nothing failed."},
    {"engine_start_ms", "How long the AI took to start, in milliseconds.",
     "The first successful start of the day, from asking for the model to the AI answering. Empty on a day the AI "
     "was not started."},
};

constexpr std::string_view never_held[] = {"any message text",
                                           "file names",
                                           "file contents",
                                           "memory contents",
                                           "staff instructions",
                                           "your house map",
                                           "names or addresses of devices on your network",
                                           "Wi-Fi names",
                                           "internet protocol addresses",
                                           "your name",
                                           "anything from your Tovrin folder"};

// The {folder} mark goes out as it stands; beta_state sends the real path beside it under
// "folder". The number in the text is typed out, so raising terms_version does not change it.
Json terms_notice() {
  Json j = Json::object();
  j["version"] = terms_version;
  j["title"] = "The daily report is now your choice.";
  j["paragraphs"] = Json::array(
      {"In this version, you choose whether Tovrin sends us a daily report. Until you answer, no report is written or "
       "sent, and any report not yet sent stays on this computer. Each report is a plain text file in {folder}, and "
       "the Network page in the Workshop still shows each one in full.",
       "Choose Send a Daily Report, Keep Reports on This Computer, or No Thanks. Any answer accepts the beta terms, "
       "version 4. You can change it at any time on the Network page."});
  return j;
}

// An answer counts only with a choice made under the current terms. A file without `terms` reads
// as 1, and 1 is below 4, so it fails here even when it holds a choice.
bool is_valid(const std::optional<FirstRun>& answer) {
  return answer && answer->terms >= terms_version && answer->choice;
}

// The identifier as stored, when it has the random shape; nothing is made
// or moved here.
Json stored_install_id() {
  auto dir = app_data_dir();
  if (!dir) return nullptr;
  auto text = read_store(*dir / "beta-install-id");
  if (!text) return nullptr;
  std::string_view id = text::trim(*text);
  // A wrong shape shows as null on the page; replacing it is left to install_id().
  if (!is_install_id_shape(id)) return nullptr;
  return std::string(id);
}

}  // namespace

Result<GivenAnswer> beta_answer(std::string_view choice, const std::function<std::optional<std::string>()>& running_model) {
  // One of the three words, exactly.
  BetaChoice c;
  if (choice == "send")
    c = BetaChoice::send;
  else if (choice == "keep")
    c = BetaChoice::keep;
  else if (choice == "off")
    c = BetaChoice::off;
  else
    return fail("the answer must be \"send\", \"keep\" or \"off\", not " + quoted(choice));

  // Today, and the earlier answer when it is a valid one.
  const std::int64_t now = now_seconds();
  // The clock is read once, so the acceptance date, the report path and the day's activity agree
  // even if midnight UTC passes during the call.
  const std::string today = day_key(now);
  std::optional<FirstRun> earlier = load_first_run();
  // An answer under older terms is treated as none: the acceptance date becomes today and
  // send_since is worked out anew.
  if (!is_valid(earlier)) earlier.reset();

  FirstRun next;
  // The first acceptance of these terms stays.
  next.accepted = earlier ? earlier->accepted : today;
  // The first day whose report may go out: a report already written
  // before the answer Send is never sent.
  if (c == BetaChoice::send) {
    // Answering Send again keeps the first date. Moving it forward would shut out reports from
    // days already covered. Coming from Keep or No Thanks takes the other branch.
    if (earlier && earlier->choice == BetaChoice::send && earlier->send_since) {
      next.send_since = earlier->send_since;
    } else {
      auto todays = files::resolve("Beta/reports/" + today + ".json");
      std::error_code ec;
      // symlink_status looks at the name itself, so even a link that leads nowhere counts as a
      // written report.
      bool written = todays && fs::exists(fs::symlink_status(*todays, ec));
      // With a report for 2026-05-10 already on disk, sending starts on 2026-05-11; without one it
      // starts on 2026-05-10. Adding 86,400 seconds lands on the next day key because the keys are
      // UTC dates.
      next.send_since = written ? day_key(now + 86'400) : today;
    }
  }
  // The identifier, for the answers that write reports.
  if (c != BetaChoice::off) {
    // Done before the answer is stored, so a failure here leaves the earlier answer in force. No
    // Thanks skips it and never causes an identifier to be made.
    if (auto id = install_id(); !id) return fail(id.error());
  }
  // The answer stored.
  next.app_version = std::string(config::version);
  // Keep and No Thanks both store manual, so only `choice` tells them apart.
  next.delivery = c == BetaChoice::send ? Delivery::automatic : Delivery::manual;
  next.terms = terms_version;
  next.choice = c;
  TOVRIN_TRY(path, first_run_path());
  GivenAnswer given{next, std::nullopt};
  // A failed write is not an error to the caller: the answer is still returned, with the reason in
  // not_saved.
  if (auto written = write_atomic(path, first_run_file_text(next)); !written)
    given.not_saved = save_failed_text(written.error(), "your answer");
  // Success passes none on purpose. That clears an answer kept from an earlier failed save, which
  // would otherwise go on hiding the new file from load_first_run.
  keep_for_session(given.not_saved ? std::optional(next) : std::nullopt);

  // Reporting starts at once when the answer allows it.
  if (!beta_consent_state()) {
    // An empty running_model is allowed and means no model is known.
    std::optional<std::string> model = running_model ? running_model() : std::nullopt;
    (void)record_day_activity(now);
    // Comes after the day is marked opened, since days_active counts today. A refusal, such as a
    // report already sent today, is only printed and the answer stands.
    if (auto report = write_daily_report(now, model); !report)
      std::cerr << "beta report: " << report.error() << "\n" << std::flush;
  }
  return given;
}

Json beta_state() {
  const std::int64_t now = now_seconds();
  const std::string today = day_key(now);
  // Not passed through is_valid, so an answer under older terms still reaches the page and can
  // bring up the notice.
  std::optional<FirstRun> answer = load_first_run();
  auto folder = files::resolve("Beta/reports");

  Json fields = Json::array();
  for (const auto& f : report_fields) {
    Json row = Json::object();
    row["key"] = f.key;
    row["what"] = f.what;
    row["how"] = f.how;
    row["collected"] = true;
    fields.push_back(std::move(row));
  }
  Json never = Json::array();
  for (auto n : never_held) never.push_back(n);
  Json reports = Json::array();
  for (const auto& file : list_reports()) reports.push_back(to_json(file));

  Json j = Json::object();
  j["install_id"] = stored_install_id();
  j["folder"] = folder ? folder->string() : std::string();
  j["sunset"] = sunset_date;
  // Day keys are zero-padded with the year first, so comparing text compares dates: 2027-03-31 is
  // not yet past, 2027-04-01 is.
  j["past_sunset"] = today > sunset_date;
  j["today"] = today;
  j["endpoint"] = report_endpoint();
  j["fields"] = std::move(fields);
  j["never_held"] = std::move(never);
  j["first_run"] = answer ? first_run_json(*answer) : Json(nullptr);
  j["can_save"] = folders_writable().app_data;
  // Only a household that answered under older terms gets the notice. Terms 3 brings it up; terms
  // 4, or no answer at all, gives null.
  j["notice"] = answer && answer->terms < terms_version ? terms_notice() : Json(nullptr);
  j["reports"] = std::move(reports);
  return j;
}

}  // namespace tovrin::beta
