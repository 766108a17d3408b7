// One Tovrin per data folder: a lock (flock) on "tovrin.lock" in it, held
// for the process's life, and a local socket named after the folder (in the
// abstract namespace: no file) on which a later start asks the running one
// to bring its window forward. Only a process of the same user is answered.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"

namespace tovrin::platform {

enum class Claim {
  // This process holds the folder's lock, or no lock can be taken there (a
  // folder that is missing or cannot be opened): it runs.
  ours,
  // Another process holds it; that one was asked to come forward (it had a
  // few seconds to answer), and this start ends.
  another,
};

// Takes the lock of `folder` for the rest of the process's life (the lock
// file is not inherited by child programs) and, when it is ours, listens on
// its socket; a later start's request waits there until
// serve_later_starts.
Claim claim_single_instance(const std::filesystem::path& folder);

// Answers each later start's request on a background thread: `come_forward`
// runs for each, until stop_serving_later_starts. Only after an `ours` claim
// that could listen; otherwise it does nothing.
Status serve_later_starts(std::function<void()> come_forward);
// From here on no later start is answered (the socket stops listening);
// once this returns, `come_forward` is not running and never runs again.
void stop_serving_later_starts();

}  // namespace tovrin::platform
