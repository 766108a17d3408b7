// The executable and its two process modes. It links the PDF reader alone:
// the application itself is the module tovrin-app.so beside the executable,
// loaded only in the application mode, so a PDF-reader child maps none of
// what the application links (the HTTP client, the secret store, the HTTP
// server library), and the window toolkit comes later still, with the window
// (platform/window_module.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "pdf/pdf.h"

namespace tovrin {
namespace {

constexpr std::string_view pdf_reader_switch = "--tovrin-pdf-reader";
constexpr const char* app_module_name = "tovrin-app.so";
// The module's entry (app_module.cpp): runs the application, answers its exit status.
constexpr const char* app_module_entry = "tovrin_app_run";

// Found beside the executable (/proc/self/exe), never through a search path.
// Loaded for all to see, since the window module takes its symbols from it.
int run_application() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  void* module = ec ? nullptr : ::dlopen((exe.parent_path() / app_module_name).c_str(), RTLD_NOW | RTLD_GLOBAL);
  auto entry = module ? reinterpret_cast<int (*)()>(::dlsym(module, app_module_entry)) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "could not build the application: the application module could not be loaded: %s\n",
                 ec ? ec.message().c_str() : ::dlerror());
    return 1;
  }
  return entry();
}

}  // namespace

// The first argument after the program path, compared whole as raw bytes,
// chooses the PDF-reader child mode; anything else runs the application.
int choose_process_mode(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], pdf_reader_switch.data()) == 0) return pdf::pdf_reader_main();
  return run_application();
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
