// The conversation store's index: each chat file's row and the stamp of the
// version it was read from, kept in memory and in a store of its own
// (chats-index.json beside the chats folder), so a list reads only the files
// that changed since. The store tells it of every save and delete; a file
// changed from outside (its stamp differs, or it changed too recently to be
// trusted) is read again at the next list, a damaged index is set aside and
// rebuilt from the files. What a search needs of a chat (its title and texts,
// and marks of their runs of letters) is kept in memory only, next to the row,
// until the file changes: read ahead at idle once the list is there, or by
// the first search that finds them missing.
// Internal to the conversation store; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/conversations.h"
#include "core/files.h"

namespace tovrin::chat::index {

// The most of one conversation file Tovrin reads: far above any real chat.
inline constexpr std::uint64_t conversation_limit = 64u << 20;
inline constexpr std::string_view too_large_text = "This chat is larger than the 64 MB Tovrin opens.";

// A chat file's whole text and the stamp of what was read.
struct ChatFile {
  std::string bytes;
  FileStamp stamp;
  bool settled = false;
};
// Through the one safe opener; a file over the limit or not UTF-8 fails.
// `too_large`, when given, says whether the file was past the limit.
Result<ChatFile> read_chat_file(const fs::path& path, bool* too_large = nullptr);

// One text a search looks through: as stored, and lowered when lowering it
// does more than take A..Z to a..z. Most texts are so, and are kept once:
// their lowered bytes are made as a search reads them.
struct SearchPiece {
  std::string stored;
  std::string lowered;  // empty when the lowered text is the stored one with A..Z lowered
};
// What a search looks through in one chat: the title and the messages'
// "content" texts in their order, and a mark for each run of one to three
// bytes within one of their lowered texts, so a chat that lacks a run of the
// query is passed over without reading its texts (runs may share a mark, so
// a chat that has every mark of the query is still read).
struct SearchText {
  SearchPiece title;
  std::vector<SearchPiece> texts;
  std::vector<std::uint64_t> marks;  // a bit set, its bits a power of two
};
SearchText search_text_of(const Conversation& c);

struct Listed {
  std::string file;  // the file's name without ".json"
  ConversationRow row;
  FileStamp stamp;
  std::shared_ptr<const SearchText> search;  // empty until a search has read it
};

// Every readable chat of the folder in its listing order, the index brought
// in step first. Files that do not parse are moved aside when listing, left
// where they are when searching.
enum class Damaged { set_aside, left };
Result<std::vector<Listed>> refresh(Damaged damaged = Damaged::set_aside);
// The store wrote `file` (its row), or removed it; the index follows.
void saved(const std::string& file, const ConversationRow& row);
void removed(const std::string& file);
// Keeps a chat's search text for the version of the file it was read from:
// nothing is kept once the index holds another version, or none, of the file.
void keep_search(const std::string& file, const FileStamp& stamp, std::shared_ptr<const SearchText> text);
// The search text kept for that version of the file; empty when there is none.
std::shared_ptr<const SearchText> kept_search(const std::string& file, const FileStamp& stamp);
// A chat's search text read from its file at `dir`: the one kept for
// `stamp`, or read (nothing when the file cannot be read or does not parse)
// and kept when the file had settled. `before_keep`, when given, runs between
// the read and the keeping.
std::shared_ptr<const SearchText> read_search_text(const fs::path& dir, const std::string& file, const FileStamp& stamp,
                                                   const std::function<void()>& before_keep = {});

// A chat file the index knows, and the version it knows.
struct Known {
  std::string file;
  FileStamp stamp;
};
// The chats whose search text is not kept, newest first.
std::vector<Known> without_search();

// How many chat files the store has read since the process began.
std::uint64_t files_read();

}  // namespace tovrin::chat::index
