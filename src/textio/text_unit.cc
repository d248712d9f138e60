#include "textio/text_unit.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/stop_request.h"

namespace veskaron {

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

int refused_write_number(int error) {
  return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? kErrorDiskFull
                                                               : kErrorAccessDenied;
}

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
      fatal_stop(refused_write_number(error), "WRITE", "stdout",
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

void TextUnit::take(TextUnit& other) noexcept {
  name_ = std::move(other.name_);
  buffer_ = std::move(other.buffer_);
  used_ = std::exchange(other.used_, 0);
  record_start_ = std::exchange(other.record_start_, 0);
}

char* TextUnit::reserve_slow(std::size_t n) {
  buffer_.resize(std::max(used_ + n, 2 * buffer_.size()));
  return buffer_.data() + used_;
}

void TextUnit::append(std::string_view text) {
  char* p = reserve(text.size());
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  used_ += text.size();
}

void TextUnit::append(char c, std::size_t count) {
  if (count == 0) return;
  char* p = reserve(count);
  std::memset(p, c, count);
  used_ += count;
}

}  // namespace veskaron
