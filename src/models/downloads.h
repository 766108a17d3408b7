// Model downloads: catalog models (with their projector) and single files a
// hub repository publishes. One worker streams a file into "NAME.part" while
// it counts and hashes every byte, checks size and digest, and only then
// renames it into the models folder, reporting progress on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/catalog.h"
#include "core/result.h"

namespace tovrin::models {

inline constexpr std::string_view cancelled_text = "cancelled";
inline constexpr std::string_view already_running_text = "download already in progress";
inline constexpr std::string_view purpose_download = "Model download (Hugging Face)";
inline constexpr std::string_view purpose_download_unfinished = "Model download (Hugging Face): did not finish";
inline constexpr std::string_view purpose_download_stopped = "Model download (Hugging Face): stopped";

inline constexpr std::size_t download_read_size = 262'144;
inline constexpr std::uint64_t free_space_margin = 1'000'000'000;
inline constexpr std::int64_t progress_interval_ns = 150'000'000;
inline constexpr long download_timeout_seconds = 86'400;

// The running downloads: download id to its cancel flag, under one lock
// that is held only to look up, insert or remove an entry.
class Downloads {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // A new flag under `id`; nothing when that id is already running.
  Flag register_download(const std::string& id);
  void finish(const std::string& id);
  // Sets the flag of a running download; false when the id is not running.
  bool cancel(const std::string& id);
  // Counts a failed download for the usage report ("download"); set once by
  // the App's wiring before any download. Given every registered download's
  // failure but a cancel; refusals before registering are not downloads.
  void set_note_feature_use(std::function<void(std::string_view)> note) { note_feature_use_ = std::move(note); }
  void note_failure(const Status& result, const Flag& cancelled) const {
    if (!result && !cancelled->load() && note_feature_use_) note_feature_use_("download");
  }

 private:
  std::function<void(std::string_view)> note_feature_use_;
  std::mutex mutex_;
  std::map<std::string, Flag, std::less<>> running_;
};

struct DownloadProgress {
  std::string id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool done = false;
  bool operator==(const DownloadProgress&) const = default;
};
Json to_json(const DownloadProgress& p);

using ProgressSink = std::function<void(const DownloadProgress&)>;

struct CatalogDigest {
  std::string digest;
};
struct ListedDigest {
  std::string digest;
};
struct NoDigest {};
using ExpectedDigest = std::variant<CatalogDigest, ListedDigest, NoDigest>;

// What the file is meant to be: a model the models list will show, or a
// catalog model's projector, which the list leaves out.
enum class FileRole { model, projector };

struct DownloadJob {
  std::string id;
  std::string url;
  std::string file;
  std::uint64_t expected_size = 0;  // 0: unknown
  ExpectedDigest digest = NoDigest{};
  FileRole role = FileRole::model;
};

// The worker: the whole transfer on the calling thread.
Status run_download(const DownloadJob& job, const std::atomic<bool>& cancel, const ProgressSink& sink);

// Bytes available to the household on the folder's volume; nothing when
// they cannot be learned.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);
// For tests: replaces the free-space reading; nullptr restores it.
void set_free_disk_reader(std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> reader);

// "1.2": bytes in units of 1,000,000,000 with one rounded decimal.
std::string gigabytes(std::uint64_t bytes);

// The catalog entry with this id; tests give their own table.
using CatalogLookup = std::function<const catalog::CatalogModel*(std::string_view id)>;
const catalog::CatalogModel* built_in_entry(std::string_view id);

Status download_model(Downloads& downloads, std::string_view model_id, const ProgressSink& sink,
                      const CatalogLookup& lookup = built_in_entry);

struct FileDownload {
  std::string url;
  std::string file;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> sha256;
};
Status download_file(Downloads& downloads, const FileDownload& request, const ProgressSink& sink);

}  // namespace tovrin::models
