// Mounts for a test without privileges: a forked child moves into a user
// and mount namespace of its own (root inside, the caller's user outside),
// where it may mount a small disk or bind a folder; the mounts go with it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace tovrin::testing {

// The exit code `in_mount_namespace` gives when namespaces are refused here.
inline constexpr int namespaces_refused = 77;

// Runs `fn` (returning an exit code: 0 when all its checks held) in a forked
// child inside its own user and mount namespace, and gives its exit code;
// namespaces_refused when the kernel allows no user namespace here, 2 or 3
// when setting it up failed.
template <class Fn>
int in_mount_namespace(Fn fn) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(errno == EPERM || errno == ENOSPC ? namespaces_refused : 2);
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Inside in_mount_namespace: a disk of `bytes` on `folder` (made first).
inline bool mount_small_disk(const std::filesystem::path& folder, std::size_t bytes) {
  std::filesystem::create_directories(folder);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

}  // namespace tovrin::testing
