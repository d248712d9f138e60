#include "record/record_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "record/frame_layout.h"

namespace veskaron {

namespace {

constexpr std::size_t kBatchBytes =
    static_cast<std::size_t>(RecordFile::kBatchRecords) * kRecordSize;

// Keeps (n - 1) * 776 plus a whole batch within a 64-bit file offset.
constexpr std::int64_t kMaxRecord =
    (std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(kBatchBytes)) /
    static_cast<std::int64_t>(kRecordSize);

}  // namespace

RecordFile::RecordFile(int fd) : fd_(fd < 0 ? -1 : fd) {
  if (fd_ >= 0) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBatchBytes);
}

RecordFile::~RecordFile() { close(); }

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      lender_(std::exchange(other.lender_, Lender{})),
      records_(std::exchange(other.records_, nullptr)),
      first_(std::exchange(other.first_, 0)),
      count_(std::exchange(other.count_, 0)),
      read_calls_(std::exchange(other.read_calls_, 0)) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    lender_ = std::exchange(other.lender_, Lender{});
    records_ = std::exchange(other.records_, nullptr);
    first_ = std::exchange(other.first_, 0);
    count_ = std::exchange(other.count_, 0);
    read_calls_ = std::exchange(other.read_calls_, 0);
  }
  return *this;
}

void RecordFile::close() {
  if (fd_ >= 0) {
    // The file was only read: nothing can be lost, so the result is moot.
    // On Linux the descriptor is gone even when close reports EINTR.
    ::close(fd_);
    fd_ = -1;
  }
  first_ = 0;
  count_ = 0;
}

const std::uint8_t* RecordFile::read_record(std::int64_t n) {
  if (fd_ < 0 || n < 1 || n > kMaxRecord) return nullptr;
  if (n < first_ || n >= first_ + count_) {
    if (!fill(n)) return nullptr;
  }
  return records_ + static_cast<std::size_t>(n - first_) * kRecordSize;
}

void RecordFile::lend_buffers(Lender lender) {
  lender_ = lender;
  first_ = 0;
  count_ = 0;
}

bool RecordFile::fill(std::int64_t n) {
  first_ = 0;
  count_ = 0;
  records_ = lender_.take != nullptr ? lender_.take(lender_.context) : buffer_.get();
  const off_t start = static_cast<off_t>((n - 1) * static_cast<std::int64_t>(kRecordSize));
  std::size_t got = 0;
  while (got < kBatchBytes) {
    ++read_calls_;
    const ssize_t r =
        ::pread(fd_, records_ + got, kBatchBytes - got, start + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;  // end of file
    got += static_cast<std::size_t>(r);
  }
  // A partial last record is not a record: its bytes are never handed out.
  const std::int64_t whole = static_cast<std::int64_t>(got / kRecordSize);
  if (whole == 0) return false;
  first_ = n;
  count_ = whole;
  return true;
}

}  // namespace veskaron
