// The conversation store: one JSON file per chat in the private chats folder,
// listed newest first, loaded, saved whole, renamed, deleted, restored,
// searched and exported as Markdown. What the list and the search need is
// kept in an index the store updates at each save and delete
// (conversations_index.h, inside this folder), the search's part read ahead
// at idle (search_warmup.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "core/result.h"

namespace tovrin::chat {

namespace fs = std::filesystem;

struct ConversationRow {
  std::string id;
  std::string title;
  std::optional<std::string> agent_id;
  std::uint64_t updated_ms = 0;
};

struct Conversation {
  ConversationRow row;
  Json messages;
};

struct ConversationHit {
  ConversationRow row;
  std::string snippet;
  std::uint64_t hits = 0;
  bool in_title = false;
};

// ~/Library/Application Support/Tovrin/chats, from HOME at each call.
Result<fs::path> chats_dir();
// The file of a conversation; "invalid conversation id" unless the id is
// non-empty ASCII letters, digits and "-".
Result<fs::path> conversation_path(std::string_view id);
// Milliseconds since 1970, "-", four hex digits from the process id and the time.
std::string new_conversation_id();

// The file's bytes: two-space indentation, members in their fixed order,
// message members sorted, no final newline.
std::string write_conversation_file(const Conversation& c);
// A conversation from the file's text or from a JSON value; errors carry the
// line and column of the fault (for a value: of its written form).
Result<Conversation> parse_conversation(std::string_view text);
Result<Conversation> conversation_from_json(const Json& value);
Result<Conversation> read_conversation_file(std::string_view id);
// A file's row, read without building the messages, with the verdict of
// parse_conversation.
Result<ConversationRow> parse_conversation_row(std::string_view text);

// Every readable conversation's row, newest first; files that do not parse
// are moved aside.
Result<std::vector<ConversationRow>> scan_conversations();
// Writes the chat whole. With `kept`, `messages` are those that follow the
// saved chat's first `kept` messages (a turn sends only what changed); a
// saved chat with fewer fails with chat_changed_text.
inline constexpr std::string_view chat_changed_text =
    "This chat changed since it was opened, so it was not saved. Open it again.";
Result<ConversationRow> save_conversation(std::optional<std::string> id, std::string_view title,
                                          std::optional<std::string> agent_id, const Json& messages,
                                          std::size_t kept = 0);
Result<ConversationRow> rename_conversation(std::string_view id, std::string_view title);
Status delete_conversation(std::string_view id);
Status restore_conversation(const Json& conversation);

// The hits of a search, newest first: those from `offset` on, at most
// `limit`, and how many there are in all.
struct SearchPage {
  std::vector<ConversationHit> hits;
  std::uint64_t total = 0;
};
// The chats whose title or messages' texts hold the query (trimmed, both
// lowered). `stopped` is asked as the search goes; once it says yes the
// search ends with search_stopped_text.
inline constexpr std::string_view search_stopped_text = "A newer search replaced this one.";
Result<SearchPage> search_conversation_files(std::string_view query, std::size_t offset = 0,
                                             std::size_t limit = SIZE_MAX,
                                             const std::function<bool()>& stopped = {});

// Reads each chat's search text ahead of the first search, once the chat
// list has first been answered: on one thread at the lowest priority, never
// the main thread, newest chat first, passing over the chats a search has
// read meanwhile, so a search during it reads only what it has not reached.
// A text is kept as a search keeps it, only for the version of the file it
// was read from: a save, rename or delete meanwhile wins over the older
// text. The App owns one; it is stopped at quit, and the stop waits for the
// chat in hand (one file's read) and no more.
class SearchWarmup {
 public:
  // Runs on the warm-up's thread between a chat's read and the keeping of
  // its text, with the chat's file name (its id) and the warm-up's stop
  // token: tests hold the warm-up there.
  using Between = std::function<void(const std::string& file, std::stop_token stopping)>;
  explicit SearchWarmup(Between between = {});
  ~SearchWarmup();
  SearchWarmup(const SearchWarmup&) = delete;
  SearchWarmup& operator=(const SearchWarmup&) = delete;

  // The first call starts it; later calls, and any after a stop, do nothing.
  void start();
  // Asks it to end once the chat in hand is kept, and waits for that.
  void stop();
  // Waits until it has been through every chat (tests and benchmarks).
  void wait();

 private:
  Between between_;
  std::mutex lock_;
  bool started_ = false;
  std::stop_source stopping_{std::nostopstate};
  std::jthread thread_;
};

Json to_json(const ConversationRow& row);
Json to_json(const Conversation& c);
Json to_json(const ConversationHit& hit);

// Who follows a chat by its key (the approvals given "for this chat"). A new
// chat's first save moves its own key to the id the save gave it; a delete
// drops the deleted chat's id. Filled by the App before the commands are
// registered; an empty hook is not called.
struct ConversationKeys {
  std::function<void(const std::string& from, const std::string& to)> moved;
  std::function<void(const std::string& id)> dropped;
};

// A new chat's own key: "new-" and the page's count of its chats. Stored ids
// never have this form.
bool is_new_chat_key(std::string_view key);
// The key when it names a chat: a new chat's own key or a stored chat's id;
// none for any other (a deleted chat's, one that was never given).
std::optional<std::string> known_chat_key(std::optional<std::string> key);

// The commands hold `keys` and `warmup`, which the App owns; the list
// starts the warm-up.
void add_conversation_commands(dispatch::Table& t, const ConversationKeys& keys, SearchWarmup& warmup);

// The Markdown export: a stored chat written as a Markdown file in
// ~/Tovrin/Exports and shown in the file manager.

// "{stem} ({id}).md": letters, numbers and "-" of the title, other
// characters as single spaces, at most 60 characters; "chat" when nothing is left.
std::string export_file_name(std::string_view title, std::string_view id);
// The Markdown of a conversation: heading, the staff member's id, then each
// message with its label and text.
std::string export_markdown(const Conversation& c);
// A written export: its path, and when the file manager could not show it,
// the sentence that says where it went.
struct Exported {
  std::string path;
  std::optional<std::string> not_shown;  // "Chat exported to {path as shown}, but this computer could not show it. {reason}"
};

// Writes the export and shows it in the file manager. Waits for the file
// manager: a task.
Result<Exported> export_conversation(std::string_view id);

void add_export_commands(dispatch::Table& t);

}  // namespace tovrin::chat
