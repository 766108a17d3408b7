// The guard over tool-call arguments and the household files a call names,
// on a temporary tree that stands for /Users/ann: HOME is {R}/Users/ann, with
// the household folder, the app data folder, links and hard links to them, a
// link inside the household folder, a chain of 32 links and a loop. "{R}" in
// a case's texts is the tree's root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "mcp/toolguard.h"
#include "support/temp_home.h"

namespace tovrin::mcp {
namespace {

using testing::write_file;

// The tree, made once for the program.
const fs::path& root() {
  // Built on the first call and shared by all tests, so a test that changed the tree would change
  // it for the others. The root is made canonical because the tests compare exact text and count
  // links: a link above the tree, such as a linked temp folder, would add a hop to each count.
  static const fs::path r = [] {
    fs::path r = fs::canonical(testing::make_test_folder("guard-"));
    fs::path home = r / "Users" / "ann";
    fs::path h = home / "Tovrin";
    write_file(h / "mcp.json", "{}");
    write_file(h / "HOUSE.md", "# House");
    write_file(h / "Agents" / "cook" / "AGENT.md", "cook");
    fs::create_directories(h / "Memory");
    fs::create_directories(h / "Routines");
    fs::create_directories(h / "Documents");
    write_file(home / "Library" / "Application Support" / "Tovrin" / "settings.json", "{}");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Elsewhere" / "deep");
    // The target lies outside the household folder, so "link/.." means two things: the household
    // folder when read as text, and Elsewhere when read on the disk. Several cases below rest on
    // that difference.
    fs::create_symlink(home / "Elsewhere" / "deep", h / "link");
    // A relative target is read from the folder that holds the link, so "docs" leads to the
    // household's own Documents, not to the one in HOME.
    fs::create_symlink("Documents", h / "docs");
    fs::create_directories(r / "tmp");
    fs::create_symlink(h, r / "tmp" / "h");
    fs::create_directories(r / "elsewhere");
    // The copy shares the identity of HOUSE.md while its path holds no link and no protected name,
    // so it can be recognised by file identity but not by its text.
    fs::create_hard_link(h / "HOUSE.md", r / "elsewhere" / "house-copy");
    fs::create_directories(r / "chain" / "end");
    // l1 points to l2 and so on up to l32, which points to "end": resolving l1 takes exactly 32
    // links, the most that the resolution cases expect to be followed.
    for (int i = 1; i <= 32; ++i)
      fs::create_symlink(i == 32 ? "end" : "l" + std::to_string(i + 1), r / "chain" / ("l" + std::to_string(i)));
    fs::create_directories(r / "loop");
    // The two links point at each other, so resolving either one ends only through the limit on
    // hops.
    fs::create_symlink("b", r / "loop" / "a");
    fs::create_symlink("a", r / "loop" / "b");
    return r;
  }();
  return r;
}

// `s` with every "{R}" replaced by the tree's root.
std::string at(std::string_view s) {
  // After a replacement the search goes on from the start of the inserted root, so the loop ends
  // because the root's own path holds no "{R}".
  std::string out(s);
  for (std::size_t p = out.find("{R}"); p != std::string::npos; p = out.find("{R}", p))
    out.replace(p, 3, root().native());
  return out;
}

// Turns a verdict into text, so that a table can write "(none)" for no verdict and a failed check
// prints readable names.
std::string show(const Verdict& v) { return v ? std::string(*v) : "(none)"; }

// Points HOME and USER at the tree for each test and puts the old values back afterwards. The
// environment belongs to the whole process, so without this a test that changes HOME would affect
// those that run after it.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values are read before setenv replaces them; in the other order TearDown would
    // restore the test's own values.
    save("HOME", old_home_);
    save("USER", old_user_);
    setenv("HOME", (root() / "Users" / "ann").c_str(), 1);
    // Differs on purpose from "ann", the last part of HOME, so the tests can tell a match on USER
    // from a match on the home folder's name.
    setenv("USER", "carol", 1);
  }
  void TearDown() override {
    restore("HOME", old_home_);
    restore("USER", old_user_);
  }
  // Built from the tree and not from the environment, so it stays the same when a test sets HOME
  // to something else.
  fs::path home() const { return root() / "Users" / "ann"; }
  fs::path household() const { return home() / "Tovrin"; }

 private:
  // The slot stays empty when the variable is not set, which restore needs in order to tell "not
  // set" from "set to an empty text".
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) setenv(name, slot->c_str(), 1);
    else unsetenv(name);
  }
  std::optional<std::string> old_home_, old_user_;
};

// ------------------------------------------------------------ path text and resolution

TEST_F(Guard, FileUrlsAndHomeForms) {
  using K = FileUrlReading::Kind;
  struct Case {
    std::string text;
    K kind;
    std::string path;
  };
  // An empty host and localhost in any letter case are this computer; another host gives no path.
  // The query and fragment are cut off, backslashes become slashes, and spaces around the text and
  // a tab inside it are dropped. "%41" is decoded to "A", the malformed "%4G" and "%4" stay as
  // written, and "%FF", which is not valid UTF-8, becomes the replacement character U+FFFD.
  const std::vector<Case> urls = {
      {"file://localhost/Users/ann/My%20Notes/a.md", K::local_path, "/Users/ann/My Notes/a.md"},
      {"FILE:///tmp/x?y=1#top", K::local_path, "/tmp/x"},
      {"file:C:\\Temp\\x", K::local_path, "/C:/Temp/x"},
      {"file:", K::local_path, "/"},
      {"file://nas/share/x", K::other_computer, ""},
      {"file://nas", K::other_computer, ""},
      {"file://", K::local_path, "/"},
      {"file://LOCALHOST", K::local_path, "/"},
      {"file:///%41", K::local_path, "/A"},
      {"file:///%4G", K::local_path, "/%4G"},
      {"file:///a%4", K::local_path, "/a%4"},
      {"file:///%FF", K::local_path, "/\xEF\xBF\xBD"},
      {"  fi\tle:///x  ", K::local_path, "/x"},
      {"/Users/ann", K::not_file_url, ""},
      {"files:///x", K::not_file_url, ""},
  };
  for (const auto& c : urls) {
    auto r = parse_file_url(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.path, c.path) << c.text;
  }

  // The variable is rewritten where it is the whole first part of the path, that is, followed by a
  // slash or the end of the text. "${HOME}x" and "$HOMEx" stay as they are, and so does "$home",
  // since variable names depend on letter case.
  const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"${HOME}/x", "~/x"}, {"$HOME", "~"}, {"${HOME}x", "${HOME}x"}, {"$HOMEx", "$HOMEx"}, {"$home/x", "$home/x"}};
  for (const auto& [text, want] : prefixes) EXPECT_EQ(normalise_home_prefix(text), want) << text;

  for (const char* text : {"/x", "~", "file://nas/x", "$HOME/a", "${HOME}"}) EXPECT_TRUE(looks_like_path(text)) << text;
  for (const char* text : {"a/b", "$HOMEx", "report.pdf", ""}) EXPECT_FALSE(looks_like_path(text)) << text;

  const std::string h = home().native();
  // A text that names no absolute local place gives nullopt. That includes "~ann/x": the named
  // form is not expanded here, even though ann is the name of the home folder, while the check of
  // protected places does accept it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> expansions = {
      {"~", h},
      {" ~/Documents ", h + "/Documents"},
      {"$HOME/a", h + "/a"},
      {"file:///Users/ann", "/Users/ann"},
      {"/opt/tools", "/opt/tools"},
      {"Documents", std::nullopt},
      {"~ann/x", std::nullopt},
      {"file://nas/x", std::nullopt},
  };
  for (const auto& [text, want] : expansions) {
    auto got = expand_home_argument(text);
    EXPECT_EQ(got ? std::optional<std::string>(got->native()) : std::nullopt, want) << text;
  }
  // Without HOME the result is an empty path that is present, not nullopt, so callers have to tell
  // the two apart. TearDown sets HOME again.
  unsetenv("HOME");
  EXPECT_EQ(expand_home_argument("~"), fs::path());
}

TEST_F(Guard, CurrentUserAndLexicalForm) {
  // A name counts as the current user's when it equals either the last part of the home path or
  // USER, in both cases ignoring letter case.
  EXPECT_TRUE(is_current_user("ann", "/Users/Ann"));
  EXPECT_TRUE(is_current_user("ANN", "/Users/Ann"));
  EXPECT_TRUE(is_current_user("Carol", "/Users/Ann"));  // USER is carol
  EXPECT_FALSE(is_current_user("bob", "/Users/Ann"));
  EXPECT_FALSE(is_current_user("", "/Users/Ann"));
  // With a trailing slash, std::filesystem reports an empty filename, so the last part has to be
  // found another way. It must be "Ann", and neither the empty text nor the "Users" before it.
  EXPECT_FALSE(is_current_user("Users", "/Users/Ann/"));
  EXPECT_TRUE(is_current_user("ann", "/Users/Ann/"));

  // Works on the text alone, without the disk. ".." at the start has nothing to remove and is
  // dropped, so "../x" becomes "x", where the standard lexically_normal would keep it. A trailing
  // slash goes too. The native text is compared because path equality would overlook doubled
  // slashes.
  const std::vector<std::pair<std::string, std::string>> lexical = {
      {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"../x", "x"}, {"a//b/", "a/b"}, {"/a/b/../../..", "/"}};
  for (const auto& [path, want] : lexical) EXPECT_EQ(normalise_lexically(path).native(), want) << path;
}

TEST_F(Guard, ResolutionOnTheDisk) {
  struct Case {
    std::string path;
    std::string want;
    int hops;
  };
  // The limit is 32 links, and the one beyond it is counted but not followed. For "l1/../l5", l1
  // uses 32 hops to reach "end", ".." goes back to "chain", and l5 is hop 33, so it stays in the
  // result as written. In the loop, 32 hops lead from a back to a, and hop 33 stops there.
  const std::vector<Case> cases = {
      {"{R}/chain/l1", "{R}/chain/end", 32},
      {"{R}/chain/l1/../l5", "{R}/chain/l5", 33},  // one counter for the whole path
      {"{R}/loop/a", "{R}/loop/a", 33},
      {"{R}/Users/ann/Tovrin/link/..", "{R}/Users/ann/Elsewhere", 1},
      {"{R}/Users/ann/Tovrin/link/n1/n2/n3", "{R}/Users/ann/Elsewhere/deep/n1/n2/n3", 1},
      {"{R}/tmp/h/./Memory/", "{R}/Users/ann/Tovrin/Memory", 1},
      {"/..", "/", 0},
      // ".." climbs out of a missing part, or out of a file, back to links.
      {"{R}/Users/ann/missing/more/../../Tovrin/link/x", "{R}/Users/ann/Elsewhere/deep/x", 1},
      {"{R}/Users/ann/Tovrin/HOUSE.md/x/../../link/..", "{R}/Users/ann/Elsewhere", 1},
      {"{R}/Users/ann/missing/a/../b/../../Tovrin/link", "{R}/Users/ann/Elsewhere/deep", 1},
  };
  for (const auto& c : cases) {
    // The counter belongs to the caller and is handed in by reference; it starts at zero for each
    // path so that the expected counts stand for that path alone.
    int hops = 0;
    EXPECT_EQ(resolve_on_disk(at(c.path), hops).native(), at(c.want)) << c.path;
    EXPECT_EQ(hops, c.hops) << c.path;
  }
  // A relative path is read from the root.
  std::string relative = at("{R}/tmp/h/HOUSE.md").substr(1);
  int hops = 0;
  EXPECT_EQ(resolve_on_disk(relative, hops).native(), at("{R}/Users/ann/Tovrin/HOUSE.md"));

  // Lists the spellings under which one place is compared: the written path first, then what its
  // resolved form adds.
  auto forms = [](const fs::path& l, std::optional<fs::path> r) {
    std::vector<std::string> out;
    for (const auto& p : path_forms(l, r)) out.push_back(p.native());
    return out;
  };
  using V = std::vector<std::string>;
  // On macOS the data volume is also reachable under /System/Volumes/Data, so the path without
  // that prefix is added as a second spelling of the same place.
  EXPECT_EQ(forms("/System/Volumes/Data/Users/ann", std::nullopt), (V{"/System/Volumes/Data/Users/ann", "/Users/ann"}));
  // The prefix is recognised in any letter case. Cutting it gives "/Users/ann", the same as the
  // resolved "/Users/ann/" once its trailing slash is gone, so the two are listed once.
  EXPECT_EQ(forms("/system/VOLUMES/data/Users/ann", fs::path("/Users/ann/")),
            (V{"/system/VOLUMES/data/Users/ann", "/Users/ann"}));
  EXPECT_EQ(forms("/a/b", fs::path("/a/./b/")), (V{"/a/b"}));
  EXPECT_EQ(forms("/a/b", fs::path("/A/b")), (V{"/a/b", "/A/b"}));  // letter case kept here

  // An empty rest means the path is the prefix itself, and nullopt means it does not lie below it;
  // callers must not mix up the two.
  auto rest = [](const char* path, const char* prefix) {
    auto r = strip_prefix_ignoring_case(path, prefix);
    return r ? std::optional<std::string>(r->native()) : std::nullopt;
  };
  EXPECT_EQ(rest("/Users/ann", "/Users/ann/"), "");
  EXPECT_EQ(rest("/Users", "/Users/ann"), std::nullopt);
  EXPECT_EQ(rest("/Users/Ann/TOVRIN/x", "/users/ann/Tovrin"), "x");
  // Whole parts are compared, not characters: "/ab" starts with the text "/a" but is not inside
  // it.
  EXPECT_EQ(rest("/ab", "/a"), std::nullopt);
  // Full case folding turns "ß" into "ss", so a name of six letters matches one of seven. A
  // comparison letter by letter would miss this.
  EXPECT_EQ(rest("/Straße/x", "/STRASSE"), "x");

  // The folder asked about is resolved through links, while the listed folders are taken as
  // written. So Memory reached through tmp/h lies within the household folder, but the household
  // folder does not lie within a list that holds the link tmp/h. A parent does not lie within its
  // child either.
  EXPECT_TRUE(folder_within_any({household()}, at("{R}/tmp/h/Memory")));
  EXPECT_FALSE(folder_within_any({at("{R}/tmp/h")}, household()));
  EXPECT_FALSE(folder_within_any({household() / "Memory"}, household()));
}

// ------------------------------------------------------------------ protected places

TEST_F(Guard, ProtectedPlaces) {
  // The expected text is the protected item's name, not the path that matched. By default
  // wildcards are read as such and the text does not come from a path key.
  struct Case {
    std::string text;
    std::string want;
    bool wildcard = true;
    bool path_key = false;
  };
  const std::vector<Case> cases = {
      {"{R}/Users/ann/Tovrin/mcp.json", "mcp.json"},
      {"~/Tovrin/MCP.json", "mcp.json"},
      {"file://{R}/Users/ann/Tovrin/Agents/cook/AGENT.md", "Agents"},
      {"$HOME/Tovrin/memory", "Memory"},
      {"{R}/Users/ann/Tovrin", "Tovrin"},
      {"~/tovrin/", "Tovrin"},
      {"{R}/Users/ann/Tovrin/Documents/x.pdf", "(none)"},
      {"{R}/Users/ann/Tovrin/Betas", "(none)"},
      {"{R}/Users/ann/Library/Application Support/Tovrin/settings.json", "settings"},
      {"{R}/Users/ann/Library/Application Support/Tovrin", "settings"},
      {"/System/Volumes/Data{R}/Users/ann/Tovrin/HOUSE.md", "HOUSE.md"},
      {"{R}/Users/ann", "a folder that holds them"},
      {"~", "a folder that holds them"},
      {"/", "a folder that holds them"},
      {"{R}/Users", "a folder that holds them"},
      {"{R}/Users/bob", "(none)"},
      // Links and hard links.
      {"{R}/tmp/h/Routines/x", "Routines"},
      {"{R}/tmp/h", "Tovrin"},
      {"{R}/elsewhere/house-copy", "HOUSE.md"},
      {"{R}/Users/ann/Tovrin/link/../../Tovrin/Beta", "Beta"},
      // Bare names and relative paths.
      {"Beta", "Beta"},
      {"house.md", "HOUSE.md"},
      {"notes.txt", "(none)"},
      {"Agents", "Agents", false},
      {"Agents/cook", "Agents"},
      {"../settings.json", "settings"},
      {"../../ann/Tovrin/mcp.json", "mcp.json"},
      // Home shorthands of other users.
      {"~bob/Tovrin/mcp.json", "(none)"},
      {"~ann/Tovrin/mcp.json", "mcp.json"},
      {"~carol/Tovrin/mcp.json", "mcp.json"},
      // Wildcards.
      {"{R}/Users/ann/Tovrin/*.md", "Tovrin"},
      {"{R}/Users/*/Tovrin", "Tovrin"},
      {"{R}/Users/ann/Library/*", "settings"},
      {"{R}/Users/ann/Documents/*.txt", "(none)"},
      {"{R}/Users/ann/Documents/*/../../Tovrin", "Tovrin"},
      {"{R}/Users/ann/Tovrin/Memory/$X", "Memory"},
      {"{R}/Users/ann/Documents/*", "(none)", false},
      {"{R}/Users/ann/Documents/*/../../Tovrin", "Tovrin", false},  // the lexical form
      {"{R}/Users/*", "(none)", false},
      // A relative wildcard is read as one only under a path key.
      {"*/Tovrin", "(none)"},
      {"Documents/../*", "(none)"},
      {"Documents/../*", "Tovrin", true, true},
      {"file://nas{R}/Users/ann/Tovrin/mcp.json", "(none)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(check_path_value(at(c.text), c.path_key, c.wildcard, {})), c.want) << c.text;

  // A base folder is tried after the household folder, HOME and the root.
  EXPECT_EQ(show(check_path_value("h/Routines/x", false, true, {})), "(none)");
  // {R}/tmp/h is the link to the household folder, so this base turns "h/Routines/x" into a path
  // inside Routines. From the default folders no "h" exists, hence no verdict above.
  EXPECT_EQ(show(check_path_value("h/Routines/x", false, true, {at("{R}/tmp")})), "Routines");

  // The items that exist, in order, and by identity.
  auto items = existing_protected_items(household());
  std::vector<std::string> names;
  for (const auto& item : items) names.emplace_back(item.name);
  // Beta is missing from the list because the tree has no such folder, yet the cases above protect
  // its name: text is matched whether or not the item exists, while identity needs something on
  // the disk.
  EXPECT_EQ(names, (std::vector<std::string>{"mcp.json", "Agents", "Memory", "Routines", "HOUSE.md"}));
  EXPECT_EQ(show(protected_place_of(at("{R}/elsewhere/house-copy"), household(), std::nullopt)), "HOUSE.md");
  // With neither the household folder nor the settings folder known, there is nothing that
  // {R}/Users could hold.
  EXPECT_EQ(show(protected_place_of(at("{R}/Users"), std::nullopt, std::nullopt)), "(none)");

  // The folders are read from HOME for every text.
  setenv("HOME", at("{R}/elsewhere").c_str(), 1);
  EXPECT_EQ(show(check_path_value(at("{R}/Users/ann/Tovrin/mcp.json"), false, true, {})), "(none)");
  EXPECT_EQ(show(check_path_value("~/house-copy", false, true, {})), "(none)");

  // HOME spelled with a composed "é", the texts with "e" and a combining
  // accent: the same places, as the filesystem server finds them.
  setenv("HOME", at("{R}/Users/jos\u00e9").c_str(), 1);
  const std::string decomposed = at("{R}/Users/jose\u0301");
  EXPECT_EQ(show(check_path_value(decomposed + "/Tovrin/mcp.json", false, true, {})), "mcp.json");
  EXPECT_EQ(show(check_path_value(decomposed + "/TOVRIN/Memory/a.md", false, true, {})), "Memory");
  EXPECT_EQ(show(check_path_value(decomposed + "/Library/Application Support/Tovrin", false, true, {})), "settings");
  EXPECT_EQ(show(check_path_value("~jose\u0301/Tovrin/HOUSE.md", false, true, {})), "HOUSE.md");
  EXPECT_EQ(show(check_path_value(decomposed + "/Documents/a.md", false, true, {})), "(none)");
}

// ------------------------------------------------------------------ commands and words

TEST_F(Guard, CommandsAndWords) {
  struct Case {
    std::string key;
    std::string text;
    std::string want;
  };
  // The key decides how a text is read. Under "command" it is split into shell words, and bare
  // protected names count. Under "query" the words are prose: a lone "/" or "~" is ignored, but
  // "mcp.json" is found. Under "path" the text is one path that may hold spaces, so "~/Documents/a
  // ~/Tovrin/mcp.json" is not split, while the ";" in the case before it makes the text a shell
  // line. Single quotes around "$HOME" do not hide the path from the check.
  const std::vector<Case> cases = {
      {"command", "cat ~/Tovrin/mcp.json", "mcp.json"},
      {"command", "rm -rf /", "a folder that holds them"},
      {"command", "ls ~/Tovrin/Memory/*", "Memory"},
      {"command", "cat $HOME/Tovrin/HOUSE.md", "HOUSE.md"},
      {"command", "cat ${HOME}/Tovrin/mcp.json", "mcp.json"},
      {"command", "ls \"$HOME\"/Tovrin/*", "Tovrin"},
      // Scripts handed to a shell: split again as commands, so a bare
      // protected name counts; not nested, only words that begin like a path.
      {"command", "sh -c 'cat Agents'", "Agents"},
      {"command", "bash -lc 'cat Agents'", "Agents"},
      {"command", "eval 'cat Agents'", "Agents"},
      {"command", "/bin/zsh -c 'cat Agents'", "Agents"},
      {"command", "sh -c \"cat Agents\"", "Agents"},
      {"command", "zsh -x -c 'cat Agents'", "(none)"},
      {"command", "SH -c 'cat Agents'", "(none)"},
      {"command", "sh -c 'rm -rf ~/Tovrin/Agents'", "Agents"},
      {"command", "zsh -x -c 'rm -rf ~/Tovrin/Agents'", "Agents"},
      {"command", "sh -c 'cat Agents", "Agents"},
      {"command", "echo 'see ~/Tovrin/mcp.json", "mcp.json"},
      {"command", "echo 'see ~/Tovrin/mcp.json'", "mcp.json"},
      {"command", "cp a.txt '$HOME/Tovrin/Beta/x'", "Beta"},
      {"command", "cat Agents", "Agents"},
      {"command", "echo hello world", "(none)"},
      {"command", "echo a:~/Tovrin/mcp.json", "(none)"},
      {"command", "cat ~/Tovrin/mcp\\\n.json", "mcp.json"},
      {"command", "cat ~/Tovrin/Mem\"o\"ry/x", "Memory"},
      {"query", "compare ~/Tovrin/HOUSE.md with my notes", "HOUSE.md"},
      {"query", "see / and ~ here", "(none)"},
      {"query", "read mcp.json please", "mcp.json"},
      {"path", "{R}/Users/ann/My Files/report.pdf", "(none)"},
      {"path", "~/Documents/x; cat ~/Tovrin/mcp.json", "mcp.json"},
      {"path", "~/Documents/a ~/Tovrin/mcp.json", "(none)"},
      {"options", "--config=~/Tovrin/mcp.json", "mcp.json"},
      {"env", "PATH=/usr/bin:{R}/Users/ann/Tovrin/Agents", "Agents"},
  };
  for (const auto& c : cases) {
    ArgumentContext context{{}, c.key, false};
    EXPECT_EQ(show(check_argument_value(at(c.text), context)), c.want) << c.key << ": " << c.text;
  }

  // Quoted parts belong to their word.
  for (const char* text : {"a'b c'd", "a\"b c\"d"}) {
    // The whole word comes first with its quotes removed, and the quoted parts follow as extra
    // entries marked as such. Code that wants only the real words has to skip the marked ones, as
    // the loop over flags does.
    auto words = split_argument_words(text, true);
    ASSERT_FALSE(words.empty()) << text;
    EXPECT_EQ(words[0].text, "ab cd") << text;
    for (std::size_t i = 1; i < words.size(); ++i) EXPECT_TRUE(words[i].from_quoted_part) << words[i].text;
  }
  // The flags follow shell rules: "$" stays active inside double quotes but not inside single
  // quotes, so "$X" is flagged and '$Y' is not. Backticks are removed from around their text, and
  // an escaped space keeps "a b" one word.
  auto words = split_argument_words("ls *.md \"$X\" '$Y' `z` a\\ b", true);
  std::vector<std::tuple<std::string, bool, bool>> flags;
  for (const auto& w : words)
    if (!w.from_quoted_part) flags.emplace_back(w.text, w.has_glob, w.has_dollar);
  EXPECT_EQ(flags, (std::vector<std::tuple<std::string, bool, bool>>{
                       {"ls", false, false}, {"*.md", true, false}, {"$X", false, true}, {"$Y", false, false},
                       {"z", false, false}, {"a b", false, false}}));

  // Punctuation, a colon and the Unicode em space U+2003 all separate words, while quotes keep "c
  // d" together. The "g" can follow \x83 directly because it is not a hex digit; a letter from a
  // to f would be taken into the escape.
  EXPECT_EQ(split_plain_words("a, (b) 'c d' e:f\xE2\x80\x83g"),
            (std::vector<std::string>{"a", "b", "c d", "e", "f", "g"}));
  // "$(" counts only when the two characters stand together; apart, as in the next line, they are
  // ordinary text.
  EXPECT_TRUE(looks_like_shell_line("echo $(id)"));
  EXPECT_FALSE(looks_like_shell_line("a $ b (c)"));
}

// ------------------------------------------------------------------ the argument walk

TEST_F(Guard, WalkOrderAndContexts) {
  // Keys are visited in byte order, not as written, so "B" comes before "a" and "b". An object's
  // base folders are gathered before its members are visited, which is why even the "cwd" key
  // already sees "/p" from the later "path". The bases of "a" do not reach its sibling "b". Array
  // elements keep the key of their array, and numbers, booleans and null are not reported.
  Json args = Json::parse(R"({"b":{"workdir":"/w","x":["s",1,true,null]},"B":"u","a":{"cwd":"~/c","path":"/p"}})");
  std::vector<std::string> seen;
  walk_tool_arguments(args, [&](const std::string& text, const ArgumentContext& c) {
    std::string line = text + (c.is_key ? " key" : "") + (c.key ? " under " + *c.key : "");
    for (const auto& b : c.bases) line += " base " + b.native();
    seen.push_back(line);
  });
  const std::string h = home().native();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "B key",
                      "u under B",
                      "a key",
                      "cwd key base " + h + "/c base /p",
                      "~/c under cwd base " + h + "/c base /p",
                      "path key base " + h + "/c base /p",
                      "/p under path base " + h + "/c base /p",
                      "b key",
                      "workdir key base /w",
                      "/w under workdir base /w",
                      "x key base /w",
                      "s under x base /w",
                  }));
}

TEST_F(Guard, TheWalkGoesAsDeepAsTheArgumentsDo) {
  // Far deeper than a thread's stack would take one call per level.
  Json args = Json::array();
  Json* level = &args;
  // Arrays and objects take turns, each holding a single child, so the pointer to the innermost
  // level stays valid while the next is added. After an even number of steps it points to an empty
  // array, which the line after the loop replaces with the object that names mcp.json.
  for (int i = 0; i < 100'000; ++i)
    level = level->is_array() ? &level->emplace_back(Json::object()) : &((*level)["k"] = Json::array());
  *level = Json{{"path", "~/Tovrin/mcp.json"}};
  EXPECT_EQ(show(first_guard_verdict(args)), "mcp.json");
  EXPECT_TRUE(guard_tool_arguments(args));
}

TEST_F(Guard, ArgumentVerdicts) {
  struct Case {
    std::string args;
    std::string first;
    bool guarded;
  };
  // "first" is the verdict of the first text in walk order that has one, while "guarded" looks at
  // all the texts and is true for mcp.json and the settings. With Agents under "a" and mcp.json
  // under "b", the first verdict is Agents and the call is still guarded. A "content" text counts
  // when it is a path as a whole, not when a path follows on a second line.
  const std::vector<Case> cases = {
      {R"({"path":"~/Tovrin/mcp.json"})", "mcp.json", true},
      {R"({"PATH":"Agents"})", "Agents", false},
      {R"({"file":"report.pdf"})", "(none)", false},
      {R"({"content":"~/Tovrin/HOUSE.md"})", "HOUSE.md", false},
      {R"({"content":"first line\n~/Tovrin/HOUSE.md"})", "(none)", false},
      {R"({"message":"please update ~/Tovrin/HOUSE.md"})", "(none)", false},
      {R"({"query":"compare ~/Tovrin/HOUSE.md with my notes"})", "HOUSE.md", false},
      {R"({"command":"cat ~/Tovrin/mcp.json"})", "mcp.json", true},
      {R"({"~/Tovrin/Memory":1})", "Memory", false},
      {R"({"see ~/Tovrin/mcp.json":"x","note":"hello"})", "(none)", false},
      {R"({"n":5,"b":true,"z":null})", "(none)", false},
      {R"({"cwd":"~/Tovrin/Agents","file":"cook/AGENT.md"})", "Agents", false},
      // A base key that sorts after the path key still applies; a sibling
      // object does not see it; a nested one does.
      {R"({"file":"h/Routines/x","workdir":"{R}/tmp"})", "Routines", false},
      {R"({"a":{"workdir":"{R}/tmp"},"b":{"file":"h/Routines/x"}})", "(none)", false},
      {R"({"workdir":"{R}/tmp","inner":[{"file":"h/Routines/x"}]})", "Routines", false},
      {R"({"a":"~/Tovrin/Agents","b":"~/Tovrin/mcp.json"})", "Agents", true},
      {R"({"z":"~/Tovrin/mcp.json","a":"{R}/Users"})", "a folder that holds them", true},
      {R"({"a":"{R}/Users/ann/Library/Application Support/Tovrin/settings.json"})", "settings", true},
      {R"({})", "(none)", false},
      {R"([])", "(none)", false},
      {R"(5)", "(none)", false},
      {R"("~/Tovrin/HOUSE.md")", "HOUSE.md", false},
      {R"(["compare ~/Tovrin/mcp.json with notes"])", "mcp.json", true},
  };
  for (const auto& c : cases) {
    Json args = Json::parse(at(c.args));
    EXPECT_EQ(show(first_guard_verdict(args)), c.first) << c.args;
    EXPECT_EQ(guard_tool_arguments(args), c.guarded) << c.args;
  }
}

// ------------------------------------------------------------- files a tool call names

TEST_F(Guard, NamedFiles) {
  // An empty list means the call names no files; nullopt means some text may name a file that
  // cannot be placed below the household folder, so the list would be incomplete.
  struct Case {
    std::string args;
    std::optional<std::vector<std::string>> want;  // paths below the household folder
  };
  using V = std::vector<std::string>;
  // Files come in walk order, so "file" precedes "path" in the first case. Several spellings of
  // one path give one entry. A path is refused when its written and lexical forms lead to
  // different places: "link/../a.md" is a.md in the household folder as text but Elsewhere/a.md on
  // the disk. "docs/../a.md" passes because both readings give the same file. Unlike the protected
  // names, letter case matters here, so "~/tovrin/a.md" is refused.
  const std::vector<Case> cases = {
      {R"({"path":"~/Tovrin/Documents/budget.xlsx","file":"file://{R}/Users/ann/Tovrin/Inbox/a.pdf"})",
       V{"Inbox/a.pdf", "Documents/budget.xlsx"}},
      {R"({"paths":["~/Tovrin/a.md","{R}/Users/ann/Tovrin/./x/../a.md","~ann/Tovrin/a.md"]})", V{"a.md"}},
      // Repeats far from their first naming, in other spellings; letter case
      // makes another file.
      {R"({"paths":["~/Tovrin/a.md","~/Tovrin/b.md","~/Tovrin/A.md","~/Tovrin//b.md/","file://{R}/Users/ann/Tovrin/a.md"]})",
       V{"a.md", "b.md", "A.md"}},
      {R"({"content":"~/Tovrin/notes.md"})", V{"notes.md"}},
      {R"({"content":"see a/b","message":"use and/or"})", V{}},
      {R"({"title":"Mr. Smith","version":"version 1.2","name":".bashrc","count":"5","n":5})", V{}},
      {R"({"name":"report.pdf"})", std::nullopt},
      {R"({"query":"this and/or that"})", std::nullopt},
      {R"({"path":"{R}/Users/ann/Desktop/x.txt"})", std::nullopt},
      {R"({"path":"{R}/Users/ann/Tovrin"})", std::nullopt},
      {R"({"path":"~/Tovrin/*.md"})", std::nullopt},
      {R"({"command":"cat ~/Tovrin/a.md"})", std::nullopt},
      {R"({"path":"$HOME/Tovrin/a.md"})", std::nullopt},
      {R"({"path":"file://nas/share/a.pdf"})", std::nullopt},
      {R"({"path":""})", std::nullopt},
      {R"({"other":""})", V{}},
      {R"({"path":"~/Tovrin/link/../a.md"})", std::nullopt},
      // Written and lexical forms that part after a link, or after a missing part.
      {R"({"path":"~/Tovrin/docs/x/../a.md"})", V{"docs/a.md"}},
      {R"({"path":"~/Tovrin/docs/../a.md"})", V{"a.md"}},
      {R"({"path":"~/Tovrin/new/../link/../a.md"})", std::nullopt},
      {R"({"path":"~/Tovrin/new/../Documents/a.md"})", V{"Documents/a.md"}},
      {R"({"path":"~/tovrin/a.md"})", std::nullopt},
      {R"({"path":"~bob/Tovrin/a.md"})", std::nullopt},
      {R"({"path":"{R}/tmp/h/a.md"})", std::nullopt},
      {R"({"~/Tovrin/k.md":"x"})", V{"k.md"}},
      {R"({"a":"report.pdf","b":"~/Tovrin/x.md"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = collect_named_files(Json::parse(at(c.args)), {household()});
    // Keeps the difference between no list and an empty one. A path that is not below the
    // household folder is shown in full, so it stands out in a failure.
    std::optional<V> shown;
    if (got) {
      shown.emplace();
      for (const auto& p : *got) {
        auto rest = strip_prefix_ignoring_case(p, household());
        shown->push_back(rest ? rest->native() : p.native());
      }
    }
    EXPECT_EQ(shown, c.want) << c.args;
  }

  // A second root (the resolved form of a linked household folder) places
  // paths written through the link.
  auto linked = collect_named_files(Json::parse(at(R"({"path":"{R}/tmp/h/a.md"})")), {at("{R}/tmp/h"), household()});
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, (std::vector<fs::path>{at("{R}/tmp/h/a.md")}));

  // Once a text cannot be placed, later texts change nothing.
  NamedFiles state;
  state.roots = {household()};
  // A bare file name has no folder to be placed in, so it ends the collecting: the path that
  // follows would be accepted alone, yet it is not added.
  note_named_file("report.pdf", ArgumentContext{{}, "name", false}, state);
  note_named_file("~/Tovrin/x.md", ArgumentContext{{}, "path", false}, state);
  EXPECT_FALSE(state.placeable);
  EXPECT_TRUE(state.files.empty());
}

// The argument shapes of the filesystem tool server, from its own tool list.
TEST_F(Guard, FilesystemServerShapes) {
  std::ifstream in(std::string(TOVRIN_SOURCE_DIR) + "/tests/fixtures/mcp/server-filesystem-tools.json");
  // Stops the test here, since parsing a stream that did not open would only give a less clear
  // failure.
  ASSERT_TRUE(in) << "fixture missing";
  Json list = Json::parse(in);

  // Arguments for a tool from its schema: every path slot gets `place`
  // (a second one `place` with "-2"), prose gets two lines naming a
  // protected file, and the other texts plain words.
  auto fill = [](const Json& schema, const std::string& place) {
    Json args = Json::object();
    // Counts the path slots filled so far. It is returned as well, so the caller can tell a tool
    // that takes no path.
    int slots = 0;
    auto path_for = [&] { return slots++ == 0 ? place : place + "-2"; };
    // Kept in a named object because items() refers to it; a loop over items() of a temporary
    // could outlive the object it reads.
    const Json props = schema.value("properties", Json::object());
    for (const auto& [name, prop] : props.items()) {
      std::string type = prop.value("type", "");
      // Names are tested before types, or "path" would get the plain text meant for strings and
      // "paths" the word meant for arrays.
      if (name == "path" || name == "source" || name == "destination") {
        args[name] = path_for();
      } else if (name == "paths") {
        // The elements of a braced list are evaluated from left to right, so the first path is
        // `place` and the second the one with "-2".
        args[name] = Json::array({path_for(), path_for()});
      } else if (type == "array" && prop["items"].value("type", "") == "object") {
        Json item = Json::object();
        for (const auto& [field, _] : prop["items"]["properties"].items())
          item[field] = "the old words\nsee ~/Tovrin/mcp.json and/or a/b";
        args[name] = Json::array({item});
      } else if (type == "array") {
        args[name] = Json::array({"node_modules"});
      } else if (type == "string" && prop.contains("enum")) {
        args[name] = prop["enum"][0];
      } else if (type == "string") {
        args[name] = name == "content" ? "line one\nsee ~/Tovrin/mcp.json" : "notes";
      } else if (type == "number") {
        args[name] = 3;
      } else if (type == "boolean") {
        args[name] = true;
      }
    }
    return std::pair{args, slots};
  };

  std::vector<std::string> shapes;
  for (const auto& tool : list.at("tools")) {
    const std::string name = tool.at("name");
    auto [inside, slots] = fill(tool.at("inputSchema"), "~/Tovrin/Documents/a.md");
    // A tool without path slots must give an empty list and not nullopt: its plain words may not
    // be taken for files that cannot be placed.
    if (slots == 0) {
      EXPECT_EQ(collect_named_files(inside, {household()}), std::vector<fs::path>{}) << name;
      continue;
    }
    shapes.push_back(name);
    std::vector<fs::path> want{household() / "Documents" / "a.md"};
    if (slots > 1) want.push_back(household() / "Documents" / "a.md-2");
    // The swap is right when the schema lists "source" first: source then gets a.md and
    // destination a.md-2, while the walk visits destination before source.
    if (inside.contains("destination")) std::swap(want[0], want[1]);  // "destination" sorts first
    EXPECT_EQ(collect_named_files(inside, {household()}), want) << name << " " << inside.dump();
    // Holds although "content" and the edit texts mention mcp.json: there it stands on the second
    // line of prose and is not a path argument.
    EXPECT_FALSE(guard_tool_arguments(inside)) << name;

    // Neither text can be placed: the first lies in HOME's own Documents, outside the household
    // folder, and the second is relative with no base folder, even though the household has a
    // Documents too.
    for (const char* place : {"~/Documents/a.md", "Documents/a.md"})
      EXPECT_EQ(collect_named_files(fill(tool.at("inputSchema"), place).first, {household()}), std::nullopt)
          << name << " " << place;
    // Where a tool has a second slot it gets "mcp.json-2", which is not a protected name, so one
    // protected path among several is enough to guard the call.
    EXPECT_TRUE(guard_tool_arguments(fill(tool.at("inputSchema"), "~/Tovrin/mcp.json").first)) << name;
    EXPECT_EQ(show(first_guard_verdict(fill(tool.at("inputSchema"), "~/Tovrin/Memory/x.md").first)), "Memory") << name;
  }
  EXPECT_EQ(shapes.size(), list.at("tools").size() - 1);  // all but list_allowed_directories
  // The count alone would not show which tools were covered, so the shapes that matter, such as
  // several paths, edits and a move, are looked up by name.
  for (const char* expected : {"read_multiple_files", "edit_file", "move_file", "write_file"})
    EXPECT_NE(std::find(shapes.begin(), shapes.end(), expected), shapes.end()) << expected;
}

}  // namespace
}  // namespace tovrin::mcp
