/*
 * Wraps dlopen and dlsym so that the first failure text sticks: lookups on a library that did not
 * load give null and leave it unchanged.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace tovrin::platform {

Library::Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) failure_ = std::string(soname) + " could not be loaded: " + ::dlerror();
}

void* Library::symbol(const char* name) {
  void* found = handle_ ? ::dlsym(handle_, name) : nullptr;
  if (!found && failure_.empty()) failure_ = std::string("the library has no ") + name;
  return found;
}

}  // namespace tovrin::platform
