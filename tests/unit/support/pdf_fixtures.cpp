/*
 * Assembles small PDFs in memory, has outside programs make or encrypt real ones, and looks at
 * this process's children and threads through /proc. The groff, ghostscript and qpdf helpers go
 * through tool(), which calls run_program with a fixed environment; ghostscript and qpdf exchange
 * files in a TempDir deleted on return, while groff uses pipes alone. Failures in these helpers
 * are recorded as non-fatal test failures, so they still return and the caller may get an empty
 * string.
 */
#include "support/pdf_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace tovrin::testing {
namespace {

// Each map entry becomes one bfchar line: code 1 mapped to "FB01" gives `<01> <FB01>`. The hex is
// written as given, without a check.
std::string to_unicode_cmap(const std::map<unsigned char, std::string>& map) {
  std::ostringstream s;
  s << "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
       "/CMapName /Test-UCS def\n/CMapType 2 def\n"
       "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
    << map.size() << " beginbfchar\n";
  for (auto& [code, hex] : map) {
    char c[8];
    std::snprintf(c, sizeof c, "%02X", code);
    s << "<" << c << "> <" << hex << ">\n";
  }
  s << "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s.str();
}

// The length counts the body alone, not the line break before endstream: the body "BT ET" gives
// /Length 5.
std::string stream_object(const std::string& body) {
  return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

ProgramRun tool(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
  return run_program(program, args, {{"PATH", "/usr/bin:/bin"}, {"HOME", fs::temp_directory_path().string()}}, input);
}

}  // namespace

std::string make_pdf(const std::vector<std::string>& page_contents, const PdfFont& font, const std::string& media_box) {
  // Objects: 1 catalog, 2 page tree, 3 font, 4 ToUnicode (maybe empty
  // stream), then each page and its content.
  std::vector<std::string> objects;
  // Objects 1 to 4 are shared, so page i is object 5 + 2i and its content 6 + 2i. Two pages give
  // the kids "5 0 R 7 0 R ". The order of the push_back calls below must keep to this numbering.
  const std::size_t first_page = 5;
  std::string kids;
  for (std::size_t i = 0; i < page_contents.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_contents.size()) + " >>");
  std::string font_dict = "<< /Type /Font /Subtype /Type1 /BaseFont /" + font.base + " /Encoding /WinAnsiEncoding";
  if (!font.to_unicode.empty()) font_dict += " /ToUnicode 4 0 R";
  objects.push_back(font_dict + " >>");
  // Pushed even without a map, because the page numbers count on object 4 being there; the font
  // dictionary then just does not refer to it.
  objects.push_back(stream_object(font.to_unicode.empty() ? std::string() : to_unicode_cmap(font.to_unicode)));
  for (std::size_t i = 0; i < page_contents.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box +
                      "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(first_page + 2 * i + 1) +
                      " 0 R >>");
    objects.push_back(stream_object(page_contents[i]));
  }

  // The four bytes above 127 in the second line mark the file as binary for programs that guess by
  // content.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so that the offset points at its "N 0 obj" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // One more than the objects, since entry 0 is the head of the free list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, as readers find entries by multiplying;
    // the space before the line break is part of that.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string groff_pdf(const std::string& roff_source) {
  ProgramRun run = tool("/usr/bin/groff", {"-Tpdf"}, roff_source);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("%PDF-")) << run.err;
  return run.out;
}

std::string ghostscript_pdf(const std::string& postscript) {
  TempDir dir;
  write_file(dir.path() / "in.ps", postscript);
  // With -dBATCH ghostscript exits after the file instead of waiting at its prompt.
  ProgramRun run = tool("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                        "-sOutputFile=" + (dir.path() / "out.pdf").string(), (dir.path() / "in.ps").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(dir.path() / "out.pdf");
}

std::string qpdf_encrypt(const std::string& pdf, const std::string& user_password, const std::string& owner_password) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", pdf);
  ProgramRun run = tool("/usr/bin/qpdf", {"--encrypt", user_password, owner_password, "256", "--",
                                          (dir.path() / "in.pdf").string(), (dir.path() / "out.pdf").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(dir.path() / "out.pdf");
}

// Input is fed on one thread, standard error read on a second and standard output on the calling
// one, so a child that fills one pipe cannot block while we wait on another. If a pipe or the
// start fails, the status stays -1.
ProgramRun run_program(const fs::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input, bool close_output) {
  ProgramRun result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child; holding a copy of in[1], it would
  // never see its input end. The copies made by dup2 lose the flag and stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv_s = {program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not change from here until the spawn; the same
  // goes for env_s below.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Once the child's ends are closed here, the reads below reach end of file when the child's own
  // copies are gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    ADD_FAILURE() << "could not start " << program << ": " << std::strerror(rc);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  if (close_output) ::close(out[0]);

  // A write may take only part of the input, so `done` moves on by what was taken. Closing the
  // descriptor tells the child that its input has ended. `input` is held by reference, which the
  // join before the return allows.
  std::thread feeder([fd = in[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto drain = [](int fd, std::string& into) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  };
  std::thread err_reader(drain, err[0], std::ref(result.err));
  if (!close_output) drain(out[0], result.out);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  feeder.join();
  err_reader.join();
  // A child killed by signal 9 gives 137, which looks the same as a plain exit with 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  // An error ends the walk, and the processes found so far are returned.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto& e = *it;
    std::string name = e.path().filename().string();
    // Only folders named wholly in digits are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes come and go while we look: one that has gone is skipped.
    int fd = ::open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    std::string stat(buf, static_cast<std::size_t>(n));
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Reading starts after the last parenthesis: "42 (a) b) S 17" gives state S and parent 17.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

int thread_count() {
  int n = 0;
  // The calling thread is counted too, so a process with no other threads gives 1.
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tovrin-pdf-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so path_ is set only afterwards.
  if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code form does not report a failed removal by throwing, which in a destructor would
  // end the program.
  fs::remove_all(path_, ec);
}

}  // namespace tovrin::testing
