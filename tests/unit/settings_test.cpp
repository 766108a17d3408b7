// The settings record: strict reading of settings.json, moving a damaged file
// aside, the exact bytes written, the float form and the random key.
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json_read.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::mode_of;
using testing::write_file;


// Files moved aside next to settings.json.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
  // The directory iterator throws on a missing folder, so a home where nothing was ever written
  // returns an empty list here. The order of entries is unspecified, which is why callers check
  // that exactly one copy exists before they use the first.
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

// regex_match must cover the whole string, so 31 or 33 digits, an upper-case digit or a trailing
// newline all fail.
bool is_key(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

// Compared byte for byte with what save writes: two-space indent, keys in this order and no
// newline after the last brace. A new field or a changed default in the record has to be entered
// here too.
const char* const default_file = R"({
  "server_enabled": false,
  "server_port": 9159,
  "lan_enabled": false,
  "api_key": "",
  "context_length": 0,
  "temperature": 0.7,
  "top_p": 0.9,
  "top_k": 40,
  "min_p": 0.05,
  "repeat_penalty": 1.1,
  "max_tokens": 0,
  "system_prompt": "",
  "theme": "tovrin",
  "mcp_enabled": false,
  "mcp_auto_approve": false,
  "ask_after_reading": false,
  "auto_switch": true,
  "parallel_slots": 1,
  "idle_unload_minutes": 30,
  "last_remote": null,
  "engine_key_notice_done": false,
  "check_updates": true,
  "dream_every": "weekly",
  "model_mode": "auto"
})";

// Every value here differs from its default, so a field that the writer or the reader forgets
// shows up as a mismatch. In a raw string the backslash sequences are the literal bytes of the
// file, while the accented letter stands unescaped as UTF-8.
const char* const remote_file = R"({
  "server_enabled": true,
  "server_port": 8080,
  "lan_enabled": true,
  "api_key": "0123456789abcdef0123456789abcdef",
  "context_length": 8192,
  "temperature": 1.0,
  "top_p": 0.95,
  "top_k": 20,
  "min_p": 0.0,
  "repeat_penalty": 1.0,
  "max_tokens": 512,
  "system_prompt": "Say \"hi\"\\n\nthen\tstop\u0001 café",
  "theme": "dusk",
  "mcp_enabled": true,
  "mcp_auto_approve": true,
  "ask_after_reading": true,
  "auto_switch": false,
  "parallel_slots": 4,
  "idle_unload_minutes": 0,
  "last_remote": {
    "base_url": "http://192.168.1.20:8080/v1",
    "api_key": "",
    "model": "qwen3-8b"
  },
  "engine_key_notice_done": true,
  "check_updates": false,
  "dream_every": "nightly",
  "model_mode": "manual"
})";

// The in-memory twin of remote_file. The two must change together, since tests compare them in
// both directions.
Settings remote_record() {
  Settings s;
  s.server_enabled = true;
  s.server_port = 8080;
  s.lan_enabled = true;
  s.api_key = "0123456789abcdef0123456789abcdef";
  s.context_length = 8192;
  s.temperature = 1.0f;
  s.top_p = 0.95f;
  s.top_k = 20;
  s.min_p = 0.0f;
  s.repeat_penalty = 1.0f;
  s.max_tokens = 512;
  // Here the compiler does resolve the escapes: a backslash followed by the letter n, then a real
  // newline, a tab and the byte 1. The space after \x01 matters, because a hex escape takes in
  // every hex digit that follows and would otherwise swallow the "caf".
  s.system_prompt = "Say \"hi\"\\n\nthen\tstop\x01 caf\xC3\xA9";
  s.theme = "dusk";
  s.mcp_enabled = s.mcp_auto_approve = s.ask_after_reading = true;
  s.auto_switch = false;
  s.parallel_slots = 4;
  s.idle_unload_minutes = 0;
  s.last_remote = RemoteConfig{"http://192.168.1.20:8080/v1", "", "qwen3-8b"};
  s.engine_key_notice_done = true;
  s.check_updates = false;
  s.dream_every = "nightly";
  s.model_mode = "manual";
  return s;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own home and
// no settings file.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return home.app_data() / "settings.json"; }
  // The mode is set after the write, because the mode of a newly created file depends on the
  // umask, and an existing file keeps its old one.
  void put(const std::string& content, unsigned mode = 0600) {
    write_file(file(), content);
    fs::permissions(file(), fs::perms(mode));
  }
  TempHome home;
};

TEST_F(SettingsFile, PathIsInTheApplicationDataFolder) {
  EXPECT_EQ(*settings::settings_path(), file());
  ::unsetenv("HOME");
  // HOME is looked up at each call, so removing it takes effect at once. A load hides the error
  // behind the defaults, while a save has to report it, as nothing was stored.
  EXPECT_EQ(settings::settings_path().error(), "HOME not set");
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(settings::save(Settings{}).error(), "HOME not set");
}

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
  EXPECT_EQ(settings::load(), Settings{});
  // Checked as a literal, since comparing with a default-built record would pass whatever the
  // default was.
  EXPECT_EQ(settings::load().model_mode, "auto");
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST_F(SettingsFile, UnreadableFileIsLeftAlone) {
  // Something that cannot be read as a file is not the same as a damaged file: the defaults are
  // returned, but nothing is moved and nothing is printed.
  fs::create_directories(file() / "inner");  // a folder at that name
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::is_directory(file() / "inner"));
  EXPECT_TRUE(corrupt_copies(home.app_data()).empty());
}

TEST_F(SettingsFile, DamagedFilesAreMovedAsideAndTheDefaultsUsed) {
  // Each text is refused as a whole; no field that did parse survives. Among the limits, 70000 is
  // above the u16 maximum of 65535, 4294967296 is one more than a u32 holds, and 9159.0 is refused
  // because it is written as a float, though its value is whole. An object under last_remote needs
  // both base_url and model; its api_key may be absent but not null.
  const char* cases[] = {
      "",
      "   \n",
      "{",
      "{\"server_port\": 9159,}",
      "[]",
      "null",
      "\"settings\"",
      "{} x",
      "{}{}",
      "{\"server_port\": 70000}",
      "{\"server_port\": -1}",
      "{\"server_port\": 9159.0}",
      "{\"top_k\": -1}",
      "{\"top_k\": 2.5}",
      "{\"context_length\": 4294967296}",
      "{\"system_prompt\": null}",
      "{\"theme\": 5}",
      "{\"auto_switch\": \"true\"}",
      "{\"auto_switch\": 1}",
      "{\"temperature\": null}",
      "{\"temperature\": \"0.7\"}",
      "{\"temperature\": 1e39}",   // infinite in single precision
      "{\"min_p\": -1e300}",
      "{\"theme\": \"a\", \"theme\": \"b\"}",
      "{\"last_remote\": {\"base_url\": \"http://h:1\"}}",
      "{\"last_remote\": {\"model\": \"m\"}}",
      "{\"last_remote\": {\"base_url\": \"u\", \"api_key\": null, \"model\": \"m\"}}",
      "{\"last_remote\": 5}",
      "{\"last_remote\": []}",
  };
  for (const char* content : cases) {
    SCOPED_TRACE(std::string("content: ") + content);
    put(content);
    ::testing::internal::CaptureStderr();
    Settings s = settings::load();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, Settings{});
    EXPECT_FALSE(fs::exists(file()));
    auto moved = corrupt_copies(home.app_data());
    // Fatal on purpose, because the lines below index the first element.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_file(moved[0]), content);
    EXPECT_EQ(err, file().string() + " could not be read and was moved to " + moved[0].string() + "\n");
    // Clears the folder for the next round, which again expects exactly one copy.
    fs::remove(moved[0]);
  }
}

TEST_F(SettingsFile, GoodFiles) {
  struct Case {
    const char* content;
    // Each case states only what differs from the defaults, so an unexpected change to any other
    // field fails the comparison.
    std::function<void(Settings&)> expect;  // applied to the defaults
  };
  // An absent or empty model_mode is derived from auto_switch: false gives "manual", true gives
  // "auto". A mode that is present wins, so auto_switch false with "auto" stays "auto". Unknown
  // words such as "sometimes" are kept as they are, whole numbers are accepted for float fields,
  // and keys are case-sensitive, so "Theme" holding 5 is skipped rather than refused.
  const Case cases[] = {
      {"{}", [](Settings&) {}},
      {"{}\n\t\r ", [](Settings&) {}},
      {"{\"auto_switch\": false}", [](Settings& s) { s.auto_switch = false, s.model_mode = "manual"; }},
      {"{\"auto_switch\": false, \"model_mode\": \"\"}", [](Settings& s) { s.auto_switch = false, s.model_mode = "manual"; }},
      {"{\"auto_switch\": true, \"model_mode\": \"\"}", [](Settings&) {}},
      {"{\"auto_switch\": false, \"model_mode\": \"auto\"}", [](Settings& s) { s.auto_switch = false; }},
      {"{\"model_mode\": \"sometimes\", \"dream_every\": \"hourly\", \"idle_unload_minutes\": 2}",
       [](Settings& s) { s.model_mode = "sometimes", s.dream_every = "hourly", s.idle_unload_minutes = 2; }},
      {"{\"temperature\": 1, \"top_k\": 0, \"server_port\": 65535, \"context_length\": 4294967295}",
       [](Settings& s) { s.temperature = 1.0f, s.top_k = 0, s.server_port = 65535, s.context_length = 4294967295u; }},
      {"{\"top_p\": 5e-1, \"min_p\": -0.25, \"repeat_penalty\": 3.4e38}",
       [](Settings& s) { s.top_p = 0.5f, s.min_p = -0.25f, s.repeat_penalty = 3.4e38f; }},
      {"{\"Theme\": 5, \"future\": {\"x\": [1, null, {\"y\": \"z\"}]}}", [](Settings&) {}},  // unknown keys skipped
      {"{\"last_remote\": {\"base_url\": \"http://h:1/v1\", \"model\": \"m\"}}",
       [](Settings& s) { s.last_remote = RemoteConfig{"http://h:1/v1", "", "m"}; }},
      {"{\"last_remote\": {\"model\": \"m\", \"extra\": 1, \"api_key\": \"k\", \"base_url\": \"u\"}}",
       [](Settings& s) { s.last_remote = RemoteConfig{"u", "k", "m"}; }},
      {"{\"last_remote\": null}", [](Settings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("content: ") + c.content);
    put(c.content);
    Settings want;
    c.expect(want);
    EXPECT_EQ(settings::load(), want);
    EXPECT_TRUE(fs::exists(file()));
    // Together with the check above, this shows that an accepted file stays in place under its own
    // name.
    EXPECT_TRUE(corrupt_copies(home.app_data()).empty());
  }
}

TEST_F(SettingsFile, ExtraKeyDisappearsAtTheNextSaveAndWholeFloatsGainPointZero) {
  put("{\"temperature\": 1, \"from_a_newer_version\": true}");
  Settings s = settings::load();
  EXPECT_EQ(s.temperature, 1.0f);
  ASSERT_TRUE(settings::save(s));
  std::string text = read_file(file());
  EXPECT_EQ(text.find("from_a_newer_version"), std::string::npos);
  // The search text includes the line break, the indent and the comma, so it matches only the
  // complete line and not, say, 1.05.
  EXPECT_NE(text.find("\n  \"temperature\": 1.0,\n"), std::string::npos) << text;
}

TEST_F(SettingsFile, LoadMakesTheFilePrivateBeforeJudgingIt) {
  put("{\"theme\": \"dusk\"}", 0644);
  EXPECT_EQ(settings::load().theme, "dusk");
  EXPECT_EQ(mode_of(file()), 0600u);

  put("{\"theme\": ", 0644);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(settings::load(), Settings{});
  ::testing::internal::GetCapturedStderr();
  auto moved = corrupt_copies(home.app_data());
  ASSERT_EQ(moved.size(), 1u);
  // The record can hold keys, so a copy set aside must not stay readable by others either.
  EXPECT_EQ(mode_of(moved[0]), 0600u);

  // A group bit alone is enough to trigger the change to 0600.
  put("{}", 0640);
  settings::load();
  EXPECT_EQ(mode_of(file()), 0600u);
  put("{}", 0400);  // only owner bits: left as it is
  settings::load();
  EXPECT_EQ(mode_of(file()), 0400u);
}

// Every reader sees the file as it is now, however it changed since the last
// read: in place with the same size (twice within one tick of the file
// system's clock, or with its old modification time put back), by rename,
// by removal, or under another HOME.
TEST_F(SettingsFile, LoadSeesEveryChangeOfTheFile) {
  // The themes used below all have four letters, so each text is 17 bytes long and the file size
  // never reveals a change.
  auto theme = [&](const char* t) { return std::string("{\"theme\": \"") + t + "\"}"; };
  auto settle = [&] {
    // Long enough after the last change for a read to be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // If the first of these reads is kept, the second can be answered from it, and both must
    // agree. Settling before a change is what makes the next check meaningful, as there is then an
    // older record that could wrongly be returned.
    EXPECT_EQ(settings::load(), settings::load());
  };
  put(theme("dusk"));
  settle();
  EXPECT_EQ(settings::load().theme, "dusk");

  write_file(file(), theme("dawn"));  // in place, same size
  EXPECT_EQ(settings::load().theme, "dawn");
  write_file(file(), theme("moon"));  // again at once: the same tick
  EXPECT_EQ(settings::load().theme, "moon");
  settle();

  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  write_file(file(), theme("noon"));
  // utimensat expects the access time first and the modification time second. Size and
  // modification time now both match the settled file, but the kernel still advances the status
  // change time, which this call cannot set.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);  // the old modification time put back
  EXPECT_EQ(settings::load().theme, "noon");
  settle();

  Settings saved = settings::load();
  saved.theme = "dusk";
  ASSERT_TRUE(settings::save(saved));  // by rename
  EXPECT_EQ(settings::load().theme, "dusk");
  settle();

  // A record kept from the last read must not outlive its file.
  fs::remove(file());
  EXPECT_EQ(settings::load(), Settings{});
  put(theme("dawn"));
  settle();

  // The first home still holds a settled "dawn" of the same size, so a record kept without regard
  // to its path would be returned here. As a local, this home is destroyed before the one in the
  // fixture.
  TempHome other;
  write_file(other.app_data() / "settings.json", theme("moon"));
  EXPECT_EQ(settings::load().theme, "moon");
}

TEST_F(SettingsFile, DamagedFileTakesTheNextFreeQuarantineName) {
  put("{broken");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The quarantine name contains the current second, which may advance before load runs. Occupying
  // four names covers that: if now is 1000, then 1000 to 1003 are taken, and a load during 1001
  // still meets a used name and has to add -2.
  for (auto s = now; s <= now + 3; ++s)
    fs::create_directories(home.app_data() / ("settings.json.corrupt-" + std::to_string(s)) / "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(settings::load(), Settings{});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("-2\n"), std::string::npos) << err;  // the taken name is left as it is
  EXPECT_FALSE(fs::exists(file()));
  for (auto s = now; s <= now + 3; ++s)
    EXPECT_TRUE(fs::exists(home.app_data() / ("settings.json.corrupt-" + std::to_string(s)) / "x"));
  // With the damaged file out of the way, its name is free for an ordinary save.
  ASSERT_TRUE(settings::save(Settings{}));
  EXPECT_EQ(read_file(file()), default_file);
}

TEST_F(SettingsFile, GoldenBytes) {
  ASSERT_TRUE(settings::save(Settings{}));
  EXPECT_EQ(read_file(file()), default_file);
  EXPECT_EQ(mode_of(file()), 0600u);
  ASSERT_TRUE(settings::save(Settings{}));
  EXPECT_EQ(read_file(file()), default_file);  // the same bytes at every save
  EXPECT_EQ(settings::load(), Settings{});

  Settings r = remote_record();
  ASSERT_TRUE(settings::save(r));
  EXPECT_EQ(read_file(file()), remote_file);
  EXPECT_EQ(settings::load(), r);
  // Loading and saving again must not shift a single byte, which would happen if floats drifted or
  // escapes were rewritten on the way.
  ASSERT_TRUE(settings::save(settings::load()));
  EXPECT_EQ(read_file(file()), remote_file);
  // Counts the folder's entries: one means that no temporary file remains beside settings.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.app_data()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, SaveFailureLeavesTheOldFile) {
  put(default_file);
  // A file-size limit below the record's size: its write fails part-way.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // 64 bytes is far less than the record needs. Only the soft limit is lowered, because an
  // unprivileged process cannot raise a hard limit again.
  rlimit small{64, old.rlim_max};  // the hard limit kept, so the old one comes back
  // Must come before the limit is set: by default SIGXFSZ ends the process, and only when it is
  // ignored does the write return an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = settings::save(remote_record());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  // Checked only after the limit and the handler are restored. A fatal assertion leaves the test
  // at once, and the limit applies to every file the process writes, so it would otherwise carry
  // over into later tests.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not write " + file().string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(file()), default_file);
  // The partly written file has to be removed as well, not just kept from replacing the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.app_data()), fs::directory_iterator()), 1);
}

TEST(SettingsJson, KeysInFileOrderWithShortFloats) {
  Json j = settings::to_json(remote_record());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // A JSON object that sorted its keys would start with api_key, so this also shows that insertion
  // order is preserved.
  const std::vector<std::string> order = {
      "server_enabled", "server_port", "lan_enabled", "api_key", "context_length", "temperature", "top_p", "top_k",
      "min_p", "repeat_penalty", "max_tokens", "system_prompt", "theme", "mcp_enabled", "mcp_auto_approve",
      "ask_after_reading", "auto_switch", "parallel_slots", "idle_unload_minutes", "last_remote",
      "engine_key_notice_done", "check_updates", "dream_every", "model_mode"};
  EXPECT_EQ(keys, order);
  EXPECT_EQ(j["last_remote"].dump(), R"({"base_url":"http://192.168.1.20:8080/v1","api_key":"","model":"qwen3-8b"})");
  // Widened to double, 0.7f is about 0.699999988, so the short text appears only if the value is
  // converted by way of its shortest decimal form.
  EXPECT_EQ(settings::to_json(Settings{})["temperature"].dump(), "0.7");
  EXPECT_EQ(settings::to_json(Settings{})["min_p"].dump(), "0.05");
  EXPECT_TRUE(settings::to_json(Settings{})["last_remote"].is_null());
  EXPECT_EQ(*settings::from_json(settings::to_json(remote_record())), remote_record());
}

TEST(SettingsJson, NonFiniteFloatIsWrittenAsNull) {
  Settings s;
  // JSON has no notation for infinity or NaN.
  s.temperature = std::numeric_limits<float>::infinity();
  s.top_p = std::nanf("");
  Json j = settings::to_json(s);
  EXPECT_TRUE(j["temperature"].is_null());
  EXPECT_TRUE(j["top_p"].is_null());
  std::string text = settings::to_file_text(s);
  EXPECT_NE(text.find("\"temperature\": null,"), std::string::npos);
}

TEST(SettingsJson, MismatchTexts) {
  // The parse result is dereferenced unchecked, so each text must be well-formed JSON and fail
  // only on its meaning. The lambda returns the error by value, as the result it comes from is a
  // temporary.
  auto read = [](const char* text) { return settings::from_json(*json_read::parse_strict(text)).error(); };
  EXPECT_EQ(read(R"({"server_port": 70000})"), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read(R"({"top_k": -1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read(R"({"top_k": 2.5})"), "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(read(R"({"system_prompt": null})"), "invalid type: null, expected a string");
  EXPECT_EQ(read(R"({"auto_switch": "yes"})"), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(read(R"({"last_remote": {"base_url": "u"}})"), "missing field `model`");
  // Only the start is compared, which leaves the spelling of the large number open.
  EXPECT_EQ(read(R"({"temperature": 1e39})").rfind("invalid type: floating point `", 0), 0u) << read(R"({"temperature": 1e39})");
  // This error comes from the parser itself, before any field is matched.
  EXPECT_EQ(json_read::parse_strict(R"({"a": 1, "a": 2})").error().text(), "duplicate field `a`");
}

TEST(StrictReader, NestingHasAFixedLimit) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(json_read::parse_strict(nested(json_read::max_depth)));
  // The list needs a single element type, hence the explicit size_t.
  for (std::size_t levels : {json_read::max_depth + 1, std::size_t{60000}}) {
    auto r = json_read::parse_strict(nested(levels));
    ASSERT_FALSE(r);
    // Both inputs stop at the same place: 256 brackets are accepted and the 257th, in column 257,
    // is refused, however many follow.
    EXPECT_EQ(r.error().text(), "nested deeper than 256 levels at line 1 column 257");
  }
  // The 300 arrays exceed the limit on their own, so this checks that it also holds for a value
  // inside an object.
  auto in_object = json_read::parse_strict(R"({"a":)" + std::string(300, '[') + std::string(300, ']') + "}");
  EXPECT_FALSE(in_object);
}

TEST(StrictReader, BytesThatAreNotUtf8AreShownEscaped) {
  // The bytes FF and FE never occur in UTF-8.
  auto r = json_read::parse_strict("{\"file\":\"\xff\xfe.gguf\"}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("\\xFF"), std::string::npos) << r.error().text();
  // Dumping a string that is not valid UTF-8 would throw, so a message quoting the raw bytes would
  // fail here.
  EXPECT_NO_THROW((void)Json(r.error().text()).dump());  // the text is valid UTF-8
}

TEST(SettingsLoad, DeeplyNestedFileIsSetAside) {
  TempHome home;
  fs::path file = home.app_data() / "settings.json";
  // The brackets balance, so the text is not cut short. A reader that recursed once per level
  // could exhaust the stack, which makes returning at all part of the check.
  write_file(file, R"({"theme": "dusk", "system_prompt": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_FALSE(fs::exists(file));
  int moved = 0;
  for (auto& entry : fs::directory_iterator(home.app_data()))
    moved += entry.path().filename().string().starts_with("settings.json.corrupt-");
  EXPECT_EQ(moved, 1);
}

TEST(SettingsLoad, RepeatedKeysCountOnlyWhereTheRecordReads) {
  TempHome home;
  fs::path file = home.app_data() / "settings.json";
  // A value the record skips is skipped whatever it holds.
  write_file(file, R"({"theme": "dusk", "extra": {"a": 1, "a": 2, "b": [{"c": 1, "c": 2}]}})");
  EXPECT_EQ(settings::load().theme, "dusk");
  EXPECT_TRUE(fs::exists(file));
  // The record's own keys, and those of the object under last_remote, still refuse it.
  for (const char* text : {R"({"theme": "dusk", "theme": "day"})",
                           R"({"last_remote": {"base_url": "u", "model": "m", "model": "n"}})"}) {
    // The earlier file has been moved away by the time the second text is written. Its copy stays
    // in the folder, so this test checks only that the original name is gone.
    write_file(file, text);
    EXPECT_EQ(settings::load(), Settings{}) << text;
    EXPECT_FALSE(fs::exists(file)) << text;
  }
}

TEST(SettingsLoad, ANamedPipeIsNotReadAndDoesNotBlock) {
  TempHome home;
  fs::path file = home.app_data() / "settings.json";
  // mkfifo does not create missing parent folders.
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // A plain blocking open of a pipe for reading waits until someone opens it for writing, and
  // nobody does here, so such a load would hang the test rather than fail it.
  EXPECT_EQ(settings::load(), Settings{});  // before: waited for a writer forever
}

TEST(FormatF32, ShortestRoundTripForm) {
  // The text has the fewest digits that read back as the same float: 123456.79f is stored as
  // 123456.7890625, yet two decimals identify it. Whole numbers keep a ".0" and negative zero
  // keeps its sign. The cases mark where the notation changes: 1e-6 and 1e12 are written out, 1e-7
  // and 1e13 take an exponent.
  const std::pair<float, const char*> cases[] = {
      {0.7f, "0.7"},       {0.05f, "0.05"},  {1.1f, "1.1"},       {2.0f, "2.0"},
      {1e20f, "1e20"},     {1e-7f, "1e-7"},  {123456.79f, "123456.79"},
      {0.0f, "0.0"},       {-0.0f, "-0.0"},  {-1.5f, "-1.5"},     {0.9f, "0.9"},
      {1e-6f, "0.000001"}, {1e12f, "1000000000000.0"},            {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},       {1.5e-10f, "1.5e-10"}, {16777216.0f, "16777216.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(json_read::format_f32(value), text) << text;
  EXPECT_EQ(json_read::format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(json_read::format_f32(std::nanf("")), "null");
}

TEST(RandomKey, ThirtyTwoLowerHexDigitsFreshEachTime) {
  auto a = random_key(), b = random_key();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_key(*a)) << *a;
  // With 32 random hex digits, or 128 bits, two equal keys by chance are practically impossible.
  EXPECT_NE(*a, *b);
}

TEST(EnsureEngineKey, BlankKeyIsReplacedAndSaved) {
  TempHome home;
  fs::path file = home.app_data() / "settings.json";
  // A key made up only of whitespace counts as missing, just like an empty one.
  for (const char* blank : {"", "   ", "\t\n"}) {
    Settings s;
    s.api_key = blank;
    s.theme = "dusk";
    ASSERT_TRUE(settings::save(s));
    auto r = settings::ensure_engine_key();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(is_key(r->api_key));
    EXPECT_EQ(r->theme, "dusk");
    // The returned record must be the stored one, or the caller would use a key that the next load
    // does not know.
    EXPECT_EQ(settings::load(), *r);
  }
  // A key already there is kept, surrounding blanks and all, and nothing is written.
  Settings s;
  s.api_key = " my key ";
  // The extra newline is a marker. Save ends the file at the closing brace, so any rewrite would
  // drop it, even one that stored the same values.
  write_file(file, settings::to_file_text(s) + "\n");
  auto r = settings::ensure_engine_key();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->api_key, " my key ");
  EXPECT_EQ(read_file(file), settings::to_file_text(s) + "\n");
}

}  // namespace
}  // namespace tovrin
