// A thread that keeps swapping what stands at one path: an ordinary file,
// then a link to a secret, each put in place by an atomic rename, until it
// goes. For checking that a reader judges and reads one and the same file.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace tovrin::testing {

class LinkSwap {
 public:
  // `plain` is an ordinary file and `secret` any path; `at` then holds one
  // or the other.
  LinkSwap(std::filesystem::path at, std::filesystem::path plain, std::filesystem::path secret) {
    std::filesystem::create_hard_link(plain, at);  // in place before the first reader comes
    thread_ = std::thread([this, at = std::move(at), plain = std::move(plain), secret = std::move(secret)] {
      std::string next = at.string() + ".next";
      for (bool link = true; !stop_; link = !link) {
        ::unlink(next.c_str());
        if ((link ? ::symlink(secret.c_str(), next.c_str()) : ::link(plain.c_str(), next.c_str())) == 0)
          ::rename(next.c_str(), at.c_str());
      }
    });
  }
  ~LinkSwap() {
    stop_ = true;
    thread_.join();
  }
  LinkSwap(const LinkSwap&) = delete;
  LinkSwap& operator=(const LinkSwap&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tovrin::testing
