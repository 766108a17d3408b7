// A system library loaded when it is first needed instead of when the
// application starts: what only some paths use (the update check's archive,
// property list and signature libraries) costs the start nothing. Found by
// the name the build linked against, as the loader finds what it loads at
// the start.
#pragma once

#include <string>

namespace tovrin::platform {

class Library {
 public:
  // Loads the library now; a library that cannot be loaded leaves every
  // function null and says why in failure().
  explicit Library(const char* soname);

  // Sets `fn` to the library's function `name` (null when it has none).
  template <class F>
  void bind(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(symbol(name));
  }

  // Empty when the library and every function bound so far were found.
  const std::string& failure() const { return failure_; }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace tovrin::platform
