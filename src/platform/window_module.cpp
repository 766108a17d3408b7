// Opens the window host from its module beside the executable. The module is
// found through /proc/self/exe, never through a library search path, and
// stays loaded until the process ends.
#include <dlfcn.h>

#include <filesystem>

#include "platform/window_module.h"

namespace tovrin::platform {

Result<std::unique_ptr<Shell>> make_gtk_shell() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the window module could not be found: " + ec.message());
  std::filesystem::path module = exe.parent_path() / window_module_name;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail("the window module could not be loaded: " + std::string(::dlerror()));
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, window_module_entry));
  if (!entry) return fail("the window module " + module.string() + " has no window: " + std::string(::dlerror()));
  std::unique_ptr<Shell> shell(entry());
  if (!shell) return fail("no display (set TOVRIN_SHELL=http to use a browser)");
  return shell;
}

}  // namespace tovrin::platform
