// The house map's files: the plan, house.json in the Household folder, kept
// for the page (which owns every rule of it but three), and the copy kept
// before a migration rewrites it. What other folders may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dispatch/dispatch.h"
#include "house/exports.h"

namespace tovrin::house {

// The most either read takes of house.json.
inline constexpr std::uint64_t read_cap = 5u << 20;

inline constexpr std::string_view bad_tag_text = "the copy's tag must be a short lowercase name";

// ~/Tovrin/Household from HOME at each call ("HOME not set" without it).
Result<std::filesystem::path> house_folder();

// The plan a file's bytes hold, or why they cannot be one: over read_cap
// (`more`: the file held more than the bytes read), not UTF-8, or not JSON
// (as json_read::parse_strict reads it). The one rule of both the load and
// the save.
Result<Json> read_plan(std::string_view bytes, bool more);

// The plan as stored, any JSON value, or null: missing, unreadable (not
// moved), or moved aside with quarantine_file when it is there but cannot
// be a plan (not an ordinary file, or read_plan refuses it). Fails only
// without HOME.
Result<Json> household_load();

// Stores `house` after its three checks (an object; `version` the integer
// 1; `rooms` an array), pretty-printed with every object's keys in byte
// order, through write_atomic, when read_plan takes that text back (else
// its sentence, and the stored plan stays). Answers the value as given.
Result<Json> household_save(const Json& house);

// The text household_save writes: two-space indent, keys in byte order.
std::string house_text(const Json& house);

// Keeps house.json's bytes as read in house.TAG.json, created new (mode
// 0666 less the process mask) and synced; the copy's full path, or nothing
// when there is no readable plan or the copy is already there (it is left
// as it is).
Result<std::optional<std::filesystem::path>> household_keep_copy(std::string_view tag);

// household_load, household_save, household_keep_copy, export_house_page (the
// template from the running executable's folder), save_house_export and
// open_room_scanner_page, on the main thread;
// lan_scan as a task, with the tools of lan_tools_from_env.
void add_commands(dispatch::Table& table);

}  // namespace tovrin::house
