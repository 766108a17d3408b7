/*
 * Keeps chats on disk as one JSON file apiece and serves the page's list, load, save, rename,
 * delete, restore and search commands. A save turns messages into indented text parts, joins them
 * under a small header and writes the file atomically, then tells the index and keeps the parts
 * under the new file's stamp, so the next save can add to them without a read. Rows for the list
 * come from a quick scan that falls back on a full parse when the text is not of the simple form.
 * A search refreshes the index, fills in missing lowered texts, rules chats out by hashed byte
 * runs before looking through them, and counts hits just for the page asked for. The shared state
 * is the small store of kept parts behind its mutex and the number of the newest search.
 */
#include "conversations/conversations.h"

#include "conversations/chars.h"
#include "conversations/conversations_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "platform/clock.h"

namespace tovrin::chat {
namespace {

// Counted in code points, not bytes; `cut_title` applies it.
constexpr std::size_t kTitleChars = 80;
// The hits one search answer holds; the page asks for the next ones by offset.
constexpr std::size_t search_page_size = 50;

// A clock before the epoch reads as 0, since a negative value cast to unsigned would become a huge
// time and sort first in the list.
std::uint64_t now_ms() {
  std::int64_t ms = platform::clock().now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Text that is all white space gives an empty string: `b` reaches `e`, and the second loop then
// has nothing to do.
std::u32string trim(std::u32string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && text::is_white_space(s[b])) ++b;
  while (e > b && text::is_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The cut is made on code points and turned back into UTF-8, so a character of several bytes is
// never split. A title of 81 characters loses its last one, with no ellipsis added.
std::string cut_title(std::string_view title) {
  std::u32string chars = to_u32(title);
  if (chars.size() <= kTitleChars) return std::string(title);
  return to_utf8(std::u32string_view(chars).substr(0, kTitleChars));
}

// Rebuilds the value with object members in byte order of their names at all depths, so equal
// content gives equal file text whatever order the page sent it in. Arrays keep their order, as it
// carries meaning.
Json sorted_members(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sorted_members(value.at(k));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted_members(v));
    return out;
  }
  return value;
}

// The "content" strings of the messages, arrays in order, objects by member name.
void collect_content_texts(const Json& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const auto& v : value) collect_content_texts(v, out);
  } else if (value.is_object()) {
    // Members are visited in the order the file holds them, so the first matching text, and with
    // it the snippet, does not depend on how the object was built.
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) {
      const Json& v = value.at(k);
      // A "content" that is not a string is walked like any other member, so text inside a list of
      // content blocks is found too.
      if (k == "content" && v.is_string()) {
        out.push_back(v.get<std::string>());
      } else {
        collect_content_texts(v, out);
      }
    }
  }
}

// `p` and `q` are the match's start and length and `n` the text's length, all in characters of the
// lowered text, while the cut is made in the stored one. With p = 100, q = 5 and n = 300 the cut
// runs from 68 to 201, with an ellipsis at both ends.
std::string snippet_of(std::u32string_view stored, std::size_t p, std::size_t q, std::size_t n) {
  std::size_t from = p > 32 ? p - 32 : 0;
  std::size_t to = std::min(n, p + q + 96);
  // Lowering can change the number of characters, so positions from the lowered text may lie past
  // the end of the stored one; the clamps keep `substr` in range.
  from = std::min(from, stored.size());
  to = std::min(std::max(to, from), stored.size());
  std::u32string collapsed;
  bool in_space = false;
  for (char32_t c : stored.substr(from, to - from)) {
    if (text::is_white_space(c)) {
      in_space = true;
      continue;
    }
    // The space is written when the next visible character arrives, so a run of white space
    // becomes one space and none is left at either end.
    if (in_space && !collapsed.empty()) collapsed.push_back(U' ');
    in_space = false;
    collapsed.push_back(c);
  }
  std::string out = to_utf8(collapsed);
  if (p > 32) out = "\u2026" + out;
  if (p + q + 96 < n) out += "\u2026";
  return out;
}

// One message as the file holds it: members sorted, indented as the file's
// messages are (a string holds no raw line break, so each line moves in).
std::string message_part(const Json& m) {
  std::string d = sorted_members(m).dump(2);
  std::string out = "    ";
  // The extra eighth is a guess at the room the added indents take; a wrong guess costs a
  // reallocation at most.
  out.reserve(d.size() + d.size() / 8);
  for (char c : d) {
    out.push_back(c);
    if (c == '\n') out += "    ";
  }
  return out;
}

// One part per message, in message order. Callers make sure `messages` is an array first.
std::vector<std::string> message_parts(const Json& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(message_part(m));
  return out;
}

// The file's bytes from its row and its messages' parts: what
// write_conversation_file gives for those messages.
std::string file_of(const ConversationRow& row, const std::vector<std::string>& parts) {
  // The messages are not put into this object: their parts are already formatted text and are
  // appended after it, which spares dumping old messages again on each save.
  Json head = Json::object();
  head["id"] = row.id;
  head["title"] = row.title;
  head["agent_id"] = record::or_null(row.agent_id);
  head["updated_ms"] = row.updated_ms;
  std::string out = head.dump(2);
  // Dropping these two characters leaves the object open, so the messages can follow as its last
  // member.
  out.resize(out.size() - 2);  // the closing "\n}"
  // Room for the header, the brackets around the messages, and a comma and line break per part, so
  // a long chat is joined without repeated copying.
  std::size_t size = out.size() + 32;
  for (const auto& p : parts) size += p.size() + 2;
  out.reserve(size);
  out += ",\n  \"messages\": ";
  // An empty array is written as "[]" on one line, as `dump(2)` would write it.
  if (parts.empty()) return out + "[]\n}";
  out += "[\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ",\n";
    out += parts[i];
  }
  out += "\n  ]\n}";
  return out;
}

// The message parts of the chats last written, by the stamp of the file
// written, so a turn's save writes the file once from what was kept and the
// new messages, without reading it.
class KeptParts {
 public:
  // Hands the parts over and forgets them: the entry goes whether or not the stamp fits. A
  // different stamp means the file has changed since the parts were kept, so they are of no more
  // use. A caller that wants them kept again must `put` them back.
  std::optional<std::vector<std::string>> take(const std::string& id, const FileStamp& stamp) {
    std::lock_guard guard(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->id != id) continue;
      std::optional<std::vector<std::string>> out;
      if (it->stamp == stamp) out = std::move(it->parts);
      kept_.erase(it);
      return out;
    }
    return std::nullopt;
  }
  void put(std::string id, const FileStamp& stamp, std::vector<std::string> parts) {
    std::lock_guard guard(lock_);
    // The chat's own old entry goes first, so keeping a chat again never pushes another one out.
    std::erase_if(kept_, [&](const Entry& e) { return e.id == id; });
    // New entries join at the back, so the front one is the chat put longest ago.
    if (kept_.size() >= kChats) kept_.erase(kept_.begin());
    kept_.push_back({std::move(id), stamp, std::move(parts)});
  }

 private:
  static constexpr std::size_t kChats = 4;
  struct Entry {
    std::string id;
    FileStamp stamp;
    std::vector<std::string> parts;
  };
  // Guards `kept_`; both `take` and `put` hold it for their whole run.
  std::mutex lock_;
  std::vector<Entry> kept_;
};

// The one store shared by loads and saves, made on first use.
KeptParts& kept_parts() {
  static KeptParts k;
  return k;
}

// Nothing when the file can't be looked at, such as for a chat not saved yet; callers then do
// without the kept parts.
std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}

// The saved chat's message parts: kept from its last write, or read from its file.
Result<std::vector<std::string>> saved_parts(const fs::path& path, const std::string& id) {
  // The stamp is taken from the file as it is now, so parts kept from an earlier state of it are
  // not used. Without a match the file is read and parsed in full.
  if (auto stamp = stamp_of(path))
    if (auto parts = kept_parts().take(id, *stamp)) return std::move(*parts);
  TOVRIN_TRY(file, index::read_chat_file(path));
  TOVRIN_TRY(c, parse_conversation(file.bytes));
  if (!c.messages.is_array()) return fail(std::string(chat_changed_text));
  return message_parts(c.messages);
}

// The parts of the messages to write: the saved chat's first `kept` and then `messages`.
Result<std::vector<std::string>> parts_to_write(const fs::path& path, const std::string& id, std::size_t kept,
                                                const Json& messages) {
  // With nothing to keep, the given messages are the whole chat and the old file is not looked at.
  if (kept == 0) return message_parts(messages);
  if (!messages.is_array()) return fail(json_read::invalid_type(messages, "a sequence"));
  TOVRIN_TRY(parts, saved_parts(path, id));
  // The caller counts on more messages than the file holds, so the two no longer agree. Joining
  // them would leave a gap, and the save fails instead.
  if (parts.size() < kept) return fail(std::string(chat_changed_text));
  // Messages after the first `kept` are dropped. With kept = 4, six saved messages and two new
  // ones, the file ends up with the first four and the two new ones.
  parts.resize(kept);
  for (const auto& m : messages) parts.push_back(message_part(m));
  return parts;
}

// The shared write path of save and rename. It cuts the title, sets the time to now, writes the
// file, and updates the index and the kept parts after the write has worked, so a failed write
// leaves the index as it was.
Result<ConversationRow> store_conversation(const std::string& id, std::string_view title,
                                           std::optional<std::string> agent_id, const Json& messages,
                                           std::size_t kept = 0) {
  TOVRIN_TRY(dir, chats_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  ConversationRow row{id, cut_title(title), std::move(agent_id), now_ms()};
  TOVRIN_TRY(path, conversation_path(id));
  // Messages that are not an array are written as they are and leave no parts to keep. With `kept`
  // above 0 they go on to `parts_to_write`, which refuses them.
  if (!messages.is_array() && kept == 0) {
    if (auto done = files::atomic_write_private(path, write_conversation_file({row, messages})); !done)
      return fail(save_failed_text(done.error(), "this chat"));
    index::saved(id, row);
    return row;
  }
  TOVRIN_TRY(parts, parts_to_write(path, id, kept, messages));
  if (auto done = files::atomic_write_private(path, file_of(row, parts)); !done)
    return fail(save_failed_text(done.error(), "this chat"));
  index::saved(id, row);
  // The stamp must be taken after the write to describe the new file. If it can't be had, nothing
  // is kept and the next save that adds messages reads the file.
  if (auto stamp = stamp_of(path)) kept_parts().put(id, *stamp, std::move(parts));
  return row;
}

}  // namespace

Result<fs::path> chats_dir() {
  const char* home = std::getenv("HOME");
  // An unset, empty or non-UTF-8 HOME fails here, before the data directory is asked for.
  if (!home || !*home || !text::is_utf8(home)) return fail("HOME not set");
  TOVRIN_TRY(data, app_data_dir());
  return data / "chats";
}

// An id holds ASCII letters, digits and dashes and nothing else. With no slash or dot allowed, the
// joined path always names a file directly inside the chats directory, so ids must come through
// here before they touch the disk.
Result<fs::path> conversation_path(std::string_view id) {
  bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return fail("invalid conversation id");
  TOVRIN_TRY(dir, chats_dir());
  return dir / (std::string(id) + ".json");
}

// The time in milliseconds, a dash, and four hex digits from the low 16 bits of the time mixed
// with the process id. At time 1000 in process 1 that is 1000 xor 1 = 1001, giving "1000-03e9".
// Nothing here checks that the id is free; `save_conversation` does that.
std::string new_conversation_id() {
  std::uint64_t ms = now_ms();
  std::uint64_t mix = now_ms() ^ static_cast<std::uint64_t>(::getpid());
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(mix & 0xFFFF));
  return std::to_string(ms) + "-" + hex;
}

std::string write_conversation_file(const Conversation& c) {
  // An array goes through the same joining as a save, so both give the same bytes for the same
  // chat.
  if (c.messages.is_array()) return file_of(c.row, message_parts(c.messages));
  Json out = Json::object();
  out["id"] = c.row.id;
  out["title"] = c.row.title;
  out["agent_id"] = record::or_null(c.row.agent_id);
  out["updated_ms"] = c.row.updated_ms;
  out["messages"] = sorted_members(c.messages);
  return out.dump(2);
}

// Goes through text on purpose of reuse: the value then meets the same checks as a file, and
// places in error messages refer to this dumped text.
Result<Conversation> conversation_from_json(const Json& value) {
  return parse_conversation(value.dump(2));
}

namespace {

// The members of a parsed top-level object as a Conversation.
Result<Conversation> conversation_members(const Json& v, std::string_view text) {
  // Where a failure is placed: the end of the text, counted only on a failure.
  auto at_end = [&] { return json_read::place_of(text, json_read::end_offset(text)); };
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Conversation") + json_read::place_of(text, 0));
  Conversation c;
  // All four are looked for before any type is checked, so a missing field is reported ahead of a
  // wrong type in another one.
  for (const char* name : {"id", "title", "updated_ms", "messages"}) {
    if (!v.contains(name)) return fail(std::string("missing field `") + name + "`" + at_end());
  }
  auto id = json_read::read_string(v.at("id"));
  if (!id) return fail(id.error() + at_end());
  auto title = json_read::read_string(v.at("title"));
  if (!title) return fail(title.error() + at_end());
  auto updated = json_read::read_unsigned(v.at("updated_ms"), UINT64_MAX, "u64");
  if (!updated) return fail(updated.error() + at_end());
  // An absent "agent_id" and a null one both leave the row without an agent.
  if (v.contains("agent_id") && !v.at("agent_id").is_null()) {
    auto agent = json_read::read_string(v.at("agent_id"));
    if (!agent) return fail(agent.error() + at_end());
    c.row.agent_id = *agent;
  }
  c.row.id = *id;
  c.row.title = *title;
  c.row.updated_ms = *updated;
  // Taken whatever its type; code that needs an array checks for one itself.
  c.messages = v.at("messages");
  return c;
}

// Checks the whole text as the strict reader does (a repeated key anywhere
// is refused) but keeps only the top-level members' scalar values; nested
// values are kept as an empty object or array of their kind.
class RowSax {
 public:
  // The parser calls these handlers in text order, and a false return ends the parse. Scalars all
  // go to `put`, which decides whether they are kept.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (!deeper()) return false;
    if (keys_.empty()) top_ = Json::object();
    else put(Json::object());
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    // The key is checked against the innermost open object, so the same name in two different
    // objects is fine while a repeat within one ends the parse.
    if (!keys_.back().insert(k).second) {
      duplicate_ = true;
      return false;
    }
    // Keys of deeper objects are checked but not remembered, as `put` stores under top-level
    // names.
    if (keys_.size() == 1) key_ = k;
    return true;
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    if (keys_.empty() && depth_arrays_ == 0) top_ = Json::array();
    else put(Json::array());
    ++depth_arrays_;
    // Records how many objects were open when this array began, which lets `put` tell an array
    // inside the top-level object from one further in.
    arrays_at_.push_back(keys_.size());
    return true;
  }
  bool end_array() {
    --depth_;
    --depth_arrays_;
    arrays_at_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The parser's own wording is kept, and `parse_conversation_row` returns it as the failure.
    error_ = e.what();
    return false;
  }
  bool duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }
  const Json& top() const { return top_; }

 private:
  // A value directly under the top-level object (not inside an array there) is kept.
  bool put(Json v) {
    // In {"messages":[1]} the array arrives while no array is open and is stored empty under its
    // key; the 1 then finds an array opened at one object deep and is dropped.
    bool direct = keys_.size() == 1 && (arrays_at_.empty() || arrays_at_.back() < 1);
    if (keys_.empty() && arrays_at_.empty()) top_ = std::move(v);
    else if (direct) top_[key_] = std::move(v);
    return true;
  }
  // Nesting past the strict reader's limit is refused as it refuses it.
  bool deeper() {
    // Objects and arrays count alike; the two end handlers take the level off again.
    if (++depth_ <= json_read::max_depth) return true;
    error_ = "nested deeper than " + std::to_string(json_read::max_depth) + " levels";
    return false;
  }
  std::size_t depth_ = 0;
  // The keys seen so far in each open object, the innermost last.
  std::vector<std::set<std::string>> keys_;
  std::vector<std::size_t> arrays_at_;
  int depth_arrays_ = 0;
  // The top-level key whose value comes next.
  std::string key_;
  Json top_;
  // Set apart from `error_`, which stays empty when a repeated key ends the parse.
  bool duplicate_ = false;
  std::string error_;
};

// A quick pass over a file in the form the store writes: plain JSON whose
// keys have no escapes and differ within each object, no \u escape of a
// surrogate, no number that could overflow, nesting well within the limit.
// Gives the top-level object with its scalar members (nested members as an
// empty value of their kind), or nothing when the text is not of that
// simple form; the full reader then decides. What it accepts, the full
// reader accepts with the same members.
class QuickScan {
 public:
  // Holds a view, so the text must outlive the scan.
  explicit QuickScan(std::string_view text) : t_(text) {}

  // One object with nothing but white space around it is accepted; anything after its closing
  // brace sends the text to the full reader.
  std::optional<Json> top() {
    skip_space();
    if (at_end() || t_[i_] != '{') return std::nullopt;
    Json top = Json::object();
    if (!object(0, &top)) return std::nullopt;
    skip_space();
    if (!at_end()) return std::nullopt;
    return top;
  }

 private:
  // Going past this is no error in itself: the scan gives up and the full reader judges the text.
  static constexpr std::size_t depth_limit = 200;

  bool at_end() const { return i_ >= t_.size(); }
  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }

  // A string from its opening quote; `raw` gets its text between the quotes.
  bool string(std::string_view* raw, bool* escaped) {
    std::size_t start = ++i_;
    bool any_escape = false;
    while (i_ < t_.size()) {
      // Eight plain bytes at a time: none a quote, a backslash or below U+0020.
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      while (i_ + 8 <= t_.size()) {
        std::uint64_t w;
        std::memcpy(&w, t_.data() + i_, 8);
        // The xor turns a sought byte into zero. A '"' becomes 0x00, and taking 1 from it sets its
        // high bit; an 'a' becomes 0x61 ^ 0x22 = 0x43, then 0x42, with the high bit clear.
        std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        // Masking with the inverted word drops bytes of 0x80 and above, so UTF-8 text passes at
        // full speed. A borrow can also flag the byte after a real find, which does no harm: the
        // flag just ends the fast loop, and the code below looks at the bytes one by one.
        std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
        if (special & highs) break;
        i_ += 8;
      }
      // The fast loop can stop exactly at the end of the text, which means the closing quote never
      // came.
      if (i_ >= t_.size()) break;
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        if (raw) *raw = t_.substr(start, i_ - start);
        if (escaped) *escaped = any_escape;
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        any_escape = true;
        if (i_ + 1 >= t_.size()) return false;
        char e = t_[i_ + 1];
        if (e == 'u') {
          // The whole escape is six bytes: the backslash, the u and four hex digits.
          if (i_ + 6 > t_.size()) return false;
          unsigned v = 0;
          for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
            char h = t_[k];
            unsigned d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : 16;
            if (d == 16) return false;
            v = v * 16 + d;
          }
          // A surrogate counts only as half of a pair; checking the pairing is left to the full
          // reader.
          if (v >= 0xD800 && v <= 0xDFFF) return false;
          i_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return false;
  }

  // Takes the longest JSON number from here and leaves what follows to the caller. For "01" it
  // stops after the 0, and the caller then fails on the 1, where it wants a comma or a closing
  // bracket.
  bool number() {
    std::size_t start = i_;
    if (t_[i_] == '-') ++i_;
    auto digits = [&] {
      std::size_t from = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ - from;
    };
    if (at_end()) return false;
    if (t_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      return false;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (digits() == 0) return false;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      std::size_t exponent = digits();
      // Two exponent digits and 24 characters in all keep the value far below the largest double,
      // near 1.8e308. Longer forms may be valid too, so the full reader gets them.
      if (exponent == 0 || exponent > 2 || i_ - start > 24) return false;
    }
    // At most 300 digits stay under 1e300, so a long plain number can't overflow a double either.
    return i_ - start <= 300;
  }

  bool word(std::string_view w) {
    // Near the end of the text `substr` gives a shorter piece, which compares unequal, so this
    // never reads past the end.
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // One value; at the top level's members `keep` gets it.
  bool value(std::size_t depth, Json* keep) {
    if (at_end()) return false;
    std::size_t start = i_;
    switch (t_[i_]) {
      case '{':
        // The page's top-level member gets an empty object in place of the real one; the null
        // passed on below means the inner members are checked but not stored.
        if (keep) *keep = Json::object();
        return object(depth + 1, nullptr);
      case '[':
        if (keep) *keep = Json::array();
        return array(depth + 1);
      case '"':
        if (!string(nullptr, nullptr)) return false;
        break;
      case 't':
        if (!word("true")) return false;
        break;
      case 'f':
        if (!word("false")) return false;
        break;
      case 'n':
        if (!word("null")) return false;
        break;
      default:
        if (!number()) return false;
    }
    if (keep) {
      // The scalar's own text is read by the strict reader, so its value and type match those of a
      // full parse, escapes and numbers included.
      auto parsed = json_read::parse_strict(t_.substr(start, i_ - start));
      if (!parsed) return false;
      *keep = std::move(*parsed);
    }
    return true;
  }

  // Entered with `i_` on the opening brace and left just past the closing one. `top` is non-null
  // for the outermost object alone, whose members are collected.
  bool object(std::size_t depth, Json* top) {
    if (depth > depth_limit) return false;
    ++i_;
    std::vector<std::string_view> keys;
    skip_space();
    if (!at_end() && t_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end() || t_[i_] != '"') return false;
      std::string_view key;
      bool escaped = false;
      if (!string(&key, &escaped) || escaped) return false;
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
      keys.push_back(key);
      skip_space();
      if (at_end() || t_[i_] != ':') return false;
      ++i_;
      skip_space();
      Json member;
      if (!value(depth, top ? &member : nullptr)) return false;
      if (top) (*top)[std::string(key)] = std::move(member);
      skip_space();
      if (at_end()) return false;
      if (t_[i_] == ',') {
        // The loop now insists on another key, so a comma before the closing brace is refused.
        ++i_;
        continue;
      }
      if (t_[i_] != '}') return false;
      ++i_;
      return true;
    }
  }

  // Same shape as `object`. After a comma a value must follow: on a closing bracket `value` falls
  // to `number`, which finds no digit and fails.
  bool array(std::size_t depth) {
    if (depth > depth_limit) return false;
    ++i_;
    skip_space();
    if (!at_end() && t_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(depth, nullptr)) return false;
      skip_space();
      if (at_end()) return false;
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] != ']') return false;
      ++i_;
      return true;
    }
  }

  std::string_view t_;
  // Index of the next byte to look at; it moves forward only.
  std::size_t i_ = 0;
};

}  // namespace

// Gives the row without building the messages. A text the quick scan accepts is settled there, and
// a bad or missing field is then the final answer; otherwise the whole text is run through
// `RowSax`. Both ways end in `conversation_members`, so field errors read the same.
Result<ConversationRow> parse_conversation_row(std::string_view text) {
  if (auto top = QuickScan(text).top()) {
    TOVRIN_TRY(c, conversation_members(*top, text));
    return c.row;
  }
  RowSax sax;
  // The last argument makes the parser refuse text after the object.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(sax.duplicate() ? "duplicate field" : sax.error());
  TOVRIN_TRY(c, conversation_members(sax.top(), text));
  return c.row;
}

Result<Conversation> parse_conversation(std::string_view text) {
  // Unlike `parse_conversation_row`, this builds the full value, messages included.
  auto parsed = json_read::parse_strict(text);
  if (!parsed) {
    if (parsed.error().kind == json_read::Fault::Kind::duplicate_key) return fail(parsed.error().placed_text());
    return fail(parsed.error().text());
  }
  return conversation_members(*parsed, text);
}

Result<Conversation> read_conversation_file(std::string_view id) {
  TOVRIN_TRY(path, conversation_path(id));
  TOVRIN_TRY(file, index::read_chat_file(path));
  return parse_conversation(file.bytes);
}

Result<std::vector<ConversationRow>> scan_conversations() {
  TOVRIN_TRY(listed, index::refresh());
  std::vector<ConversationRow> rows;
  rows.reserve(listed.size());
  for (auto& l : listed) rows.push_back(std::move(l.row));
  // Newest first; chats with equal times keep the order the index gave them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.updated_ms > b.updated_ms; });
  return rows;
}

Result<ConversationRow> save_conversation(std::optional<std::string> id, std::string_view title,
                                          std::optional<std::string> agent_id, const Json& messages, std::size_t kept) {
  // With an id given, that chat's file is replaced. Without one, a free id is looked for before
  // storing.
  if (!id) {
    // A new chat never takes the file of another: on a clash the suffix moves on.
    std::string made = new_conversation_id();
    auto dash = made.find('-');
    std::string stamp = made.substr(0, dash);
    unsigned suffix = static_cast<unsigned>(std::stoul(made.substr(dash + 1), nullptr, 16));
    for (unsigned tries = 0; tries < 0x10000; ++tries) {
      char hex[8];
      // The mask wraps the suffix, so after "ffff" comes "0000" and the loop goes through all
      // 65536 suffixes once.
      std::snprintf(hex, sizeof hex, "%04x", (suffix + tries) & 0xFFFF);
      std::string candidate = stamp + "-" + hex;
      TOVRIN_TRY(path, conversation_path(candidate));
      std::error_code ec;
      // The link itself is looked at, not its target, so a name held by a dangling link counts as
      // taken.
      if (!fs::exists(fs::symlink_status(path, ec))) {
        id = candidate;
        break;
      }
    }
    if (!id) id = made;
  }
  return store_conversation(*id, title, std::move(agent_id), messages, kept);
}

// A key of the form "new-" and at least one digit: "new-12" fits, "new-" and "new-1a" do not.
bool is_new_chat_key(std::string_view key) {
  constexpr std::string_view prefix = "new-";
  if (!key.starts_with(prefix) || key.size() == prefix.size()) return false;
  return std::all_of(key.begin() + prefix.size(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the key back if it is absent, is a new chat's key, or names a saved chat; any other key
// becomes nothing. A key that is no valid id fails in `conversation_path` and ends up as nothing
// too, as does a symbolic link, which is not followed.
std::optional<std::string> known_chat_key(std::optional<std::string> key) {
  if (!key || is_new_chat_key(*key)) return key;
  auto path = conversation_path(*key);
  std::error_code ec;
  if (path && fs::is_regular_file(fs::symlink_status(*path, ec))) return key;
  return std::nullopt;
}

Result<ConversationRow> rename_conversation(std::string_view id, std::string_view title) {
  TOVRIN_TRY(c, read_conversation_file(id));
  // Reads the chat and writes it all back with `kept` at 0. The time becomes now, so a renamed
  // chat moves to the top of the list. The id asked for is used even if the file holds another, so
  // the write goes back to the file that was read.
  return store_conversation(c.row.id == id ? c.row.id : std::string(id), title, c.row.agent_id, c.messages);
}

Status delete_conversation(std::string_view id) {
  TOVRIN_TRY(path, conversation_path(id));
  std::error_code ec;
  // `remove` gives false without an error code when there was no file, and that case is reported
  // as ENOENT.
  if (!fs::remove(path, ec)) return fail(os_error_text(ec ? ec.value() : ENOENT));
  index::removed(std::string(id));
  return {};
}

Status restore_conversation(const Json& conversation) {
  // Checked ahead of the dump, so this failure names no place in a text the caller never saw.
  if (!conversation.is_object()) return fail(json_read::invalid_type(conversation, "struct Conversation"));
  TOVRIN_TRY(c, conversation_from_json(conversation));
  TOVRIN_TRY(path, conversation_path(c.row.id));
  std::error_code ec;
  // A restore never replaces a chat; even a dangling link at that name counts as one.
  if (fs::exists(fs::symlink_status(path, ec))) return fail("That chat is already back, so nothing was changed.");
  TOVRIN_TRY(dir, chats_dir());
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Written directly and not through `store_conversation`, so the chat keeps its old time and its
  // full title and returns to its former place in the list.
  if (auto done = files::atomic_write_private(path, write_conversation_file(c)); !done)
    return fail(save_failed_text(done.error(), "this chat"));
  index::saved(c.row.id, c.row);
  return {};
}

namespace {

// A text's lowered bytes: kept, or the stored ones with A..Z lowered into `scratch`.
std::string_view lowered(const index::SearchPiece& p, std::string& scratch) {
  // An empty `lowered` beside a non-empty `stored` means ASCII lowering is enough, see `piece_of`.
  // The view then points into `scratch` and holds until the next call with the same buffer.
  if (!p.lowered.empty() || p.stored.empty()) return p.lowered;
  scratch.assign(p.stored);
  text::lower_ascii_in_place(scratch.data(), scratch.size());
  return scratch;
}

// Keeps a second copy of the text just when it is needed. "Größe" changes in its G alone, so the
// stored bytes will do and can be lowered on the fly; text whose other letters change too keeps
// its lowered form.
index::SearchPiece piece_of(std::string stored) {
  if (text::is_ascii(stored)) return {std::move(stored), {}};
  std::string low = text::lower(stored);
  if (low == text::lower_ascii(stored)) return {std::move(stored), {}};
  return {std::move(stored), std::move(low)};
}

// A run of one to three bytes, as one number.
std::uint32_t run_at(const char* p, std::size_t length) {
  // The length goes in the top byte, so runs of different lengths never give the same number. "ab"
  // becomes 0x02006261.
  std::uint32_t run = static_cast<std::uint32_t>(length) << 24;
  for (std::size_t k = 0; k < length; ++k) run |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  return run;
}

// Where a run's mark sits in a set of 2^bits marks.
std::size_t mark_of(std::uint32_t run, int bits) { return (run * 0x9E3779B1u) >> (32 - bits); }

// The number of marks is a power of two, so its trailing zeros are its exponent: 8 words hold 512
// marks, giving 9.
int mark_bits(const std::vector<std::uint64_t>& marks) { return std::countr_zero(marks.size() * 64); }

// Marks for the runs of one, two and three bytes of each lowered text, one
// mark for every one or two bytes of text: a chat of plain prose sets well
// under half of them, so a query of a few letters most often meets a mark
// its chat lacks.
std::vector<std::uint64_t> marks_of(const index::SearchText& t) {
  std::size_t bytes = t.title.stored.size();
  for (const auto& p : t.texts) bytes += std::max(p.stored.size(), p.lowered.size());
  // Rounding to a power of two is what `mark_of` relies on. For 3000 bytes: 4096 / 2 = 2048 marks,
  // or 32 words.
  std::size_t count = std::clamp<std::size_t>(std::bit_ceil(bytes) / 2, 512, std::size_t(1) << 24);
  std::vector<std::uint64_t> marks(count / 64);
  int bits = mark_bits(marks);
  std::string scratch;
  auto mark = [&](const index::SearchPiece& p) {
    std::string_view low = lowered(p, scratch);
    for (std::size_t i = 0; i < low.size(); ++i) {
      for (std::size_t length = 1; length <= 3 && i + length <= low.size(); ++length) {
        std::size_t m = mark_of(run_at(low.data() + i, length), bits);
        marks[m / 64] |= std::uint64_t(1) << (m % 64);
      }
    }
  };
  mark(t.title);
  for (const auto& p : t.texts) mark(p);
  return marks;
}

// The lowered query and its runs: each run of three bytes, or the whole
// query when it is shorter.
struct Query {
  std::string text;
  std::vector<std::uint32_t> runs;
};

// "chat" gives the runs "cha" and "hat"; "ab" gives just "ab". An empty query gives none.
Query query_of(std::string lowered) {
  Query q{std::move(lowered), {}};
  std::size_t length = std::min<std::size_t>(q.text.size(), 3);
  for (std::size_t i = 0; i + length <= q.text.size() && length > 0; ++i) q.runs.push_back(run_at(q.text.data() + i, length));
  return q;
}

// A false answer is certain, since a text holding the query would have set all its marks. A true
// one is a maybe: different runs can share a mark, and the runs may come from separate texts, so
// `holds` still searches.
bool may_hold(const index::SearchText& t, const Query& q) {
  int bits = mark_bits(t.marks);
  return std::all_of(q.runs.begin(), q.runs.end(), [&](std::uint32_t run) {
    std::size_t m = mark_of(run, bits);
    return (t.marks[m / 64] >> (m % 64)) & 1;
  });
}

// Gives a byte offset from the start of `text`, not from `from`. Lengths are passed along, so zero
// bytes inside the text don't end the search.
std::size_t find_in(std::string_view text, std::string_view q, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, q.data(), q.size());
  return at ? static_cast<const char*>(at) - text.data() : std::string_view::npos;
}

// Non-overlapping matches, scanning from the start and going on after each.
std::uint64_t count_in(std::string_view text, std::string_view q) {
  std::uint64_t n = 0;
  // "aa" in "aaa" counts once, as the scan goes on from offset 2. The query must not be empty, or
  // the scan would never move on.
  for (std::size_t at = find_in(text, q); at != std::string_view::npos; at = find_in(text, q, at + q.size())) ++n;
  return n;
}

// Each text is looked through on its own, so a match never spans two.
bool holds(const index::SearchText& t, const Query& q, std::string& scratch) {
  if (!may_hold(t, q)) return false;
  if (find_in(lowered(t.title, scratch), q.text) != std::string_view::npos) return true;
  return std::any_of(t.texts.begin(), t.texts.end(), [&](const auto& p) {
    return find_in(lowered(p, scratch), q.text) != std::string_view::npos;
  });
}

// Fills the search texts not kept yet, from their files, on a few threads:
// a search before the warm-up is through reads what it has not kept (and
// takes what it keeps meanwhile). Only this thread asks `stopped`; the
// others end at their next chat once it has said yes.
bool read_missing(const fs::path& dir, std::vector<index::Listed>& listed, const std::function<bool()>& stopped) {
  // Pointers into `listed`, which must not grow or shrink until the threads are done.
  std::vector<index::Listed*> missing;
  for (auto& l : listed)
    if (!l.search) missing.push_back(&l);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](bool asks) {
    // The atomic counter gives each index to one thread, so no two threads fill the same entry and
    // the entries need no lock.
    for (std::size_t k; !stop.load() && (k = next++) < missing.size();) {
      if (asks && stopped && stopped()) stop = true;
      else missing[k]->search = index::read_search_text(dir, missing[k]->file, missing[k]->stamp);
    }
  };
  // Half the cores, at most four threads, and one for each 64 chats.
  std::size_t threads = std::min<std::size_t>({std::thread::hardware_concurrency() / 2, 4, missing.size() / 64});
  std::vector<std::jthread> others;
  for (std::size_t i = 1; i < threads; ++i) others.emplace_back(work, false);
  work(true);
  // Destroying the threads joins them, which must come before the result is used and before the
  // locals they refer to go away.
  others.clear();
  return !stop.load();
}

// One chat's hit, counted and cut from its kept texts.
ConversationHit hit_of(const index::Listed& l, const index::SearchText& t, std::string_view q) {
  std::string scratch;
  ConversationHit hit{l.row, "", 0, false};
  const std::uint64_t title_count = count_in(lowered(t.title, scratch), q);
  hit.hits = title_count;
  for (const auto& p : t.texts) {
    std::string_view low = lowered(p, scratch);
    std::uint64_t n = count_in(low, q);
    // The total still equals the title's count until a text adds to it, so the snippet is cut from
    // the first text with a match. A chat found by its title alone has an empty snippet.
    if (n > 0 && hit.hits == title_count) {
      // The match's byte offset is turned into a character count, the unit `snippet_of` works in.
      std::size_t first = text::char_count(low.substr(0, find_in(low, q)));
      hit.snippet = snippet_of(to_u32(p.stored), first, text::char_count(q), text::char_count(low));
    }
    hit.hits += n;
  }
  hit.in_title = title_count > 0;
  return hit;
}

}  // namespace

index::SearchText index::search_text_of(const Conversation& c) {
  std::vector<std::string> texts;
  collect_content_texts(c.messages, texts);
  index::SearchText out{piece_of(c.row.title), {}, {}};
  out.texts.reserve(texts.size());
  for (auto& t : texts) out.texts.push_back(piece_of(std::move(t)));
  // Made last, because the marks cover the title and all the texts.
  out.marks = marks_of(out);
  return out;
}

std::shared_ptr<const index::SearchText> index::read_search_text(const fs::path& dir, const std::string& file,
                                                                 const FileStamp& stamp,
                                                                 const std::function<void()>& before_keep) {
  // Kept text under the same stamp spares the read. If the file can't be read or parsed the result
  // is null, and the search passes over that chat.
  if (auto kept = kept_search(file, stamp)) return kept;
  auto read = read_chat_file(dir / (file + ".json"));
  if (!read) return nullptr;
  auto c = parse_conversation(read->bytes);
  if (!c) return nullptr;
  auto text = std::make_shared<const SearchText>(search_text_of(*c));
  if (before_keep) before_keep();
  // Kept under the stamp that came with the bytes just read, not the one passed in, as the file
  // may have changed between the two.
  if (read->settled) keep_search(file, read->stamp, text);
  return text;
}

Result<SearchPage> search_conversation_files(std::string_view query, std::size_t offset, std::size_t limit,
                                             const std::function<bool()>& stopped) {
  // Lowered like the stored texts, so the two can be compared byte by byte.
  Query q = query_of(text::lower(to_utf8(trim(to_u32(query)))));
  SearchPage page;
  // A query of white space alone gives an empty page without touching the disk, and the matching
  // code below is never run with an empty query.
  if (q.text.empty()) return page;
  TOVRIN_TRY(dir, chats_dir());
  TOVRIN_TRY(listed, index::refresh(index::Damaged::left));
  const auto stopped_text = fail(std::string(search_stopped_text));
  if (!read_missing(dir, listed, stopped)) return stopped_text;
  std::vector<const index::Listed*> found;
  std::string scratch;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Asked once per 64 chats, which limits how long a replaced search goes on.
    if (stopped && i % 64 == 0 && stopped()) return stopped_text;
    if (listed[i].search && holds(*listed[i].search, q, scratch)) found.push_back(&listed[i]);
  }
  // Sorted before the page is cut, so that offsets count from the newest matching chat.
  std::stable_sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->row.updated_ms > b->row.updated_ms; });
  page.total = found.size();
  // Counting and snippets are done for this page's chats alone, while `total` covers all matches.
  // An offset past the end gives no hits but still the total.
  for (std::size_t i = offset; i < found.size() && page.hits.size() < limit; ++i)
    page.hits.push_back(hit_of(*found[i], *found[i]->search, q.text));
  return page;
}

namespace {

// A chat the page opens: its message parts are kept, so the next turn's save
// writes the file without reading it again.
Result<Conversation> open_conversation(const std::string& id) {
  TOVRIN_TRY(path, conversation_path(id));
  TOVRIN_TRY(file, index::read_chat_file(path));
  TOVRIN_TRY(c, parse_conversation(file.bytes));
  // The stamp belongs to the bytes just read. If the file changes later, `take` sees another stamp
  // and the parts are not used.
  if (c.messages.is_array()) kept_parts().put(id, file.stamp, message_parts(c.messages));
  return c;
}

}  // namespace

Json to_json(const ConversationRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["title"] = row.title;
  // The member is present even without an agent, as null.
  out["agent_id"] = record::or_null(row.agent_id);
  out["updated_ms"] = row.updated_ms;
  return out;
}

Json to_json(const Conversation& c) {
  Json out = to_json(c.row);
  out["messages"] = c.messages;
  return out;
}

Json to_json(const ConversationHit& hit) {
  Json out = Json::object();
  out["id"] = hit.row.id;
  out["title"] = hit.row.title;
  out["updated_ms"] = hit.row.updated_ms;
  out["agent_id"] = record::or_null(hit.row.agent_id);
  out["snippet"] = hit.snippet;
  out["hits"] = hit.hits;
  out["in_title"] = hit.in_title;
  return out;
}

// The handlers hold references to `keys` and `warmup`, so both must outlive the table.
void add_conversation_commands(dispatch::Table& t, const ConversationKeys& keys, SearchWarmup& warmup) {
  using dispatch::Kind;
  // The first list read also starts reading the search texts ahead.
  t.add("list_conversations", Kind::task, [&warmup](const dispatch::Args&) -> Result<Json> {
    TOVRIN_TRY(rows, scan_conversations());
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    warmup.start();
    return out;
  });
  t.add("load_conversation", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(c, open_conversation(id));
    return to_json(c);
  });
  // `conversation`: the key the chat's messages were sent with.
  t.add("save_conversation", Kind::main_thread, [&keys](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.optional<std::string>("id"));
    TOVRIN_TRY(title, args.required<std::string>("title"));
    TOVRIN_TRY(agent, args.optional<std::string>("agentId"));
    TOVRIN_TRY(messages, args.required<Json>("messages"));
    TOVRIN_TRY(key, args.optional<std::string>("conversation"));
    TOVRIN_TRY(kept, args.optional<std::uint64_t>("kept"));
    // Noted now because `id` is moved from in the next call.
    const bool first = !id;
    // Without "kept" the messages sent are the whole chat; with it they follow that many saved
    // ones.
    TOVRIN_TRY(row, save_conversation(std::move(id), title, std::move(agent), messages, kept.value_or(0)));
    // The page knew the chat by a temporary key until this first save; now that the file exists,
    // whoever tracks such keys is told the real id.
    if (first && key && is_new_chat_key(*key) && keys.moved) keys.moved(*key, row.id);
    return to_json(row);
  });
  t.add("rename_conversation", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(title, args.required<std::string>("title"));
    TOVRIN_TRY(row, rename_conversation(id, title));
    return to_json(row);
  });
  t.add("delete_conversation", Kind::main_thread, [&keys](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    if (auto done = delete_conversation(id); !done) return fail(done.error());
    // Called after the delete has worked, so a failed one leaves what is tied to the chat alone.
    if (keys.dropped) keys.dropped(id);
    return Json(nullptr);
  });
  t.add("restore_conversation", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(c, args.required<Json>("conversation"));
    if (auto done = restore_conversation(c); !done) return fail(done.error());
    return Json(nullptr);
  });
  // Each search stops the one before it, whose answer no one waits for.
  t.add("search_conversations", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    static std::atomic<std::uint64_t> newest{0};
    TOVRIN_TRY(query, args.required<std::string>("query"));
    TOVRIN_TRY(offset, args.optional<std::uint64_t>("offset"));
    // Taking a number makes the searches before it stale: when search 6 starts, search 5 finds
    // `newest` is no longer 5 and stops. A call with bad arguments returns before this line and so
    // disturbs no running search.
    std::uint64_t mine = ++newest;
    TOVRIN_TRY(page, search_conversation_files(query, offset.value_or(0), search_page_size,
                                               [mine] { return newest.load() != mine; }));
    Json hits = Json::array();
    for (const auto& hit : page.hits) hits.push_back(to_json(hit));
    Json out = Json::object();
    out["hits"] = std::move(hits);
    out["total"] = page.total;
    return out;
  });
}

}  // namespace tovrin::chat
