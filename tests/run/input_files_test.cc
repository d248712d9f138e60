// The table name of one-table-per-file mode, from the data file's name and
// the output name: the examples of doc/reference.md, read from it, and
// the edges of the 64-character output name.
#include "run/input_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "textio/file_layer.h"

namespace veskaron {
namespace {

struct NamingCase {
  std::string data_file;
  std::string output_name;
  std::string table;  // without its trailing blanks
};

std::string table_for(const NamingCase& c) {
  return trim_blanks(table_name_for(c.data_file, fit_name(c.output_name)));
}

// The first `...` of a table cell.
std::string first_code(const std::string& cell) {
  const std::size_t open = cell.find('`');
  const std::size_t close = cell.find('`', open + 1);
  return close == std::string::npos ? "<none>" : cell.substr(open + 1, close - open - 1);
}

// The rows of the table under "### Where the tables go": each cell's first
// `...` is the name.
std::vector<NamingCase> reference_cases() {
  const std::string text = e2e::read_file(VESKARON_SOURCE_DIR "/doc/reference.md");
  const std::size_t from = text.find("### Where the tables go");
  const std::size_t to = text.find("\n#", from + 1);
  std::vector<NamingCase> cases;
  for (std::size_t at = text.find("\n| `", from); at < to; at = text.find("\n| `", at + 1)) {
    const std::string row = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    const std::size_t second = row.find(" | ");
    const std::size_t third = row.find(" | ", second + 3);
    cases.push_back({first_code(row.substr(0, second)),
                     first_code(row.substr(second + 3, third - second - 3)),
                     first_code(row.substr(third + 3))});
  }
  return cases;
}

TEST(TableName, TheReferencesExamples) {
  const std::vector<NamingCase> cases = reference_cases();
  ASSERT_GE(cases.size(), 8u);
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.data_file + " with " + c.output_name);
    EXPECT_EQ(table_for(c), c.table);
  }
}

TEST(TableName, EdgesOfTheNames) {
  const std::string x61(61, 'x');
  const std::string d62(62, 'd');
  const NamingCase cases[] = {
      // The output name's "." at 62: the suffix's third character is blank.
      {"orbit01.b", x61 + ".AB", "orbit01.AB"},
      // At 64: a blank suffix.
      {"orbit01.b", x61 + "ab.", "orbit01."},
      // No "." and fewer than three characters: blanks after them.
      {"orbit01.b", "T", "orbit01.T"},
      // Data names of any length are kept whole.
      {d62 + ".b", "TESK.TAB", d62 + ".TAB"},
      {d62 + d62 + ".b", "TESK.TAB", d62 + d62 + ".TAB"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.data_file + " with " + c.output_name);
    EXPECT_EQ(table_for(c), c.table);
  }
}

}  // namespace
}  // namespace veskaron
