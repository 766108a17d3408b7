/*
 * Fetches model files over HTTP and lets them into the models folder only after their size and any
 * expected digest have been checked. download_model and download_file register an id, which yields
 * the cancel flag, and then call run_download on the same thread. There the stream's callbacks
 * drive a Transfer, which fills a buffer, writes it to the part file and passes it to the Hasher's
 * thread. After the stream ends the order is fixed: last flush, sync, close, size check, digest
 * check, rename, bookkeeping. Until the last of these is done, CleanUp stands ready to remove the
 * part file and log the attempt.
 */
#include "models/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "core/record.h"
#include "models/installed.h"
#include "models/hf.h"
#include "models/hub_http.h"
#include "models/unchecked.h"
#include "netlog/netlog.h"

namespace tovrin::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view bad_name_text = "Tovrin cannot save a file with that name.";
constexpr std::string_view different_file_text =
    "A different file with this model's name is already in your models. Delete that file in Workshop > Models. "
    "Then download the model again.";
constexpr std::string_view cannot_send_prefix = "Hugging Face could not send the file. Try again later. Details: code ";
constexpr std::string_view other_size_text =
    "Hugging Face is sending a file of another size than it lists, so Tovrin did not download it.";
constexpr std::string_view no_size_text =
    "Hugging Face did not say how big this file is, so Tovrin did not download it.";
constexpr std::string_view save_prefix =
    "Tovrin could not save the file. Check that this computer has free space, then try again. Details: ";
constexpr std::string_view interrupted_text =
    "The download was interrupted. Check your internet connection, then try again.";
constexpr std::string_view bigger_text =
    "The download was bigger than Hugging Face said, so Tovrin stopped it and did not keep it.";
constexpr std::string_view listed_mismatch_text =
    "This file does not match the fingerprint Hugging Face lists for it, so Tovrin did not keep it.";
constexpr std::string_view catalog_mismatch_text =
    "This model file is not the one Tovrin checked, so Tovrin did not keep it. Try again later.";

// Equal to 32 full buffers of download_read_size, so flush() asks for early writing once in that
// many calls, not each time.
constexpr std::uint64_t writeback_stretch = 8 * 1024 * 1024;

std::mutex free_disk_mutex;
std::function<std::optional<std::uint64_t>(const fs::path&)> free_disk_override;

// Only names the models list will show (or, for a projector, the catalog's
// projector names) are saved: anything else could neither be seen nor
// deleted from the page.
Status check_name(const std::string& file, FileRole role) {
  // The suffix is tested without regard to case here, so that a name such as "a.GGUF" gets past
  // this general refusal and meets the more exact message below.
  if (file.empty() || file.front() == '.' || file.find('/') != std::string::npos ||
      file.find('\0') != std::string::npos || !ends_in_gguf_any_case(file))
    return fail(std::string(bad_name_text));
  if (!file.ends_with(".gguf"))
    return fail(file +
                " would not show in your models, because Tovrin lists only model files whose names end in .gguf "
                "in small letters. Tovrin did not download it.");
  // Only the model role refuses these names; a catalog projector is saved through the same
  // function with the other role.
  if (role == FileRole::model && file.find("mmproj") != std::string::npos)
    return fail(file +
                " is a vision add-on (a projector), not a model, so it would not show in your models. Tovrin did "
                "not download it.");
  return {};
}

// An optional "+" and decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::string_view v = text;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n * 10 + digit cannot wrap. With n = 1844674407370955161, a
    // next digit of 5 gives exactly the largest 64-bit value and passes, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The steady clock never goes back, so a change of the computer's time cannot hold up or hurry the
// progress reports.
std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The receive buffers and the SHA-256 that runs on a thread of its own: a
// filled buffer is written to the part file and then handed to the hashing
// thread, while the next one fills, so hashing overlaps with receiving. A
// few buffers bound the memory; taking one waits while all are queued.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) {
    // A failure here is only remembered; no thread starts then, and the caller must test ok()
    // before using the object.
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    for (std::size_t i = 0; i < slot_count; ++i) {
      slots_[i].resize(download_read_size);
      free_.push_back(i);
    }
    // Started last, once the buffers and the free list are filled, because run() uses the members
    // straight away.
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~Hasher() {
    // The thread must be joined before the context is freed, since it may still be hashing into
    // it.
    close();
    if (ctx_) EVP_MD_CTX_free(ctx_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool ok() const { return ok_; }

  // A free buffer of `download_read_size` bytes.
  std::size_t take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !free_.empty(); });
    std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  char* data(std::size_t slot) { return slots_[slot].data(); }
  // Hashes the first `size` bytes of the buffer, then frees it.
  void hash(std::size_t slot, std::size_t size) {
    // From here the buffer belongs to the hashing thread. The caller must not write to it again
    // until take() hands it out anew.
    std::lock_guard lock(mutex_);
    full_.push_back({slot, size});
    cv_.notify_all();
  }

  // Waits for what was handed over and gives the digest as 64 lower-case
  // hexadecimal digits.
  std::string finish() {
    // Joining first means that all queued buffers are in the digest and that no other thread is
    // using the context. Call this once, after the last hash().
    close();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      // The high four bits come first: a byte of 0xAF becomes "af".
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  }

 private:
  static constexpr std::size_t slot_count = 4;

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return !full_.empty() || closing_; });
      // Closing ends the loop only when the queue is empty, so buffers handed over before close()
      // are still hashed.
      if (full_.empty()) return;
      // Buffers are taken from the front, in the order they were filled; the digest depends on
      // that order.
      auto [slot, n] = full_.front();
      full_.pop_front();
      // Hashing runs without the lock so that the receiver can go on taking and queueing buffers.
      // Meanwhile this slot is in neither list, so it cannot be handed out.
      lock.unlock();
      EVP_DigestUpdate(ctx_, slots_[slot].data(), n);
      lock.lock();
      free_.push_back(slot);
      cv_.notify_all();
    }
  }

  // Lets the thread hash what is queued, then joins it.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    cv_.notify_all();
    // A second call finds nothing to join, which lets the destructor follow finish().
    if (thread_.joinable()) thread_.join();
  }

  EVP_MD_CTX* ctx_;
  bool ok_ = false;
  std::array<std::vector<char>, slot_count> slots_;
  // Each slot is in one place at a time: this list, the queue, the receiver's hands or the hashing
  // thread's.
  std::vector<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> full_;
  bool closing_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
};

// Removes the part file and writes the log entry, with the bytes received
// so far, unless the worker got to the end; armed once the request is about
// to go out.
struct CleanUp {
  fs::path part;
  std::string url;
  // A reference to the transfer's own counter, so the log gets the count as it stands at the end.
  // The transfer must therefore outlive this object.
  const std::uint64_t& received;
  bool armed = true;
  bool cancelled = false;
  ~CleanUp() {
    if (!armed) return;
    ::unlink(part.c_str());
    netlog::netlog_record(url, cancelled ? purpose_download_stopped : purpose_download_unfinished, received);
  }
};

// The state of one transfer between the client's calls.
struct Transfer {
  const DownloadJob* job = nullptr;
  const ProgressSink* sink = nullptr;
  fs::path part;
  // Zero until respond() takes the size from the response, when the job did not give one.
  std::uint64_t expected = 0;
  std::uint64_t received = 0;  // bytes taken from the response
  std::uint64_t total = 0;     // bytes written to the part file
  // How much of the file the system has already been asked to start writing.
  std::uint64_t written_back = 0;
  // Stays -1 until respond() has accepted the answer, which run_download uses to tell whether a
  // transfer ever began.
  int fd = -1;
  std::optional<Hasher> sha;
  std::size_t slot = 0;  // the buffer being filled
  std::size_t fill = 0;
  std::int64_t last_progress_ns = 0;
  std::optional<std::string> error;

  ~Transfer() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    // Reset so that the destructor, which calls this again, does not close a number that may since
    // belong to another file.
    fd = -1;
  }

  // Decides whether the body is wanted at all. False stops the stream, with the reason left in
  // error. Nothing is created on disk until the status and size have been accepted.
  bool respond(long status, const std::optional<std::string>& content_length) {
    if (status >= 400) {
      error = std::string(cannot_send_prefix) + std::to_string(status) + ".";
      return false;
    }
    std::optional<std::uint64_t> length;
    if (content_length) length = parse_length(*content_length);
    // With a known size, a missing or unreadable length is let through, since the bytes are
    // counted anyway. Without one, the header is the only measure for the later checks, so it must
    // be present and above zero.
    if (expected != 0) {
      if (length && *length != expected) {
        error = std::string(other_size_text);
        return false;
      }
    } else {
      if (!length || *length == 0) {
        error = std::string(no_size_text);
        return false;
      }
      expected = *length;
    }
    sha.emplace();
    if (!sha->ok()) {
      error = std::string(save_prefix) + "could not start the digest";
      return false;
    }
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = std::string(save_prefix) + os_error_text(errno);
      return false;
    }
    // chunk() writes into this buffer without checking, so one must be held before the first body
    // bytes arrive.
    slot = sha->take();
    last_progress_ns = monotonic_ns();
    return true;
  }

  // Collects the body into the buffer; a full buffer goes to the file.
  bool chunk(const char* data, std::size_t size) {
    received += size;
    // Checked before copying, so bytes beyond the expected size never reach the buffer or the
    // file.
    if (received > expected) {
      error = std::string(bigger_text);
      return false;
    }
    while (size > 0) {
      // One piece may straddle two buffers. With 262,000 bytes already held, a piece of 1,000 puts
      // 144 into this buffer, flushes it, and puts 856 into the next.
      std::size_t n = std::min(size, download_read_size - fill);
      std::memcpy(sha->data(slot) + fill, data, n);
      fill += n;
      data += n;
      size -= n;
      if (fill == download_read_size && !flush()) return false;
    }
    return true;
  }

  // Writes the buffer to the part file and hands it to the digest.
  bool flush() {
    // Happens at the end of a body that stopped exactly at a buffer's edge: there is nothing left
    // to write.
    if (fill == 0) return true;
    const char* data = sha->data(slot);
    // A write may take fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the whole buffer is out.
    for (std::size_t done = 0; done < fill;) {
      ssize_t w = ::write(fd, data + done, fill - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        error = std::string(save_prefix) + os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    total += fill;
    // Handed over only after the write, because the hashing thread may free the buffer for
    // refilling at once.
    sha->hash(slot, fill);
    fill = 0;
    // Waits when the other buffers are still queued, so receiving slows to the speed of hashing
    // instead of using more memory.
    slot = sha->take();
    // Let the system start writing what has arrived, so the one full flush
    // at the end waits for little more than the last stretch.
    if (total - written_back >= writeback_stretch) {
      ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(total - written_back),
                        SYNC_FILE_RANGE_WRITE);
      written_back = total;
    }
    std::int64_t now = monotonic_ns();
    // Reports at most once per interval, and only after a full or final buffer. The report with
    // done set comes from run_download.
    if (now - last_progress_ns >= progress_interval_ns) {
      last_progress_ns = now;
      (*sink)(DownloadProgress{job->id, total, expected, false});
    }
    return true;
  }
};

// Every download keeps its id registered until its worker has returned.
struct Registration {
  Downloads& downloads;
  std::string id;
  ~Registration() { downloads.finish(id); }
};

}  // namespace

Downloads::Flag Downloads::register_download(const std::string& id) {
  // The flag is shared, so the worker's copy stays valid after finish() has dropped the entry.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // A duplicate id leaves the running entry and its flag untouched.
  if (!running_.emplace(id, flag).second) return nullptr;
  return flag;
}

void Downloads::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

bool Downloads::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return false;
  // Only a request: the entry stays registered until the worker returns, so the same id cannot
  // start again before then.
  it->second->store(true);
  return true;
}

Json to_json(const DownloadProgress& p) {
  return record::fields({{"id", p.id}, {"downloaded", p.downloaded}, {"total", p.total}, {"done", p.done}});
}

std::string gigabytes(std::uint64_t bytes) {
  constexpr std::uint64_t tenth = 100'000'000;
  // Rounds by looking at the remainder, which cannot overflow as adding half a unit first could.
  // 1,250,000,000 bytes give 13 tenths, "1.3"; one byte less gives "1.2".
  std::uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& folder) {
  {
    // The replacement reader runs with this lock held, so it must not call set_free_disk_reader
    // itself.
    std::lock_guard lock(free_disk_mutex);
    if (free_disk_override) return free_disk_override(folder);
  }
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // Multiplied in 128 bits and then capped, so a huge volume reads as the largest value, not as a
  // small wrapped one.
  unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

void set_free_disk_reader(std::function<std::optional<std::uint64_t>(const fs::path&)> reader) {
  std::lock_guard lock(free_disk_mutex);
  free_disk_override = std::move(reader);
}

Status run_download(const DownloadJob& job, const std::atomic<bool>& cancel, const ProgressSink& sink) {
  if (auto named = check_name(job.file, job.role); !named) return named;

  TOVRIN_TRY(dir, models_folder());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::path target = dir / job.file;
  fs::path part = target;
  part += ".part";

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A file already there with the expected size, or with no size to compare, counts as success
    // without a request. Repeating a catalog download therefore passes quickly over the model and
    // goes on to its projector.
    if (job.expected_size == 0 || static_cast<std::uint64_t>(st.st_size) == job.expected_size) return {};
    return fail(std::string(different_file_text));
  }

  // An unreadable free space does not block the download. A job of 4,200,000,000 bytes needs
  // 5,200,000,000 with the margin; one of unknown size is asked for the margin alone.
  if (auto free = free_disk_bytes(dir)) {
    std::uint64_t needed =
        job.expected_size > UINT64_MAX - free_space_margin ? UINT64_MAX : job.expected_size + free_space_margin;
    if (*free < needed)
      return fail("This computer needs about " + gigabytes(needed) + " GB of free space for this download, and " +
                  gigabytes(*free) + " GB is free. Free some space, then try again.");
  }

  Transfer transfer;
  // Declared after the transfer so that it is destroyed first, while the counter it refers to
  // still exists. From here on, each early return removes the part file and writes a log entry.
  CleanUp clean_up{part, job.url, transfer.received};
  transfer.job = &job;
  transfer.sink = &sink;
  transfer.part = part;
  transfer.expected = job.expected_size;

  hub::Stream stream;
  stream.on_response = [&](const platform::http::Response& response) {
    return transfer.respond(response.status, response.header("content-length"));
  };
  stream.on_body = [&](std::string_view bytes) { return transfer.chunk(bytes.data(), bytes.size()); };
  stream.cancelled = [&] { return cancel.load(); };

  switch (hub::get_stream(job.url, download_timeout_seconds, download_read_size, stream)) {
    case hub::StreamEnd::stopped:
      // The transfer sets its error when a callback refuses; the general text serves when it left
      // none.
      return fail(transfer.error.value_or(std::string(interrupted_text)));
    case hub::StreamEnd::cancelled:
      // The file goes at once; clean_up later finds nothing to remove but still writes the log
      // entry, with the purpose for stopped downloads.
      transfer.close_file();
      ::unlink(part.c_str());
      clean_up.cancelled = true;
      return fail(std::string(cancelled_text));
    case hub::StreamEnd::no_answer:
      return fail(std::string(hf_unreachable_text));
    case hub::StreamEnd::refused_redirect:
      return fail(std::string(hf_insecure_redirect_text));
    case hub::StreamEnd::read_error:
      return fail(std::string(interrupted_text));
    case hub::StreamEnd::complete:
    // An early end is not refused here, because the size check below reports how far it got.
    case hub::StreamEnd::ended_early:
      break;
  }
  if (transfer.fd < 0) return fail(std::string(interrupted_text));
  // The last, partly filled buffer is still only in memory. Without this the file and the digest
  // would lack its bytes.
  if (!transfer.flush()) return fail(*transfer.error);

  // The data must be on disk before the rename, or a crash could leave an incomplete file under
  // the final name.
  if (::fsync(transfer.fd) != 0) return fail(std::string(save_prefix) + os_error_text(errno));
  int fd = transfer.fd;
  // Cleared first, so the transfer's destructor does not close the same descriptor again. Closing
  // is done by hand here because its error matters.
  transfer.fd = -1;
  if (::close(fd) != 0) return fail(std::string(save_prefix) + os_error_text(errno));

  // Too many bytes were stopped in chunk(), so a difference here means the file is short.
  if (transfer.total != transfer.expected)
    return fail("The download stopped at " + gigabytes(transfer.total) + " of " + gigabytes(transfer.expected) +
                " GB. Try again.");

  std::string actual = transfer.sha->finish();
  // finish() gives lower-case digits and the comparison is exact, so the expected digest must be
  // in lower case too.
  if (const auto* listed = std::get_if<ListedDigest>(&job.digest); listed && actual != listed->digest)
    return fail(std::string(listed_mismatch_text));
  if (const auto* known = std::get_if<CatalogDigest>(&job.digest); known && actual != known->digest)
    return fail(std::string(catalog_mismatch_text));

  // Both names are in one folder, so the rename is a single step: the final name never shows a
  // half-written file.
  if (::rename(part.c_str(), target.c_str()) != 0) return fail(std::string(save_prefix) + os_error_text(errno));

  if (std::holds_alternative<NoDigest>(job.digest))
    add_unchecked_model(job.file);
  else
    mark_model_checked(job.file);
  netlog::netlog_record(job.url, purpose_download, transfer.expected);
  sink(DownloadProgress{job.id, transfer.expected, transfer.expected, true});
  // Disarmed last; the success entry is already logged, and an unfinished one must not follow it.
  clean_up.armed = false;
  return {};
}

const catalog::CatalogModel* built_in_entry(std::string_view id) {
  for (const auto& entry : catalog::models())
    if (entry.id == id) return &entry;
  return nullptr;
}

Status download_model(Downloads& downloads, std::string_view model_id, const ProgressSink& sink,
                      const CatalogLookup& lookup) {
  const catalog::CatalogModel* entry = lookup(model_id);
  if (!entry) return fail("unknown model id: " + std::string(model_id));
  std::string id(model_id);
  auto flag = downloads.register_download(id);
  if (!flag) return fail(std::string(already_running_text));
  // Destroyed on every way out, which frees the id. It covers the model and its projector, so one
  // cancel reaches whichever is running.
  Registration registered{downloads, id};

  Status result = run_download({id, std::string(entry->url), std::string(entry->file), entry->size_bytes,
                                CatalogDigest{std::string(entry->sha256)}, FileRole::model},
                               *flag, sink);
  // Reached only when the model is in place. The projector reports under the same id with its own
  // byte counts, so a listener sees the numbers start again and a second done report.
  if (result && entry->mmproj_file && entry->mmproj_url) {
    if (entry->mmproj_sha256)
      result = run_download({id, std::string(*entry->mmproj_url), std::string(*entry->mmproj_file),
                             entry->mmproj_size, CatalogDigest{std::string(*entry->mmproj_sha256)},
                             FileRole::projector},
                            *flag, sink);
    else
      result = fail(std::string(catalog_mismatch_text));
  }
  // Called while the flag still tells a cancel from a real failure; a cancel is not counted.
  downloads.note_failure(result, flag);
  return result;
}

Status download_file(Downloads& downloads, const FileDownload& request, const ProgressSink& sink) {
  std::string prefix = std::string(hub::base_address) + "/";
  // The prefix ends in "/", so a longer host name that merely begins with the same text does not
  // match.
  if (!request.url.starts_with(prefix)) return fail("only " + std::string(hub::host_name()) + " downloads are supported");
  TOVRIN_TRY(dir, models_folder());
  // Joined as text: a name with a leading "/" must not stand for a path of
  // its own outside the folder.
  std::string target = dir.string() + "/" + request.file;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return fail(request.file + " is already in your models.");
  if (auto refused = catalog::refuse_catalog_name(request.file); !refused) return refused;

  // The id comes from the file name, so two requests for one name cannot run together and write
  // the same part file.
  std::string id = "hf:" + request.file;
  ExpectedDigest digest = NoDigest{};
  // A digest in any other form is treated as not given, and the finished file is then recorded as
  // unchecked.
  if (request.sha256 && is_lower_hex_digest(*request.sha256)) digest = ListedDigest{*request.sha256};
  auto flag = downloads.register_download(id);
  if (!flag) return fail(std::string(already_running_text));
  Registration registered{downloads, id};
  Status result = run_download({id, request.url, request.file, request.size_bytes, digest, FileRole::model}, *flag, sink);
  downloads.note_failure(result, flag);
  return result;
}

}  // namespace tovrin::models
