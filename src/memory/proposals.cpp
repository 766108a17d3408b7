// The proposal store (memory_proposals.json), the answered questions
// (memory_answered.json), the proposal id and the store operations.
#include <algorithm>
#include <cstdio>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "memory/memory_internal.h"

namespace tovrin::memory {
namespace {

constexpr const char* store_name = "memory_proposals.json";
constexpr const char* answered_name = "memory_answered.json";

// All or nothing: one item that is not a string fails the whole list.
Result<std::vector<std::string>> read_strings(const Json& value) {
  if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    TOVRIN_TRY(s, json_read::read_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

// Reads back what to_json writes through or_null: null becomes an empty optional, a string becomes
// a value, and other types are an error.
Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  TOVRIN_TRY(s, json_read::read_string(value));
  return std::optional<std::string>(std::move(s));
}

// One bad entry refuses the whole store. load_proposals then returns an empty list, and the next
// save moves the file aside, so a stricter rule in proposal_from_json affects all waiting
// proposals and not just one.
Result<std::vector<Proposal>> parse_store(std::string_view text) {
  TOVRIN_TRY(value, json_read::parse_strict(text));
  if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
  std::vector<Proposal> out;
  for (const auto& item : value) {
    TOVRIN_TRY(p, proposal_from_json(item));
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<std::string>> parse_answered(std::string_view text) {
  TOVRIN_TRY(value, json_read::parse_strict(text));
  return read_strings(value);
}

// Writes `text` over the store file `name` in the app data folder; an
// existing file that `parses` refuses is moved aside first.
template <class Parse>
Status write_store(const char* name, const std::string& text, Parse parses) {
  TOVRIN_TRY(folder, app_data_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": " + os_error_text(ec.value()));
  auto path = folder / name;
  // This has to come before the write: the loaders treat a file they cannot parse as empty, so
  // saving straight over it would destroy its contents.
  if (auto old = read_store(path); old && !parses(*old)) quarantine_file(path);
  if (auto written = write_atomic(path, text); !written)
    return fail(save_failed_text(written.error(), "the memory suggestions"));
  return {};
}

// The 64-bit FNV-1a hash, which gives the same value on each run and machine, as ids kept in the
// store files need. std::hash makes no such promise.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Read as unsigned char so that bytes of 0x80 and above, as in UTF-8 text, are not sign-extended
  // into the upper bits of the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

// Writes each key even when its value is empty or null. A field added here needs its counterpart
// in proposal_from_json, or it is lost at the next load and save.
Json to_json(const Proposal& p) {
  Json which_in = Json::array();
  for (const auto& place : p.which_in) which_in.push_back(to_json(place));
  Json out = Json::object();
  out["id"] = p.id;
  out["text"] = p.text;
  out["destination"] = to_json(p.destination);
  out["supersedes"] = p.supersedes;
  out["valid_on"] = record::or_null(p.valid_on);
  out["reason"] = record::or_null(p.reason);
  out["made_ms"] = p.made_ms;
  out["which"] = p.which;
  out["which_in"] = which_in;
  out["health"] = p.health;
  return out;
}

Result<Proposal> proposal_from_json(const Json& value) {
  if (!value.is_object()) return fail(json_read::invalid_type(value, "struct Proposal"));
  // These four keys are required. They are checked up front because operator[] on a const Json
  // object must not be given a missing key.
  for (const char* key : {"id", "text", "destination", "made_ms"})
    if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
  Proposal p;
  TOVRIN_TRY(id, json_read::read_string(value["id"]));
  TOVRIN_TRY(text, json_read::read_string(value["text"]));
  TOVRIN_TRY(destination, place_from_json(value["destination"]));
  TOVRIN_TRY(made_ms, json_read::read_unsigned(value["made_ms"], UINT64_MAX, "u64"));
  p.id = std::move(id);
  p.text = std::move(text);
  p.destination = std::move(destination);
  p.made_ms = made_ms;
  // From here on the keys are optional: a missing one leaves the field at its default, but one
  // that is present with the wrong type still fails the whole proposal.
  if (value.contains("supersedes")) {
    TOVRIN_TRY(list, read_strings(value["supersedes"]));
    p.supersedes = std::move(list);
  }
  if (value.contains("valid_on")) {
    TOVRIN_TRY(valid_on, read_optional_string(value["valid_on"]));
    p.valid_on = std::move(valid_on);
  }
  if (value.contains("reason")) {
    TOVRIN_TRY(reason, read_optional_string(value["reason"]));
    p.reason = std::move(reason);
  }
  if (value.contains("which")) {
    TOVRIN_TRY(list, read_strings(value["which"]));
    p.which = std::move(list);
  }
  if (value.contains("which_in")) {
    const Json& list = value["which_in"];
    if (!list.is_array()) return fail(json_read::invalid_type(list, "a sequence"));
    for (const auto& item : list) {
      TOVRIN_TRY(place, place_from_json(item));
      p.which_in.push_back(std::move(place));
    }
  }
  if (value.contains("health")) {
    TOVRIN_TRY(health, json_read::read_bool(value["health"]));
    p.health = health;
  }
  return p;
}

// Recursive because add_proposal, take_proposal and record_answered_proposal hold it from load to
// save, and save_proposals locks it again on the same thread. A plain mutex would deadlock there.
std::recursive_mutex& store_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// A missing, unreadable or malformed store gives an empty list instead of an error. It takes no
// lock, so a caller that means to change and save the list must hold store_lock from before this
// call.
std::vector<Proposal> load_proposals() {
  auto folder = app_data_dir();
  if (!folder) return {};
  auto text = read_store(*folder / store_name);
  if (!text) return {};
  auto parsed = parse_store(*text);
  return parsed ? std::move(*parsed) : std::vector<Proposal>{};
}

Status save_proposals(const std::vector<Proposal>& proposals) {
  Json array = Json::array();
  for (const auto& p : proposals) array.push_back(to_json(p));
  std::lock_guard lock(store_lock());
  // The check uses the same parser as load_proposals, so the file is moved aside exactly when
  // loading would have refused its text.
  return write_store(store_name, array.dump(2), [](std::string_view old) { return parse_store(old).has_value(); });
}

std::vector<std::string> load_answered_proposals() {
  auto folder = app_data_dir();
  if (!folder) return {};
  auto text = read_store(*folder / answered_name);
  if (!text) return {};
  auto parsed = parse_answered(*text);
  return parsed ? std::move(*parsed) : std::vector<std::string>{};
}

// Recording an id twice is a success and writes nothing the second time. The lock covers load and
// save, so two calls cannot drop each other's id.
Status record_answered_proposal(const std::string& id) {
  std::lock_guard lock(store_lock());
  auto ids = load_answered_proposals();
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.push_back(id);
  return write_store(answered_name, Json(ids).dump(2), [](std::string_view old) { return parse_answered(old).has_value(); });
}

// Hashes the trimmed text, the destination key and the which_in keys, joined by "|". A question "a
// | b" between places with keys K1 and K2 hashes "a | b|K1|K1|K2". Reason, superseded lines and
// health are left out, so they do not make a proposal distinct. Changing this recipe would stop
// new ids from matching those already stored or answered.
std::string proposal_id(const Proposal& p) {
  std::string input = trim(p.text) + "|" + place_key(p.destination);
  for (const auto& place : p.which_in) input += "|" + place_key(place);
  // Sixteen hex digits, padded with zeros, and the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(input)));
  return hex;
}

// Checks, assigns the id and stores, unless the same proposal is already waiting. Success
// therefore does not prove that something was added.
Result<Proposal> add_proposal(Proposal proposal) {
  if (trim(proposal.text).empty()) return fail("There is nothing to add.");
  if (proposal.destination.kind == MemoryPlace::Kind::Folder) {
    if (auto resolved = files::resolve(proposal.destination.folder); !resolved) return fail(resolved.error());
  }
  // Replaces whatever id the caller set, because the duplicate checks below rely on ids derived
  // from the content.
  proposal.id = proposal_id(proposal);
  std::lock_guard lock(store_lock());
  // A non-empty which marks a question. One that was answered before is returned as if added but
  // not stored, so the household is not asked again.
  if (!proposal.which.empty()) {
    auto answered = load_answered_proposals();
    if (std::find(answered.begin(), answered.end(), proposal.id) != answered.end()) return proposal;
  }
  auto stored = load_proposals();
  for (const auto& waiting : stored)
    if (waiting.id == proposal.id) return waiting;
  stored.push_back(proposal);
  if (auto saved = save_proposals(stored); !saved) return fail(saved.error());
  return proposal;
}

Status take_proposal(std::string_view id) {
  std::lock_guard lock(store_lock());
  auto stored = load_proposals();
  auto before = stored.size();
  // An unknown id is noticed by the size staying the same; that is an error, and the file is not
  // rewritten.
  std::erase_if(stored, [&](const Proposal& p) { return p.id == id; });
  if (stored.size() == before) return fail("no proposal " + std::string(id));
  return save_proposals(stored);
}

// Builds a question between two lines. which and which_in run in parallel: the line at an index
// lies in the place at that index. The order of the lines is part of the text and so of the id,
// which makes the swapped pair a different question.
Proposal two_line_question(const MemoryPlace& first_place, std::string_view first_line, const MemoryPlace& second_place,
                           std::string_view second_line) {
  Proposal p;
  std::string first = trim(first_line), second = trim(second_line);
  p.text = first + " | " + second;
  p.destination = first_place;
  p.which = {first, second};
  p.which_in = {first_place, second_place};
  p.health = mentions_health(first) || mentions_health(second);
  return p;
}

}  // namespace tovrin::memory
