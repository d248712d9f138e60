#include "textio/text_unit.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "textio/fatal.h"
#include "textio/stop_request.h"

namespace veskaron {

namespace {

// Writes all of data, going on after short writes; 0, or the error number
// of the write that failed (ENOSPC for one that wrote nothing).
int write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// write_fully of two pieces as one write: a block made of held bytes and
// the head of the caller's, without copying either.
int write_fully(int fd, const char* first, std::size_t first_size, const char* second,
                std::size_t second_size) {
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    std::size_t done = static_cast<std::size_t>(n);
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

// The fatal report's number for a table file that refuses bytes.
int table_error_number(int error) {
  return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? kErrorDiskFull
                                                               : kErrorAccessDenied;
}

}  // namespace

void ByteSink::write(std::string_view bytes) const {
  if (capture != nullptr) {
    capture->append(bytes);
    return;
  }
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      // A pipe whose reader stalls may block for ever: a stop signal ends
      // the wait.
      throw_if_stop_requested();
      continue;
    }
    if (n <= 0) {
      // A console line that is lost would pass unnoticed in a batch job's
      // log; the run stops as for a table block that cannot be written.
      const int error = n < 0 ? errno : ENOSPC;
      fatal_stop(table_error_number(error), "WRITE", "stdout",
                 std::string("write failed: ") + std::strerror(error));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ByteSink::write_quietly(std::string_view bytes) const {
  if (capture != nullptr) {
    capture->append(bytes);
    return;
  }
  (void)write_fully(fd, bytes.data(), bytes.size());
}

TextUnit TextUnit::console(ByteSink sink) {
  TextUnit unit;
  unit.kind_ = Kind::kConsole;
  unit.sink_ = sink;
  unit.name_ = "stdout";
  return unit;
}

TextUnit TextUnit::table(int fd, std::string name) {
  TextUnit unit;
  unit.kind_ = Kind::kTable;
  unit.fd_ = fd;
  unit.name_ = std::move(name);
  unit.buffer_.resize(2 * kBlockSize);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    unit.regular_ = S_ISREG(st.st_mode);
    unit.dev_ = static_cast<std::uint64_t>(st.st_dev);
    unit.ino_ = static_cast<std::uint64_t>(st.st_ino);
  }
  return unit;
}

TextUnit::TextUnit(TextUnit&& other) noexcept { *this = std::move(other); }

TextUnit& TextUnit::operator=(TextUnit&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = std::exchange(other.kind_, Kind::kClosed);
    sink_ = other.sink_;
    record_ = std::move(other.record_);
    line_open_ = other.line_open_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    record_start_ = std::exchange(other.record_start_, 0);
    truncated_ = other.truncated_;
    regular_ = other.regular_;
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

TextUnit::~TextUnit() { release(); }

void TextUnit::release() noexcept {
  if (kind_ == Kind::kTable) close_quietly();
  kind_ = Kind::kClosed;
}

char* TextUnit::reserve_slow(std::size_t n) {
  if (kind_ == Kind::kConsole) {
    std::size_t old = record_.size();
    record_.resize(old + n);
    return record_.data() + old;
  }
  if (used_ + n > buffer_.size()) buffer_.resize(used_ + n + kBlockSize);
  return buffer_.data() + used_;
}

void TextUnit::commit(char* end) {
  if (kind_ == Kind::kConsole) {
    record_.resize(static_cast<std::size_t>(end - record_.data()));
    return;
  }
  used_ = static_cast<std::size_t>(end - buffer_.data());
}

void TextUnit::append(std::string_view text) {
  if (kind_ == Kind::kConsole) {
    record_.append(text);
    return;
  }
  char* p = reserve(text.size());
  std::memcpy(p, text.data(), text.size());
  used_ += text.size();
}

void TextUnit::append(char c, std::size_t count) {
  if (kind_ == Kind::kConsole) {
    record_.append(count, c);
    return;
  }
  char* p = reserve(count);
  std::memset(p, c, count);
  used_ += count;
}

std::string_view TextUnit::current_record() const {
  if (kind_ == Kind::kConsole) return record_;
  if (kind_ == Kind::kTable) return {buffer_.data() + record_start_, used_ - record_start_};
  return {};
}

void TextUnit::end_record() {
  if (kind_ == Kind::kConsole) {
    std::string shown;
    char control = record_.empty() ? ' ' : record_[0];
    std::string_view rest = record_.empty() ? std::string_view() : std::string_view(record_).substr(1);
    switch (control) {
      case '0':
        shown = line_open_ ? "\r\n\r\n" : "\r\n";
        break;
      case '1':
        shown = line_open_ ? "\r\n\f" : "\f";
        break;
      case '+':
        shown = line_open_ ? "\r" : "";
        break;
      default:
        shown = line_open_ ? "\r\n" : "";
        break;
    }
    shown.append(rest);
    sink_.write(shown);
    line_open_ = true;
    record_.clear();
    return;
  }
  if (kind_ != Kind::kTable) return;
  if (!truncated_) cut_old_content();
  char* p = reserve(2);
  p[0] = '\r';
  p[1] = '\n';
  used_ += 2;
  record_start_ = used_;
  if (used_ >= kBlockSize) flush_blocks();
}

// The old content of an existing file goes only when the first line is
// written: a run that writes nothing leaves the file as it was.
void TextUnit::cut_old_content() {
  truncated_ = true;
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

void TextUnit::append_records(std::string_view records) {
  if (kind_ != Kind::kTable || records.empty()) return;
  if (!truncated_) cut_old_content();
  // The same blocks as record by record, straight from the caller's bytes
  // (after what is waiting, when something is); only a last part short of
  // a block goes through the buffer.
  while (!records.empty()) {
    if (used_ < kBlockSize && used_ + records.size() >= kBlockSize) {
      const std::size_t head = kBlockSize - used_;
      if (used_ == 0) {
        write_all(records.data(), head, "WRITE");
      } else {
        write_all(buffer_.data(), used_, "WRITE", records.data(), head);
      }
      used_ = 0;
      records.remove_prefix(head);
      continue;
    }
    const std::size_t room = used_ < kBlockSize ? kBlockSize - used_ : 0;
    const std::size_t take = std::min(records.size(), room != 0 ? room : records.size());
    char* p = reserve(take);
    std::memcpy(p, records.data(), take);
    used_ += take;
    records.remove_prefix(take);
    if (used_ >= kBlockSize) flush_blocks();
  }
  record_start_ = used_;
}

void TextUnit::flush_blocks() {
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

void TextUnit::write_all(const char* data, std::size_t size, const char* verb,
                         const char* more, std::size_t more_size) {
  const int error = more_size == 0 ? write_fully(fd_, data, size)
                                   : write_fully(fd_, data, size, more, more_size);
  if (error == 0) return;
  // The unit is dead: its rows cannot reach the file, and the cleanup after
  // the stop must not try again.
  ::close(fd_);
  fd_ = -1;
  kind_ = Kind::kClosed;
  used_ = 0;
  record_start_ = 0;
  fatal_stop(table_error_number(error), verb, name_,
             std::string("write failed: ") + std::strerror(error));
}

void TextUnit::close() {
  if (kind_ != Kind::kTable) return;
  std::size_t size = used_;
  used_ = 0;
  record_start_ = 0;
  if (size > 0) write_all(buffer_.data(), size, "CLOSE");
  int fd = std::exchange(fd_, -1);
  kind_ = Kind::kClosed;
  if (::close(fd) != 0 && errno != EINTR) {
    // A deferred write error (for example on a network file system) shows
    // only at the close; rows would be lost without a word.
    const int error = errno;
    fatal_stop(table_error_number(error), "CLOSE", name_,
               std::string("close failed: ") + std::strerror(error));
  }
}

void TextUnit::close_quietly() noexcept {
  if (kind_ != Kind::kTable) return;
  (void)write_fully(fd_, buffer_.data(), used_);
  ::close(fd_);
  fd_ = -1;
  used_ = 0;
  record_start_ = 0;
  kind_ = Kind::kClosed;
}

void TextUnit::note_console_read(bool both_terminal) {
  if (both_terminal) line_open_ = false;
}

void TextUnit::end_of_run() {
  if (kind_ == Kind::kConsole && line_open_) {
    sink_.write("\r\n");
    line_open_ = false;
  }
}

void TextUnit::show_raw(std::string_view bytes) {
  if (kind_ != Kind::kConsole) return;
  std::string shown = line_open_ ? "\r\n" : "";
  shown.append(bytes);
  sink_.write(shown);
  line_open_ = true;
}

bool TextUnit::same_file_as(std::uint64_t dev, std::uint64_t ino) const {
  return kind_ == Kind::kTable && dev_ == dev && ino_ == ino;
}

}  // namespace veskaron
