#include "record/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "record/coding.h"
#include "record/frame_layout.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

// Record n of the test files: its number big-endian in the first four
// bytes, then a pattern that differs from record to record.
std::string record_bytes(std::int64_t n) {
  std::string r(kRecordSize, '\0');
  for (int b = 0; b < 4; ++b) r[static_cast<std::size_t>(b)] = static_cast<char>(n >> (24 - 8 * b));
  for (std::size_t k = 4; k < kRecordSize; ++k) {
    r[k] = static_cast<char>((static_cast<std::size_t>(n) * 31 + k) & 0xFF);
  }
  return r;
}

std::string records(std::int64_t count) {
  std::string s;
  for (std::int64_t n = 1; n <= count; ++n) s += record_bytes(n);
  return s;
}

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

class RecordFileTest : public testing::Test {
 protected:
  // Writes the file and opens it as records.
  RecordFile open_with(const std::string& bytes) {
    const std::string path = dir_.path() + "/data" + std::to_string(++files_) + ".b";
    e2e::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    return RecordFile(fd);
  }

  // The record read is record n, whole.
  static void expect_record(RecordFile& f, std::int64_t n) {
    SCOPED_TRACE(n);
    const std::uint8_t* r = f.read_record(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), kRecordSize), record_bytes(n));
  }

  e2e::TempDir dir_;
  int files_ = 0;
};

TEST_F(RecordFileTest, RecordsUpToTheEnd) {
  RecordFile f = open_with(records(12));
  ASSERT_TRUE(f.is_open());
  expect_record(f, 1);
  expect_record(f, 11);
  expect_record(f, 12);
  EXPECT_EQ(f.read_record(13), nullptr);
  EXPECT_EQ(f.read_record(1000), nullptr);
  EXPECT_EQ(f.read_record(0), nullptr);
  EXPECT_EQ(f.read_record(-1), nullptr);
  EXPECT_EQ(f.read_record(std::numeric_limits<std::int64_t>::max()), nullptr);
  // A failed read does not spoil the next.
  expect_record(f, 12);
}

TEST_F(RecordFileTest, PartialLastRecordFails) {
  struct Case {
    std::int64_t whole;
    std::size_t extra;
  };
  constexpr Case kCases[] = {{11, 1}, {11, 775}, {12, 100}, {0, 500}, {300, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.whole << " records + " << c.extra);
    RecordFile f = open_with(records(c.whole) + record_bytes(c.whole + 1).substr(0, c.extra));
    if (c.whole > 0) expect_record(f, c.whole);
    EXPECT_EQ(f.read_record(c.whole + 1), nullptr);
    // Read cold, too: the partial record is the start of the batch.
    RecordFile cold = open_with(records(c.whole) + std::string(c.extra, 'x'));
    EXPECT_EQ(cold.read_record(c.whole + 1), nullptr);
  }
}

TEST_F(RecordFileTest, EmptyFile) {
  RecordFile f = open_with("");
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.read_record(1), nullptr);
}

// Sequential reads are served from batches: a few system calls for a file
// longer than one batch, and every record right.
TEST_F(RecordFileTest, SequentialReadsAcrossBatches) {
  const std::int64_t n_records = 2 * RecordFile::kBatchRecords + 40;
  RecordFile f = open_with(records(n_records));
  expect_record(f, 1);
  for (std::int64_t n = 11; n <= n_records; ++n) expect_record(f, n);
  EXPECT_EQ(f.read_record(n_records + 1), nullptr);
  // Three batches, the last one short and confirmed by an end-of-file read,
  // and the failed read past the end.
  EXPECT_LE(f.read_calls(), 5);
}

TEST_F(RecordFileTest, RandomAccessAfterSequential) {
  const std::int64_t n_records = RecordFile::kBatchRecords + 50;
  RecordFile f = open_with(records(n_records));
  for (std::int64_t n : {std::int64_t{1}, std::int64_t{11}, std::int64_t{12}, std::int64_t{11}}) {
    expect_record(f, n);
  }
  const std::int64_t edge = RecordFile::kBatchRecords;
  for (std::int64_t n : {n_records, std::int64_t{5}, edge + 1, edge, std::int64_t{11},
                         n_records - 1, std::int64_t{1}}) {
    expect_record(f, n);
  }
}

// With a lender every read goes into a buffer of its own, so the records
// of earlier reads stay as they were; after lending_done the file reads
// into its own buffer again, and a lender that throws leaves no records.
TEST_F(RecordFileTest, LentBuffersKeepEarlierRecords) {
  const std::int64_t n_records = 3 * RecordFile::kBatchRecords + 5;
  RecordFile f = open_with(records(n_records));
  struct Pool {
    std::vector<std::vector<std::uint8_t>> buffers;
    static std::uint8_t* take(void* context) {
      auto* pool = static_cast<Pool*>(context);
      pool->buffers.emplace_back(RecordFile::kBatchRecords * kRecordSize);
      return pool->buffers.back().data();
    }
  } pool;
  pool.buffers.reserve(8);
  expect_record(f, 1);  // into the file's own buffer
  f.lend_buffers(RecordFile::Lender{&Pool::take, &pool});
  std::vector<const std::uint8_t*> kept;
  for (std::int64_t n = 1; n <= n_records; ++n) kept.push_back(f.read_record(n));
  EXPECT_EQ(f.read_record(n_records + 1), nullptr);
  EXPECT_EQ(pool.buffers.size(), 5u);  // four reads of records, one past the end
  for (std::int64_t n = 1; n <= n_records; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(kept[static_cast<std::size_t>(n - 1)], nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept[static_cast<std::size_t>(n - 1)]),
                          kRecordSize),
              record_bytes(n));
  }
  f.lending_done();
  expect_record(f, 7);
  EXPECT_EQ(pool.buffers.size(), 5u);

  struct Refusing {
    static std::uint8_t* take(void*) { throw std::runtime_error("no buffer"); }
  };
  f.lend_buffers(RecordFile::Lender{&Refusing::take, nullptr});
  EXPECT_THROW(f.read_record(2), std::runtime_error);
  f.lending_done();
  expect_record(f, 2);
}

TEST_F(RecordFileTest, ReadErrorFails) {
  // pread on a directory fails with EISDIR.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  RecordFile f(fd);
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.read_record(1), nullptr);
}

TEST_F(RecordFileTest, NotOpen) {
  RecordFile f;
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.read_record(1), nullptr);
  f.close();
  EXPECT_FALSE(RecordFile(-1).is_open());
}

TEST_F(RecordFileTest, CloseAndDestructorCloseTheDescriptor) {
  e2e::write_file(dir_.path() + "/a.b", records(11));
  int fd = ::open((dir_.path() + "/a.b").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    RecordFile f(fd);
    expect_record(f, 11);
  }
  EXPECT_FALSE(fd_is_open(fd));

  fd = ::open((dir_.path() + "/a.b").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RecordFile g(fd);
  expect_record(g, 1);
  g.close();
  EXPECT_FALSE(g.is_open());
  EXPECT_FALSE(fd_is_open(fd));
  EXPECT_EQ(g.read_record(1), nullptr);  // nothing kept from before the close
}

TEST_F(RecordFileTest, MoveTransfersTheFile) {
  RecordFile a = open_with(records(11));
  expect_record(a, 11);
  RecordFile b(std::move(a));
  EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(a.read_record(11), nullptr);
  expect_record(b, 11);
  expect_record(b, 1);

  RecordFile c = open_with(records(12));
  c = std::move(b);  // closes c's own file first
  expect_record(c, 11);
  EXPECT_EQ(c.read_record(12), nullptr);  // the 11-record file, not the 12-record one
}

}  // namespace
}  // namespace veskaron
