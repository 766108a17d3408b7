// The stored answer to the report question and the test every writer and
// sender asks first.
#include <mutex>
#include <set>

#include "beta/beta.h"
#include "beta/store.h"
#include "core/files.h"
#include "core/json_read.h"

namespace tovrin::beta {

namespace {

// Exact, case-sensitive match. An unknown word gives nullopt, which parse_first_run turns into a
// failure of the whole text, so a misspelt choice is never taken for an unanswered question.
std::optional<BetaChoice> choice_from(std::string_view text) {
  if (text == "send") return BetaChoice::send;
  if (text == "keep") return BetaChoice::keep;
  if (text == "off") return BetaChoice::off;
  return std::nullopt;
}

std::string_view choice_name(BetaChoice c) {
  switch (c) {
    case BetaChoice::send:
      return "send";
    case BetaChoice::keep:
      return "keep";
    case BetaChoice::off:
      break;
  }
  return "off";
}

}  // namespace

Result<fs::path> first_run_path() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "beta-first-run.json";
}

// Strict reader: a key outside the six listed, a missing required member or an unknown word fails
// the parse, and load_first_run then moves the file aside. A key added to first_run_json has to be
// added here too, or the next read refuses the file.
Result<FirstRun> parse_first_run(std::string_view text) {
  TOVRIN_TRY(root, json_read::parse_strict(text));
  if (!root.is_object()) return fail(json_read::invalid_type(root, "a map"));
  if (auto known = only_keys(root, {"accepted", "app_version", "delivery", "terms", "choice", "send_since"}); !known)
    return fail(known.error());
  FirstRun out;
  TOVRIN_TRY(accepted, required_member<std::string>(root, "accepted"));
  TOVRIN_TRY(version, required_member<std::string>(root, "app_version"));
  TOVRIN_TRY(delivery, required_member<std::string>(root, "delivery"));
  if (delivery == "automatic")
    out.delivery = Delivery::automatic;
  else if (delivery == "manual")
    out.delivery = Delivery::manual;
  else
    return fail("unknown delivery `" + delivery + "`");
  TOVRIN_TRY(terms, optional_member<std::uint32_t>(root, "terms"));
  TOVRIN_TRY(choice, optional_member<std::string>(root, "choice"));
  TOVRIN_TRY(since, optional_member<std::string>(root, "send_since"));
  out.accepted = std::move(accepted);
  out.app_version = std::move(version);
  // An answer without a terms number counts as given under terms 1, so it stops counting as an
  // answer once terms_version is above 1.
  out.terms = terms.value_or(1);
  if (choice) {
    out.choice = choice_from(*choice);
    if (!out.choice) return fail("unknown choice `" + *choice + "`");
  }
  out.send_since = std::move(since);
  return out;
}

Json first_run_json(const FirstRun& answer) {
  Json j = Json::object();
  j["accepted"] = answer.accepted;
  j["app_version"] = answer.app_version;
  j["delivery"] = answer.delivery == Delivery::automatic ? "automatic" : "manual";
  j["terms"] = answer.terms;
  j["choice"] = answer.choice ? Json(std::string(choice_name(*answer.choice))) : Json(nullptr);
  j["send_since"] = answer.send_since ? Json(*answer.send_since) : Json(nullptr);
  return j;
}

std::string first_run_file_text(const FirstRun& answer) { return pretty(first_run_json(answer)); }

namespace {

std::mutex session_mutex;
// While set, this answer wins over the file in load_first_run. Read and written only with
// session_mutex held.
std::optional<FirstRun> session_answer;

}  // namespace

// Passing nullopt clears the session answer, so the next load goes back to the file.
void keep_for_session(std::optional<FirstRun> answer) {
  std::lock_guard lock(session_mutex);
  session_answer = std::move(answer);
}

// No path, no readable file and no valid answer all give nullopt, which the callers treat as not
// answered, so a fault here stops reports instead of allowing them.
std::optional<FirstRun> load_first_run() {
  {
    std::lock_guard lock(session_mutex);
    if (session_answer) return session_answer;
  }
  auto path = first_run_path();
  if (!path) return std::nullopt;
  auto text = read_store(*path);
  if (!text) return std::nullopt;
  auto parsed = parse_first_run(*text);
  if (!parsed) {
    quarantine_file(*path);
    return std::nullopt;
  }
  return *parsed;
}

// Nullopt is the permission; a text is the reason for refusing. Keep passes here because it allows
// writing a report; whether one may leave is decided by no_report_reason.
std::optional<std::string> beta_consent_state() {
  auto answer = load_first_run();
  if (!answer || answer->terms < terms_version || !answer->choice) return std::string(not_answered_text);
  if (*answer->choice == BetaChoice::off) return std::string(no_thanks_text);
  return std::nullopt;
}

}  // namespace tovrin::beta
