// How data file names become the " Opening:" text, the file opened and the
// per-file table name, on the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

std::string pad64(std::string s) {
  s.resize(64, ' ');
  return s;
}

std::string parameters(const std::string& output_name) {
  return "F\nT\nF\nF\nF\nF\nF\nF\nF\nF\nT\nT\nF '" + output_name +
         "'\n-360.\n360.\n-90.\n90.\n200.\n";
}

struct Case {
  const char* list_line;    // as written in the list
  const char* output_name;  // line 13's text
  const char* opened_file;  // the file that must exist to be opened
  const char* shown;        // after " Opening:"
  const char* table;        // the table name formed
};

TEST(Naming, OpeningTextAndTableNames) {
  const Case cases[] = {
      {"orbit01.b", "TESK.TAB", "orbit01.b", "orbit01.b", "orbit01.TAB"},
      // ".b" anywhere counts: the shown name stops after its "b".
      {"orbit01.bin", "TESK.TAB", "orbit01.bin", "orbit01.b", "orbit01.TAB"},
      {"orbit01.B", "TESK.TAB", "orbit01.B", "orbit01.B", "orbit01.TAB"},
      // The table name is cut at the first ".", wherever it stands.
      {"run.old.b", "TESK.TAB", "run.old.b", "run.old.b", "run.TAB"},
      {"sub/x1.b", "TESK.TAB", "sub/x1.b", "sub/x1.b", "sub/x1.TAB"},
      {"./d1.b", "TESK.TAB", "d1.b", "./d1.b", ".TAB"},
      {"orbit01.b", "RESULTS", "orbit01.b", "orbit01.b", "orbit01.RES"},
      {"orbit01.b", "OUT.TEXT", "orbit01.b", "orbit01.b", "orbit01.TEX"},
      {"orbit01.b", "a.c d", "orbit01.b", "orbit01.b", "orbit01.c d"},
      // Leading blanks are shown but not part of the file or table name.
      {"  orbit01.b", "TESK.TAB", "orbit01.b", "  orbit01.b", "orbit01.TAB"},
      // The "." at position 62: the suffix runs past the 64 characters of
      // output_name, and what is missing is blank.
      {"orbit01.b", "1234567890123456789012345678901234567890123456789012345678901.X",
       "orbit01.b", "orbit01.b", "orbit01.X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list_line) + " with " + c.output_name);
    e2e::TempDir dir;
    ::mkdir((dir.path() + "/sub").c_str(), 0755);
    e2e::write_file(dir.path() + "/VESKARON.PRM", parameters(c.output_name));
    e2e::write_file(dir.path() + "/" + c.opened_file, quavgen::DataFile().bytes());
    e2e::write_file(dir.path() + "/L", std::string(c.list_line) + "\n");
    e2e::RunResult r = e2e::run_program(e2e::program(), dir.path(), {"L"}, std::nullopt);
    const std::string expected = std::string("List of QUAV files\r\nOpening:") + c.shown +
                                 "\r\nsoftware is 7.13\r\nwriting: " + pad64(c.table) +
                                 "\r\nClosing: " + pad64(c.table) + "\r\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << e2e::escape(r.out);
    // Only the header lines: the data file has no frames.
    std::string table = c.table;
    while (!table.empty() && table.back() == ' ') table.pop_back();
    EXPECT_EQ(e2e::read_file(dir.path() + "/" + table).size(), 0u)
        << "header_lines is F, so the table stays empty";
  }
}

}  // namespace
}  // namespace veskaron
