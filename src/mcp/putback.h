// Put back: copies of the household files a low-risk tool call names, kept
// in tool-history before the call runs, so the household can undo it from
// the call's row in the chat. One folder per call, named by the call's key.
//
// Keeping and discarding run on the tool call's thread, putting back on the
// main thread; there is no lock on tool-history: keys never repeat (a
// process-wide counter and the milliseconds).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovrin::mcp {

namespace fs = std::filesystem;

inline constexpr std::size_t MAX_NAMED_FILES = 8;
inline constexpr std::uint64_t COPY_SIZE_LIMIT = 10'485'760;
inline constexpr std::int64_t HISTORY_AGE_LIMIT = 2'592'000;  // seconds
inline constexpr std::uint64_t HISTORY_SIZE_LIMIT = 209'715'200;

inline constexpr std::string_view no_such_copy_text = "No such copy.";
inline constexpr std::string_view copy_gone_text = "The copy is gone.";
inline constexpr std::string_view already_put_back_text = "Already put back.";

// One named file of a call.
struct Kept {
  std::string path;
  // The copy's name in the key folder; nothing when no file was there.
  std::optional<std::string> copy;
  // The file's permission bits when it was kept (older readers ignore it).
  std::optional<mode_t> mode;
};

struct Manifest {
  std::vector<Kept> files;
  bool put_back = false;
};

// app data/tool-history.
Result<fs::path> tool_history_dir();
// "{ms since 1970}-{counter}-{id made safe}".
std::string make_copy_key(const std::string& call_id);
// The key folder; "No such copy." for a key that is not 1 to 80 ASCII
// letters, digits and "-".
Result<fs::path> history_dir_for_key(const std::string& key);
// Prunes tool-history (by age, then the oldest stamps past the size limit),
// then copies each named file; the key, or failure with nothing left behind.
Result<std::string> keep_tool_copies(const std::string& call_id, const std::vector<std::string>& files);
// Removes the key's folder; never fails.
void discard_tool_copies(const std::string& key);
// Pruning on its own, as keeping does it first; every failure ignored.
void prune_tool_history();
Status write_history_manifest(const fs::path& key_dir, const Manifest& manifest);
std::optional<Manifest> read_history_manifest(const fs::path& key_dir);
// Restores the call's files, only inside the household folder and never
// onto a place a tool may not change (mcp.json and the other protected
// items, by any name): null, or the household's text (of the kind
// already_put_back or copy_gone for those two).
Answer<void> tool_put_back(const std::string& key);

}  // namespace tovrin::mcp
