/*
 * Builds a call's failure text: "save" gives "unexpected failure in save".
 */
#include "platform/shell.h"

namespace tovrin::platform {

std::string unexpected_failure_text(std::string_view name) { return "unexpected failure in " + std::string(name); }

}  // namespace tovrin::platform
