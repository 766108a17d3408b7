// mcp.json (the household's list of tool servers) and tools-allowed.json
// (the fingerprints of the entries the household approved).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>

#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "files/files.h"
#include "mcp/mcp.h"

namespace tovrin::mcp {

namespace {

// The file's value, or "mcp.json has a mistake. Details: " and the reader's
// fault with its place.
Result<Value> parse_mcp_json(std::string_view text) {
  auto value = json_read::parse_value<Value>(text);
  if (!value) return fail("mcp.json has a mistake. Details: " + value.error().text());
  return std::move(*value);
}

// Reads at most store_limit bytes. A longer file is refused with the system's "file too large"
// text, because parsing the part that fitted would report a misleading mistake or miss entries.
Result<std::string> read_whole(const fs::path& path) {
  auto read = read_ordinary(path, store_limit);
  if (!read) return fail(read.error().text);
  if (read->more) return fail(os_error_text(EFBIG));
  return std::move(read->bytes);
}

bool starts_with_http(std::string_view url) {
  return (url.size() >= 7 && url.starts_with("http://")) || (url.size() >= 8 && url.starts_with("https://"));
}

// Drops hyphens and underscores and lowers ASCII letters before comparing, so "Streamable-HTTP"
// becomes streamablehttp and gives http. An unknown word gives nothing, and entry_of then leaves
// the whole entry out.
std::optional<EntryKind> kind_of_type(std::string_view type) {
  std::string word;
  for (char c : text::trim(type)) {
    if (c == '-' || c == '_') continue;
    word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (word == "sse") return EntryKind::sse;
  if (word == "http" || word == "streamablehttp") return EntryKind::http;
  return std::nullopt;
}

// Members that are not strings are skipped without an error: {"PORT": 8080, "MODE": "a"} keeps
// only MODE. Anything but an object gives an empty map.
std::map<std::string, std::string> string_members(const Value& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (auto& [k, v] : object.items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

// Builds one entry, or nothing when it has no usable shape. A string command wins over a url if
// both are present; a command of another type is ignored and the url is tried.
std::optional<McpServerEntry> entry_of(const std::string& name, const Value& v) {
  if (!v.is_object()) return std::nullopt;
  McpServerEntry entry;
  entry.name = name;
  auto command = v.find("command");
  auto url = v.find("url");
  if (command != v.end() && command->is_string()) {
    entry.transport.kind = EntryKind::stdio;
    entry.transport.command = command->get<std::string>();
    if (auto args = v.find("args"); args != v.end() && args->is_array())
      for (auto& a : *args)
        if (a.is_string()) entry.transport.args.push_back(a.get<std::string>());
    if (auto env = v.find("env"); env != v.end()) entry.transport.env = string_members(*env);
  } else if (url != v.end() && url->is_string()) {
    // The trimmed address is the one stored and later hashed, so blanks around it in mcp.json do
    // not affect the approval.
    std::string trimmed(text::trim(url->get_ref<const std::string&>()));
    if (!starts_with_http(trimmed)) return std::nullopt;
    entry.transport.url = std::move(trimmed);
    if (auto headers = v.find("headers"); headers != v.end()) entry.transport.headers = string_members(*headers);
    // Stands when type is absent or not a string. A type that is a string but unknown rejects the
    // entry instead of falling back to this.
    entry.transport.kind = EntryKind::auto_;
    if (auto type = v.find("type"); type != v.end() && type->is_string()) {
      auto kind = kind_of_type(type->get_ref<const std::string&>());
      if (!kind) return std::nullopt;
      entry.transport.kind = *kind;
    }
  } else {
    return std::nullopt;
  }
  if (auto disabled = v.find("disabled"); disabled != v.end() && disabled->is_boolean())
    entry.disabled = disabled->get<bool>();
  return entry;
}

fs::path tools_allowed_path(const fs::path& app_data) { return app_data / "tools-allowed.json"; }

// The map, or nothing when the text is not an object of strings.
std::optional<std::map<std::string, std::string>> allowed_of(std::string_view text) {
  auto parsed = json_read::parse_value<Value>(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto& [k, v] : parsed->items()) {
    // Stricter than string_members: one value of another type rejects the whole map.
    // write_tools_allowed relies on this to recognise a damaged file.
    if (!v.is_string()) return std::nullopt;
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace

// Writes one line without spaces, and replaces invalid UTF-8 where the default handler would
// throw. Fingerprints are hashes of this text, so any change to its format would make stored
// approvals stop matching.
std::string compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::string pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }

Result<std::string> mcp_json_path() {
  TOVRIN_TRY(home, text::home_folder());
  return (home / "Tovrin" / "mcp.json").string();
}

std::string default_mcp_json() {
  Value file = Value::object();
  file["_examples"]["a-program-on-this-computer"] = {{"command", "npx"}, {"args", {"-y", "some-mcp-server@1.0.0"}}};
  file["_examples"]["home-assistant"] = {{"type", "http"}, {"url", "http://homeassistant.local:8123/api/mcp"}};
  // Adjacent literals join into one string and a comma starts the next, so this is an array with
  // one string per paragraph. A lost comma would silently merge two paragraphs.
  file["_readme"] = {
      "These are the tools Tovrin may use, written in the same format other AI desktop applications and coding "
      "tools use. Turn tools on in Workshop > Tools. A tool that reads files outside the Tovrin folder, changes "
      "files or reaches outside this computer asks first; low-risk tools can be let run without asking there.",
      "Two shapes. A program on this computer: {\"command\": \"npx\", \"args\": [\"-y\", \"some-mcp-server\"]}. A "
      "server reached over the network: {\"type\": \"http\", \"url\": \"http://host:8123/api/mcp\"}. Write "
      "\"type\": \"sse\" for the older event-stream transport, or leave type out and Tovrin works out which one "
      "the server speaks.",
      "A token for a url entry is kept in this computer's secret store under the entry's name, never in this "
      "file, because the folder this file sits in is one your household staff read. The presets on the Tools "
      "page put it there for you. A \"headers\" map added by hand is sent exactly as written.",
      "Entries under _examples are documentation and are never started."};
  file["mcpServers"] = Value::object();
  return pretty(file);
}

Status ensure_mcp_json() {
  TOVRIN_TRY(path, mcp_json_path());
  struct stat st {};
  // Anything at the path (a link too, even one that leads nowhere) is left alone.
  if (::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0) return {};
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // O_EXCL makes creating the file and checking that it is absent a single step, so a file that
  // appeared after the test above is not overwritten. The mode is narrowed by the process's umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return {};  // another start wrote it first
    return fail(os_error_text(errno));
  }
  std::string bytes = default_mcp_json();
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // write may accept fewer bytes than asked, so the loop drops what was taken and goes on until
    // nothing is left. An interrupted call is simply repeated.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself and hide the reason the write failed.
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// Only mcpServers is read, which is why the entries under _examples never become servers. An entry
// that entry_of rejects is left out without stopping the others, and a file of another shape gives
// an empty list.
std::vector<McpServerEntry> entries_of(const Value& file) {
  std::vector<McpServerEntry> out;
  if (!file.is_object()) return out;
  auto servers = file.find("mcpServers");
  if (servers == file.end() || !servers->is_object()) return out;
  for (auto& [name, v] : servers->items())
    if (auto entry = entry_of(name, v)) out.push_back(std::move(*entry));
  std::sort(out.begin(), out.end(), [](const McpServerEntry& a, const McpServerEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<McpServerEntry>> read_mcp_json() {
  TOVRIN_TRY(path, mcp_json_path());
  struct stat st {};
  // A file that is not there yet means no servers, not an error, and it is not created here;
  // callers that want it on disk call ensure_mcp_json first.
  if (::stat(path.c_str(), &st) != 0) return std::vector<McpServerEntry>{};
  TOVRIN_TRY(text, read_whole(path));
  TOVRIN_TRY(file, parse_mcp_json(text));
  return entries_of(file);
}

// Unlike read_mcp_json, this creates the file when it is absent and returns the whole value.
// Members that entries_of ignores, such as _readme, therefore survive when the value is changed
// and given to write_mcp_json.
Result<Value> load_mcp_json_value() {
  if (Status s = ensure_mcp_json(); !s) return fail(s.error());
  TOVRIN_TRY(path, mcp_json_path());
  TOVRIN_TRY(text, read_whole(path));
  return parse_mcp_json(text);
}

Status write_mcp_json(const Value& value) {
  TOVRIN_TRY(path, mcp_json_path());
  // Must come before the write, because afterwards the path holds the new text and the old one
  // could no longer be kept.
  files::keep_version("mcp.json", path, 1'000'000);
  return write_atomic(path, pretty(value));
}

// ------------------------------------------------------------ approval

std::string canonical_server_entry(const McpServerEntry& entry) {
  // Covers everything that decides what is run or contacted, including env and header values, so
  // changing any of them asks for approval again. The name is left out because it is the key
  // approvals are stored under, and disabled is left out so that switching an entry off and on
  // keeps its approval.
  const EntryTransport& t = entry.transport;
  Value v = Value::object();
  if (t.kind == EntryKind::stdio) {
    // The keys are set in alphabetical order here and below, so the text comes out the same
    // whether Value sorts its keys or keeps them as inserted.
    v["args"] = t.args;
    v["command"] = t.command;
    v["env"] = Value::object();
    for (auto& [k, val] : t.env) v["env"][k] = val;
  } else {
    v["headers"] = Value::object();
    for (auto& [k, val] : t.headers) v["headers"][k] = val;
    v["type"] = t.kind == EntryKind::http ? "http" : t.kind == EntryKind::sse ? "sse" : "auto";
    v["url"] = t.url;
  }
  return compact(v);
}

std::string server_fingerprint(const McpServerEntry& entry) {
  std::string canonical = canonical_server_entry(entry);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first, then low half: the byte 0xAF gives 10 and 15, so "af". The 32 bytes of
    // SHA-256 make 64 characters.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Any failure gives an empty map, so when the approvals cannot be read every entry counts as not
// approved. Use read_tools_allowed where that must be told apart from having no approvals.
std::map<std::string, std::string> load_tools_allowed() {
  auto app_data = app_data_dir();
  if (!app_data) return {};
  auto text = read_store(tools_allowed_path(*app_data));
  if (!text) return {};
  return allowed_of(*text).value_or(std::map<std::string, std::string>{});
}

std::optional<std::map<std::string, std::string>> read_tools_allowed() {
  auto app_data = app_data_dir();
  if (!app_data) return std::nullopt;
  fs::path path = tools_allowed_path(*app_data);
  std::error_code ec;
  // symlink_status does not follow links, so a link that leads nowhere counts as present and goes
  // on to read_store, not as an empty set of approvals.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::map<std::string, std::string>{};
  auto text = read_store(path);
  if (!text) return std::nullopt;
  return allowed_of(*text);
}

Status write_tools_allowed(const std::map<std::string, std::string>& allowed) {
  TOVRIN_TRY(app_data, app_data_dir());
  fs::path path = tools_allowed_path(app_data);
  // A damaged file is set aside before it is replaced, never lost.
  if (auto text = read_store(path); text && !allowed_of(*text)) quarantine_file(path);
  // Built by hand to put one approval on each line. compact quotes and escapes both parts, so a
  // name containing a quote or a line feed still gives valid JSON. An empty map gives {} and a
  // line feed.
  std::string out = "{";
  bool first = true;
  for (auto& [name, fingerprint] : allowed) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += compact(Value(name)) + ": " + compact(Value(fingerprint));
  }
  out += allowed.empty() ? "}\n" : "\n}\n";
  return write_atomic(path, out);
}

// Reads the stored approvals on each call, so a change to them counts at once. A missing name and
// a fingerprint that no longer matches both mean not approved.
bool is_server_approved(const McpServerEntry& entry) {
  auto allowed = load_tools_allowed();
  auto it = allowed.find(entry.name);
  return it != allowed.end() && it->second == server_fingerprint(entry);
}

}  // namespace tovrin::mcp
