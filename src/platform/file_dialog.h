// The file dialog a page asks for, read from its options.
#pragma once

#include "platform/shell.h"

namespace tovrin::platform {

// {multiple, directory, title, filters: [{name, extensions}]}: members that
// are missing or of another type keep their defaults, and a filter without a
// name or extensions is left out.
FileDialog file_dialog_from_page(const Json& options);

}  // namespace tovrin::platform
