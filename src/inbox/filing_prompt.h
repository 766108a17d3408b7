// The filing folders and the filing prompt: the sixteen folders under
// ~/Tovrin that documents are filed into, in the order the prompt lists
// them, and the fixed system message that asks a model to pick one. Shared
// by the Inbox filing and the memory place suggestion.
#pragma once

#include <array>
#include <string_view>

namespace tovrin::inbox {

// Relative to ~/Tovrin, spelled exactly (case matters).
inline constexpr std::array<std::string_view, 16> filing_folders = {
    "Recipes",           "Receipts/Groceries", "Receipts/Utilities",  "Receipts/Home",
    "Receipts/Vehicle",  "Receipts/Health",    "Textbooks",           "Garden",
    "Vehicles",          "Wine",               "Property/Insurance",  "Property/Mortgage",
    "Property/Taxes",    "Property/Warranties", "Property/Manuals",   "Property/Leases",
};

// True when `folder` is exactly one of the sixteen.
bool is_filing_folder(std::string_view folder);

// The system message of every filing request: 26 lines, no line feed after
// the last; the answer it asks for is {"folder": ..., "confidence": 0-100}.
extern const std::string_view FILING_PROMPT;

}  // namespace tovrin::inbox
