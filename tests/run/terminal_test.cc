// Bytes from files reach a terminal only as printable text: the whole run
// in-process, once with standard output a terminal and once redirected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/run.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

using fixtures::after_echo;
using fixtures::data_file;
using fixtures::pad64;
using fixtures::parameter_file;

struct InProcessRun {
  std::string out, err;
  int status;
};

InProcessRun run_in(const std::string& dir, const std::vector<std::string>& args, bool terminal) {
  char cwd[4096];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(::chdir(dir.c_str()), 0);
  InProcessRun r;
  RunIo io;
  io.in_fd = -1;
  io.out_capture = &r.out;
  io.err_capture = &r.err;
  io.stdout_terminal = terminal;
  io.row_workers = 0;
  r.status = run(io, args);
  EXPECT_EQ(::chdir(cwd), 0);
  return r;
}

TEST(TerminalSafety, ControlBytesOfNamesAndHeadersShowAsQuestionMarks) {
  e2e::TempDir dir;
  const std::string esc = "\x1b[2J";
  e2e::write_file(dir.path() + "/VESKARON.PRM", parameter_file());
  e2e::write_file(dir.path() + "/a" + esc + ".b", data_file(1, "7.00"));
  e2e::write_file(dir.path() + "/L", "x\x07\t\x7f\na" + esc + ".b\n");
  e2e::write_file(dir.path() + "/h.b", "CC\x1b\x01\x7fZF0\n");

  const std::string listed = "List of QUAV files\r\nFilename must have valid extension\r\n"
                             "skipping \"" + pad64("x\x07\t\x7f") + "\"\r\nOpening:a" + esc +
                             ".b\r\nsoftware is 7.00\r\n";
  const InProcessRun plain = run_in(dir.path(), {"L"}, false);
  EXPECT_TRUE(after_echo(plain.out).starts_with(listed)) << e2e::escape(plain.out);
  EXPECT_NE(plain.out.find("writing: " + pad64("a" + esc + ".TAB")), std::string::npos);

  const InProcessRun shown = run_in(dir.path(), {"L"}, true);
  const std::string safe = "List of QUAV files\r\nFilename must have valid extension\r\n"
                           "skipping \"" + pad64("x???") + "\"\r\nOpening:a?[2J.b\r\n"
                           "software is 7.00\r\n";
  EXPECT_TRUE(after_echo(shown.out).starts_with(safe)) << e2e::escape(shown.out);
  EXPECT_NE(shown.out.find("writing: " + pad64("a?[2J.TAB")), std::string::npos);
  EXPECT_NE(shown.out.find("Closing: " + pad64("a?[2J.TAB")), std::string::npos);
  // Beside the names, the run is the same, and the table the same file.
  EXPECT_EQ(shown.out.size(), plain.out.size());
  EXPECT_EQ(shown.status, plain.status);

  EXPECT_TRUE(after_echo(run_in(dir.path(), {"h.b"}, true).out)
                  .starts_with("Invalid QUAV header! CC???ZF0\r\n"));
  EXPECT_TRUE(after_echo(run_in(dir.path(), {"h.b"}, false).out)
                  .starts_with("Invalid QUAV header! CC\x1b\x01\x7fZF0\r\n"));
}

}  // namespace
}  // namespace veskaron
