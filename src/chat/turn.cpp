/*
 * Runs a job on a detached thread while the caller blocks on its future, turning exceptions and a
 * failed start into error Results, and estimates token counts from UTF-8 text.
 */
#include "chat/turn.h"

#include <exception>
#include <future>
#include <memory>

#include "platform/thread.h"

namespace tovrin::chat {

std::string worker_failure_text(std::string_view what) {
  return "Tovrin's work on this answer stopped unexpectedly, so there is no answer. Try again.\n\nDetails: " +
         std::string(what);
}

Result<Json> on_worker_json(std::function<Result<Json>()> work) {
  // The thread holds its own share, so the promise survives if set_value is still finishing when
  // get() returns and this frame ends.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  auto started = platform::start_detached(platform::background_stack, [promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(fail(worker_failure_text(e.what())));
    } catch (...) {
      promise->set_value(fail(worker_failure_text("an unknown failure")));
    }
  });
  if (!started) return fail(worker_failure_text(started.error()));
  return future.get();
}

std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  // Adding 2 makes the integer division round up: 4 characters give 6 / 3 = 2, empty text gives 0.
  return (chars + 2) / 3;
}

}  // namespace tovrin::chat
