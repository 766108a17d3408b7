#include "platform/picture_tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

// Debian's ImageMagick by its own path, never whatever PATH offers first.
const fs::path convert_program = "/usr/bin/convert";

std::mutex tool_lock;
std::optional<fs::path> tool_override;

std::mutex temp_lock;
std::optional<fs::path> temp_dir;

}  // namespace

Result<PictureToolRun> picture_tool_command(const std::vector<std::string>& tool_args) {
  {
    std::lock_guard lock(tool_lock);
    if (tool_override) return PictureToolRun{*tool_override, tool_args, std::nullopt};
  }
  const auto bad = [] { return fail("unexpected picture tool arguments"); };
  std::optional<std::string> flip;
  std::optional<std::string> rotation;
  std::size_t i = 0;
  if (i + 1 < tool_args.size() && tool_args[i] == "-f") {
    if (tool_args[i + 1] == "horizontal") flip = "-flop";
    else if (tool_args[i + 1] == "vertical") flip = "-flip";
    else return bad();
    i += 2;
  }
  if (i + 1 < tool_args.size() && tool_args[i] == "-r") {
    const std::string& degrees = tool_args[i + 1];
    if (degrees != "90" && degrees != "180" && degrees != "270") return bad();
    rotation = degrees;
    i += 2;
  }
  if (tool_args.size() != i + 6 || tool_args[i] != "-s" || tool_args[i + 1] != "format" || tool_args[i + 2] != "jpeg" ||
      tool_args[i + 4] != "--out")
    return bad();
  const std::string& input = tool_args[i + 3];
  const std::string& output = tool_args[i + 5];
  // Absolute paths only, so no name is taken for an option or a format prefix.
  if (!input.starts_with('/') || !output.starts_with('/')) return bad();

  PictureToolRun run{convert_program, {input}, std::nullopt};
  // ImageMagick reads "[...]" after a name as a frame choice and expands
  // wildcards in it, so a picture whose name holds such characters is given
  // through a link of a plain name in the private folder.
  if (input.find_first_of("[]*?{}~%") != std::string::npos) {
    TOVRIN_TRY(dir, private_temp_dir());
    static std::atomic<unsigned> next{0};
    fs::path link = dir / ("input-" + std::to_string(next++));
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(input, link, ec);
    if (ec) return fail("could not link the picture for the converter: " + ec.message());
    run.args[0] = link.string();
    run.link = link;
  }
  if (rotation) run.args.insert(run.args.end(), {"-rotate", *rotation});
  if (flip) run.args.push_back(*flip);
  run.args.push_back("jpeg:" + output);
  return run;
}

void set_picture_tool(std::optional<fs::path> program) {
  std::lock_guard lock(tool_lock);
  tool_override = std::move(program);
}

Result<fs::path> private_temp_dir() {
  std::lock_guard lock(temp_lock);
  if (temp_dir) return *temp_dir;
  const char* base = std::getenv("TMPDIR");
  std::string root = base && *base == '/' ? base : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string pattern = root + "/tovrin-XXXXXX";
  // mkdtemp makes the folder with mode 0700 under a fresh random name.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  temp_dir = fs::path(pattern);
  return *temp_dir;
}

void remove_private_temp_dir() {
  std::lock_guard lock(temp_lock);
  if (!temp_dir) return;
  std::error_code ec;
  fs::remove_all(*temp_dir, ec);
  temp_dir.reset();
}

}  // namespace tovrin::platform
