// Where a thing to remember should go: the place question to this computer's
// AI, the lenient reading of its reply, the line it would replace, and
// the proposal that waits for the household.
#include <cmath>

#include "core/json_read.h"
#include "files/files.h"
#include "memory/memory_internal.h"
#include "models/models.h"
#include "retrieval/retrieval.h"
#include "settings/settings.h"

namespace tovrin::memory {
namespace {

// The fixed start of the system message. It ends right after the HOUSE entry with a newline,
// because place_prompt appends the folder lines directly to it as further entries of the same
// list.
constexpr std::string_view place_head =
    "You file one fact a household asked you to remember. You are given the fact and a list of places it could go.\n"
    "\n"
    "Places:\n"
    "HOUSE: the main note, read in every chat. Any fact about the household itself: who lives here, pets, allergies "
    "and diets, routines and chores such as bin day or the recycling, visits, preferences, standing rules, where "
    "things are kept.\n";

// The fixed end of the system message. The words HOUSE and LEAVE and the keys "place" and
// "confidence" asked for here are what ask_memory_place and read_confidence look for in the reply,
// so a change of wording has to be made in both spots.
constexpr std::string_view place_tail =
    "\n"
    "Rules:\n"
    "- Answer HOUSE unless the fact is clearly about the papers in one folder: a policy, an agreement, a bill, a "
    "receipt, a manual, a warranty or a recipe.\n"
    "- A routine, a chore, a person, a pet or a preference is HOUSE, even when it mentions the home.\n"
    "- Answer LEAVE if the fact does not belong anywhere on this list.\n"
    "\n"
    "Reply with JSON only: {\"place\": \"<HOUSE, one folder from the list, or LEAVE>\", \"confidence\": <0-100>}";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What belongs in a folder, from its line of the filing prompt.
std::string folder_description(std::string_view filing_prompt, std::string_view folder) {
  // The colon and space belong to the prefix, so a folder "Car" does not pick up a line that
  // begins "Care: ". The first matching line wins.
  std::string prefix = std::string(folder) + ": ";
  for (auto line : split_lines(filing_prompt))
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  // With no matching line the folder's own name stands in, so its entry in the place prompt still
  // has some text after the colon.
  return std::string(folder);
}

// The confidence of a reply: a number clamped to 0..100 with its fraction
// dropped; anything else counts as 0.
std::int64_t read_confidence(const Json& object) {
  auto it = object.find("confidence");
  if (it == object.end() || !it->is_number()) return 0;
  double value = it->get<double>();
  // Written as a negated test so that NaN, which compares false with everything, ends up as 0
  // along with zero and negative numbers.
  if (!(value > 0)) return 0;
  // Large values are cut off before the cast below, since converting a double that does not fit an
  // int64 is undefined. 250 gives 100, and 79.9 falls through and gives 79.
  if (value > 100) return 100;
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

// Takes the text from the first '{' to the last '}', so prose or code fences around the object do
// no harm: from "Sure: {...} Done" just the braces and what they hold are parsed. A missing or
// non-string content leaves the text empty, which finds no brace and returns nothing.
std::optional<Json> reply_object(const Json& message) {
  std::string content;
  if (message.is_object()) {
    auto it = message.find("content");
    if (it != message.end() && it->is_string()) content = it->get<std::string>();
  }
  auto open = content.find('{');
  auto close = content.rfind('}');
  // The order check matters for text such as "} {", where the last '}' is at 0 and the first '{'
  // at 2; the length computed below would wrap around.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  auto parsed = json_read::parse_value(content.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Builds head, one line per entry of NOTE_FOLDERS, then tail. The folder names are written exactly
// as ask_memory_place later compares them.
std::string place_prompt(std::string_view filing_prompt) {
  std::string out(place_head);
  for (auto folder : NOTE_FOLDERS) {
    out += folder;
    out += ": only a fact about the papers kept there: ";
    out += folder_description(filing_prompt, folder);
    out += '\n';
  }
  out += place_tail;
  return out;
}

// Has three outcomes that the caller tells apart: an error when the request itself fails, an empty
// optional when a reply came but named no usable place, and a place. An unreadable reply, low
// confidence, LEAVE and an unknown folder all count as the second.
Result<std::optional<MemoryPlace>> ask_memory_place(const engine::EngineTarget& target, std::string_view to_remember) {
  engine::OneOffRequest request;
  request.base_url = target.base_url;
  request.api_key = target.api_key;
  request.model = target.model;
  request.temperature = 0.0f;
  // The expected reply is one short JSON object. A reply cut off before its closing brace gives no
  // object and is treated as no usable place.
  request.max_tokens = 60;
  request.messages = Json::array({Json{{"role", "system"}, {"content", place_prompt()}},
                                  Json{{"role", "user"}, {"content", "Fact: " + std::string(to_remember)}}});
  TOVRIN_TRY(answer, engine::complete_once(request));
  auto object = reply_object(answer.message);
  if (!object) return std::optional<MemoryPlace>{};
  std::string place;
  // A missing or non-string place leaves the string empty, which the check further down turns into
  // no place.
  if (auto it = object->find("place"); it != object->end() && it->is_string()) {
    place = trim(it->get<std::string>());
    std::string_view rest = place;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    // The view points into place itself, so a separate string is built from it before place is
    // overwritten. "/Bills/" becomes "Bills", and "/" becomes empty.
    place = std::string(rest);
  }
  // A confidence equal to the threshold is accepted. This check comes before the words are
  // compared, so it applies to HOUSE as much as to a folder.
  if (read_confidence(*object) < place_threshold || place.empty()) return std::optional<MemoryPlace>{};
  if (equals_ignoring_ascii_case(place, "leave")) return std::optional<MemoryPlace>{};
  if (equals_ignoring_ascii_case(place, "house")) return std::optional<MemoryPlace>{MemoryPlace::house()};
  // Folder names must match exactly, case included, unlike HOUSE and LEAVE. The value returned is
  // built from the list's own name, so the model cannot introduce a folder that is not on it.
  for (auto folder : NOTE_FOLDERS)
    if (place == folder) return std::optional<MemoryPlace>{MemoryPlace::in_folder(std::string(folder))};
  return std::optional<MemoryPlace>{};
}

// Picks the one "- " line in the place's file that ranks best against the new fact. Headings and
// plain paragraphs are not candidates. No file, no candidate lines or no ranked result all mean
// that nothing is replaced.
std::optional<std::string> superseded_line(const MemoryPlace& place, std::string_view to_remember) {
  auto file = place_file(place);
  if (!file) return std::nullopt;
  auto text = files::read_whole_file(file->first);
  if (!text) return std::nullopt;
  std::vector<retrieval::Passage> passages;
  for (auto raw : split_lines(*text)) {
    std::string line = trim(raw);
    if (line.size() >= 3 && line.starts_with("- ")) passages.push_back({file->first.string(), std::move(line)});
  }
  if (passages.empty()) return std::nullopt;
  auto best = retrieval::rank_passages(to_remember, passages, 1);
  if (best.empty()) return std::nullopt;
  // Returned as a string of its own, because the ranked passage belongs to the local vector.
  return std::string(best.front().passage->text());
}

Result<Proposal> suggest_memory_place(engine::Engine& engine, std::string_view to_remember) {
  std::string t = trim(to_remember);
  if (t.empty()) return fail("There is nothing to add.");
  Settings settings = settings::load();

  // Only this computer's AI is asked, and only with a model that passed the
  // filing test.
  std::optional<engine::EngineTarget> ask;
  // HOUSE is the fallback: each branch below that yields no place leaves this value alone and sets
  // a reason, so a proposal is still made when no AI could be asked.
  MemoryPlace place = MemoryPlace::house();
  std::optional<std::string> reason;
  // The status is taken once and kept, since running points into this variable and chat_target is
  // given the same snapshot.
  engine::EngineStatus state = engine.status();
  if (auto* running = std::get_if<engine::status::Running>(&state)) {
    if (catalog::can_file(running->model)) {
      auto target = engine::chat_target(state, std::nullopt, settings);
      if (target) ask = std::move(*target);
      else reason = std::string(reason_ai_off);
    } else {
      reason = std::string(reason_model_prefix) + catalog::cannot_file_line(running->model, "choose a folder");
    }
  } else if (std::holds_alternative<engine::status::RunningRemote>(state)) {
    reason = std::string(reason_remote);
  } else {
    reason = std::string(reason_ai_off);
  }

  if (ask) {
    // A placeholder error, there so that the result can be declared outside the try block; the
    // call replaces it or the function returns.
    Result<std::optional<MemoryPlace>> answer = fail(std::string());
    try {
      answer = ask_memory_place(*ask, t);
    } catch (const std::exception& e) {
      return fail("Tovrin could not choose a place for that: the task that asked the AI failed (" +
                  std::string(e.what()) + ").");
    } catch (...) {
      return fail("Tovrin could not choose a place for that: the task that asked the AI failed.");
    }
    // Unwraps the layers in order: first whether the request worked, then whether a place was
    // named, and then the place itself. A failed request still gives a HOUSE proposal, while an
    // exception above ends the call with no proposal stored.
    if (!answer) reason = std::string(reason_no_answer);
    else if (!*answer) reason = std::string(reason_not_sure);
    else place = **answer;
  }

  Proposal proposal;
  proposal.text = t;
  proposal.destination = place;
  proposal.supersedes.clear();
  // Looked up after the place is settled, because the candidates come from that place's file.
  if (auto line = superseded_line(place, t)) proposal.supersedes.push_back(std::move(*line));
  proposal.reason = reason;
  // The field which stays empty here, so add_proposal does not compare this with the answered
  // questions. If the same text and place are already waiting, the stored proposal comes back and
  // the reason and superseded line found here are dropped.
  return add_proposal(std::move(proposal));
}

}  // namespace tovrin::memory
