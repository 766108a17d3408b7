// mcp.json and tools-allowed.json: the default file written by the real
// application, the reading rules, load and write back, the canonical entry
// and its fingerprint, and the approvals file.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace config_tests {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::read_file;
using testing::write_file;

// Checks how the two files are read, written and compared, mostly by calling the library in the
// test process on a temporary home; the start-up tests run the real application instead. Text goes
// through Value::parse and entries_of to become McpServerEntry values, which have a canonical text
// and a fingerprint. tools-allowed.json maps an entry's name to that fingerprint, and an entry
// counts as approved while the two agree. The default text here is compared byte for byte and has
// no final newline, so a change to the default must be made here as well.
const std::string default_bytes = R"({
  "_examples": {
    "a-program-on-this-computer": {
      "args": [
        "-y",
        "some-mcp-server@1.0.0"
      ],
      "command": "npx"
    },
    "home-assistant": {
      "type": "http",
      "url": "http://homeassistant.local:8123/api/mcp"
    }
  },
  "_readme": [
    "These are the tools Tovrin may use, written in the same format other AI desktop applications and coding tools use. Turn tools on in Workshop > Tools. A tool that reads files outside the Tovrin folder, changes files or reaches outside this computer asks first; low-risk tools can be let run without asking there.",
    "Two shapes. A program on this computer: {\"command\": \"npx\", \"args\": [\"-y\", \"some-mcp-server\"]}. A server reached over the network: {\"type\": \"http\", \"url\": \"http://host:8123/api/mcp\"}. Write \"type\": \"sse\" for the older event-stream transport, or leave type out and Tovrin works out which one the server speaks.",
    "A token for a url entry is kept in this computer's secret store under the entry's name, never in this file, because the folder this file sits in is one your household staff read. The presets on the Tools page put it there for you. A \"headers\" map added by hand is sent exactly as written.",
    "Entries under _examples are documentation and are never started."
  ],
  "mcpServers": {}
})";

testing::AppProcess::Options at(const fs::path& home) {
  testing::AppProcess::Options o;
  o.home = home;
  return o;
}

TEST(McpJsonStartUp, TheApplicationWritesTheDefaultOnceAndLeavesAnExistingFileAlone) {
  TempHome home;
  fs::path file = home.household() / "mcp.json";
  { testing::AppProcess app(at(home.path())); }
  // The braces end the AppProcess before the file is read, so the second one below is a separate
  // start-up.
  EXPECT_EQ(read_file(file), default_bytes);
  write_file(file, "{\"mine\": true}");
  { testing::AppProcess app(at(home.path())); }
  // Even a file without an mcpServers member is not completed or replaced.
  EXPECT_EQ(read_file(file), "{\"mine\": true}");
}

TEST(McpJsonStartUp, AFileInTheWayOfTheFolderIsSaidAndStartUpGoesOn) {
  TempHome home;
  // A regular file where the folder should be makes it impossible to create mcp.json inside it.
  write_file(home.household(), "not a folder");
  testing::AppProcess app(at(home.path()));
  // An answered command shows that the failed write did not stop the application from starting.
  EXPECT_EQ(app.invoke("get_settings").status, 200);
  EXPECT_NE(app.stderr_text().find("could not create mcp.json: "), std::string::npos) << app.stderr_text();
}

// One file text with the entries expected from it, in name order. The last tuple field is the
// command for a program and the url otherwise, and "what" labels failures.
struct ReadCase {
  const char* what;
  std::string file;
  // name, kind, disabled, url or command
  std::vector<std::tuple<std::string, EntryKind, bool, std::string>> entries;
};

TEST(McpJsonReader, EntriesFollowTheReadingRules) {
  using K = EntryKind;
  const std::vector<ReadCase> cases = {
      {"servers an empty object", R"({"mcpServers": {}})", {}},
      {"servers an array", R"({"mcpServers": []})", {}},
      {"no servers", R"({"other": 1})", {}},
      {"top level an array", R"([1])", {}},
      {"type words",
       R"({"mcpServers": {"a": {"url": "http://a", "type": "Streamable_HTTP"}, "b": {"url": "http://b", "type": " sse "},
           "c": {"url": "http://c", "type": "HTTP"}, "d": {"url": "http://d", "type": "websocket"},
           "e": {"url": "http://e", "type": 3}, "f": {"url": "http://f"}}})",
       {{"a", K::http, false, "http://a"}, {"b", K::sse, false, "http://b"}, {"c", K::http, false, "http://c"},
        {"e", K::auto_, false, "http://e"}, {"f", K::auto_, false, "http://f"}}},
      {"urls",
       R"({"mcpServers": {"a": {"url": "  https://x/mcp  "}, "b": {"url": "HTTP://x"}, "c": {"url": "ftp://x"},
           "d": {"url": "http://"}, "e": {"url": "https:/"}}})",
       {{"a", K::auto_, false, "https://x/mcp"}, {"d", K::auto_, false, "http://"}}},
      {"command wins over url, odd values skipped, disabled only as a boolean",
       R"({"mcpServers": {"z": {"command": "run", "url": "http://x", "disabled": true}, "y": "text", "x": [1],
           "w": {"command": "go", "disabled": "yes"}, "v": {"args": ["a"]}}})",
       {{"w", K::stdio, false, "go"}, {"z", K::stdio, true, "run"}}},
  };
  for (const auto& c : cases) {
    auto entries = entries_of(Value::parse(c.file));
    // Fatal on purpose, because the loop below uses the positions of one list to index the other.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& [name, kind, disabled, target] = c.entries[i];
      EXPECT_EQ(entries[i].name, name) << c.what;
      EXPECT_EQ(entries[i].transport.kind, kind) << c.what << " " << name;
      EXPECT_EQ(entries[i].disabled, disabled) << c.what << " " << name;
      EXPECT_EQ(entries[i].is_program() ? entries[i].transport.command : entries[i].transport.url, target) << c.what;
    }
  }
}

TEST(McpJsonReader, OnlyStringsAreTakenFromArgsEnvAndHeaders) {
  // Values that are not strings are dropped one by one and the entry survives: ["a", 2, "b"]
  // becomes a, b. Headers on a program and env on a url are ignored.
  auto entries = entries_of(Value::parse(R"({"mcpServers": {
      "p": {"command": "c", "args": ["a", 2, "b"], "env": {"K": "v", "N": 1}, "headers": {"H": "x"}},
      "u": {"url": "http://u", "headers": {"H": "x", "N": 5}, "env": {"K": "v"}}}})"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].transport.args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entries[0].transport.env, (std::map<std::string, std::string>{{"K", "v"}}));
  EXPECT_TRUE(entries[0].transport.headers.empty());
  EXPECT_EQ(entries[1].transport.headers, (std::map<std::string, std::string>{{"H", "x"}}));
  EXPECT_TRUE(entries[1].transport.env.empty());
}

TEST(McpJsonReader, FileLevelOutcomes) {
  TempHome home;
  // No file: no servers, and nothing is written.
  auto none = read_mcp_json();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(home.household() / "mcp.json"));

  write_file(home.household() / "mcp.json", "{\"mcpServers\": {\"b\": {\"command\": \"x\"}, \"a\": {\"command\": \"y\"}}}");
  auto two = read_mcp_json();
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  // The file names b first; the reader returns entries sorted by name.
  EXPECT_EQ((*two)[0].name, "a");

  // Every fault of the reader is the same mistake with its place, for the
  // file read whole as for its entries.
  struct Broken {
    std::string file;
    std::string details;
  };
  // Columns count from 1. In the first text the inner brace is at column 16 and the stray comma at
  // 17. In the last, 256 levels are allowed, so the 257th opening bracket is the one reported.
  const std::vector<Broken> broken = {
      {"{\"mcpServers\": {,}}", "syntax error while parsing object key - unexpected ','; expected string literal at line 1 column 17"},
      {"{\"mcpServers\": 1e400}", "number overflow parsing '1e400' at line 1 column 20"},
      {std::string(257, '[') + std::string(257, ']'), "nested deeper than 256 levels at line 1 column 257"},
  };
  for (const auto& b : broken) {
    write_file(home.household() / "mcp.json", b.file);
    // Both functions must give the same message, whether the caller wants the entries or the whole
    // value.
    EXPECT_EQ(read_mcp_json(), std::unexpected("mcp.json has a mistake. Details: " + b.details)) << b.file;
    EXPECT_EQ(load_mcp_json_value(), std::unexpected("mcp.json has a mistake. Details: " + b.details)) << b.file;
  }
}

TEST(McpJsonEdit, LoadAndWriteBackSortsKeysKeepsEverythingAndAnEarlierVersion) {
  TempHome home;
  fs::path file = home.household() / "mcp.json";
  // The keys are out of order at both levels, and the numbers, the control character and the null
  // are there to show what a load and write could lose or alter.
  write_file(file, "{\"zeta\": {\"b\": 1, \"a\": [0.1, 1e100, \"\\u0001\\t\"]}, \"mcpServers\": {}, \"alpha\": null}");
  auto value = load_mcp_json_value();
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_TRUE(write_mcp_json(*value));
  // Written with two-space indents and no final newline. 1e100 comes back as 1e+100, the same
  // number in another spelling.
  EXPECT_EQ(read_file(file),
            "{\n  \"alpha\": null,\n  \"mcpServers\": {},\n  \"zeta\": {\n    \"a\": [\n      0.1,\n      1e+100,\n"
            "      \"\\u0001\\t\"\n    ],\n    \"b\": 1\n  }\n}");
  // The version kept before the write holds the old bytes.
  bool kept = false;
  // Searches the whole home, so the test does not depend on where the earlier version is kept. The
  // new text has a line break after its first brace, so only the old bytes can start this way.
  for (auto& e : fs::recursive_directory_iterator(home.path()))
    if (e.is_regular_file() && e.path() != file && read_file(e.path()).starts_with("{\"zeta\"")) kept = true;
  EXPECT_TRUE(kept);
}

TEST(McpJsonEdit, LoadWritesTheDefaultFirstWhenMissing) {
  TempHome home;
  // Unlike read_mcp_json, which leaves a missing file missing, this call creates it, so an edit
  // has a complete file to start from.
  auto value = load_mcp_json_value();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE((*value)["mcpServers"].is_object());
  EXPECT_EQ(read_file(home.household() / "mcp.json"), default_bytes);
}

// Name and command are fixed, so two entries built here can differ only in args and env.
McpServerEntry program(std::vector<std::string> args, std::map<std::string, std::string> env) {
  McpServerEntry e;
  e.name = "p";
  e.transport.kind = EntryKind::stdio;
  e.transport.command = "npx";
  e.transport.args = std::move(args);
  e.transport.env = std::move(env);
  return e;
}

TEST(ServerFingerprint, GoldensAndWhatChangesThem) {
  // Empty args and env are written out, the keys are sorted, and the entry's name is not part of
  // the text.
  EXPECT_EQ(canonical_server_entry(program({}, {})), R"({"args":[],"command":"npx","env":{}})");
  // The literal value guards approvals already stored on disk: if the fingerprint of an unchanged
  // entry came out differently, that entry would no longer count as approved.
  EXPECT_EQ(server_fingerprint(program({}, {})), "d92acc5b51cb969a7c0caa83434bf42c4c8642afd6daefd885b37fbff0e86d63");

  // The same entry read from two files whose env members differ in order.
  auto a = entries_of(Value::parse(R"({"mcpServers": {"p": {"command": "npx", "args": ["-y", "pkg"], "env": {"B": "2", "A": "1"}}}})"));
  auto b = entries_of(Value::parse(R"({"mcpServers": {"p": {"env": {"A": "1", "B": "2"}, "args": ["-y", "pkg"], "command": "npx", "disabled": true}}})"));
  EXPECT_EQ(server_fingerprint(a[0]), "27f1a83a5c5e3b05716034fc2af51827ff016ffdfa4f4bc778c9e1d44b5a6ca5");
  // The second entry is also disabled, which shows that this flag has no part in the fingerprint.
  EXPECT_EQ(server_fingerprint(b[0]), server_fingerprint(a[0]));

  // h1 and h2 are equal once read: both type words mean http, the spaces around the url are
  // trimmed and the numeric header is dropped. h3 leaves the type out, which counts as a different
  // entry even though its url is the same.
  auto urls = entries_of(Value::parse(R"({"mcpServers": {
      "h1": {"url": "http://h:1/mcp", "type": "streamable-http"}, "h2": {"url": " http://h:1/mcp ", "type": "http", "headers": {"N": 1}},
      "h3": {"url": "http://h:1/mcp"}, "h4": {"url": "http://h:1/mcp", "type": "sse", "headers": {"X": "a\u001fb"}}}})"));
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(server_fingerprint(urls[0]), "61c1b1c3a88d8b549f012e2aa96da849cc1df678d3a7516479b985e73b058754");
  EXPECT_EQ(server_fingerprint(urls[1]), server_fingerprint(urls[0]));
  EXPECT_EQ(server_fingerprint(urls[2]), "e25723229a67fe43314b6e440818a33a3a5142c0f1a9c811385be992eb7b819b");
  EXPECT_EQ(canonical_server_entry(urls[3]), R"({"headers":{"X":"a\u001fb"},"type":"sse","url":"http://h:1/mcp"})");
  EXPECT_EQ(server_fingerprint(urls[3]), "e1e8d44322e982c30320e20d60d9058be61df20d0382d903fe29574eb8920176");
}

TEST(ToolsAllowed, BytesRoundTripAndApproval) {
  TempHome home;
  fs::path file = home.app_data() / "tools-allowed.json";
  ASSERT_TRUE(write_tools_allowed({}));
  // This file ends with a newline even when empty, unlike mcp.json.
  EXPECT_EQ(read_file(file), "{}\n");
  McpServerEntry e = program({"x"}, {});
  // The quote in the second name checks the escaping, and its place before p in the output shows
  // that names are sorted.
  ASSERT_TRUE(write_tools_allowed({{"p", server_fingerprint(e)}, {"a\"b", "f"}}));
  EXPECT_EQ(read_file(file), "{\n  \"a\\\"b\": \"f\",\n  \"p\": \"" + server_fingerprint(e) + "\"\n}\n");
  EXPECT_EQ(load_tools_allowed().size(), 2u);
  EXPECT_TRUE(is_server_approved(e));
  // Turning disabled on leaves it approved; another argument does not.
  e.disabled = true;
  EXPECT_TRUE(is_server_approved(e));
  // The stored fingerprint was made with the single argument x, so the longer list no longer
  // matches it.
  e.transport.args.push_back("more");
  EXPECT_FALSE(is_server_approved(e));
}

TEST(ToolsAllowed, ADamagedFileApprovesNothingAndIsSetAsideBeforeTheNextWrite) {
  TempHome home;
  fs::path file = home.app_data() / "tools-allowed.json";
  McpServerEntry e = program({}, {});
  // Four of the five texts hold the right fingerprint for p, so a good record must not count when
  // something else in the file is wrong: a value that is not a string, an overflowing number,
  // nesting beyond the limit or text after the end.
  for (std::string bad : {"{\"p\": \"" + server_fingerprint(e) + "\", \"q\": 1}", std::string("[1]"),
                          "{\"p\": \"" + server_fingerprint(e) + "\", \"q\": 1e400}",
                          "{\"p\": \"" + server_fingerprint(e) + "\", \"q\": " + std::string(300, '[') + "}",
                          "{\"p\": \"" + server_fingerprint(e) + "\"} x"}) {
    write_file(file, bad);
    EXPECT_TRUE(load_tools_allowed().empty()) << bad;
    EXPECT_FALSE(is_server_approved(e)) << bad;
  }
  // Each pass of the loop replaced the file, so this write finds only the last damaged text in its
  // way.
  ASSERT_TRUE(write_tools_allowed({{"p", server_fingerprint(e)}}));
  EXPECT_TRUE(is_server_approved(e));
  int set_aside = 0;
  for (auto& f : fs::directory_iterator(home.app_data()))
    if (f.path().filename().string().starts_with("tools-allowed.json.corrupt")) {
      ++set_aside;
      // The damaged bytes are kept unchanged under the new name, so what the user had can still be
      // looked at.
      EXPECT_EQ(read_file(f.path()), "{\"p\": \"" + server_fingerprint(e) + "\"} x");
    }
  EXPECT_EQ(set_aside, 1);
}

TEST(ToolsAllowed, ANameGivenTwiceKeepsItsLaterValue) {
  TempHome home;
  write_file(home.app_data() / "tools-allowed.json", "{\"p\": \"old\", \"p\": \"new\"}");
  // A repeated name is not treated as damage: the file still loads, and "new" replaces "old".
  EXPECT_EQ(load_tools_allowed().at("p"), "new");
}

}  // namespace config_tests
}  // namespace tovrin::mcp
