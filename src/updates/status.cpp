// The update status, the checks and their gates.
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

#include "core/base64.h"
#include "core/files.h"
#include "core/record.h"
#include "core/text.h"
#include "netlog/netlog.h"
#include "platform/clock.h"
#include "platform/picture_tool.h"
#include "platform/thread.h"
#include "platform/url.h"
#include "settings/settings.h"
#include "updates/internal.h"
#include "updates/updates.h"

namespace tovrin::updates {
namespace {

using internal::now_ms;
using internal::without_v;

// Whether curl reads `url` as an https address.
bool is_https(std::string_view url) {
  auto read = platform::Url::parse(url);
  return read && read->scheme() == "https";
}

// At most 19 digits are taken: the largest such number, 9999999999999999999, still fits in 64
// bits, so the sum cannot overflow. Signs, spaces and an empty text give nothing.
std::optional<std::uint64_t> plain_decimal(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The shift turns bytes into units of 1048576, so a cap of 100 << 20 would read as 100 MB.
const std::string too_large_text = "the archive is larger than " + std::to_string(max_archive >> 20) +
                                   " MB, far more than any Tovrin update, so Tovrin stopped the download";

// The end of a signature check. A legacy signature covers the data itself, so
// the archive is mapped from its file for it: its pages stay the file's, to
// be dropped again, rather than the process's own memory.
Status finish_signature(SignatureCheck& check, const ArchiveFile& file) {
  // mmap refuses a length of zero, so an empty file is checked as empty data without a mapping.
  if (file.size() == 0) return check.finish({});
  void* at = ::mmap(nullptr, file.size(), PROT_READ, MAP_SHARED, file.fd(), 0);
  if (at == MAP_FAILED) return fail("the archive could not be read back: " + os_error_text(errno));
  Status done = check.finish(std::string_view(static_cast<const char*>(at), file.size()));
  ::munmap(at, file.size());
  return done;
}

}  // namespace

// The test variable, when set, decides alone: a malformed value gives a feed without a base, which
// turns updates off, and does not fall back to the built-in address. Its form is port:text:key
// file, cut at the first and the last colon, so only the middle part may hold colons.
Feed build_feed() {
  Feed feed;
  if (const char* test = std::getenv(test_feed_env)) {
    std::string_view text(test);
    auto first = text.find(':');
    auto last = text.rfind(':');
    if (first == std::string_view::npos || first == last) return feed;
    unsigned port = 0;
    for (char c : text.substr(0, first)) {
      // Testing the port before each multiplication keeps it small: at most 65535 * 10 + 9 =
      // 655359, which the next digit or the check after the loop refuses.
      if (c < '0' || c > '9' || port > 65535) return feed;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return feed;
    // An unreadable key file leaves the key empty. The feed still counts as on, and run_check then
    // fails with a message about the key.
    auto key = read_ordinary(std::string(text.substr(last + 1)), 64u << 10);
    feed.base = "https://127.0.0.1:" + std::to_string(port);
    feed.public_key = key ? std::move(key->bytes) : std::string();
    feed.route = platform::http::TestRoute{std::string(text.substr(first + 1, last - first - 1)),
                                           static_cast<std::uint16_t>(port)};
    return feed;
  }
  std::string_view base = TOVRIN_UPDATE_BASE;
  if (base.empty()) return feed;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The slashes at the end are gone by now because feed_url adds its own.
  feed.base = std::string(base);
  feed.public_key = base64::decode_strict(TOVRIN_UPDATE_KEY).value_or("");
  return feed;
}

// Empty when updates are off. run_check and ask_feed use the result without a test, which holds
// because check_and_download returns early when there is no base.
std::optional<std::string> feed_url(const Feed& feed) {
  if (!feed.base) return std::nullopt;
  return *feed.base + "/" + std::string(channel) + "/latest.json";
}

std::optional<std::string> feed_host(std::string_view base) {
  auto read = platform::Url::parse(base);
  if (!read) return std::nullopt;
  return read->host_text();
}

Json to_json(const UpdateStatus& s) {
  using record::or_null;
  return record::fields({{"state", s.state},
                         {"current_version", s.current_version},
                         {"channel", s.channel},
                         {"feed_host", or_null(s.feed_host)},
                         {"version", or_null(s.version)},
                         {"notes", or_null(s.notes)},
                         {"received", s.received},
                         {"total", or_null(s.total)},
                         {"error", or_null(s.error)},
                         {"checked_at_ms", or_null(s.checked_at_ms)}});
}

Updates::Updates(platform::Shell& shell, Feed feed, Services services)
    : shell_(shell), feed_(std::move(feed)), services_(std::move(services)) {}

// Each status starts afresh, so an error or a version from an earlier state cannot linger in the
// next one.
UpdateStatus Updates::new_update_status(std::string state) const {
  UpdateStatus s;
  s.state = std::move(state);
  if (feed_.base) s.feed_host = feed_host(*feed_.base);
  return s;
}

// Until the first status is stored, the state is worked out from the feed: idle with a base, off
// without one.
UpdateStatus Updates::current_update_status() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
  }
  return new_update_status(feed_.base ? "idle" : "off");
}

// The lock is let go before the event is sent, so a listener that asks for the status in turn does
// not wait on a mutex held here.
void Updates::set_update_status(const UpdateStatus& s) {
  {
    std::lock_guard lock(mutex_);
    status_ = s;
  }
  emit_update_status(s);
}

// Sends without storing. Download progress goes this way, so current_update_status does not show
// the bytes received so far.
void Updates::emit_update_status(const UpdateStatus& s) { shell_.emit("update-status", to_json(s)); }

bool Updates::has_pending() {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

bool Updates::busy() {
  std::lock_guard lock(mutex_);
  return busy_;
}

// Decides for the timed rounds and for window focus. With after_first set, as on focus, no check
// starts until an earlier one has finished and left its time; the timed round passes false and may
// make the first one. A failed check records its time too, so it waits as long as a successful
// one.
bool Updates::automatic_check_due(bool after_first) {
  UpdateStatus status = current_update_status();
  bool held;
  {
    // current_update_status takes this same mutex, so it has to be called before the lock and not
    // under it.
    std::lock_guard lock(mutex_);
    held = pending_.has_value() || busy_;
  }
  std::uint64_t now = now_ms();
  if (!settings::load().check_updates || held) return false;
  for (std::string_view s : {"off", "ready", "checking", "downloading"})
    if (status.state == s) return false;
  if (!status.checked_at_ms) return !after_first;
  // A clock set back gives age 0, which puts the check off instead of wrapping round to a huge
  // age.
  std::uint64_t age = now > *status.checked_at_ms ? now - *status.checked_at_ms : 0;
  return age >= static_cast<std::uint64_t>(check_interval_ms);
}

void Updates::checker_round() {
  if (automatic_check_due(false)) check_and_download();
}

// Never returns, and runs each check on its own thread, so the delay between rounds starts after a
// download has ended.
void Updates::update_checker() {
  platform::clock().sleep_ms(first_round_delay_ms);
  for (;;) {
    checker_round();
    platform::clock().sleep_ms(round_delay_ms);
  }
}

void Updates::check_updates_on_focus() {
  if (!feed_.base) return;
  if (automatic_check_due(true)) spawn_update_check();
}

// The task holds this, so the object must outlive it.
void Updates::spawn_update_check() {
  services_.spawn([this] { check_and_download(); });
}

// One check at a time: busy_ is tested and set under a single lock, so two callers cannot both
// pass. A caller that comes second, or while an update is pending, gets the current status and
// starts nothing.
UpdateStatus Updates::check_and_download() {
  if (!feed_.base) return current_update_status();
  {
    std::unique_lock lock(mutex_);
    if (pending_ || busy_) {
      lock.unlock();
      return current_update_status();
    }
    busy_ = true;
  }
  UpdateStatus final = run_check();
  // Stored before busy_ is cleared. The other way round, a new check could report checking and
  // then be overwritten by this older result.
  set_update_status(final);
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  return final;
}

// Asks the feed, downloads to a file, checks signature and contents, then keeps the result as
// pending. Expects busy_ to be set by check_and_download. Failures come back as a status, which
// the caller stores.
UpdateStatus Updates::run_check() {
  set_update_status(new_update_status("checking"));
  auto failed = [&](std::string error, std::optional<std::string> version = std::nullopt) {
    UpdateStatus s = new_update_status("failed");
    // The error may carry text from a server, so it is cleaned before it is shown.
    s.error = text::clean_outside(error);
    s.version = std::move(version);
    s.checked_at_ms = now_ms();
    return s;
  };
  auto up_to_date = [&] {
    UpdateStatus s = new_update_status("up_to_date");
    s.checked_at_ms = now_ms();
    return s;
  };

  std::string url = *feed_url(feed_);
  if (!platform::Url::parse(url)) return failed("the update address is not valid");
  if (!is_https(url)) return failed("the update address must use https: " + platform::shown_address(url));
  // A bad key is found here, before any request, and not after a whole download.
  if (auto key = check_public_key(feed_.public_key); !key) return failed(key.error());

  // The feed has three good answers: no_release for a reply without a document, an empty version
  // for nothing newer, and a full release.
  bool no_release = false;
  auto release = ask_feed(no_release);
  if (no_release) {
    netlog::netlog_record(url, "Update check", 0);
    return up_to_date();
  }
  if (!release) {
    netlog::netlog_record(url, "Update check: did not finish", 0);
    return failed("The update server did not give Tovrin a usable answer. Details: " + release.error());
  }
  // Records the size of the document written out again, not the bytes received. It is null, and
  // counted as 0, when nothing newer was found.
  netlog::netlog_record(url, "Update check", release->document.is_null() ? 0 : release->document.dump().size());
  if (release->version.empty()) return up_to_date();

  UpdateStatus downloading = new_update_status("downloading");
  downloading.version = release->version;
  downloading.notes = release->notes;
  set_update_status(downloading);

  // The archive goes to a file as it arrives, never whole into memory, and
  // stops at its cap.
  std::optional<ArchiveFile> file;
  std::uint64_t last_event = 0;
  std::optional<std::uint64_t> total;
  std::optional<long> bad_status;
  // The callbacks can only return false to stop the transfer, so bad_status and stop_reason keep
  // the reason for the message below.
  std::optional<std::string> stop_reason;
  std::string error;
  bool ok = false;
  if (!is_https(release->url)) {
    error = "the archive address is not https: " + platform::shown_address(release->url);
  } else if (auto made = new_archive_file(); !made) {
    error = "there is no place to keep the archive: " + made.error();
  } else {
    file = std::move(*made);
    // A signature that cannot be read fails the download once it is in,
    // as a mismatch does.
    auto signature = SignatureCheck::start(release->signature, feed_.public_key);
    platform::http::Request request(release->url, 0);
    request.silence_ms = feed_.timeout_ms;
    // is_https above looked only at the first address, and redirects are allowed, so the request
    // itself also asks for https.
    request.https_only = true;
    request.redirects = platform::http::Redirects::any;
    request.route = feed_.route;
    request.read_size = 256 * 1024;
    platform::http::Sink sink;
    sink.on_response = [&](const platform::http::Response& response) {
      if (response.status < 200 || response.status > 299) {
        bad_status = response.status;
        return false;
      }
      total = plain_decimal(response.header("content-length"));
      // A declared length over the cap stops the download before its body. A missing or unreadable
      // length leaves total empty, and the count in on_body holds the cap.
      if (total && *total > max_archive) stop_reason = too_large_text;
      return !stop_reason;
    };
    sink.on_body = [&](std::string_view piece) {
      // Tested before the append, so the file never passes max_archive; a file of exactly that
      // size is accepted.
      if (file->size() + piece.size() > max_archive) {
        stop_reason = too_large_text;
        return false;
      }
      if (auto kept = file->append(piece); !kept) {
        stop_reason = kept.error();
        return false;
      }
      if (signature) signature->update(piece);
      // Limits the events: with a step of 1 MiB and pieces of 256 KiB, one in four pieces would
      // send one.
      if (file->size() - last_event >= progress_step) {
        last_event = file->size();
        UpdateStatus progress = downloading;
        progress.received = file->size();
        progress.total = total;
        emit_update_status(progress);
      }
      return true;
    };
    auto outcome = platform::http::send(request, sink);
    // The reasons kept by the callbacks go first, since stopping a transfer also makes its outcome
    // incomplete. The signature is finished only for a complete transfer.
    if (bad_status) {
      error = "Download request failed with status: " + std::to_string(*bad_status);
    } else if (stop_reason) {
      error = *stop_reason;
    } else if (outcome.end != platform::http::End::complete) {
      error = outcome.error.empty() ? "the download ended early" : outcome.error;
    } else if (!signature) {
      error = signature.error();
    } else if (auto verified = finish_signature(*signature, *file); !verified) {
      error = verified.error();
    } else {
      ok = true;
    }
  }
  std::uint64_t received = file ? file->size() : 0;
  if (!ok) {
    netlog::netlog_record(release->url, "Update download: did not finish", received);
    return failed("Tovrin " + release->version + " did not download. Details: " + error, release->version);
  }
  netlog::netlog_record(release->url, "Update download", received);

  // The contents are opened only after the signature has matched.
  if (auto checked = check_archive(*file, release->version); !checked) return failed(checked.error());

  UpdateStatus ready = new_update_status("ready");
  ready.version = release->version;
  ready.notes = release->notes;
  ready.received = received;
  // Set to the received size even if the server declared none, so the two numbers agree at the
  // end.
  ready.total = received;
  ready.checked_at_ms = now_ms();
  {
    std::lock_guard lock(mutex_);
    // release and file are moved from here, so the status above had to copy what it needs first.
    pending_ = Pending{std::move(*release), std::move(*file)};
  }
  return ready;
}

Result<fs::path> Updates::bundle() const { return services_.bundle ? services_.bundle() : running_bundle(); }

// Prefers the directory that holds the installed bundle, and uses the private temporary directory
// when the bundle is not found or no file can be made there.
Result<ArchiveFile> Updates::new_archive_file() const {
  if (auto installed = bundle())
    if (auto file = ArchiveFile::create(installed->parent_path())) return file;
  TOVRIN_TRY(dir, platform::private_temp_dir());
  return ArchiveFile::create(dir);
}

void Updates::remove_left_staging() {
  // The namespace is spelled out because the plain name would find this member, which takes no
  // argument.
  if (auto installed = bundle()) updates::remove_left_staging(*installed);
}

// The feed's answer: a release (an empty version when nothing is newer), or
// `no_release` for an answer that holds none (204, 404).
Result<Release> Updates::ask_feed(bool& no_release) {
  platform::http::Request request(*feed_url(feed_), feed_.timeout_ms);
  request.https_only = true;
  request.redirects = platform::http::Redirects::any;
  request.route = feed_.route;
  request.max_body = max_release_document;
  auto reply = platform::http::fetch(request);
  if (!reply) return fail(reply.error().text);
  if (reply->status == 204 || reply->status == 404) {
    no_release = true;
    return Release{};
  }
  if (reply->status < 200 || reply->status > 299)
    return fail("the update server answered with status " + std::to_string(reply->status));
  auto release = read_release(reply->body, current_version, platform_name());
  if (!release) return fail(release.error());
  // A readable document without a newer version becomes a Release with an empty version, the sign
  // run_check looks for.
  if (!*release) return Release{};
  return std::move(**release);
}

// The thread is detached and its loop has no end, so updates must live as long as the process.
Status start_update_checker(Updates& updates) {
  return platform::start_detached(platform::background_stack, [&updates] { updates.update_checker(); });
}

}  // namespace tovrin::updates
