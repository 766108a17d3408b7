// The home chef's scripted replies, as the recipe tests give them to the engine.
#pragma once

#include <string>

namespace tovrin::testing {

// `after` follows the closing fence directly, so text meant for a line of its own must begin with
// a line break, as in kPassing.
inline std::string reply_of(const std::string& body, const std::string& after = "") {
  return "New recipe, not from your files.\n```recipe\n" + body + "\n```" + after;
}

inline const std::string kPassing = reply_of(
    "# Buttered chicken\n- 6 chicken thighs, bought 2026-02-28\n- 20 g butter (best before 2026-03-20)\n\n1. Brown "
    "the chicken thighs in the butter.",
    "\nTo buy: milk, eggs\nEnjoy.");
// Against kPassing, the ingredient dates and the reply's own "To buy" line are gone, "Enjoy."
// stays, and a worked-out shopping line closes the text.
inline const std::string kPassingShown =
    "New recipe, not from your files.\n```recipe\n# Buttered chicken\n- 6 chicken thighs\n- 20 g butter\n\n1. Brown "
    "the chicken thighs in the butter.\n```\nEnjoy.\n\nTo buy, worked out by Tovrin from your pantry: nothing.\n";
inline const std::string kNearLemon =
    reply_of("# Lemon chicken traybake\n- 4 chicken thighs\n- 1 lemon\n\n1. Roast the chicken thighs with the lemon.");
inline const std::string kNearLentil = reply_of("# Lentil soup\n- 200 g red lentils\n\n1. Simmer the lentils.");

}  // namespace tovrin::testing
