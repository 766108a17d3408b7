/*
 * Lists, measures, imports and deletes the model files in one folder. The file name is the key
 * that ties a file to its catalog entry, its projector and its place in the unchecked list. The
 * folder is read again on each call, with no list kept here between calls. Import tries a hard
 * link first and falls back to a copy, and both ways refuse to replace a file that already has the
 * name.
 */
#include "models/installed.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "models/catalog.h"
#include "core/files.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/machine.h"
#include "platform/open.h"

namespace tovrin::models {
namespace {

constexpr std::string_view gguf_only_text = "Tovrin can import only model files, which end in .gguf.";

// Follows symbolic links, so a linked model reports the size of its target; nothing when the file
// cannot be examined.
std::optional<std::uint64_t> size_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Copies `from` to a temporary beside `to`, letting the file system share
// the blocks where it can, then puts it in place under its name; nothing is
// left under the model's name when the copy fails part way.
Status copy_model(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  tmp += ".import-tmp";
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error_text(errno));
  ::unlink(tmp.c_str());
  // The unlink above clears what a broken-off import may have left, and O_EXCL then insists on a
  // new file instead of writing into one that appeared in between.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(in);
    return fail(os_error_text(err));
  }
  // Takes the error as a value, read before the clean-up calls here can change errno.
  auto give_up = [&](int err) {
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  // Sharing blocks works only on some file systems and within one of them; on failure the bytes
  // are copied instead.
  if (::ioctl(out, FICLONE, in) != 0) {
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return give_up(errno);
      }
      if (n == 0) break;
      // write may take fewer bytes than offered: if 4,096 of 65,536 are taken, the next turn goes
      // on from byte 4,096.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return give_up(errno);
        }
        done += w;
      }
    }
  }
  // The data is flushed before the file gets its final name, so a write error found late still
  // stops the import.
  if (::fsync(out) != 0) return give_up(errno);
  ::close(in);
  // close can report a failed write as well. The descriptor must not be closed again afterwards,
  // so give_up is not used here.
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  // A hard link never replaces a file that appeared meanwhile.
  if (::link(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  ::unlink(tmp.c_str());
  return {};
}

}  // namespace

Result<fs::path> models_folder() {
  TOVRIN_TRY(dir, app_data_dir());
  return dir / "models";
}

bool is_model_file_name(std::string_view name) {
  if (name.size() <= 4 || !name.ends_with(".gguf")) return false;
  // A zero byte would end the name early in the system calls, so the file acted on would not be
  // the one that was checked.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  fs::path p{std::string(name)};
  return std::distance(p.begin(), p.end()) == 1;
}

std::vector<std::string> list_model_files() {
  std::vector<std::string> names;
  auto dir = models_folder();
  if (!dir) return names;
  std::error_code ec;
  // With an error code, a missing folder gives an empty list instead of an exception, and an error
  // part way keeps the names found so far.
  fs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = text::scrub_utf8(it->path().filename().native());
    if (name.size() > 4 && name.ends_with(".gguf") && name.find("mmproj") == std::string::npos)
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Json to_json(const InstalledModel& m) {
  return record::fields({{"file", m.file},
                         {"size_bytes", m.size_bytes},
                         {"vision", m.vision},
                         {"can_file", m.can_file},
                         {"catalog_id", record::or_null(m.catalog_id)},
                         {"name", record::or_null(m.name)},
                         {"description", record::or_null(m.description)},
                         {"unchecked", m.unchecked},
                         {"different_file", m.different_file}});
}

std::vector<InstalledModel> installed_models_fit() {
  std::vector<InstalledModel> out;
  auto dir = models_folder();
  auto unchecked = models_unchecked();
  for (auto& name : list_model_files()) {
    InstalledModel m;
    m.file = name;
    if (dir) m.size_bytes = size_of(*dir / name).value_or(0);
    const catalog::CatalogModel* entry = catalog::catalog_model_for_file(name);
    if (entry) {
      m.catalog_id = std::string(entry->id);
      m.name = std::string(entry->name);
      m.description = std::string(entry->description);
      m.can_file = entry->can_file;
    } else {
      // The catalog has an entry under this name but did not accept the file as that model.
      m.different_file = catalog::entry_named(name) != nullptr;
    }
    m.vision = vision_projector_path(name).has_value();
    m.unchecked = unchecked.contains(name);
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<fs::path> vision_projector_path(std::string_view model_file) {
  // Only a catalog entry can name a projector, so a model outside the catalog gets none, whatever
  // lies beside it.
  const catalog::CatalogModel* entry = catalog::catalog_model_for_file(model_file);
  if (!entry || !entry->mmproj_file) return std::nullopt;
  auto dir = models_folder();
  if (!dir) return std::nullopt;
  fs::path p = *dir / std::string(*entry->mmproj_file);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return p;
}

// A model of 4,000,000,000 bytes with a projector of 800,000,000 gives 4,800,000,000. A file that
// cannot be examined adds 0.
std::uint64_t model_file_size(std::string_view model_file) {
  if (!is_model_file_name(model_file)) return 0;
  auto dir = models_folder();
  if (!dir) return 0;
  std::uint64_t size = size_of(*dir / std::string(model_file)).value_or(0);
  if (auto projector = vision_projector_path(model_file)) size += size_of(*projector).value_or(0);
  return size;
}

Status delete_model(std::string_view file) {
  // Checked before the name is joined to the folder, so "../x.gguf" cannot reach a file outside
  // it.
  if (!is_model_file_name(file)) return fail("invalid model file name");
  TOVRIN_TRY(dir, models_folder());
  fs::path target = dir / std::string(file);
  if (::unlink(target.c_str()) != 0) return fail(os_error_text(errno));
  // Comes after the unlink, so a file that could not be deleted keeps its unchecked mark.
  mark_model_checked(file);
  return {};
}

// All refusals come before the file is placed: the chosen file, its name, a model already there,
// then names the catalog holds back. Returns the name under which the model was stored.
Result<std::string> import_model(std::string_view path_text) {
  TOVRIN_TRY(chosen, files::check_readable_file(path_text, files::model_import_extensions));
  fs::path last = chosen.filename();
  if (last.empty() || last == "." || last == "..") return fail("bad path");
  std::string name = text::scrub_utf8(last.native());
  if (!text::lower_ascii(name).ends_with(".gguf")) return fail(std::string(gguf_only_text));

  TOVRIN_TRY(dir, models_folder());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::path target = dir / name;
  struct stat st {};
  // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as taken.
  if (::lstat(target.c_str(), &st) == 0) return fail(name + " is already in your models.");
  if (auto refused = catalog::refuse_catalog_name(name); !refused) return fail(refused.error());

  // A hard link is immediate and takes no extra space, but both names then share one content. It
  // cannot cross file systems, and the copy covers that case.
  if (::link(chosen.c_str(), target.c_str()) != 0) {
    if (auto copied = copy_model(chosen, target); !copied)
      return fail("Tovrin could not copy the file. Details: " + copied.error());
  }
  return name;
}

Status reveal_models_dir() {
  TOVRIN_TRY(dir, models_folder());
  std::error_code ec;
  // Created first so that there is a folder to open before any model is installed; one that
  // already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return platform::open_path(dir.string());
}

}  // namespace tovrin::models
