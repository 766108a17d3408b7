// The household's calendar choices in calendars.json, and the calendar state
// the three calendar commands answer with.
#include "calendar/calendar.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"

namespace tovrin::calendar {

namespace {

// Longest stored name, in characters.
constexpr std::size_t name_limit = 60;

// The first `limit` characters of UTF-8 text.
std::string first_characters(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so a cut can only fall in front of a byte
    // that starts a character. With limit 2, "aéb" is the bytes 61 C3 A9 62: A9 is skipped, the
    // count is 2 at index 3, and the first three bytes, "aé", are returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so a text of exactly `limit` characters runs to the end and comes
    // back whole.
    if (count == limit) return std::string(s.substr(0, i));
    ++count;
  }
  return std::string(s);
}

Result<Choice> choice_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Choice"));
  Choice c;
  auto id = v.find("id");
  if (id == v.end()) return fail("missing field `id`");
  TOVRIN_TRY(id_text, json_read::read_string(*id));
  c.id = std::move(id_text);
  // Only an absent member keeps the default from Choice; one that is present must read as its
  // type, or the whole choice fails.
  if (auto name = v.find("name"); name != v.end()) {
    TOVRIN_TRY(name_text, json_read::read_string(*name));
    c.name = std::move(name_text);
  }
  if (auto enabled = v.find("enabled"); enabled != v.end()) {
    TOVRIN_TRY(flag, json_read::read_bool(*enabled));
    c.enabled = flag;
  }
  return c;
}

// A run that ended with status 2 is still a value here, so its text is parsed like any other; only
// a ReaderFault becomes `unavailable`.
CalendarAccess access_after(const Reading<ReaderOutput>& run) {
  return run ? parse_access_status(run->text) : CalendarAccess::unavailable;
}

// A list that fails leaves it empty; one past its deadline is a reader that
// cannot be used just now, as it is for the status.
Json state_after(CalendarAccess access, const ReaderPlace& place) {
  std::vector<CalendarInfo> calendars;
  // Any other access skips the second reader run and answers with an empty list.
  if (access == CalendarAccess::fullAccess) {
    auto list = list_calendars(place);
    if (list) calendars = std::move(*list);
    else if (list.error().kind == ReaderFault::Kind::late) access = CalendarAccess::unavailable;
  }
  return calendar_state_json(access, calendars, load_calendar_choices());
}

}  // namespace

Result<std::filesystem::path> calendar_choices_path() {
  TOVRIN_TRY(folder, app_data_dir());
  return folder / "calendars.json";
}

Result<std::vector<Choice>> choices_from_json(const Json& value) {
  if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
  std::vector<Choice> out;
  out.reserve(value.size());
  // One entry that does not read fails the whole array, so a caller never gets part of a list.
  for (const Json& item : value) {
    TOVRIN_TRY(choice, choice_from_json(item));
    out.push_back(std::move(choice));
  }
  return out;
}

std::vector<Choice> load_calendar_choices() {
  auto path = calendar_choices_path();
  if (!path) return {};
  auto file = read_ordinary(*path, store_limit);
  // A file with more bytes than store_limit is dropped whole, since its cut-off text must not be
  // taken for the stored choices.
  if (!file || file->more || !text::is_utf8(file->bytes)) return {};
  auto value = json_read::parse_strict(file->bytes);
  if (!value) return {};
  auto choices = choices_from_json(*value);
  if (!choices) return {};
  return std::move(*choices);
}

std::vector<Choice> clean_choices(const std::vector<Choice>& choices) {
  std::vector<Choice> kept;
  for (const Choice& c : choices) {
    // Trimming serves only this test. The id is kept as given, because read_chosen_events compares
    // ids byte for byte; "a" and " a" therefore count as two choices.
    if (text::trim(c.id).empty()) continue;
    bool repeated = false;
    for (const Choice& k : kept) repeated = repeated || k.id == c.id;
    if (repeated) continue;
    // Trimmed before the cut, so leading spaces do not use up any of the 60 characters.
    kept.push_back(Choice{c.id, first_characters(text::trim(c.name), name_limit), c.enabled});
  }
  return kept;
}

std::string choices_file_text(const std::vector<Choice>& choices) {
  // Made an array explicitly, since a default Json is null and no choices would then be written as
  // "null" instead of "[]".
  Json array = Json::array();
  for (const Choice& c : choices) array.push_back(Json{{"id", c.id}, {"name", c.name}, {"enabled", c.enabled}});
  return array.dump(2);
}

Json calendar_state_json(CalendarAccess access, const std::vector<CalendarInfo>& calendars,
                         const std::vector<Choice>& choices) {
  Json list = Json::array();
  for (const CalendarInfo& c : calendars) {
    list.push_back(Json{{"id", c.id},
                        {"title", c.title},
                        {"account", c.account},
                        {"kind", c.kind},
                        {"color", c.color ? Json(*c.color) : Json(nullptr)}});
  }
  Json chosen = Json::array();
  for (const Choice& c : choices) chosen.push_back(Json{{"id", c.id}, {"name", c.name}, {"enabled", c.enabled}});
  return Json{{"access", std::string(access_text(access))}, {"calendars", std::move(list)}, {"choices", std::move(chosen)}};
}

Json calendar_state(const ReaderPlace& place) {
  return state_after(access_after(run_calendar_helper({"status"}, place)), place);
}

Json calendar_request(const ReaderPlace& place) {
  return state_after(access_after(run_calendar_helper({"request"}, place)), place);
}

Result<Json> calendar_save(const std::vector<Choice>& choices, const ReaderPlace& place) {
  TOVRIN_TRY(path, calendar_choices_path());
  if (auto written = write_atomic(path, choices_file_text(clean_choices(choices))); !written)
    return fail(written.error());
  // The choices are loaded again from the file just written, so the reply shows them as cleaned,
  // not as passed in.
  return calendar_state(place);
}

}  // namespace tovrin::calendar
