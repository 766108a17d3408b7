// Runs a piece of a test as an ordinary user's program sees files: on a
// thread of its own that has given up the power to pass file modes
// (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a folder or file of mode
// 000 keeps it out even when the tests run as root. Capabilities belong to
// each thread, so the rest of the process keeps its own.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace tovrin::testing {

template <class Fn>
void without_file_override(Fn fn) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    fn();
  }).join();
}

}  // namespace tovrin::testing
