// The conversation store at 1,000 and 10,000 chats (about 10 KB each, one in
// a hundred of 500 messages, as a household's years give) in a temporary
// HOME: the list built from the files, from the index at start and again;
// a search typed letter by letter (the first reads the texts), a word of
// every chat and words whose every three letters are common but that no chat
// holds; a turn's save of a short and of a 500-message chat and the search
// after it; the memory the kept texts take; at a new start, a search while
// the warm-up has just begun, then the warm-up the list starts and the first
// search after it. Prints each time with the process's processor time and
// the machine's load, and ripgrep's time on the same folder when it is
// installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "conversations/conversations.h"

namespace fs = std::filesystem;
using tovrin::Json;
namespace chat = tovrin::chat;

namespace {

struct Timed {
  double ms, cpu;
  std::size_t n;
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Wall-clock time, and the process's processor time (on every thread), which
// a busy machine does not stretch.
template <class F>
Timed time(F&& run) {
  auto start = std::chrono::steady_clock::now();
  double cpu_start = cpu_ms();
  std::size_t n = run();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return Timed{ms, cpu_ms() - cpu_start, n};
}

Json messages_of(int count, std::size_t chars, int chat) {
  std::string words = "We talked about the garden, the shopping list and the weekend plans. ";
  Json out = Json::array();
  for (int m = 0; m < count; ++m) {
    std::string text;
    while (text.size() < chars) text += words;
    if (chat % 50 == 0 && m == 3) text += " rhubarb ";
    out.push_back(Json{{"role", m % 2 ? "assistant" : "user"}, {"content", text}});
  }
  return out;
}

// The chat files written as the store writes them, without the store.
void seed(const fs::path& chats, int n) {
  fs::create_directories(chats);
  for (int i = 0; i < n; ++i) {
    Json messages = i % 100 == 0 ? messages_of(500, 400, i) : messages_of(10, 1000, i);
    std::string id = "chat-" + std::to_string(i);
    std::ofstream(chats / (id + ".json")) << chat::write_conversation_file(
        {{id, "Chat " + std::to_string(i), std::nullopt, std::uint64_t(1'000'000 + i)}, std::move(messages)});
  }
}

// The process's resident memory, in MB.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:" && status >> word) return std::stod(word) / 1024;
  return 0;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void line(const char* what, const Timed& t, const char* unit) {
  std::printf("  %-44s %6zu %-6s %8.1f ms (%7.1f ms of processor time)\n", what, t.n, unit, t.ms, t.cpu);
}

void run(const fs::path& root, int n) {
  fs::path home = root / std::to_string(n), other = root / "other";
  fs::path chats = home / "Library" / "Application Support" / "Tovrin" / "chats";
  seed(chats, n);
  fs::create_directories(other);
  setenv("HOME", home.c_str(), 1);
  // Old enough to be kept by their stamps.
  sleep(1);
  std::printf("%d chats (load average %s on %u cores):\n", n, load().c_str(), std::thread::hardware_concurrency());
  auto list = [] { return chat::scan_conversations().value().size(); };
  line("list, the index built from the files", time(list), "rows");
  setenv("HOME", other.c_str(), 1);
  chat::scan_conversations().value();
  setenv("HOME", home.c_str(), 1);
  line("list at start, from the index", time(list), "rows");
  line("list again", time(list), "rows");
  auto search = [](std::string q) { return [q] { return chat::search_conversation_files(q, 0, 50).value().total; }; };
  double before = resident_mb();
  std::string typed;
  for (char letter : std::string("rhubarb")) {
    typed += letter;
    std::string what = "search \"" + typed + (typed.size() == 1 ? "\", the texts read" : "\", the next letter");
    line(what.c_str(), time(search(typed)), "hits");
  }
  std::printf("  %-44s %8.1f MB (the process %.1f MB)\n", "memory the kept texts take", resident_mb() - before,
              resident_mb());
  line("search \"garden\", a word of every chat", time(search("garden")), "hits");
  // Every run of three letters of it is in every chat, so each chat's texts are looked through.
  line("search \"list and the garden\", in no chat", time(search("list and the garden")), "hits");
  for (int which : {1, 0}) {
    std::string id = "chat-" + std::to_string(which);
    Json messages = chat::read_conversation_file(id).value().messages;
    messages.push_back(Json{{"role", "user"}, {"content", "One more question."}});
    Timed saved = time([&] {
      chat::save_conversation(id, "Chat", std::nullopt, std::move(messages)).value();
      return std::size_t(fs::file_size(chats / (id + ".json")));
    });
    line(which ? "save a turn of a 10-message chat" : "save a turn of a 500-message chat", saved, "bytes");
    line("search \"rhubarb\" after that save", time(search("rhubarb")), "hits");
  }
  // A new start again: the list, then the warm-up it starts, then the first search.
  setenv("HOME", other.c_str(), 1);
  chat::scan_conversations().value();
  setenv("HOME", home.c_str(), 1);
  line("list at a new start, from the index", time(list), "rows");
  {
    chat::SearchWarmup warmup;
    line("search \"r\" at once, the warm-up just begun", time([&] {
           warmup.start();
           return search("r")();
         }),
         "hits");
  }
  setenv("HOME", other.c_str(), 1);
  chat::scan_conversations().value();
  setenv("HOME", home.c_str(), 1);
  chat::scan_conversations().value();
  // The texts of the starts before given back, so the figure is the warm-up's own.
  malloc_trim(0);
  before = resident_mb();
  chat::SearchWarmup warmup;
  line("warm-up after the list, one thread at low priority", time([&] {
         warmup.start();
         warmup.wait();
         return std::size_t(n);
       }),
       "chats");
  std::printf("  %-44s %8.1f MB (the process %.1f MB)\n", "memory the warmed texts take", resident_mb() - before,
              resident_mb());
  typed.clear();
  for (char letter : std::string("rhu")) {
    typed += letter;
    std::string what = "search \"" + typed + (typed.size() == 1 ? "\", the first after the warm-up" : "\", the next letter");
    line(what.c_str(), time(search(typed)), "hits");
  }
  if (std::system("command -v rg >/dev/null 2>&1") == 0) {
    std::string cmd = "rg -l -i -F rhubarb '" + chats.string() + "' | wc -l >/dev/null";
    line("ripgrep -l -i rhubarb over the same folder", time([&] { return std::size_t(std::system(cmd.c_str()) == 0); }), "runs");
  }
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("tovrin-conversations-bench-" + std::to_string(::getpid()));
  for (int n : {1000, 10000}) run(root, n);
  fs::remove_all(root);
  return 0;
}
