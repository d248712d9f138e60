#include "textio/table_unit.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/stop_request.h"

namespace veskaron {

namespace {

// write_fully of two pieces as one write: a block made of held bytes and
// the head of the caller's, without copying either; written counts the
// bytes that went, also when it fails.
int write_pieces(int fd, const char* first, std::size_t first_size, const char* second,
                 std::size_t second_size, std::size_t& written) {
  iovec pieces[2] = {{const_cast<char*>(first), first_size},
                     {const_cast<char*>(second), second_size}};
  iovec* at = pieces;
  int left = 2;
  while (left > 0) {
    if (at->iov_len == 0) {
      ++at;
      --left;
      continue;
    }
    const ssize_t n = ::writev(fd, at, left);
    if (n < 0 && errno == EINTR) {
      // A stop signal ends a write that waits (a FIFO whose reader reads
      // nothing).
      if (stop_signal.load(std::memory_order_relaxed) != 0) return EINTR;
      continue;
    }
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    std::size_t done = static_cast<std::size_t>(n);
    written += done;
    while (left > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --left;
    }
    if (left > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  return 0;
}

// write_pieces for a pipe or a socket, whose reader may read nothing for
// as long as it likes: the table waits in poll(), where a stop signal is
// seen whichever thread it reached, and writes no more than fits at once.
// A stop ends only a wait: a reader that goes on reading still gets the
// rows up to the last whole one.
int write_pieces_to_pipe(int fd, const char* first, std::size_t first_size, const char* second,
                         std::size_t second_size, std::size_t& written) {
  const char* piece[2] = {first, second};
  std::size_t left[2] = {first_size, second_size};
  for (int k = 0; k < 2; ++k) {
    while (left[k] > 0) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) return EINTR;
        continue;
      }
      if (ready < 0) return errno;
      const ssize_t n = ::write(fd, piece[k], std::min<std::size_t>(left[k], PIPE_BUF));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      piece[k] += n;
      left[k] -= static_cast<std::size_t>(n);
      written += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

}  // namespace

TableUnit TableUnit::adopt(int fd, std::string_view name, std::string_view line_end, bool stream) {
  TableUnit unit;
  unit.fd_ = fd;  // owned from here: a throw below closes it
  if (line_end == "\n") {
    unit.line_end_[0] = '\n';
    unit.line_end_size_ = 1;
  }
  unit.name_ = name;
  unit.buffer_.resize(2 * kBlockSize);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    unit.regular_ = S_ISREG(st.st_mode) && !stream;
    unit.pipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    unit.dev_ = static_cast<std::uint64_t>(st.st_dev);
    unit.ino_ = static_cast<std::uint64_t>(st.st_ino);
  }
  // On ext4, rows written into room reserved ahead skip the bookkeeping of
  // delayed allocation, block by block, and close() has none to flush after
  // the old table was cut. Elsewhere it measured slower (tmpfs) or was not
  // measured (bench/RESULTS.md).
  struct statfs fs;
  unit.reserve_ahead_ = unit.regular_ && ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
  return unit;
}

TableUnit::TableUnit(TableUnit&& other) noexcept : TextUnit(std::move(other)) {
  take_file(other);
}

TableUnit& TableUnit::operator=(TableUnit&& other) noexcept {
  if (this != &other) {
    close_quietly();
    TextUnit::operator=(std::move(other));
    take_file(other);
  }
  return *this;
}

void TableUnit::take_file(TableUnit& other) noexcept {
  fd_ = std::exchange(other.fd_, -1);
  std::memcpy(line_end_, other.line_end_, sizeof line_end_);
  line_end_size_ = other.line_end_size_;
  truncated_ = other.truncated_;
  streaming_ = std::exchange(other.streaming_, false);
  regular_ = other.regular_;
  pipe_ = other.pipe_;
  record_end_ = other.record_end_;
  open_error_ = other.open_error_;
  header_lines_ = other.header_lines_;
  interrupted_ = other.interrupted_;
  dev_ = other.dev_;
  ino_ = other.ino_;
  reserve_ahead_ = other.reserve_ahead_;
  reserved_ = std::exchange(other.reserved_, false);
  written_ = other.written_;
  reserved_end_ = other.reserved_end_;
}

void TableUnit::end_record() {
  if (fd_ < 0) return;
  if (!truncated_) cut_old_content();
  char* p = reserve(2);
  std::memcpy(p, line_end_, 2);
  used_ += line_end_size_;
  record_start_ = used_;
  if (used_ >= kBlockSize) flush_blocks();
}

// The old content of an existing file goes only when the first line is
// written: a run that writes nothing leaves the file as it was.
void TableUnit::cut_old_content() {
  truncated_ = true;
  streaming_ = true;
  if (!regular_) return;
  // An empty file is left alone: on ext4 a truncate to size 0 makes close()
  // wait for the writeback of the whole new table.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_size == 0) return;
  if (::ftruncate(fd_, 0) != 0) {
    // A file that cannot be cut cannot be written either: the block write
    // that follows reports it.
  }
}

void TableUnit::append_records(std::string_view records) {
  if (fd_ < 0 || records.empty()) return;
  // The same blocks as record by record, straight from the caller's bytes
  // (after what is waiting, when something is); only a last part short of
  // a block goes through the buffer.
  records.remove_prefix(append_blocks(records));
  std::memcpy(reserve(records.size()), records.data(), records.size());
  used_ += records.size();
  record_start_ = used_;
}

std::size_t TableUnit::append_blocks(std::string_view records) {
  if (fd_ < 0) return records.size();
  if (!truncated_) cut_old_content();
  std::size_t taken = 0;
  if (used_ > 0) {
    if (used_ + records.size() < kBlockSize) return 0;
    taken = kBlockSize - used_;
    write_all(buffer_.data(), used_, "WRITE", records.data(), taken);
    used_ = 0;
    record_start_ = 0;
  }
  while (records.size() - taken >= kBlockSize) {
    write_all(records.data() + taken, kBlockSize, "WRITE");
    taken += kBlockSize;
  }
  return taken;
}

void TableUnit::flush_blocks() {
  std::size_t done = 0;
  while (used_ - done >= kBlockSize) {
    write_all(buffer_.data() + done, kBlockSize, "WRITE");
    done += kBlockSize;
  }
  if (done > 0) {
    std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
    used_ -= done;
    record_start_ -= done;
  }
}

void TableUnit::forget_fd() noexcept {
  fd_ = -1;
  streaming_ = false;
  used_ = 0;
  record_start_ = 0;
}

// The room grows with the table, from 1 MiB to at most kMostReserved ahead
// of the rows, so that a small table reserves little and a large one asks
// seldom. Room that cannot be had is not asked for again: the writes then
// go as without it, and report a full disk themselves.
void TableUnit::reserve_for(std::size_t size) noexcept {
  constexpr std::uint64_t kLeastReserved = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMostReserved = std::uint64_t{32} << 20;
  const std::uint64_t end = written_ + size;
  if (end <= reserved_end_) return;
  const std::uint64_t step = std::clamp(reserved_end_, kLeastReserved, kMostReserved);
  const std::uint64_t length = std::max(step, end - reserved_end_);
  reserved_ = true;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_end_),
                  static_cast<off_t>(length)) != 0) {
    reserve_ahead_ = false;
    return;
  }
  reserved_end_ += length;
}

// Cutting the file at its own size frees the blocks reserved past its end.
void TableUnit::give_back_reserve() noexcept {
  if (!reserved_) return;
  reserved_ = false;
  struct stat st;
  if (::fstat(fd_, &st) == 0) (void)::ftruncate(fd_, st.st_size);
}

void TableUnit::write_all(const char* data, std::size_t size, const char* verb, const char* more,
                          std::size_t more_size) {
  if (fd_ < 0) return;  // ended by a stop signal in an earlier write
  if (reserve_ahead_) reserve_for(size + more_size);
  std::size_t went = 0;
  int error = pipe_ ? write_pieces_to_pipe(fd_, data, size, more, more_size, went)
                    : write_pieces(fd_, data, size, more, more_size, went);
  // The last line end that reached the file, for a cut back to it.
  const auto last_end = [&](const char* bytes, std::size_t n, std::uint64_t at) {
    for (std::size_t i = n; i > 0; --i) {
      if (bytes[i - 1] == '\n') {
        record_end_ = at + i;
        return true;
      }
    }
    return false;
  };
  const std::size_t in_more = went > size ? went - size : 0;
  if (!last_end(more, in_more, written_ + size)) last_end(data, std::min(went, size), written_);
  written_ += went;
  if (error == 0) return;
  if (error == EBADF && open_error_ != 0) error = open_error_;
  // The unit is dead: its rows cannot reach the file, and the cleanup after
  // the stop must not try again.
  give_back_reserve();
  if (error == EINTR) {
    // A stop signal: the walk sees it and reports the stop.
    ::close(fd_);
    forget_fd();
    interrupted_ = true;
    return;
  }
  std::string kept = cut_back_to_whole_records();
  ::close(fd_);
  forget_fd();
  fatal_stop(refused_write_number(error), verb, name_,
             std::string("write failed: ") + std::strerror(error) + kept);
}

std::string TableUnit::cut_back_to_whole_records() noexcept {
  if (!regular_) return {};
  try {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {};
    if (static_cast<std::uint64_t>(st.st_size) > record_end_ &&
        ::ftruncate(fd_, static_cast<off_t>(record_end_)) != 0) {
      return {};
    }
    // The lines of the file, read back: only a failed table pays for them.
    std::uint64_t lines = 0;
    std::string block(kBlockSize, '\0');
    for (std::uint64_t at = 0; at < record_end_;) {
      const ssize_t n = ::pread(fd_, block.data(), block.size(), static_cast<off_t>(at));
      if (n <= 0) return "; " + name_ + " is cut back to its last whole row";
      lines += static_cast<std::uint64_t>(std::count(block.data(), block.data() + n, '\n'));
      at += static_cast<std::uint64_t>(n);
    }
    const std::uint64_t header = static_cast<std::uint64_t>(header_lines_);
    const std::uint64_t rows = lines > header ? lines - header : 0;
    return "; " + name_ + " keeps " + std::to_string(rows) + (rows == 1 ? " whole row" : " whole rows");
  } catch (...) {
    return {};
  }
}

void TableUnit::close() {
  if (fd_ < 0) return;
  const std::size_t size = used_;
  used_ = 0;
  record_start_ = 0;
  if (size > 0) write_all(buffer_.data(), size, "CLOSE");
  give_back_reserve();
  const int fd = fd_;
  forget_fd();
  if (::close(fd) != 0 && errno != EINTR) {
    // A deferred write error (for example on a network file system) shows
    // only at the close; rows would be lost without a word.
    const int error = errno;
    fatal_stop(refused_write_number(error), "CLOSE", name_,
               std::string("close failed: ") + std::strerror(error));
  }
}

void TableUnit::close_quietly() noexcept {
  if (fd_ < 0) return;
  (void)write_fully(fd_, buffer_.data(), used_);
  give_back_reserve();
  ::close(fd_);
  forget_fd();
}

bool TableUnit::same_file_as(std::uint64_t dev, std::uint64_t ino) const {
  return fd_ >= 0 && dev_ == dev && ino_ == ino;
}

}  // namespace veskaron
