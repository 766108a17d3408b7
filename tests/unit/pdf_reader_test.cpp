// The PDF-reader child mode of the real executable: its input limit, its
// replies and exit statuses, and which command lines choose it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pdf/pdf.h"
#include "support/pdf_fixtures.h"

namespace pdf = tovrin::pdf;
using tovrin::testing::ProgramRun;

namespace {

const std::vector<std::string> reader_args = {"--tovrin-pdf-reader"};

// With `close_output` set the child has nowhere to write its reply.
ProgramRun read_as_child(const std::string& input, bool close_output = false) {
  return tovrin::testing::run_program(TOVRIN_DESKTOP_EXE, reader_args, {}, input, close_output);
}

}  // namespace

// The first byte of the reply tells text ("T") from failure ("E"). A document that cannot be read
// still ends with status 0: the status speaks of the exchange, not of the document.
TEST(PdfReaderMode, RepliesWithTheTextOrTheFailure) {
  ProgramRun doc = read_as_child(tovrin::testing::groff_pdf("Words from the child.\n"));
  EXPECT_EQ(doc.status, 0);
  ASSERT_TRUE(doc.out.starts_with("T")) << doc.out;
  EXPECT_NE(doc.out.find("Words from the child."), std::string::npos) << doc.out;
  EXPECT_EQ(doc.err, "");

  ProgramRun empty = read_as_child("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.out.starts_with("EPDF error: ")) << empty.out;
  // One byte for the "E", then the failure text up to its limit.
  EXPECT_LE(empty.out.size(), 1 + pdf::failure_text_limit);

  ProgramRun blank = read_as_child(tovrin::testing::make_pdf({"0 0 m 9 9 l S"}));
  EXPECT_EQ(blank.status, 0);
  // The tag alone is a successful reading of a document without text.
  EXPECT_EQ(blank.out, "T");
}

TEST(PdfReaderMode, EncryptedCopies) {
  std::string plain = tovrin::testing::groff_pdf("Behind an empty password.\n");
  // Only the user password matters for opening; the owner password is not needed when the user
  // password is empty.
  ProgramRun open = read_as_child(tovrin::testing::qpdf_encrypt(plain, "", "owner-pass"));
  EXPECT_EQ(open.status, 0);
  EXPECT_NE(open.out.find("Behind an empty password."), std::string::npos) << open.out;
  ProgramRun locked = read_as_child(tovrin::testing::qpdf_encrypt(plain, "user-pass", "owner-pass"));
  EXPECT_EQ(locked.status, 0);
  EXPECT_TRUE(locked.out.starts_with("EPDF error: ")) << locked.out;
}

TEST(PdfReaderMode, InputLimit) {
  // Zero bytes are no PDF, but the "E" reply shows that input of exactly the limit is still taken
  // and parsed.
  ProgramRun at_limit = read_as_child(std::string(pdf::input_limit, '\0'));
  EXPECT_EQ(at_limit.status, 0);
  EXPECT_TRUE(at_limit.out.starts_with("EPDF error: ")) << at_limit.out.substr(0, 200);

  // One byte more ends the child with status 2 and not even a tag on its output.
  ProgramRun over = read_as_child(std::string(pdf::input_limit + 1, '\0'));
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.out, "");
}

TEST(PdfReaderMode, AClosedOutputGivesStatus4) {
  ProgramRun closed = read_as_child(tovrin::testing::groff_pdf("Nobody reads this.\n"), true);
  EXPECT_EQ(closed.status, 4);
}

// Only the exact switch as the first argument chooses the reader; anything
// else starts the application, which without HOME ends at once.
TEST(PdfReaderMode, OtherCommandLinesStartTheApplication) {
  // The switch in second place, with a letter added, and with a trailing space: the comparison is
  // exact and looks at the first argument only.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--other", "--tovrin-pdf-reader"},
      {"--tovrin-pdf-readerx"},
      {"--tovrin-pdf-reader "},
  };
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args.front());
    // The input is empty, so a reader would end with status 0 and an "E" reply. Status 1 and the
    // message about HOME therefore prove that the application was started.
    ProgramRun run = tovrin::testing::run_program(TOVRIN_DESKTOP_EXE, args, {{"TOVRIN_SHELL", "http"}}, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "HOME not set\n");
    EXPECT_EQ(run.out, "");
  }
  // The switch followed by more arguments is still the reader.
  ProgramRun extra = tovrin::testing::run_program(TOVRIN_DESKTOP_EXE, {"--tovrin-pdf-reader", "more"}, {}, "");
  EXPECT_EQ(extra.status, 0);
  EXPECT_TRUE(extra.out.starts_with("EPDF error: ")) << extra.out;
}

TEST(PdfReaderMode, FailureTextsAreCutOnACharacterBoundary) {
  std::string euro = "\xE2\x82\xAC";
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += euro;  // 1,200 bytes; byte 1,000 falls inside a character
  // 333 characters of three bytes make 999; the next would end at byte 1,002, past the limit of
  // 1,000, so it is dropped whole.
  auto cut = pdf::cut_at_char_boundary(long_text, pdf::failure_text_limit);
  EXPECT_EQ(cut.size(), 999u);
  EXPECT_TRUE(tovrin::text::is_utf8(cut));
  EXPECT_EQ(pdf::cut_at_char_boundary(std::string(1000, 'a'), pdf::failure_text_limit).size(), 1000u);
  // In ASCII every byte is a boundary, so the cut falls exactly at the limit.
  EXPECT_EQ(pdf::cut_at_char_boundary(std::string(1001, 'a'), pdf::failure_text_limit).size(), 1000u);
}
