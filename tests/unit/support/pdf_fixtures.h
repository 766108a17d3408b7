// PDFs for the reading tests: small documents written by hand (their
// content streams given whole), and real ones made by groff and
// ghostscript; and a way to run a program with given input and see its
// output and exit.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

// The font /F1 of every page: a standard Type 1 font with WinAnsi encoding,
// and optionally a ToUnicode map of single-byte codes.
struct PdfFont {
  std::string base = "Courier";
  std::map<unsigned char, std::string> to_unicode;  // code -> UTF-16BE hex, e.g. "FB01"
};

// A whole PDF file with one page per content stream.
std::string make_pdf(const std::vector<std::string>& page_contents, const PdfFont& font = {},
                     const std::string& media_box = "0 0 612 792");

// A PDF made by `groff -Tpdf` from roff source; fails the test when groff
// does not make one.
std::string groff_pdf(const std::string& roff_source);
// A PDF made by ghostscript's ps2pdf from PostScript.
std::string ghostscript_pdf(const std::string& postscript);
// The input PDF encrypted by qpdf with these passwords (AES-256).
std::string qpdf_encrypt(const std::string& pdf, const std::string& user_password, const std::string& owner_password);

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` and exactly the environment `env`, feeding
// `input` on standard input. With `close_output` the reading end of its
// standard output is closed before it can write.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input,
                       bool close_output = false);

// The processes whose parent is this one (zombies included).
std::vector<pid_t> child_processes();
// The threads of this process.
int thread_count();

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovrin::testing
