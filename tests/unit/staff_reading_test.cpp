// What a staff member's folders give a question, on real files: the
// always-read cut, the files Tovrin cannot read with their reasons and the
// note about them, the folder figures, and the passages and file lists of a
// prompt. The PDFs are made by ghostscript and img2pdf while the test runs.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pdf/pdf.h"
#include "staff/staff_internal.h"
#include "support/pdf_fixtures.h"
#include "support/temp_home.h"
#include "support/without_file_override.h"

namespace fs = std::filesystem;
using namespace tovrin;
using tovrin::testing::read_file;
using tovrin::testing::TempHome;
using tovrin::testing::write_file;

namespace {

void set_file_mtime(const fs::path& p, long seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0) << p;
}

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto run = tovrin::testing::run_program(program, args, {{"PATH", "/usr/bin:/bin"}}, "");
  ASSERT_EQ(run.status, 0) << program << ": " << run.err;
}

// One line of text and an incompressible picture `rows` rows high, so the
// file's size grows while its text stays the same 20 characters.
std::string padded_pdf(int rows) {
  const std::string h = std::to_string(rows);
  return tovrin::testing::ghostscript_pdf(
      "<< /AutoFilterGrayImages false /GrayImageFilter /FlateEncode /DownsampleGrayImages false >> "
      "setdistillerparams\n/Helvetica findfont 12 scalefont setfont\n72 700 moveto (Twenty characters ok) show\n"
      "/row 400 string def\ngsave 72 100 translate 400 " + h + " scale\n400 " + h + " 8 [400 0 0 -" + h + " 0 " + h +
      "] { 0 1 399 { row exch rand -16 bitshift 256 mod put } for row } image\ngrestore\nshowpage\n");
}

void png(const fs::path& p) { run_tool("/usr/bin/convert", {"-size", "40x30", "xc:white", p.string()}); }

void describe(const fs::path& pic) {
  auto stamp = pdf::file_stamp(pic);
  ASSERT_TRUE(stamp);
  retrieval::Sidecar s;
  s.path = pic.string();
  s.modified_ms = stamp->modified_ms;
  s.len = stamp->size;
  s.model = "vision.gguf";
  s.outcome = retrieval::SidecarOutcome::Described;
  s.text = "A shopping list on a fridge.";
  retrieval::write_sidecar(pic, s);
}

void write_member(const fs::path& household, const std::string& id, const std::string& name,
                  const std::vector<std::string>& folders) {
  std::string text = "---\nname: " + name + "\nfolders:\n";
  for (const auto& f : folders) text += "  - " + f + "\n";
  write_file(household / "Agents" / id / "AGENT.md", text + "---\nHelp.\n");
}

// The shared fixture: ~/Tovrin/Money with every kind of file Tovrin reads or
// refuses, ~/Tovrin/Extra with twelve files it cannot read, ~/Tovrin/Recipes
// with readable files only, and ~/Tovrin/Many with more files than a
// question reads.
class StaffFolders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome();
    pdf::set_reader_program([] { return std::optional<fs::path>(TOVRIN_DESKTOP_EXE); });
    const fs::path h = home_->household();
    const fs::path money = h / "Money";
    fs::create_directories(money);
    write_file(money / "statement.pdf", tovrin::testing::ghostscript_pdf(
                                            "/Helvetica findfont 12 scalefont setfont 72 700 moveto "
                                            "(Statement for March: the bank fee was 4.00) show showpage\n"));
    write_file(money / "blank.pdf",
               tovrin::testing::ghostscript_pdf("/Helvetica findfont 12 scalefont setfont 72 700 moveto (   ) show "
                                                "showpage\n"));
    write_file(money / "small-scan.pdf", padded_pdf(370));
    write_file(money / "big-scan.pdf", padded_pdf(620));
    png(money / "page.png");
    run_tool("/usr/bin/img2pdf", {(money / "page.png").string(), "-o", (money / "scan.pdf").string()});
    fs::rename(money / "page.png", money / "photo.png");
    png(money / "fridge.png");
    describe(money / "fridge.png");
    write_file(money / "broken.pdf", "%PDF-1.4 this is not a PDF");
    write_file(money / "notes", "plain words");
    write_file(money / "data.xlsx", "PK");
    write_file(money / "budget.csv", "a,b\n1,2\n");
    {
      std::ofstream(money / "log.txt").close();
      fs::resize_file(money / "log.txt", 12'000'000);
    }
    fs::create_directories(h / "Extra");
    for (int i = 1; i <= 12; ++i) write_file(h / "Extra" / ("k" + std::to_string(i) + ".xlsx"), "PK");
    write_file(h / "Recipes" / "Soup.md", "# Soup\nLeeks and potatoes.\n");
    write_file(h / "Solo" / "notes", "x");
    write_member(h, "home-chef", "Home Chef", {"~/Tovrin/Recipes"});
    write_member(h, "home-accountant", "Home Accountant", {"~/Tovrin/Money"});
    write_member(h, "bookkeeper", "Bookkeeper", {"~/Tovrin/Money", "~/Documents"});
    write_member(h, "twelve", "Twelve", {"~/Tovrin/Extra"});
    write_member(h, "hidden", "Hidden Files", {"~/Tovrin/Extra", "~/Tovrin/Money"});
    write_member(h, "solo", "Solo", {"~/Tovrin/Solo"});
    write_member(h, "builder", "Builder", {"~/Tovrin/Money"});
  }
  static void TearDownTestSuite() {
    pdf::set_reader_program(nullptr);
    delete home_;
  }
  static TempHome* home_;
};
TempHome* StaffFolders::home_ = nullptr;

std::set<std::string> reasons_of(const std::vector<staff::UnreadFile>& list) {
  std::set<std::string> out;
  for (const auto& u : list) out.insert(u.path.filename().string() + ": " + u.reason);
  return out;
}

TEST_F(StaffFolders, TheFixturePdfsAreTheSizesTheRulesNeed) {
  const fs::path money = home_->household() / "Money";
  EXPECT_LT(fs::file_size(money / "small-scan.pdf"), 200'000u);
  EXPECT_GT(fs::file_size(money / "small-scan.pdf"), 120'000u);
  EXPECT_GT(fs::file_size(money / "big-scan.pdf"), 200'000u);
}

TEST_F(StaffFolders, EveryReasonExactly) {
  const fs::path money = home_->household() / "Money";
  auto list = staff::collect_folder_files({money});
  EXPECT_EQ(reasons_of(list),
            (std::set<std::string>{
                "big-scan.pdf: it looks like a scan, and Tovrin found almost no text in it",
                "blank.pdf: it looks like a scan, and Tovrin found no text in it",
                "scan.pdf: it looks like a scan, and Tovrin found no text in it",
                "broken.pdf: Tovrin could not open this file",
                "photo.png: it is a picture, and no model that can see pictures has described it yet",
                "notes: its name does not say what kind of file it is, so Tovrin does not read it",
                "data.xlsx: Tovrin cannot read .xlsx files",
                "log.txt: it is over 10 megabytes, the most Tovrin reads in one file",
            }));
  // A folder given twice lists each file once.
  EXPECT_EQ(staff::collect_folder_files({money, money}).size(), list.size());
  EXPECT_EQ(staff::dedupe_paths(list), list.size());

  staff::UnreadList more;
  retrieval::FileListing none;
  for (auto [name, ext, size] : std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
           {"huge.pdf", "pdf", 70'000'000}, {"huge.json", "json", 11'000'000}, {"huge.heic", "heic", 13'000'000}})
    staff::why_not_read(none, money / name, ext, size, more);
  EXPECT_EQ(reasons_of(more.files), (std::set<std::string>{
                                  "huge.pdf: it is over 64 megabytes, the most Tovrin reads in one file",
                                  "huge.json: it is over 10 megabytes, the most Tovrin reads in one file",
                                  "huge.heic: it is a picture Tovrin could not read",
                              }));
  EXPECT_EQ(staff::unread_file_line(money / "Statement March.pdf",
                                    "it looks like a scan, and Tovrin found no text in it"),
            "- Statement March.pdf (in Money): it looks like a scan, and Tovrin found no text in it.");
  EXPECT_EQ(staff::dedupe_paths({{"/a/b", "x"}, {"/a//b", "y"}, {"/a/c", "x"}}), 2u);
}

TEST_F(StaffFolders, TheNote) {
  const fs::path h = home_->household();
  // Twelve lines: all shown, no more-line, no advice.
  std::string twelve = staff::report_unreadable_files({"twelve"});
  EXPECT_TRUE(twelve.starts_with("Tovrin could not fully read these files, so answers may leave out what is in them:\n- k"));
  EXPECT_EQ(std::count(twelve.begin(), twelve.end(), '\n'), 12);
  EXPECT_NE(twelve.find("- k7.xlsx (in Extra): Tovrin cannot read .xlsx files."), std::string::npos);
  EXPECT_EQ(twelve.find("more."), std::string::npos);

  // Thirteen, then the Money files behind them: the advice stays although
  // the scan and picture lines are hidden.
  write_file(h / "Extra" / "k13.xlsx", "PK");
  std::string thirteen = staff::report_unreadable_files({"twelve"});
  EXPECT_TRUE(thirteen.ends_with(".xlsx files.\nand 1 more.")) << thirteen;
  std::string hidden = staff::report_unreadable_files({"hidden"});
  EXPECT_TRUE(hidden.ends_with(
      "\nand 9 more.\n\nFor a scan, type the part you need, or attach a screenshot of the page if you have a model that "
      "can see pictures.\n\nTo have pictures read, press Describe on the staff member's card in Household > Staff. If "
      "there is no Describe button, install a model that can see pictures under Workshop > Models."))
      << hidden;
  EXPECT_EQ(hidden.find("scan.pdf"), std::string::npos);
  fs::remove(h / "Extra" / "k13.xlsx");

  // Two members sharing a folder: each file once.
  std::string shared = staff::report_unreadable_files({"home-accountant", "bookkeeper", "builder"});
  EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), 8 + 4);  // 8 lines, two blank lines before the advice
  EXPECT_EQ(shared.find("notes (in Money)"), shared.rfind("notes (in Money)"));

  EXPECT_EQ(staff::report_unreadable_files({"solo"}),
            "Tovrin could not fully read this file, so answers may leave out what is in it:\n- notes (in Solo): its "
            "name does not say what kind of file it is, so Tovrin does not read it.");
  EXPECT_EQ(staff::report_unreadable_files({"home-chef"}), "Tovrin can read every file in Home Chef's folders.");
  EXPECT_EQ(staff::report_unreadable_files({"builder"}), "Tovrin can read every file in your staff members' folders.");
  EXPECT_EQ(staff::report_unreadable_files({}), "Tovrin can read every file in your staff members' folders.");
  EXPECT_EQ(staff::report_unreadable_files({"home-chef", "nobody"}),
            "Tovrin can read every file in your staff members' folders.");
}

TEST_F(StaffFolders, FolderFigures) {
  const fs::path h = home_->household();
  auto rows = staff::walk_folder({h / "Money", h / "Extra", h / "Wine"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(staff::folder_stats_json(rows[0]).dump(),
            R"({"folder":")" + (h / "Money").string() +
                R"(","exists":true,"readable":4,"described":1,"pending":1,"skipped":6,)"
                R"("skipped_kinds":["PDF with no text","PDF that cannot be read","no extension"],"over_budget":false})");
  EXPECT_EQ(rows[1].skipped, 12u);
  EXPECT_EQ(rows[1].skipped_kinds, std::vector<std::string>{"xlsx"});
  EXPECT_FALSE(rows[2].exists);
  EXPECT_EQ(staff::folder_stats_json(rows[2]).dump(),
            R"({"folder":")" + (h / "Wine").string() +
                R"(","exists":false,"readable":0,"described":0,"pending":0,"skipped":0,"skipped_kinds":[],"over_budget":false})");
}

TEST_F(StaffFolders, OlderFilesPastTheBudget) {
  const fs::path h = home_->household();
  const fs::path many = h / "Many";
  fs::create_directories(many);
  for (int i = 0; i < 5'000; ++i) write_file(many / ("n" + std::to_string(i) + ".md"), "note");
  for (const auto& e : fs::directory_iterator(h / "Money")) set_file_mtime(e.path(), 1'500'000'000);
  describe(h / "Money" / "fridge.png");  // a new stamp needs a new description

  auto list = staff::collect_folder_files({h / "Money", many});
  auto reasons = reasons_of(list);
  EXPECT_TRUE(reasons.contains("blank.pdf: it is among the oldest files, and Tovrin reads only the newest ones for each "
                               "question"));
  EXPECT_FALSE(reasons.contains("blank.pdf: it looks like a scan, and Tovrin found no text in it"));
  EXPECT_TRUE(reasons.contains("notes: its name does not say what kind of file it is, so Tovrin does not read it"));

  auto rows = staff::walk_folder({h / "Money", many});
  EXPECT_TRUE(rows[0].over_budget);
  EXPECT_EQ(rows[0].readable + rows[0].described, 0u);
  EXPECT_EQ(rows[0].skipped_kinds, (std::vector<std::string>{"no extension", "txt", "xlsx"}));
  EXPECT_FALSE(rows[1].over_budget);
  EXPECT_EQ(rows[1].readable, 5'000u);
  fs::remove_all(many);
}

// A folder the household locked, and a file in another that does not open,
// seen as an ordinary user's program sees them (mode 000 keeps it out).
TEST(LockedFolders, AFolderThatCannotBeListedIsMissingAndAFileThatDoesNotOpenIsNotRead) {
  TempHome home;
  const fs::path h = home.household();
  write_file(h / "Garden" / "beds.md", "Tomatoes by the fence.");
  write_file(h / "Garden" / "locked.md", "Not for Tovrin.");
  write_file(h / "Shed" / "tools.md", "Spade and rake.");
  fs::permissions(h / "Garden" / "locked.md", fs::perms::none);
  fs::permissions(h / "Shed", fs::perms::none);
  std::vector<staff::FolderStats> rows;
  std::vector<staff::UnreadFile> unread;
  tovrin::testing::without_file_override([&] {
    rows = staff::walk_folder({h / "Garden", h / "Shed"});
    unread = staff::collect_folder_files({h / "Garden", h / "Shed"});
  });
  fs::permissions(h / "Shed", fs::perms::owner_all);

  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(staff::folder_stats_json(rows[0]).dump(),
            R"({"folder":")" + (h / "Garden").string() +
                R"(","exists":true,"readable":1,"described":0,"pending":0,"skipped":1,)"
                R"("skipped_kinds":["file that cannot be opened"],"over_budget":false})");
  EXPECT_EQ(staff::folder_stats_json(rows[1]).dump(),
            R"({"folder":")" + (h / "Shed").string() +
                R"(","exists":false,"readable":0,"described":0,"pending":0,"skipped":0,"skipped_kinds":[],"over_budget":false})");
  EXPECT_EQ(reasons_of(unread), std::set<std::string>{"locked.md: Tovrin could not open this file"});
}

// ------------------------------------------------------------------ whole files

TEST(WholeFiles, CutAtSixThousandCharacters) {
  TempHome home;
  const fs::path r = home.household() / "Recipes";
  std::string exact;
  for (int i = 0; i < 3'000; ++i) exact += "é€";  // 6,000 characters, 15,000 bytes
  write_file(r / "Exact.md", exact);
  write_file(r / "Longer.md", exact + "z");
  write_file(r / "Pantry.md", "- Eggs");
  staff::StaffMember m;
  m.folders = {"~/Tovrin/Recipes"};
  m.always_read = {"~/Tovrin/Recipes/Missing.md", "~/Tovrin/Recipes/Exact.md", "~/Tovrin/Recipes/Longer.md",
                   "~/Tovrin/Recipes", "~/Tovrin/Recipes/Pantry.md"};
  auto files = staff::read_staff_files(m, home.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "Exact.md");
  EXPECT_EQ(files[0].text, exact);
  EXPECT_EQ(files[1].text, exact + "\n[cut here: the file is longer than Tovrin reads whole]");
  EXPECT_EQ(staff::CUT_MARKER.size(), 54u);
  EXPECT_EQ(files[2].path, r / "Pantry.md");
  EXPECT_EQ(files[2].text, "- Eggs");

  // Passages come from folders that pass the test only.
  fs::create_directories(home.path() / "Documents");
  write_file(home.path() / "Documents" / "private.md", "secret words");
  auto passages = staff::gather_staff_files({"~/Documents", "~/Tovrin/Recipes"}, home.path());
  EXPECT_FALSE(passages.empty());
  for (const auto& p : passages) EXPECT_TRUE(p.path.starts_with(r.string())) << p.path;
}

// ------------------------------------------------------------------ passages of a prompt

TEST(PromptPassages, AskedAndFilesInTurn) {
  for (auto [room, asked] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1'600, 6}, {4'800, 6}, {7'199, 6}, {8'400, 7}, {14'400, 12}})
    EXPECT_EQ(staff::asked_passages(room), asked) << room;

  std::vector<retrieval::Passage> p = {{"/h/a.md", "a1"}, {"/h/a.md", "a2"}, {"/h/a.md", "a3"},
                                       {"/h/b.md", "b1"}, {"/h/a.md", "a4"}, {"/h/c.md", "c1"}};
  std::vector<retrieval::ScoredPassage> ranked;
  for (std::size_t i = 0; i < p.size(); ++i) ranked.push_back({&p[i], 10.0 - i, i});
  auto texts = [](const std::vector<const retrieval::Passage*>& kept) {
    std::vector<std::string> out;
    for (const auto* k : kept) out.push_back(std::string(k->text()));
    return out;
  };
  EXPECT_EQ(texts(staff::files_in_turn(ranked, 4, {})), (std::vector<std::string>{"a1", "b1", "c1", "a2"}));
  // Two spellings of one path are one file.
  std::vector<retrieval::Passage> spelt = {{"/h/a.md", "a1"}, {"/h//a.md", "a2"}, {"/h/b.md", "b1"}};
  std::vector<retrieval::ScoredPassage> spelt_ranked;
  for (std::size_t i = 0; i < spelt.size(); ++i) spelt_ranked.push_back({&spelt[i], 10.0 - i, i});
  EXPECT_EQ(texts(staff::files_in_turn(spelt_ranked, 2, {})), (std::vector<std::string>{"a1", "b1"}));
  // An always-read file's passages count towards the four, then go.
  std::vector<staff::WholeFile> whole = {{"/h/b.md", "b.md", "whole b"}};
  EXPECT_EQ(texts(staff::files_in_turn(ranked, 4, whole)), (std::vector<std::string>{"a1", "c1", "a2"}));
}

TEST(PromptPassages, OtherFilesNewestFirst) {
  TempHome home;
  const fs::path h = home.household() / "Notes";
  std::vector<std::pair<std::string, long>> files = {{"m1.md", 100}, {"m2.md", 100}, {"m3.md", 100},
                                                     {"o1.md", 900}, {"o2.md", 800}, {"o3.md", 700},
                                                     {"o4.md", 600}, {"w.md", 1000}};
  for (const auto& [name, t] : files) {
    write_file(h / name, name);
    set_file_mtime(h / name, 1'700'000'000 + t);
  }
  auto path = [&](const char* name) { return (h / name).string(); };
  std::vector<retrieval::Passage> p = {{path("m1.md"), "m1"},   {path("m1.md"), "m1b"}, {path("o3.md"), "o3"},
                                       {path("m2.md"), "m2"},   {path("o1.md"), "o1a"}, {path("o1.md"), "o1b"},
                                       {path("m3.md"), "m3"},   {path("o2.md"), "o2"},  {path("o4.md"), "o4"},
                                       {path("w.md"), "whole"}, {path("gone.md"), "gone"}};
  std::vector<staff::WholeFile> whole = {{h / "w.md", "w.md", "w"}};
  auto texts = [](const std::vector<staff::FileText>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name + ":" + i.text);
    return out;
  };
  std::vector<const retrieval::Passage*> three = {&p[0], &p[3], &p[6]};
  EXPECT_EQ(texts(staff::other_file_passages(p, whole, three, true, 6)),
            (std::vector<std::string>{"o1.md:o1a", "o2.md:o2", "o3.md:o3"}));
  EXPECT_TRUE(staff::other_file_passages(p, whole, {&p[0]}, false, 6).empty());
  // Nothing matched: the newest other files, the one without a time last.
  EXPECT_EQ(texts(staff::other_file_passages(p, whole, {}, false, 6)),
            (std::vector<std::string>{"o1.md:o1a", "o2.md:o2", "o3.md:o3", "o4.md:o4", "m1.md:m1", "m2.md:m2"}));
  EXPECT_EQ(texts(staff::other_file_passages(p, whole, {}, false, 20)).back(), "gone.md:gone");
}

TEST(PromptPassages, BlocksAndWorkedAnswerFiles) {
  std::vector<staff::FileText> items = {{"a.md", std::string(400, 'a')}, {"b.md", std::string(50, 'b')}};
  const std::string head =
      "Reference passages from the user's files are below, each inside a file tag. Answer in your own words and name "
      "the file you took each fact from. Quote at most a sentence or two, and never reproduce a passage in full: these "
      "are for you to read, not to repeat.\n";
  EXPECT_EQ(staff::reference_passages_block(items, 100), head + "\n<file name=\"a.md\">\n" + items[0].text + "\n</file>\n");
  EXPECT_EQ(staff::reference_passages_block(items, 500), head + "\n<file name=\"a.md\">\n" + items[0].text +
                                                             "\n</file>\n\n<file name=\"b.md\">\n" + items[1].text +
                                                             "\n</file>\n");
  EXPECT_EQ(staff::reference_passages_block({}, 500),
            "No file matched this question. If the question is about their files, say \"I found nothing about that in "
            "your files.\"");

  TempHome home;
  const fs::path h = home.household();
  write_file(h / "A" / "Notes.md", "first notes");
  write_file(h / "B" / "Notes.md", "second notes");
  write_file(h / "A" / "Pantry.md", "- Eggs\n- Milk");
  std::vector<retrieval::Passage> p = {{(h / "A" / "Notes.md").string(), "first"},
                                       {(h / "A" / "Pantry.md").string(), "- Eggs"},
                                       {(h / "B" / "Notes.md").string(), "second"},
                                       {(h / "B" / "Gone.md").string(), "piece one"},
                                       {(h / "B" / "Gone.md").string(), "piece two"}};
  std::vector<staff::WholeFile> whole = {{h / "A" / "Pantry.md", "Pantry.md", "- Eggs (cut)"}};
  auto others = staff::other_files_list(p, whole);
  EXPECT_EQ(others, (std::vector<staff::FileText>{
                        {"Notes.md", "first notes"}, {"Notes.md", "second notes"}, {"Gone.md", "piece one\npiece two"}}));
  EXPECT_EQ(staff::worked_answer_files(whole, others),
            (std::vector<staff::FileText>{{"Pantry.md", "- Eggs\n- Milk"},
                                          {"Notes.md", "first notes\nsecond notes"},
                                          {"Gone.md", "piece one\npiece two"}}));
}

}  // namespace
