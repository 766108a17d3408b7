// Installing the pending update and restarting into it, and the two notes
// that carry over the restart.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "platform/clock.h"
#include "updates/internal.h"
#include "updates/updates.h"

namespace tovrin::updates {
namespace {

using internal::now_ms;
using internal::without_v;

namespace fs = std::filesystem;

constexpr const char* resume_note_name = "resume-after-update.json";
constexpr const char* last_version_name = "last-version";

struct ResumeNote {
  std::string model;
  std::uint64_t at_ms = 0;
};

// Reads the note either as an object with model and at_ms or as a two-element array in that order.
// A missing field or a wrong type, such as a negative or fractional time, gives nothing.
std::optional<ResumeNote> read_resume_note(std::string_view text) {
  auto doc = json_read::parse_strict(text);
  if (!doc) return std::nullopt;
  const Json* model = nullptr;
  const Json* at = nullptr;
  if (doc->is_object()) {
    if (auto it = doc->find("model"); it != doc->end()) model = &*it;
    if (auto it = doc->find("at_ms"); it != doc->end()) at = &*it;
  } else if (doc->is_array() && doc->size() == 2) {
    model = &(*doc)[0];
    at = &(*doc)[1];
  }
  if (!model || !at || !model->is_string() || !at->is_number_unsigned()) return std::nullopt;
  return ResumeNote{model->get<std::string>(), at->get<std::uint64_t>()};
}

// Accepts tiny.gguf but refuses models/tiny.gguf, so a name from the note cannot point into
// another directory.
bool is_bare_model_name(std::string_view name) {
  return name.size() >= 5 && name.ends_with(".gguf") && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The arguments this process was started with.
std::vector<std::string> own_arguments() {
  auto read = read_ordinary("/proc/self/cmdline", 1u << 20);
  const std::string all = read ? std::move(read->bytes) : std::string();
  std::vector<std::string> out;
  std::size_t start = 0;
  // The kernel ends each argument with a NUL, so the bytes "a", NUL, NUL, "b", NUL give "a", an
  // empty argument and "b". Empty arguments keep their place.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

[[noreturn]] void restart_into(const fs::path& program) {
  std::vector<std::string> args = own_arguments();
  // The list is empty when /proc could not be read; argv[0] must exist for the lines below.
  if (args.empty()) args.push_back(program.string());
  args[0] = program.string();
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here to the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing open here reaches the new program: its listening sockets and
  // files close with the exec.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for a kernel without close_range or its flag: marks the descriptors one by one and
    // leaves their other flags as they are.
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  // An exec discards stdio buffers, so unwritten output has to go out first.
  std::fflush(nullptr);
  ::execv(argv[0], argv.data());
  // The workers are stopped already: ending is better than running on without them.
  std::fprintf(stderr, "Tovrin could not start the updated program %s: %s\n", text::scrub_utf8(args[0]).c_str(),
               std::strerror(errno));
  ::_exit(1);
}

// Takes the pending update out under the lock, so two calls cannot install the same one. A failure
// up to and including install_archive puts it back for another try; after that the steps lead only
// to the restart.
Result<Json> Updates::install_update() {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(pending_);
  }
  if (!taken) return fail("There is no downloaded update to install.");
  auto put_back = [&](const std::string& reason) -> Result<Json> {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(taken);
    }
    return fail("Tovrin could not install the update. Details: " + reason);
  };
  auto bundle = this->bundle();
  if (!bundle) return put_back(bundle.error());
  const std::string program(config::package_name);
  if (auto installed = install_archive(taken->archive, taken->release.version, *bundle, program); !installed)
    return put_back(installed.error());
  // Released by hand because neither an exec nor _exit runs destructors.
  taken.reset();  // the archive's file is not needed any more

  // The running model is asked for before the children are stopped, while there is still one to
  // name.
  write_resume_note(services_.running_model ? services_.running_model() : std::nullopt);
  if (services_.shutdown_children) services_.shutdown_children();
  fs::path next = *bundle / "Contents" / "MacOS" / program;
  if (services_.restart)
    services_.restart(next);
  else
    restart_into(next);
  // Reached only when services_.restart is set and returns; restart_into never does.
  return nullptr;
}

// With no running model an earlier note is deleted, so the next start cannot resume a model that
// was not running. Write errors are ignored: they cost the resume, not the update.
void write_resume_note(const std::optional<std::string>& running_model) {
  auto dir = app_data_dir();
  if (!dir) return;
  fs::path path = *dir / resume_note_name;
  std::error_code ec;
  if (!running_model || running_model->empty()) {
    fs::remove(path, ec);
    return;
  }
  fs::create_directories(*dir, ec);
  Json note = Json::object();
  note["model"] = *running_model;
  note["at_ms"] = now_ms();
  (void)write_atomic(path, note.dump());
}

std::optional<std::string> update_resume_model() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / resume_note_name;
  auto read = read_ordinary(path, store_limit);
  if (!read) return std::nullopt;
  std::error_code ec;
  fs::remove(path, ec);  // used at most once, broken or not
  if (read->more) return std::nullopt;
  std::uint64_t now = now_ms();
  auto note = read_resume_note(read->bytes);
  if (!note) return std::nullopt;
  // A clock that was set back counts as age 0: a note from 1000 read at 900 is still fresh, where
  // a plain unsigned subtraction would give a huge age.
  std::uint64_t age = now > note->at_ms ? now - note->at_ms : 0;
  if (age > static_cast<std::uint64_t>(resume_note_life_ms) || !is_bare_model_name(note->model)) return std::nullopt;
  return note->model;
}

// Compares the version recorded by the last call with the running one, then records the running
// one. With 1.2.0 on file and 1.3.0 running it returns 1.2.0, and the next call returns nothing. A
// first launch, with no file, also returns nothing.
std::optional<std::string> update_launch_note() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / last_version_name;
  std::optional<std::string> previous;
  if (auto read = read_ordinary(path, store_limit); read && text::is_utf8(read->bytes)) {
    std::string_view v = text::trim(read->bytes);
    // Copied into a string because v only views read->bytes, which ends with this block.
    if (!v.empty() && v != current_version) previous = std::string(v);
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  (void)write_atomic(path, current_version);
  return previous;
}

}  // namespace tovrin::updates
