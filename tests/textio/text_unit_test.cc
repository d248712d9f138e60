#include "textio/table_unit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fatal.h"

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

// Whole records handed over at once: the blocks of the bytes waiting and
// the records' head, then whole blocks of the records, the rest kept.
TEST_F(TableUnitTest, AppendedRecordsMakeTheSameBlocks) {
  TableUnit unit = open_table();
  unit.append(std::string(98, 'a'));
  unit.end_record();
  std::string records;
  for (int i = 0; records.size() < 3 * 65536; ++i) records += std::string(40 + i % 50, 'b') + "\r\n";
  unit.append_records(records);
  const std::size_t all = 100 + records.size();
  EXPECT_EQ(size(), static_cast<off_t>(all / 65536 * 65536));
  unit.append_records("cc\r\n");
  unit.close();
  EXPECT_EQ(contents(), std::string(98, 'a') + "\r\n" + records + "cc\r\n");
}

// Records handed over in pieces while they are formed: whole blocks go
// as soon as they are there, nothing else is kept, and the file is the
// one that the records handed over at once make.
TEST_F(TableUnitTest, BlocksOfRecordsInPiecesMakeTheSameFile) {
  TableUnit unit = open_table();
  unit.append(std::string(98, 'a'));
  unit.end_record();
  std::string records;
  for (int i = 0; records.size() < 5 * 65536 + 777; ++i) records += std::string(30 + i % 70, 'b') + "\r\n";
  std::size_t given = 0;
  for (std::size_t formed : {std::size_t{1000}, std::size_t{65436}, std::size_t{70000},
                             std::size_t{200000}, records.size()}) {
    given += unit.append_blocks(std::string_view(records).substr(given, formed - given));
    // Every block that the first line and the records formed so far make.
    EXPECT_EQ(size(), static_cast<off_t>((100 + formed) / 65536 * 65536)) << formed;
    // The records that went are the rest of those blocks.
    EXPECT_EQ(static_cast<off_t>(given), size() > 0 ? size() - 100 : 0) << formed;
  }
  unit.append_records(std::string_view(records).substr(given));
  unit.close();
  EXPECT_EQ(contents(), std::string(98, 'a') + "\r\n" + records);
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

// Room reserved ahead of the rows (ext4) is given back however the unit
// closes: the file then holds no block past its last one.
TEST_F(TableUnitTest, RoomReservedAheadIsGivenBackAtTheClose) {
  struct statfs fs;
  ASSERT_EQ(::statfs(dir_.c_str(), &fs), 0);
  const bool reserves = fs.f_type == EXT4_SUPER_MAGIC;
  const std::string rows = [] {
    std::string r;
    for (int i = 0; r.size() < 3 * 1024 * 1024 + 12345; ++i) r += "row " + std::to_string(i) + "\r\n";
    return r;
  }();
  const auto blocks_bytes = [&] {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 ? static_cast<off_t>(st.st_blocks) * 512 : -1;
  };
  enum class End { kClose, kQuietly, kDestructor };
  for (End end : {End::kClose, End::kQuietly, End::kDestructor}) {
    SCOPED_TRACE(static_cast<int>(end));
    ::unlink(path_.c_str());
    {
      TableUnit unit = open_table();
      unit.append_records(rows);
      // While open, more room than the blocks written so far.
      if (reserves) {
        EXPECT_GT(blocks_bytes(), size() + 512 * 1024);
      }
      if (end == End::kClose) unit.close();
      if (end == End::kQuietly) unit.close_quietly();
    }
    EXPECT_EQ(contents(), rows);
    // The file's own blocks, and at most a few for the file system's
    // index of them.
    EXPECT_LE(blocks_bytes(), (size() + 4095) / 4096 * 4096 + 16 * 4096);
  }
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
