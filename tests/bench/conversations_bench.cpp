// Listing and searching 1,000 stored chats of about 50 KB each in a
// temporary HOME; prints the time of each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "chat/conversations.h"

namespace fs = std::filesystem;
using tovrin::Json;

int main() {
  fs::path home = fs::temp_directory_path() / ("tovrin-conversations-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  std::string words = "We talked about the garden, the shopping list and the weekend plans. ";
  for (int i = 0; i < 1000; ++i) {
    Json messages = Json::array();
    std::size_t size = 0;
    for (int m = 0; size < 50'000; ++m) {
      std::string text;
      while (text.size() < 1000) text += words;
      if (i % 50 == 0 && m == 3) text += " rhubarb ";
      size += text.size();
      messages.push_back(Json{{"role", m % 2 ? "assistant" : "user"}, {"content", text}});
    }
    auto saved = tovrin::chat::save_conversation("chat-" + std::to_string(i), "Chat " + std::to_string(i), std::nullopt,
                                                 std::move(messages));
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      return 1;
    }
  }
  // Wall-clock time, and this thread's processor time, which a busy machine
  // does not stretch.
  auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  struct Timed {
    double ms, cpu;
    std::size_t n;
  };
  auto time = [&](auto&& run) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_ms();
    std::size_t n = run();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return Timed{ms, cpu_ms() - cpu_start, n};
  };
  Timed list = time([] { return tovrin::chat::scan_conversations().value().size(); });
  Timed search = time([] { return tovrin::chat::search_conversation_files("rhubarb").value().size(); });
  std::printf("list_conversations: %zu chats of 50 KB in %.1f ms (%.1f ms of processor time; target under 200 ms)\n",
              list.n, list.ms, list.cpu);
  std::printf("search_conversations: %zu hits in %.1f ms (%.1f ms of processor time; target under 200 ms)\n", search.n,
              search.ms, search.cpu);
  fs::remove_all(home);
  return 0;
}
