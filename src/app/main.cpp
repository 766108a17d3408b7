// The executable and its process modes. It links nothing of its own but the
// tool keeper (a few system calls): each other mode is a module beside the
// executable, loaded only in that mode. The
// PDF-reader child loads tovrin-pdf-reader.so, the parser and what it links;
// the application loads tovrin-app.so (the HTTP client, the secret store, the
// HTTP server library) and never the parser, and the window toolkit comes
// later still, with the window (platform/window_module.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/tool_group.h"

namespace tovrin {
namespace {

constexpr std::string_view pdf_reader_switch = "--tovrin-pdf-reader";

// A mode's module and its entry, which runs the mode and answers its exit status.
struct Mode {
  const char* module;
  const char* entry;
  const char* what;  // as the failure names it
  int flags;
};
// The application is loaded for all to see, since the window module takes
// its symbols from it (app_module.cpp).
constexpr Mode application{"tovrin-app.so", "tovrin_app_run", "could not build the application: the application module",
                           RTLD_NOW | RTLD_GLOBAL};
constexpr Mode pdf_reader{"tovrin-pdf-reader.so", "tovrin_pdf_reader_run", "the PDF reader module", RTLD_NOW | RTLD_LOCAL};

// Found beside the executable (/proc/self/exe), never through a search path.
// A module that cannot be loaded ends the process with status 1.
int run_mode(const Mode& mode) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  void* module = ec ? nullptr : ::dlopen((exe.parent_path() / mode.module).c_str(), mode.flags);
  auto entry = module ? reinterpret_cast<int (*)()>(::dlsym(module, mode.entry)) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "%s could not be loaded: %s\n", mode.what, ec ? ec.message().c_str() : ::dlerror());
    return 1;
  }
  return entry();
}

}  // namespace

// The first argument after the program path, compared whole as raw bytes,
// chooses the PDF-reader child mode or the tool keeper; anything else runs
// the application.
int choose_process_mode(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], pdf_reader_switch.data()) == 0) return run_mode(pdf_reader);
  if (argc > 1 && std::strcmp(argv[1], platform::tool_group_switch.data()) == 0)
    return platform::keep_tool_group(argv + 2);
  return run_mode(application);
}

}  // namespace tovrin

int main(int argc, char** argv) {
  // Standard streams that are not open go to /dev/null, so no later open
  // takes their numbers.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) std::abort();
  }
  // A write to a child that has gone fails instead of ending the process,
  // and so does a write past a file-size limit (EFBIG), which every store's
  // writer then answers like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return tovrin::choose_process_mode(argc, argv);
}
