#include "textio/table_unit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "textio/fatal.h"

namespace veskaron {
namespace {

class TableUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veskaron-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.tab";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  off_t size() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }
  TableUnit open_table(int flags = O_RDWR | O_CREAT, std::string_view line_end = "\r\n") {
    int fd = ::open(path_.c_str(), flags, 0644);
    EXPECT_GE(fd, 0);
    return TableUnit::adopt(fd, "t.tab", line_end);
  }
  void write_old(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_, path_;
};

TEST_F(TableUnitTest, RecordsEndWithCrLf) {
  TableUnit unit = open_table();
  unit.append("abc");
  unit.end_record();
  unit.end_record();  // an empty line
  unit.close();
  EXPECT_EQ(contents(), "abc\r\n\r\n");
}

TEST_F(TableUnitTest, WritesExactBlocksAsSoonAsTheyAreWaiting) {
  TableUnit unit = open_table();
  const std::string line(98, 'x');  // 100 bytes with CR LF
  for (int i = 0; i < 655; ++i) {
    unit.append(line);
    unit.end_record();
  }
  EXPECT_EQ(size(), 0);  // 65500 bytes waiting: no block yet
  unit.append(line);
  unit.end_record();
  EXPECT_EQ(size(), 65536);
  unit.close();
  EXPECT_EQ(size(), 65600);
}

TEST_F(TableUnitTest, OldContentStaysUntilTheFirstLine) {
  write_old("old content\r\n");
  {
    TableUnit unit = open_table();
    unit.close();
  }
  EXPECT_EQ(contents(), "old content\r\n");
  TableUnit unit = open_table();
  unit.append("new");
  unit.end_record();
  unit.close();
  EXPECT_EQ(contents(), "new\r\n");
}

// A table of LF lines keeps the same rules: the old content until the
// first line, exact blocks, a stop on a refused block.
TEST_F(TableUnitTest, LfLinesKeepTheFileRules) {
  write_old("old content\r\n");
  {
    TableUnit unit = open_table(O_RDWR | O_CREAT, "\n");
    unit.close();
  }
  EXPECT_EQ(contents(), "old content\r\n");
  TableUnit unit = open_table(O_RDWR | O_CREAT, "\n");
  const std::string line(99, 'x');  // 100 bytes with LF
  for (int i = 0; i < 654; ++i) {
    unit.append(line);
    unit.end_record();
  }
  // One through the reserved room, and one already ended there.
  char* p = unit.reserve(line.size() + 2);
  std::memcpy(p, line.data(), line.size());
  unit.end_record_at(p + line.size());
  EXPECT_EQ(size(), 0);  // 65500 bytes waiting: no block yet
  p = unit.reserve(line.size() + 1);
  std::memcpy(p, line.data(), line.size());
  p[line.size()] = '\n';
  unit.end_records_at(p + line.size() + 1);
  EXPECT_EQ(size(), 65536);
  unit.close();
  EXPECT_EQ(contents(), [&] {
    std::string all;
    for (int i = 0; i < 656; ++i) all += line + "\n";
    return all;
  }());
  if (::access("/dev/full", W_OK) != 0) return;
  TableUnit full = TableUnit::adopt(::open("/dev/full", O_WRONLY), "/dev/full", "\n");
  full.append("row");
  full.end_record();
  try {
    full.close();
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.number, kErrorDiskFull);
  }
}

// An empty file is not truncated; what counts is its size at the first
// line, not at the opening.
TEST_F(TableUnitTest, FirstLineLeavesOnlyTheNewTable) {
  const struct {
    const char* what;
    const char* before_open;
    const char* after_open;
  } cases[] = {
      {"empty file", "", ""},
      {"empty at the opening, written to before the first line", "", "stale bytes"},
      {"old content", "old\r\nlines\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_old(c.before_open);
    TableUnit unit = open_table();
    if (*c.after_open != '\0') write_old(c.after_open);
    unit.append("new");
    unit.end_record();
    unit.close();
    EXPECT_EQ(contents(), "new\r\n");
  }
}

TEST_F(TableUnitTest, QuietCloseKeepsFormedRows) {
  TableUnit unit = open_table();
  unit.append("row");
  unit.end_record();
  unit.close_quietly();
  EXPECT_EQ(contents(), "row\r\n");
}

struct FailureCase {
  const char* what;
  int lines;  // 100-byte lines written before the close
  int number;
  const char* verb;
};

TEST(TableUnitFailure, FullDiskStopsTheRun) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const FailureCase cases[] = {
      {"a full block", 700, kErrorDiskFull, "WRITE"},
      {"the last block at the close", 3, kErrorDiskFull, "CLOSE"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TableUnit unit = TableUnit::adopt(::open("/dev/full", O_WRONLY), "/dev/full");
    try {
      for (int i = 0; i < c.lines; ++i) {
        unit.append(std::string(98, 'y'));
        unit.end_record();
      }
      unit.close();
      ADD_FAILURE() << "no stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.number, c.number);
      EXPECT_EQ(stop.verb, c.verb);
      EXPECT_EQ(stop.name, "/dev/full");
      EXPECT_EQ(fatal_report_text(stop).rfind("\r\nrun-time error F6422: " + stop.verb +
                                                  "(/dev/full)\r\n- ",
                                              0),
                0u);
    }
    unit.close_quietly();  // harmless after the stop
  }
}

TEST_F(TableUnitTest, WriteRefusedIsReportedNotLost) {
  write_old("x");
  TableUnit unit = open_table(O_RDONLY);
  unit.append("row");
  unit.end_record();
  try {
    unit.close();
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.number, kErrorAccessDenied);
    EXPECT_EQ(stop.verb, "CLOSE");
  }
}

}  // namespace
}  // namespace veskaron
