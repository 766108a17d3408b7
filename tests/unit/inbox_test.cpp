// The Inbox: which entries are offered, the listing, the filing answer and
// the model gate, the request a suggestion sends, the moves and their undo,
// the Trash, and all of it through the loopback host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "fake_engine_client.h"
#include "inbox/inbox.h"
#include "models/models.h"
#include "pdf/pdf.h"
#include "platform/shell_test_hooks.h"
#include "platform/trash.h"
#include "retrieval/retrieval.h"
#include "support/app_process.h"
#include "support/engine_access.h"
#include "support/engine_folder.h"
#include "support/pdf_fixtures.h"
#include "support/link_swap.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;
using inbox::SkipKind;

// Sets the modification time alone, as UTIME_OMIT keeps the access time. AT_SYMLINK_NOFOLLOW
// stamps a link itself instead of its target, which the listing test needs for its linked folder.
// A failed ASSERT here returns from this helper but not from the calling test.
void set_mtime(const fs::path& p, time_t sec) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A file of `size` bytes without writing them.
void sized_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  // The empty file has to exist first, because resize_file changes an existing file and does not
  // create one.
  write_file(p, "");
  // Growing a file this way fills it with zero bytes, so the size checks see a model of the
  // catalog's full size although no model data is written.
  fs::resize_file(p, size);
}

// Picks the first catalog entry whose can_file flag equals the argument, so the tests name no
// particular model. The reference points into the catalog's own list.
const catalog::CatalogModel& catalog_model(bool may_file) {
  for (const auto& m : catalog::models())
    if (m.can_file == may_file) return m;
  // Throwing makes a catalog without such a model fail the test with a clear message, where there
  // would be no entry to return a reference to.
  throw std::logic_error("no such catalog model");
}

// ------------------------------------------------------------------ listing

TEST(InboxSkipKind, FirstMatchingRuleDecides) {
  // The folder flag matters as much as the name: "Scans" is skipped for being a folder, while
  // "Maps.app" is also a folder but counts as a program, and ".git" as system junk, because those
  // rules are tried earlier. An empty kind means the entry is offered for filing.
  struct Case {
    const char* name;
    bool folder;
    std::optional<SkipKind> kind;
  } cases[] = {
      {"Icon\r", false, SkipKind::SystemJunk},
      {"Icon", false, std::nullopt},
      {".DS_Store", false, SkipKind::SystemJunk},
      {"Desktop.ini", false, SkipKind::SystemJunk},
      {".localized", false, SkipKind::SystemJunk},
      {".git", true, SkipKind::SystemJunk},
      {".report.pdf.copying", false, SkipKind::SystemJunk},
      {"Setup.DMG", false, SkipKind::Program},
      {"Maps.app", true, SkipKind::Program},
      {"tool.AppImage", false, SkipKind::Program},
      {"Scans", true, SkipKind::Folder},
      {"report.pdf.part", false, SkipKind::Downloading},
      {"movie.crdownload", false, SkipKind::Downloading},
      {"data.tmp", false, SkipKind::Downloading},
      {"x.partial", false, SkipKind::Downloading},
      {"y.opdownload", false, SkipKind::Downloading},
      {"z.download", false, SkipKind::Downloading},
      {"README.txt", false, SkipKind::Ours},
      {"ReadMe.MD", false, SkipKind::Ours},
      {"README", false, std::nullopt},
      {"report.pdf", false, std::nullopt},
      {"archive.tar.gz", false, std::nullopt},
      {"notes.", false, std::nullopt},
      // ASCII lower-casing only: "İ" never becomes "i".
      {"setup.\xC3\x90MG", false, std::nullopt},
      {"maps.APP\xC4\xB0", true, SkipKind::Folder},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inbox::inbox_skip_kind(c.name, c.folder), c.kind) << c.name;
}

TEST(InboxList, MissingInboxIsEmptyAndNotMade) {
  TempHome home;
  fs::create_directories(home.household());
  // Listing is a read: a household without an Inbox gives an empty list, and the call must not
  // create the folder as a side effect.
  EXPECT_TRUE(inbox::inbox_list().empty());
  EXPECT_FALSE(fs::exists(home.household() / "Inbox"));
}

TEST(InboxList, EntriesNewestFirstWithTheirOwnMetadata) {
  TempHome home;
  fs::path in = home.household() / "Inbox";
  write_file(in / "README.txt", "read me");
  set_mtime(in / "README.txt", 1'000);
  write_file(in / "bill.pdf", "12345");
  // The nanoseconds show how the time is reduced to milliseconds: 1,700,000,000 s and 987,654,321
  // ns become 1700000000987, with the remaining 654,321 ns dropped and not rounded up.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in / "bill.pdf").c_str(), times, 0), 0);
  fs::create_directories(in / "Scans");
  // Stamped after the folder is made, since creating it sets its time to now. The times in this
  // test are all different, so the expected order is fully fixed: 1,700,000,000, then 3,000,
  // 2,000, 1,000 and 500 seconds.
  set_mtime(in / "Scans", 2'000);
  fs::create_directories(home.path() / "elsewhere");
  // A link to a folder is listed with no skip kind, unlike the real folder "Scans". The entry is
  // therefore judged as the link it is and not by what it points to.
  fs::create_directory_symlink(home.path() / "elsewhere", in / "Linked");
  set_mtime(in / "Linked", 3'000);
  // A name that is not UTF-8 is shown with the replacement character.
  write_file(in / "caf\xE9.txt", "");
  set_mtime(in / "caf\xE9.txt", 500);

  Json listed = Json::array();
  for (const auto& item : inbox::inbox_list()) listed.push_back(inbox::to_json(item));
  Json expected = Json::parse(R"([
    {"name": "bill.pdf", "bytes": 5, "modified_ms": 1700000000987, "skip": null},
    {"name": "Linked", "bytes": 0, "modified_ms": 3000000, "skip": null},
    {"name": "Scans", "bytes": 0, "modified_ms": 2000000, "skip": "folder"},
    {"name": "README.txt", "bytes": 7, "modified_ms": 1000000, "skip": "ours"},
    {"name": "caf\ufffd.txt", "bytes": 0, "modified_ms": 500000, "skip": null}
  ])");
  // The link's own size is its target's length; the folder's is the file system's.
  ASSERT_EQ(listed.size(), 5u) << listed.dump();
  // These two sizes depend on the temporary path and the file system, so they are copied from the
  // result before the whole comparison. The link's size is then checked by itself below; the
  // folder's is left open.
  expected[1]["bytes"] = listed[1]["bytes"];
  expected[2]["bytes"] = listed[2]["bytes"];
  EXPECT_EQ(listed, expected);
  // On Linux the size of a symbolic link is the length of the path stored in it. Matching that
  // length proves the listing did not follow the link.
  EXPECT_EQ(listed[1]["bytes"], (home.path() / "elsewhere").string().size());
}

TEST(InboxList, EqualTimesKeepTheFolderOrder) {
  TempHome home;
  fs::path in = home.household() / "Inbox";
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}) {
    write_file(in / name, "x");
    // All five files get the same second, so the time cannot order them and the outcome rests on
    // how ties are treated.
    set_mtime(in / name, 5'000);
  }
  std::vector<std::string> folder_order;
  // The order of a directory iterator is unspecified and need not be alphabetical, so the expected
  // order is read from the folder itself. Nothing changes the folder between this walk and the
  // listing, and an unstable sort could fail the comparison.
  for (const auto& e : fs::directory_iterator(in)) folder_order.push_back(e.path().filename().string());
  std::vector<std::string> listed;
  for (const auto& item : inbox::inbox_list()) listed.push_back(item.name);
  EXPECT_EQ(listed, folder_order);
}

// ------------------------------------------------------------------ filing suggestions

TEST(FilingPrompt, FixedTextAndFolders) {
  // The exact size and line count pin the prompt, so an accidental edit shows up here. A
  // deliberate change of the text has to update both numbers.
  EXPECT_EQ(FILING_PROMPT.size(), 1667u);
  EXPECT_EQ(std::count(FILING_PROMPT.begin(), FILING_PROMPT.end(), '\n'), 25);
  EXPECT_TRUE(FILING_PROMPT.ends_with("\"confidence\": <0-100>}"));
  // Every folder has its own line, in the folders' order.
  std::size_t at = 0;
  for (auto folder : inbox::filing_folders) {
    // The leading line break and the trailing colon make the match a whole folder label at the
    // start of a line, so a folder name that appears inside a sentence does not count.
    auto found = FILING_PROMPT.find("\n" + std::string(folder) + ": ", at);
    ASSERT_NE(found, std::string_view::npos) << folder;
    // The next search starts behind this match, so a folder listed too early in the prompt is not
    // found and the order is checked along with the presence.
    at = found + 1;
  }
}

TEST(FilingAnswer, ReadsTheObjectBetweenTheOuterBraces) {
  // The brackets are balanced, so this value is well-formed JSON and its nesting depth of 20,000
  // is what must be refused. A parser that recursed without a limit could exhaust the stack on it.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // Confidence is cut to a whole number and held to 0 to 100: 84.9 becomes 84, 250 becomes 100 and
  // -5 becomes 0, while the text "95" counts as 0. A folder is suggested from 85 on. An unknown
  // folder resets the confidence to 0, but an answer of "leave" or no folder keeps it, as with 99
  // and 40.
  struct Case {
    std::string reply;
    std::optional<std::string> folder;
    std::uint32_t confidence;
    std::optional<std::string> note;
  } cases[] = {
      {"Sure! Here it is:\n```json\n{\"folder\": \"Receipts/Home\", \"confidence\": 85}\n```\nHope that helps.",
       "Receipts/Home", 85, std::nullopt},
      {R"({"folder": "Receipts/Home", "confidence": 84.9})", std::nullopt, 84,
       "Not sure enough about Receipts/Home to suggest it."},
      {R"({"folder": "  /Receipts/Home/ ", "confidence": 90})", "Receipts/Home", 90, std::nullopt},
      {"{\"folder\": \"\u00a0/Wine/\u2003\", \"confidence\": 90}", "Wine", 90, std::nullopt},
      {R"({"folder": "receipts/home", "confidence": 90})", std::nullopt, 0,
       "The AI suggested a folder that does not exist."},
      {R"({"folder": "leave", "confidence": 99})", std::nullopt, 99, "Nowhere obvious for this one, so it stays here."},
      {R"({"folder": "", "confidence": 40})", std::nullopt, 40, "Nowhere obvious for this one, so it stays here."},
      {R"({"confidence": 40})", std::nullopt, 40, "Nowhere obvious for this one, so it stays here."},
      {R"({"folder": "Wine", "confidence": "95"})", std::nullopt, 0, "Not sure enough about Wine to suggest it."},
      {R"({"folder": "Wine", "confidence": 250})", "Wine", 100, std::nullopt},
      {R"({"folder": "Wine", "confidence": -5})", std::nullopt, 0, "Not sure enough about Wine to suggest it."},
      {R"({"folder": "Taxes", "confidence": 97})", std::nullopt, 0, "The AI suggested a folder that does not exist."},
      {"Wine, I think.", std::nullopt, 0, "Tovrin could not use the AI's answer."},
      {"} then {\"folder\": \"Wine\"", std::nullopt, 0, "Tovrin could not use the AI's answer."},
      {R"({"folder": "Wine", "confidence": 95)", std::nullopt, 0, "Tovrin could not use the AI's answer."},
      {R"({"folder": "Wine", "confidence": 95} {"folder": "Garden", "confidence": 90})", std::nullopt, 0,
       "Tovrin could not use the AI's answer."},
      {"", std::nullopt, 0, "Tovrin could not use the AI's answer."},
      {R"({"folder": "Wine", "confidence": 95, "more": )" + deep + "}", std::nullopt, 0,
       "Tovrin could not use the AI's answer."},
      {R"({"folder": "Wine", "confidence": 1e400})", std::nullopt, 0, "Tovrin could not use the AI's answer."},
  };
  for (const auto& c : cases) {
    // A suggestion carries either a folder or a note in these cases, never both: the note tells
    // the user why no folder is offered.
    inbox::FilingSuggestion want{"scan.pdf", c.folder, c.confidence, c.note};
    // The message is cut to 80 characters because one of the replies is more than 40,000
    // characters long.
    EXPECT_EQ(inbox::read_filing_answer("scan.pdf", c.reply), want) << c.reply.substr(0, 80);
  }
  // Compares the dumped text and not the parsed object, so the order of the keys and the explicit
  // null for a missing note are fixed too. The 91.5 shows the same cut to a whole number.
  EXPECT_EQ(inbox::to_json(inbox::read_filing_answer("a.pdf", R"({"folder": "Wine", "confidence": 91.5})")).dump(),
            R"({"name":"a.pdf","folder":"Wine","confidence":91,"note":null})");
}

TEST(FilingModelGate, OnlyACatalogModelThatMayFileAtItsExactSize) {
  TempHome home;
  auto models = models::models_folder();
  // The folder is an expected value, so it is checked before the dereferences below; a failed
  // ASSERT ends the test here.
  ASSERT_TRUE(models);
  const auto& filer = catalog_model(true);
  const auto& other = catalog_model(false);
  std::string filer_file(filer.file), other_file(other.file);
  std::string too_small = "This model is too small to file safely. Qwen 3 Small can do it.";

  // Not installed at all.
  EXPECT_EQ(inbox::check_filing_model(filer_file), std::unexpected(too_small));
  // One byte too many, then one too few, then the exact size. The gate must compare for equality,
  // since a check for "at least this size" would let the first of these through.
  sized_file(*models / filer_file, filer.size_bytes + 1);
  EXPECT_EQ(inbox::check_filing_model(filer_file), std::unexpected(too_small));
  fs::resize_file(*models / filer_file, filer.size_bytes - 1);
  EXPECT_EQ(inbox::check_filing_model(filer_file), std::unexpected(too_small));
  fs::resize_file(*models / filer_file, filer.size_bytes);
  EXPECT_TRUE(inbox::check_filing_model(filer_file));
  // Only the last part of a path counts, so a model given by its full path is matched to the same
  // catalog entry and the same installed file.
  EXPECT_TRUE(inbox::check_filing_model("/some/folder/" + filer_file));

  // This model has the right size, so the refusal comes from its catalog entry, and it gets the
  // catalog's own wording instead of the general line.
  sized_file(*models / other_file, other.size_bytes);
  EXPECT_EQ(inbox::check_filing_model(other_file), std::unexpected(catalog::cannot_file_line(other_file, "file")));
  EXPECT_FALSE(inbox::check_filing_model(""));
  // A name outside the catalog is refused whatever is on disk, as there is no entry to give its
  // size or its right to file.
  EXPECT_FALSE(inbox::check_filing_model("mine.gguf"));
}

// Fixture for suggestions sent to a fake engine. The Engine under test is not started: the tests
// write its state directly and point it at the fake's port, then look at what the fake received.
// The fake answers from a script file, which a test can rewrite to change the reply.
class FilingRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = home.path() / "script.json";
    // The default reply is confident enough to be accepted, so a test that does not set its own
    // gets a suggestion of Receipts/Home at 92. The script is written before the fake starts.
    answer_with(R"({"folder": "Receipts/Home", "confidence": 92})");
    testing::FakeEngineOptions options;
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    // Waits until the fake answers; without this a test could send its request before the port is
    // ready and fail by timing.
    ASSERT_TRUE(fake->wait_healthy());
    inbox_dir = home.household() / "Inbox";
    fs::create_directories(inbox_dir);
  }
  void answer_with(const std::string& content) { write_file(script, Json{{"content", content}}.dump()); }
  void set_state(engine::EngineStatus state) {
    auto& record = engine::EngineTestAccess::record(owner);
    // The state is shared with the engine's own code, so it is replaced under the record's mutex,
    // as any other writer has to do.
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
  }
  std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : fake->requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }
  // Creates a file with the exact catalog size and returns its name, which is all the model gate
  // looks at. Calling it inside a Running state therefore both installs the model and names it as
  // the running one.
  std::string installed_filer() {
    const auto& filer = catalog_model(true);
    sized_file(home.app_data() / "models" / std::string(filer.file), filer.size_bytes);
    return std::string(filer.file);
  }

  // The order of the members matters: home is built first and destroyed last, so its folders
  // outlast the fake and the engine. shell stands before owner because owner is constructed from
  // it.
  TempHome home;
  fs::path script;
  fs::path inbox_dir;
  std::unique_ptr<testing::FakeEngine> fake;
  platform::NullShell shell;
  engine::Engine owner{shell};
};

TEST_F(FilingRequest, SendsThePromptAndThePdfsFirstCharacters) {
  // Reading a PDF goes through a separate reader program. The test binary is not that program, so
  // the desktop executable is named here.
  pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
  std::string roff;
  // Sixty lines give well over 1,300 characters, more than may be sent, so the cut is really
  // exercised.
  for (int i = 0; i < 60; ++i) roff += "Home insurance premium paid for the house on Elm Street, line " + std::to_string(i) + ".\n";
  write_file(inbox_dir / "premium.pdf", testing::groff_pdf(roff));
  set_state(engine::status::Running{installed_filer(), fake->port()});

  auto s = inbox::suggest_folder(owner, "premium.pdf");
  // Reset before the first assertion, since a failed ASSERT returns at once and would leave the
  // override in place for later tests.
  pdf::set_reader_program(nullptr);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (inbox::FilingSuggestion{"premium.pdf", "Receipts/Home", 92, std::nullopt}));

  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  const Json& body = sent[0];
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(FILING_PROMPT));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  std::string user = body["messages"][1]["content"];
  std::string lead = "File name: premium.pdf\nFirst page text: ";
  ASSERT_TRUE(user.starts_with(lead + "Home insurance premium paid")) << user;
  std::string text = user.substr(lead.size());
  auto whole = retrieval::read_file_text(inbox_dir / "premium.pdf", "pdf");
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 1'300u);
  // The sent text must be found exactly at the first character of the file's text that is not
  // white space. That proves two things at once: leading blanks are dropped, and what follows is
  // an unaltered run from the start.
  EXPECT_EQ(whole->find(text), whole->find_first_not_of(" \t\n\r\f\v"));
  EXPECT_LE(text.size(), 1'200u);
  // The lower bound shows that the text was cut near the limit and not much earlier. Together they
  // accept 1,151 to 1,200 bytes, which leaves room for a cut that ends a little short.
  EXPECT_GT(text.size(), 1'150u);
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 80);
  EXPECT_EQ(body["stream"], false);
  // The request to a local engine leaves these fields out altogether. The model name is sent in
  // the case of another computer's engine, which has its own test below.
  for (const char* absent : {"tools", "tool_choice", "chat_template_kwargs", "model"})
    EXPECT_FALSE(body.contains(absent)) << absent;
}

TEST_F(FilingRequest, APictureOrEmptyFileIsSentWithoutText) {
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0xff};
  // The bytes contain zeros, so the string is built from a pointer and a length; a plain C string
  // would end at the first zero.
  write_file(inbox_dir / "photo.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
  write_file(inbox_dir / "blank.txt", " \n\t ");
  set_state(engine::status::Running{installed_filer(), fake->port()});
  // In capitals on purpose: "leave" is recognised without regard to case, although folder names
  // have to match exactly.
  answer_with(R"({"folder": "LEAVE", "confidence": 70})");
  // The last file does not exist. A file that cannot be read is treated like one without text: the
  // name alone still goes to the model.
  for (const char* name : {"photo.png", "blank.txt", "gone.pdf"}) {
    auto s = inbox::suggest_folder(owner, name);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->note, "Nowhere obvious for this one, so it stays here.");
  }
  auto sent = completions();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["messages"][1]["content"], "File name: photo.png\nFirst page text: (no readable text)");
  EXPECT_EQ(sent[1]["messages"][1]["content"], "File name: blank.txt\nFirst page text: (no readable text)");
  EXPECT_EQ(sent[2]["messages"][1]["content"], "File name: gone.pdf\nFirst page text: (no readable text)");
}

TEST_F(FilingRequest, RefusedModelsAndPathsSendNothing) {
  write_file(inbox_dir / "bill.txt", "Water bill");
  const auto& filer = catalog_model(true);
  const auto& other = catalog_model(false);
  std::string too_small = "This model is too small to file safely. Qwen 3 Small can do it.";

  EXPECT_EQ(inbox::suggest_folder(owner, "bill.txt"),
            std::unexpected(std::string("The AI is off. Turn it on at the bottom left, then try again.")));
  // The catalog's size one byte off.
  sized_file(home.app_data() / "models" / std::string(filer.file), filer.size_bytes - 1);
  set_state(engine::status::Running{std::string(filer.file), fake->port()});
  EXPECT_EQ(inbox::suggest_folder(owner, "bill.txt"), std::unexpected(too_small));
  sized_file(home.app_data() / "models" / std::string(other.file), other.size_bytes);
  set_state(engine::status::Running{std::string(other.file), fake->port()});
  EXPECT_EQ(inbox::suggest_folder(owner, "bill.txt"),
            std::unexpected(catalog::cannot_file_line(std::string(other.file), "file")));
  set_state(engine::status::Running{installed_filer(), fake->port()});
  // The model passes the gate by now, so this refusal comes from the path check alone. The message
  // shows the path as joined to the Inbox folder.
  EXPECT_EQ(inbox::suggest_folder(owner, "../secret.txt"),
            std::unexpected(std::string("path must stay inside ~/Tovrin: Inbox/../secret.txt")));
  // Checked once at the end, which covers all four refusals: each must happen before anything is
  // sent.
  EXPECT_TRUE(completions().empty());
}

TEST_F(FilingRequest, AnotherComputersModelMustBeAFilingModelInstalledHere) {
  write_file(inbox_dir / "bill.txt", "Water bill");
  const auto& filer = catalog_model(true);
  {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = engine::status::RunningRemote{std::string(filer.file), fake->base_url()};
    // The state and the remote settings belong together, so both are written under one lock and no
    // reader can see one without the other.
    record.remote = RemoteConfig{fake->base_url(), "", std::string(filer.file)};
  }
  // The file name is a filing model's, but it is not installed on this computer, so its size
  // cannot be confirmed and the suggestion is refused without a request.
  EXPECT_FALSE(inbox::suggest_folder(owner, "bill.txt"));
  EXPECT_TRUE(completions().empty());
  // Called for its effect, the file of the right size. With nothing else changed, the same
  // suggestion now goes through.
  installed_filer();
  auto s = inbox::suggest_folder(owner, "bill.txt");
  ASSERT_TRUE(s) << s.error();
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  // A request to another computer names the model, where a request to the local engine leaves the
  // field out.
  EXPECT_EQ(sent[0]["model"], std::string(filer.file));
}

TEST_F(FilingRequest, AFailedRequestIsTheFailure) {
  write_file(inbox_dir / "bill.txt", "Water bill");
  set_state(engine::status::Running{installed_filer(), fake->port()});
  // The fake answers with an error status and body. The server's own message has to reach the
  // caller and must not turn into a suggestion or a note.
  write_file(script, R"({"status": 500, "error": {"error": {"code": 500, "message": "model crashed"}}})");
  auto s = inbox::suggest_folder(owner, "bill.txt");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("model crashed"), std::string::npos) << s.error();
}

// ------------------------------------------------------------------ filing, undo and trash

class InboxMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    in = home.household() / "Inbox";
    fs::create_directories(in);
    outside = home.path() / "Downloads-elsewhere";
    fs::create_directories(outside);
  }
  // The hook is set through a free function and is not part of the fixture, so it would outlive
  // the test and plant files during the moves of the next one.
  void TearDown() override { inbox::set_before_move_hook(nullptr); }
  TempHome home;
  fs::path in;
  fs::path outside;
};

TEST_F(InboxMoves, UniqueTargetNames) {
  fs::path f = home.path() / "folder";
  fs::create_directories(f);
  for (const char* taken : {"report.pdf", "archive.tar.gz", ".env", "notes.", "plain"}) write_file(f / taken, "");
  // With "report.pdf" and "report 2.pdf" both taken, the count goes on to "report 3.pdf".
  write_file(f / "report 2.pdf", "");
  // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar 2.gz". A leading
  // dot does not start an extension, which makes ".env" into ".env 2", while "notes." keeps its
  // final dot as "notes 2.".
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"fresh.pdf", "fresh.pdf"},         {"report.pdf", "report 3.pdf"}, {"archive.tar.gz", "archive.tar 2.gz"},
      {".env", ".env 2"},                 {"notes.", "notes 2."},         {"plain", "plain 2"},
  };
  for (const auto& c : cases) {
    auto got = inbox::unique_target_name(f, c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, f / c.want);
  }
  for (const char* bad : {"", ".", "..", "sub/x.pdf"})
    EXPECT_EQ(inbox::unique_target_name(f, bad),
              std::unexpected(std::string("That is not a file name, so nothing was moved.")))
        << bad;
  // Takes every number from 2 to 999. The search then stops counting and falls back to the word
  // "duplicate", so it cannot run on without end.
  for (int n = 2; n <= 999; ++n) write_file(f / ("plain " + std::to_string(n)), "");
  EXPECT_EQ(inbox::unique_target_name(f, "plain"), f / "plain duplicate");
}

TEST_F(InboxMoves, FileAndPutBack) {
  write_file(in / "bill.pdf", "new bill");
  write_file(home.household() / "Receipts/Utilities/bill.pdf", "old bill");
  auto filed = inbox::inbox_file("bill.pdf", "Receipts/Utilities");
  ASSERT_TRUE(filed) << filed.error();
  // The record keeps the original name and the name actually used, "bill 2.pdf", because undo has
  // to find the file under the latter. The older bill must stay as it was.
  EXPECT_EQ(*filed, (inbox::Filed{"bill.pdf", "Receipts/Utilities", "bill 2.pdf"}));
  EXPECT_EQ(read_file(home.household() / "Receipts/Utilities/bill 2.pdf"), "new bill");
  EXPECT_EQ(read_file(home.household() / "Receipts/Utilities/bill.pdf"), "old bill");
  EXPECT_FALSE(fs::exists(in / "bill.pdf"));

  // The Inbox holds the name again: the file comes back under the next free one.
  write_file(in / "bill.pdf", "another");
  ASSERT_TRUE(inbox::inbox_unfile(*filed));
  EXPECT_EQ(read_file(in / "bill 2.pdf"), "new bill");
  EXPECT_EQ(read_file(in / "bill.pdf"), "another");
  // The record can be used once: the file has left the folder, so a second undo reports that and
  // does not touch the Inbox.
  EXPECT_EQ(inbox::inbox_unfile(*filed),
            std::unexpected(std::string("bill 2.pdf is no longer in Receipts/Utilities")));

  // A folder that does not exist yet is made with its parents.
  write_file(in / "policy.pdf", "policy");
  auto deep = inbox::inbox_file("policy.pdf", "Property/Insurance");
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(read_file(home.household() / "Property/Insurance/policy.pdf"), "policy");
}

TEST_F(InboxMoves, RefusalsMoveNothing) {
  write_file(in / "Setup.dmg", "x");
  write_file(in / "bill.pdf", "x");
  fs::create_directories(in / "Scans");
  write_file(in / "sub/x.pdf", "x");
  fs::create_directory_symlink(in / "Scans", in / "Linked");
  // The cases also fix the order of the checks. "README.txt" and ".hidden" do not exist here and
  // still get the "does not offer" answer, so the name is judged before the disk. "a/../../x.pdf"
  // passes the name rules and is stopped by the path check, and "sub/x.pdf" exists but is not a
  // plain file name.
  struct Case {
    const char* name;
    const char* folder;
    std::string failure;
  } cases[] = {
      {"bill.pdf", "Taxes", "Tovrin does not file into Taxes."},
      {"bill.pdf", "receipts/home", "Tovrin does not file into receipts/home."},
      {"Setup.dmg", "Recipes", "Tovrin does not offer to move Setup.dmg."},
      {"README.txt", "Recipes", "Tovrin does not offer to move README.txt."},
      {".hidden", "Recipes", "Tovrin does not offer to move .hidden."},
      {"Scans", "Recipes", "Scans is not in your Inbox folder."},
      {"Linked", "Recipes", "Linked is not in your Inbox folder."},
      {"gone.pdf", "Recipes", "gone.pdf is not in your Inbox folder."},
      {"../x.pdf", "Recipes", "Tovrin does not offer to move ../x.pdf."},
      {"a/../../x.pdf", "Recipes", "path must stay inside ~/Tovrin: Inbox/a/../../x.pdf"},
      {"sub/x.pdf", "Recipes", "That is not a file name, so nothing was moved."},
  };
  for (const auto& c : cases) EXPECT_EQ(inbox::inbox_file(c.name, c.folder), std::unexpected(c.failure)) << c.name;
  // The target folder must not be made for a move that is then refused.
  EXPECT_FALSE(fs::exists(home.household() / "Recipes"));
  EXPECT_TRUE(fs::exists(in / "sub/x.pdf"));

  // The record comes back from the caller, so its folder and file name are checked again on undo:
  // ".." may not lead out of the folder, and a folder outside the list is refused.
  EXPECT_EQ(inbox::inbox_unfile({"x.pdf", "Recipes", ".."}),
            std::unexpected(std::string("path must stay inside ~/Tovrin: Recipes/..")));
  EXPECT_EQ(inbox::inbox_unfile({"x.pdf", "Beta", "x.pdf"}),
            std::unexpected(std::string("Tovrin does not file into Beta.")));
}

TEST_F(InboxMoves, AFileThatAppearsAtTheChosenNameIsKept) {
  write_file(in / "bill.pdf", "ours");
  // The hook runs after a free name was chosen and before the move, and creates a file at just
  // that name. A move that replaced its target would destroy the planted file; a check made
  // beforehand cannot notice it.
  inbox::set_before_move_hook([](const fs::path& target) { write_file(target, "planted"); });
  fs::path target = home.household() / "Wine/bill.pdf";
  auto filed = inbox::inbox_file("bill.pdf", "Wine");
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error(), target.string() + ": " + os_error_text(EEXIST));
  EXPECT_EQ(read_file(target), "planted");
  EXPECT_EQ(read_file(in / "bill.pdf"), "ours");

  // Adding: the link refuses the planted file, and the temporary copy goes.
  write_file(outside / "recipe.txt", "soup");
  // The same hook also fires for adding, so "recipe.txt" is planted in the Inbox between the
  // choice of the name and the final step.
  auto added = inbox::inbox_add((outside / "recipe.txt").string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "could not copy to " + (in / "recipe.txt").string() + ": " + os_error_text(EEXIST));
  EXPECT_EQ(read_file(in / "recipe.txt"), "planted");
  EXPECT_FALSE(fs::exists(in / ".recipe.txt.copying"));
}

TEST_F(InboxMoves, AddCopiesUnderAFreeName) {
  write_file(outside / "receipt.pdf", "paper");
  // An unusual mode, so the check below can tell permissions carried over from the source from
  // those a new file would get by default.
  fs::permissions(outside / "receipt.pdf", fs::perms(0640));
  write_file(in / "receipt.pdf", "already here");
  auto added = inbox::inbox_add((outside / "receipt.pdf").string());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, "receipt 2.pdf");
  EXPECT_EQ(read_file(in / "receipt 2.pdf"), "paper");
  EXPECT_EQ(testing::mode_of(in / "receipt 2.pdf"), 0640u);
  EXPECT_EQ(read_file(outside / "receipt.pdf"), "paper");
  EXPECT_FALSE(fs::exists(in / ".receipt 2.pdf.copying"));

  // A file that already lies in the Inbox is refused, where copying it would leave a second one
  // under a numbered name.
  EXPECT_EQ(inbox::inbox_add((in / "receipt.pdf").string()),
            std::unexpected(std::string("It is already in your Inbox.")));
  EXPECT_EQ(inbox::inbox_add(outside.string()),
            std::unexpected(std::string("Tovrin can read only ordinary files, not folders or links.")));
  write_file(outside / "letter.docx", "word");
  EXPECT_EQ(inbox::inbox_add((outside / "letter.docx").string()),
            std::unexpected(std::string("Tovrin cannot read .docx files.")));
  EXPECT_FALSE(fs::exists(in / "letter.docx"));
}

TEST_F(InboxMoves, AFileSwappedForALinkAfterTheCheckIsNeverCopied) {
  fs::path doc = outside / "doc.txt", secret = home.path() / ".ssh" / "id_rsa.txt";
  write_file(secret, "PRIVATE KEY");
  write_file(outside / "plain.txt", "a note");
  // Counts the successful copies. Without at least one, the loop over the folder below would pass
  // without having checked anything.
  int added = 0;
  {
    testing::LinkSwap swap(doc, outside / "plain.txt", secret);
    // Successful copies pile up under numbered names. Three hundred rounds stay below the 999 at
    // which the numbering ends, so names do not run out.
    for (int i = 0; i < 300; ++i) added += inbox::inbox_add(doc.string()).has_value();
  }
  EXPECT_GT(added, 0);
  // The folder is read after the block has ended the swapping. Each copy must hold the harmless
  // note, whatever doc stood for at the moment it was opened.
  for (const auto& entry : fs::directory_iterator(in)) EXPECT_EQ(read_file(entry.path()), "a note") << entry.path();
}

TEST_F(InboxMoves, AFailedCopyLeavesNothingUnderTheTargetName) {
  write_file(outside / "scan.png", "picture");
  // Something in the way of the temporary copy that cannot be removed.
  write_file(in / ".scan.png.copying" / "keep", "x");
  auto added = inbox::inbox_add((outside / "scan.png").string());
  ASSERT_FALSE(added);
  // Only the start of the message is compared, because the system's reason after it depends on
  // which call fails.
  EXPECT_TRUE(added.error().starts_with("could not copy to " + (in / "scan.png").string() + ": ")) << added.error();
  EXPECT_FALSE(fs::exists(in / "scan.png"));
}

TEST_F(InboxMoves, TrashAndTakeBack) {
  write_file(in / "old.pdf", "old");
  auto trashed = inbox::inbox_trash("old.pdf");
  ASSERT_TRUE(trashed) << trashed.error();
  fs::path trash = home.path() / ".local/share/Trash";
  EXPECT_EQ(*trashed, (inbox::Trashed{"old.pdf", (trash / "files/old.pdf").string()}));
  EXPECT_FALSE(fs::exists(in / "old.pdf"));
  std::string info = read_file(trash / "info/old.pdf.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (in / "old.pdf").string() + "\nDeletionDate=")) << info;

  // A second item of the same name gets a free name in the Trash.
  write_file(in / "old.pdf", "newer");
  auto second = inbox::inbox_trash("old.pdf");
  ASSERT_TRUE(second);
  // The Trash numbers its names the way the Inbox does, and the record keeps the full path, so the
  // two items stay distinct when they are taken back.
  EXPECT_EQ(second->trashed_as, (trash / "files/old 2.pdf").string());

  write_file(in / "old.pdf", "in the way");
  // The Inbox holds a new "old.pdf", so the first item returns as "old 2.pdf" and nothing is
  // overwritten. Its info file has to go as well, or the Trash would still list an item that is
  // gone.
  auto back = inbox::inbox_untrash(*trashed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "old 2.pdf");
  EXPECT_EQ(read_file(in / "old 2.pdf"), "old");
  EXPECT_FALSE(fs::exists(trash / "info/old.pdf.trashinfo"));
  // Emptied from the Trash meanwhile: the system's text.
  EXPECT_EQ(inbox::inbox_untrash(*trashed), std::unexpected(os_error_text(ENOENT)));
  // Not a plain name in the record: the name in the Trash.
  auto named = inbox::inbox_untrash({"../x", second->trashed_as});
  ASSERT_TRUE(named) << named.error();
  // The name in the Trash is "old 2.pdf", and the Inbox has that one already. The number is added
  // to the whole stem and not counted up, hence "old 2 2.pdf" and not "old 3.pdf".
  EXPECT_EQ(*named, "old 2 2.pdf");

  // Folders and programs may be trashed too.
  fs::create_directories(in / "Maps.app/Contents");
  // Filing refuses programs and folders, but the Trash takes them, and the folder moves as a
  // whole.
  auto app = inbox::inbox_trash("Maps.app");
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(fs::is_directory(app->trashed_as));
}

TEST_F(InboxMoves, TrashRefusals) {
  // A name that is not a plain one gets a different message from a plain name whose file is gone,
  // so the two cases can be told apart.
  for (const char* bad : {"", ".", "..", "a/b"})
    EXPECT_EQ(inbox::inbox_trash(bad), std::unexpected(std::string("It is not in your Inbox."))) << bad;
  EXPECT_EQ(inbox::inbox_trash("gone.pdf"), std::unexpected(std::string("It is no longer in your Inbox.")));
  fs::path files = home.path() / ".local/share/Trash/files";
  // The path in a record is accepted only for an item directly inside the Trash's files folder. A
  // path elsewhere, one level deeper, ending in "..", relative, or in the neighbouring info folder
  // is refused.
  for (std::string made_up : {(home.path() / "x.pdf").string(), files.string() + "/sub/x.pdf", files.string() + "/..",
                              std::string("x.pdf"), (files.parent_path() / "info/x.pdf").string()})
    EXPECT_EQ(inbox::inbox_untrash({"x.pdf", made_up}), std::unexpected(std::string("That is not in the Trash.")))
        << made_up;
}

TEST_F(InboxMoves, TheTrashFollowsXdgDataHome) {
  fs::path data = home.path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  write_file(in / "a.txt", "a");
  auto trashed = inbox::inbox_trash("a.txt");
  ::unsetenv("XDG_DATA_HOME");
  // The variable is cleared before this assertion, so a failure here cannot send the Trash of
  // later tests to another folder.
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(trashed->trashed_as, (data / "Trash/files/a.txt").string());
}

TEST(InboxRecords, ReadFromAnObjectOrAnArrayInKeyOrder) {
  // The keys of an object may come in any order, while an array is read by position as name,
  // folder, filed_as.
  EXPECT_EQ(inbox::filed_from_json(Json::parse(R"({"filed_as": "b.pdf", "name": "a.pdf", "folder": "Wine"})")),
            (inbox::Filed{"a.pdf", "Wine", "b.pdf"}));
  EXPECT_EQ(inbox::filed_from_json(Json::parse(R"(["a.pdf", "Wine", "b.pdf"])")), (inbox::Filed{"a.pdf", "Wine", "b.pdf"}));
  EXPECT_EQ(inbox::trashed_from_json(Json::parse(R"(["a.pdf", "/t/a.pdf"])")), (inbox::Trashed{"a.pdf", "/t/a.pdf"}));
  struct Case {
    const char* json;
    const char* failure;
  } cases[] = {
      {R"({"name": "a.pdf", "folder": "Wine"})", "missing field `filed_as`"},
      {R"({"name": "a.pdf", "folder": 3, "filed_as": "a.pdf"})", "invalid type: integer `3`, expected a string"},
      {R"(["a.pdf", "Wine"])", "invalid length 2, expected struct Filed with 3 elements"},
      {R"("a.pdf")", "invalid type: string \"a.pdf\", expected struct Filed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inbox::filed_from_json(Json::parse(c.json)), std::unexpected(std::string(c.failure))) << c.json;
}

// ------------------------------------------------------------------ through the loopback host

TEST(InboxCommands, OneRoundTripThroughTheLoopbackHost) {
  // The app runs as a process of its own here, so the test cannot set its state or hooks as the
  // fixtures above do. Files, environment variables and commands are the means to steer it.
  testing::EngineFolder folder;
  const auto& filer = catalog_model(true);
  sized_file(folder.models() / std::string(filer.file), filer.size_bytes);
  fs::path script = folder.root / "script.json";
  write_file(script, Json{{"content", R"({"folder": "Receipts/Home", "confidence": 96})"}}.dump());
  fs::path in = folder.home / "Tovrin/Inbox";
  // Picked from outside the system folders (the engine folder lies in one).
  TempHome picked;
  fs::path outside = picked.path() / "Desktop";
  write_file(outside / "repair.txt", "Invoice: roof repair, paid in full.");

  testing::AppProcess app(folder.options({{"TOVRIN_FAKE_SCRIPT", script.string()}}));
  auto started = app.invoke("engine_start", {{"modelFile", std::string(filer.file)}});
  // Classifying needs a running engine, so the test stops here if the start did not succeed.
  ASSERT_EQ(started.body.value("state", ""), "running") << started.body.dump();

  auto added = app.invoke("inbox_add", {{"path", (outside / "repair.txt").string()}});
  ASSERT_EQ(added.status, 200) << added.body.dump();
  EXPECT_EQ(added.body, "repair.txt");

  auto listed = app.invoke("inbox_list");
  ASSERT_EQ(listed.status, 200);
  std::vector<std::pair<std::string, Json>> rows;
  for (const auto& row : listed.body) rows.emplace_back(row["name"], row["skip"]);
  // The listing is ordered by time, which is not under the test's control here, so the rows are
  // sorted by name before they are compared. "README.txt" was not written by this test and is
  // marked as the app's own.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, Json>>{{"README.txt", "ours"}, {"repair.txt", nullptr}}));

  auto classified = app.invoke("inbox_classify", {{"name", "repair.txt"}});
  ASSERT_EQ(classified.status, 200) << classified.body.dump();
  EXPECT_EQ(classified.body, Json::parse(R"({"name":"repair.txt","folder":"Receipts/Home","confidence":96,"note":null})"));

  // The folder comes straight from the classification, so the answer of one command is shown to
  // fit as the argument of the next.
  auto filed = app.invoke("inbox_file", {{"name", "repair.txt"}, {"folder", classified.body["folder"]}});
  ASSERT_EQ(filed.status, 200) << filed.body.dump();
  EXPECT_EQ(filed.body, Json::parse(R"({"name":"repair.txt","folder":"Receipts/Home","filed_as":"repair.txt"})"));
  EXPECT_TRUE(fs::exists(folder.home / "Tovrin/Receipts/Home/repair.txt"));

  auto unfiled = app.invoke("inbox_unfile", {{"filed", filed.body}});
  ASSERT_EQ(unfiled.status, 200) << unfiled.body.dump();
  EXPECT_EQ(unfiled.body, Json());
  EXPECT_TRUE(fs::exists(in / "repair.txt"));

  auto trashed = app.invoke("inbox_trash", {{"name", "repair.txt"}});
  ASSERT_EQ(trashed.status, 200) << trashed.body.dump();
  EXPECT_EQ(trashed.body["trashed_as"], (folder.home / ".local/share/Trash/files/repair.txt").string());
  // The record is passed as an array here and as an object for the undo above, so both forms are
  // covered through the host.
  auto back = app.invoke("inbox_untrash", {{"trashed", Json::array({"repair.txt", trashed.body["trashed_as"]})}});
  ASSERT_EQ(back.status, 200) << back.body.dump();
  EXPECT_EQ(back.body, "repair.txt");

  auto refused = app.invoke("inbox_unfile", {{"filed", {{"name", "repair.txt"}}}});
  EXPECT_EQ(refused.status, 422);
  // Two fields are missing, and the message names "folder", the first of them in the record's
  // order. Bad arguments give status 422, where the commands that worked gave 200.
  EXPECT_EQ(refused.body, "invalid args `filed` for command `inbox_unfile`: missing field `folder`");
}

}  // namespace
}  // namespace tovrin
