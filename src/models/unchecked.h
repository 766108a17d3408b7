// models-unchecked.json: the names of model files that were downloaded
// without a digest to compare them with. Read afresh at every use; every
// change is one read, change and whole-file atomic write.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::models {

Result<std::filesystem::path> unchecked_path();

// The names; a missing or unreadable file, or one that is not an array of
// texts, reads as the empty set (a damaged file is set aside).
std::set<std::string> models_unchecked();

// Each change below writes the whole set (ascending, two-space indentation,
// a final newline); a failed write is ignored.
// Removes the name; writes only when it was there.
void mark_model_checked(std::string_view name);

// Adds the name; writes only when it was not there yet.
void add_unchecked_model(std::string_view name);

}  // namespace tovrin::models
