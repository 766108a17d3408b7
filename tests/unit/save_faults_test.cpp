// Saves on a disk that is really full or really read-only: a small tmpfs as
// HOME in a user and mount namespace of a child process. Each store refuses
// in the household's words, keeps its earlier copy whole and leaves no
// temporary behind.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beta/beta.h"
#include "conversations/conversations.h"
#include "core/files.h"
#include "house/house.h"
#include "memory/memory_internal.h"
#include "routines/routines.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

bool write_whole(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// This process's own user and a private mount table, so a tmpfs can be
// mounted without touching the machine's.
bool enter_namespaces() {
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  write_whole("/proc/self/setgroups", "deny");
  if (!write_whole("/proc/self/uid_map", "0 " + uid + " 1") || !write_whole("/proc/self/gid_map", "0 " + gid + " 1"))
    return false;
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the disk holding `folder` to the last byte.
void fill(const fs::path& folder) {
  int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

struct Store {
  const char* what;                   // as the sentence names it
  fs::path (*file)(const TempHome&);  // its file
  std::function<std::string()> save;  // the failure text of one more save; "" when it was saved
};

std::string text_of(const Status& s) { return s ? "" : s.error(); }

Json house_with(const char* room) {
  return Json{{"version", 1}, {"rooms", Json::array({Json{{"id", "r1"}, {"name", room}}})}};
}

std::vector<Store> stores() {
  return {
      {"the settings", [](const TempHome& h) { return h.app_data() / "settings.json"; },
       [] { return text_of(settings::save(Settings{})); }},
      {"this chat", [](const TempHome& h) { return h.app_data() / "chats" / "c1.json"; },
       [] {
         auto saved = chat::save_conversation("c1", "Supper", std::nullopt,
                                              Json::array({Json{{"role", "user"}, {"content", "what is for supper"}}}));
         return saved ? "" : saved.error();
       }},
      {"the memory", [](const TempHome& h) { return h.household() / "Memory" / "memory.md"; },
       [] { return text_of(memory::write_memory_text(*household_dir() / "Memory" / "memory.md", "- the bins go out on Tuesday")); }},
      {"the house plan", [](const TempHome& h) { return h.household() / "Household" / "house.json"; },
       [] {
         auto saved = house::household_save(house_with("Kitchen"));
         return saved ? "" : saved.error();
       }},
      {"the routines", [](const TempHome& h) { return h.household() / "Routines" / "routines.json"; },
       [] { return text_of(routines::record_routine_status("r1", 1'700'000'000'000, "ok")); }},
      {"your answer", [](const TempHome& h) { return h.app_data() / "beta-first-run.json"; },
       [] {
         auto given = beta::beta_answer("off", nullptr);
         return !given ? given.error() : given->not_saved.value_or("");
       }},
  };
}

// In a child on a 2 MB tmpfs as HOME: every store saved once, then the disk
// made full (or read-only) and every store saved again. Each line of the
// answer: the second save's failure text, then whether the first copy is
// still there whole and no temporary is left ("kept" or what is wrong).
std::vector<std::string> saves_on(const TempHome& home, bool read_only) {
  int out[2];
  if (::pipe(out) != 0) return {"no pipe"};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string answer;
    auto say = [&](const std::string& line) { answer += line + "\n"; };
    if (!enter_namespaces() || ::mount("tmpfs", home.path().c_str(), "tmpfs", 0, "size=2m") != 0) {
      say("no namespaces");
    } else {
      write_file(home.household() / "Routines" / "routines.json",
                 R"({"routines":[{"id":"r1","name":"Bins","enabled":true,"cadence":"daily","time":"08:00","weekday":1,)"
                 R"("agentId":null,"prompt":"bins","lastRun":null,"lastStatus":""}]})");
      std::vector<std::string> before;
      for (const auto& store : stores()) {
        std::string first = store.save();
        if (!first.empty()) say(std::string(store.what) + " was not saved at first: " + first);
        before.push_back(read_file(store.file(home)));
      }
      if (read_only)
        ::mount("tmpfs", home.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m");
      else
        fill(home.path());
      std::size_t i = 0;
      for (const auto& store : stores()) {
        say(store.save());
        std::string left = read_file(store.file(home)) == before[i++] ? "kept" : "the earlier copy changed";
        for (auto& e : fs::recursive_directory_iterator(home.path()))
          if (temporary_target(e.path().filename().native())) left = "left " + e.path().string();
        say(left);
      }
    }
    [[maybe_unused]] auto n = ::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

TEST(SaveFaults, AFullDiskAndAReadOnlyDiskAreSaidForEachStoreInTheHouseholdsWords) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    TempHome home;
    std::vector<std::string> expected;
    for (const auto& store : stores()) {
      expected.push_back(read_only ? "Tovrin could not save " + std::string(store.what) +
                                         ", because the disk it is kept on is read-only on this computer."
                                   : "There is no room left on this computer's disk to save " + std::string(store.what) +
                                         ". Free some space and try again.");
      expected.push_back("kept");
    }
    EXPECT_EQ(saves_on(home, read_only), expected);
  }
}

}  // namespace
}  // namespace tovrin
