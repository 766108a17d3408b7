// Updates: the update status the page shows, checks against the signed
// update feed (the release document, the archive download, its minisign
// signature and the Info.plist inside it), the install that swaps the
// application folder and restarts into it, and the two notes that carry
// over a restart (the version that ran before, the model to turn on again).
//
// Other folders call: `Updates` (the app owns one), `start_update_checker`,
// `Updates::check_updates_on_focus` and `add_commands`. The rest is public
// for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/result.h"
#include "dispatch/dispatch.h"
#include "platform/http_client.h"
#include "platform/shell.h"

namespace tovrin::updates {

inline constexpr std::string_view current_version = config::version;
inline constexpr std::string_view channel = "beta";
// The one path inside a release archive that says which app and version it holds.
inline constexpr std::string_view bundle_entry = "Tovrin.app/Contents/Info.plist";
inline constexpr std::uint64_t max_info_plist = 65'536;
// The updater's requests: the whole of the release document's, and for the
// archive the connection and each wait on it (a download that keeps
// receiving goes on to its size cap).
inline constexpr long request_timeout_ms = 30'000;
// The most of a release document and of an archive taken, far above any
// real one (a release document is a few kilobytes, an archive tens of MB).
inline constexpr std::size_t max_release_document = 1u << 20;
inline constexpr std::uint64_t max_archive = 512ull << 20;
// Download progress is sent at most once per this many received bytes.
inline constexpr std::uint64_t progress_step = 262'144;
// An automatic check comes this long after the last finished one.
inline constexpr std::int64_t check_interval_ms = 3'600'000;
inline constexpr std::int64_t first_round_delay_ms = 60'000;
inline constexpr std::int64_t round_delay_ms = 300'000;
// A resume note counts for fifteen minutes.
inline constexpr std::int64_t resume_note_life_ms = 900'000;

// ------------------------------------------------------------ the feed

// Where updates come from. A build without a base address has updates off.
struct Feed {
  // An https address without a trailing "/".
  std::optional<std::string> base;
  // The text of a minisign public-key file (its comment line and its key line).
  std::string public_key;
  // Tests only: connections go to 127.0.0.1 and only this authority is trusted.
  std::optional<platform::http::TestRoute> route;
  // request_timeout_ms; tests shorten it.
  long timeout_ms = request_timeout_ms;
};

// Read only by tests, at start-up: "PORT:CA_FILE:KEY_FILE" gives the feed
// https://127.0.0.1:PORT, trusting only CA_FILE, checked with the minisign
// public-key file KEY_FILE.
inline constexpr const char* test_feed_env = "TOVRIN_TEST_FEED";

// The build's feed (TOVRIN_UPDATE_BASE and TOVRIN_UPDATE_KEY, the Base64 of a
// minisign public-key file), or the test feed from the environment.
Feed build_feed();

// "{base}/beta/latest.json"; nothing without a base address.
std::optional<std::string> feed_url(const Feed& feed);
// The authority of a base address: after the first "://" (or from the
// start), up to the first "/", "?" or "#"; nothing when that is empty.
std::optional<std::string> feed_host(std::string_view base);

// ------------------------------------------------------------ the status

struct UpdateStatus {
  std::string state;  // idle, off, checking, up_to_date, downloading, ready, failed
  std::string current_version{updates::current_version};
  std::string channel{updates::channel};
  std::optional<std::string> feed_host;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  std::optional<std::uint64_t> checked_at_ms;
  bool operator==(const UpdateStatus&) const = default;
};

Json to_json(const UpdateStatus& s);

// ------------------------------------------------------------ the updater

// The release the feed offers for this computer.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  // Base64 of a minisign signature file.
  std::string signature;
  // The whole release document, for the network log's byte count.
  Json document;
};

// "linux-" and the machine name ("linux-x86_64"): where a release document
// lists this computer's archive under "platforms".
std::string platform_name();

// Semantic-version order of two versions, a leading "v" ignored; nothing
// when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a release document (a feed's JSON: a key given twice keeps its last
// value): nothing when it offers nothing newer than `current`, a failure text
// when it cannot be used. The notes come cleaned (text::clean_outside, lines
// kept); a version that would need cleaning is not a version.
Result<std::optional<Release>> read_release(std::string_view body, std::string_view current, std::string_view platform);

// Verifies `data` against a minisign signature (the Base64 of its file)
// with a minisign public-key file: the key id, the signature over the data
// (prehashed "ED" or legacy "Ed"), and the global signature over it and its
// trusted comment.
Status verify_signature(std::string_view data, std::string_view signature_base64, std::string_view public_key_file);

// The same check fed as the data arrives: a prehashed signature's digest is
// taken piece by piece, so the check ends soon after the download.
class SignatureCheck {
 public:
  // Reads the signature and the key; fails as verify_signature does.
  static Result<SignatureCheck> start(std::string_view signature_base64, std::string_view public_key_file);
  void update(std::string_view piece);
  // `data` is all of it (a legacy signature covers the data itself).
  Status finish(std::string_view data);

 private:
  std::string key_, signature_, global_, comment_;
  bool prehashed_ = false;
  std::unique_ptr<unsigned char[]> state_;
};

// Whether the text is a minisign public-key file.
Status check_public_key(std::string_view public_key_file);

// A downloaded archive, kept on disk rather than in memory: a file without a
// name in a folder (made nameless, or named and unlinked at once where the
// file system cannot), so it goes with its descriptor and a download cut
// off by a kill leaves nothing behind.
class ArchiveFile {
 public:
  // A new empty one in `dir`; the system's description when none can be made.
  static Result<ArchiveFile> create(const std::filesystem::path& dir);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ~ArchiveFile();

  // Adds the bytes at the end; a sentence naming the folder on failure (a
  // full disk).
  Status append(std::string_view bytes);
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  ArchiveFile(int fd, std::string shown_dir) : fd_(fd), shown_dir_(std::move(shown_dir)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string shown_dir_;
};

// The archive check of a downloaded release, read as a gzip-compressed tar
// archive (anything else, a plain tar too, cannot be read): one Info.plist at
// bundle_entry, naming this app and `version` (a leading "v" dropped).
Status check_archive(const ArchiveFile& archive, std::string_view version);
// The same check of a property list's bytes.
Status check_info_plist(std::string_view plist, std::string_view version);

inline constexpr std::string_view unreadable_version_text =
    "Tovrin could not read which version this update is, so it did not keep it. It tries again at the next check.";

// Extracts the archive into a fresh staging folder beside `bundle` (an
// installed "Tovrin.app"), refusing absolute paths, "..", links that lead
// out of the staging folder, hard links and special files; checks the staged
// Info.plist and the program `program_name` in Contents/MacOS; then swaps the
// two folders by rename and removes the old copy. On any failure the staging
// folder goes and `bundle` stays as it was. The staging folder is locked
// (flock) while the install uses it; one left by an earlier install that was
// killed is removed first (remove_left_staging).
Status install_archive(const ArchiveFile& archive, std::string_view version, const std::filesystem::path& bundle,
                       const std::string& program_name);

// Removes the staging folders beside `bundle` that installs no longer use
// (left by a killed one): only folders named ".Tovrin.app.update-" and six
// letters or digits, never a link (nor anything it leads to), never one an
// install holds locked. The removal stays on the folder's own mount: nothing
// mounted inside one (nor a mount on the folder itself) is entered, no link
// inside is followed, and what cannot be removed stays. Failures are ignored.
void remove_left_staging(const std::filesystem::path& bundle);

// The "Tovrin.app" folder the running program is in (its Contents/MacOS);
// a failure sentence when this copy does not run from one.
Result<std::filesystem::path> running_bundle();

// Starts `program` in place of this process with this process's arguments,
// every descriptor closed on the exec; when it cannot start, says why on
// standard error and ends the process.
[[noreturn]] void restart_into(const std::filesystem::path& program);

// ------------------------------------------------------------ the owner

// What the updates read or call of the rest of the application.
struct Services {
  // Runs a job on the application's task pool; its result is dropped.
  std::function<void(std::function<void()>)> spawn;
  // The model file the local engine serves, when it runs.
  std::function<std::optional<std::string>()> running_model;
  // The exit clean-up, called from the restart's own task.
  std::function<void()> shutdown_children;
  // Starts the new program in place of this process; returns only in tests.
  // Given the installed program's path.
  std::function<void(const std::filesystem::path&)> restart;
  // The installed bundle; running_bundle() when empty.
  std::function<Result<std::filesystem::path>()> bundle;
};

class Updates {
 public:
  Updates(platform::Shell& shell, Feed feed, Services services);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  const Feed& feed() const { return feed_; }

  // A copy of the stored status, or a fresh "idle" ("off" without a feed).
  UpdateStatus current_update_status();
  // Stores the record, then sends it as "update-status".
  void set_update_status(const UpdateStatus& s);
  // Sends the record without storing it.
  void emit_update_status(const UpdateStatus& s);
  // A fresh record of `state` for this feed.
  UpdateStatus new_update_status(std::string state) const;

  // One whole check: at most one runs, and none while an update is pending
  // (the others answer the current status at once). Ends "up_to_date",
  // "ready" (the archive kept as pending) or "failed".
  UpdateStatus check_and_download();

  // One round of the checker thread: a check when the setting is on, nothing
  // is pending or busy, and none has finished in the last hour.
  void checker_round();
  // The checker thread's body: the first round after a minute, then one
  // every five minutes, on the process's clock. Never returns.
  [[noreturn]] void update_checker();
  // A window focus: starts a check (on the task pool) only after a first
  // finished check at least an hour old, with the setting on.
  void check_updates_on_focus();
  void spawn_update_check();

  // The update_restart body: installs the pending update, writes the resume
  // note, runs the exit clean-up and restarts. A failed install puts the
  // update back and leaves the status "ready".
  Result<Json> install_update();

  // At start: remove_left_staging beside the installed bundle, when there is one.
  void remove_left_staging();

  // Whether an update is pending / a check runs (for tests).
  bool has_pending();
  bool busy();

 private:
  bool automatic_check_due(bool after_first) ;
  UpdateStatus run_check();
  Result<Release> ask_feed(bool& no_release);
  // The installed bundle: Services::bundle, else running_bundle().
  Result<std::filesystem::path> bundle() const;
  // A new archive file beside the installed bundle (where the install
  // unpacks it), or in the private temporary folder where none can be made
  // there, as where this copy cannot install.
  Result<ArchiveFile> new_archive_file() const;

  platform::Shell& shell_;
  Feed feed_;
  Services services_;

  struct Pending {
    Release release;
    ArchiveFile archive;
  };
  std::mutex mutex_;
  std::optional<UpdateStatus> status_;
  std::optional<Pending> pending_;
  bool busy_ = false;
};

// Starts update_checker on a detached background thread.
Status start_update_checker(Updates& updates);

// ------------------------------------------------------------ over a restart

// Writes resume-after-update.json naming `running_model` when there is one
// (the local engine serving it), else removes the note. Errors are ignored.
void write_resume_note(const std::optional<std::string>& running_model);
// Once after an update: the model the engine ran before it; the note is
// removed before it is read.
std::optional<std::string> update_resume_model();
// Once after an update: the version that ran before it; "last-version" is
// rewritten with this version.
std::optional<std::string> update_launch_note();

// update_status, update_launch_note, update_resume_model (main thread);
// update_check, update_restart (task).
void add_commands(dispatch::Table& table, Updates& updates);

}  // namespace tovrin::updates
