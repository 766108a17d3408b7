// The search texts read ahead, on a thread of their own at the lowest priority.
#include "conversations/conversations.h"
#include "conversations/conversations_index.h"
#include "platform/thread.h"

namespace tovrin::chat {
namespace {

void warm(const SearchWarmup::Between& between, std::stop_token stopping) {
  platform::lower_this_thread();
  auto dir = chats_dir();
  if (!dir) return;
  for (const auto& known : index::without_search()) {
    // Asked between chats, so a stop never cuts a read short.
    if (stopping.stop_requested()) return;
    std::function<void()> before_keep;
    if (between) before_keep = [&] { between(known.file, stopping); };
    (void)index::read_search_text(*dir, known.file, known.stamp, before_keep);
  }
}

}  // namespace

SearchWarmup::SearchWarmup(Between between) : between_(std::move(between)) {}

SearchWarmup::~SearchWarmup() { stop(); }

void SearchWarmup::start() {
  std::lock_guard guard(lock_);
  if (started_) return;
  started_ = true;
  thread_ = std::jthread([this](std::stop_token stopping) { warm(between_, stopping); });
  // Kept apart from thread_, so stop() can still signal after wait() has moved the thread out.
  stopping_ = thread_.get_stop_source();
}

void SearchWarmup::stop() {
  std::unique_lock guard(lock_);
  // Set even when nothing was started, which is what turns a later start() into a no-op.
  started_ = true;
  stopping_.request_stop();
  // wait() takes the same lock, which is not recursive.
  guard.unlock();
  wait();
}

// Takes the thread out under the lock and joins without it, so a stop() from another thread can
// get in meanwhile.
void SearchWarmup::wait() {
  std::unique_lock guard(lock_);
  std::jthread ending = std::move(thread_);
  guard.unlock();
  if (ending.joinable()) ending.join();
}

}  // namespace tovrin::chat
