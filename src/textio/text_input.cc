#include "textio/text_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/stop_request.h"

namespace veskaron {

TextInput::TextInput(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new unsigned char[kBufferSize]) {}

TextInput TextInput::borrowed(int fd, std::string name) {
  TextInput input(fd, std::move(name));
  input.owned_ = false;
  return input;
}

TextInput::TextInput(TextInput&& other) noexcept { *this = std::move(other); }

TextInput& TextInput::operator=(TextInput&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, true);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    pos_ = std::exchange(other.pos_, 0);
    end_ = std::exchange(other.end_, 0);
    eof_ = std::exchange(other.eof_, false);
    errno_ = std::exchange(other.errno_, 0);
    line_number_ = std::exchange(other.line_number_, 0);
    state_ = std::exchange(other.state_, State::kBetween);
  }
  return *this;
}

TextInput::~TextInput() { close(); }

void TextInput::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  state_ = State::kBetween;
}

void wait_until_readable(int fd, void (*in_window)()) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;
  // A descriptor that never blocks answers at once: its read says EAGAIN.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return;
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stops, s);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  // The wait takes the caller's own mask: a thread that keeps the stop
  // signals from itself keeps them so.
  while (stop_signal.load(std::memory_order_relaxed) == 0) {
    if (in_window != nullptr) in_window();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, nullptr, &before);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  throw_if_stop_requested();
}

bool TextInput::fill() {
  if (pos_ < end_) return true;
  if (errno_ != 0 || eof_) return false;
  if (!buffer_ || fd_ < 0) {
    errno_ = EBADF;
    return false;
  }
  // A stop that came before the read would not interrupt it.
  throw_if_stop_requested();
  wait_until_readable(fd_);
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
    if (n < 0 && errno == EINTR) {
      // A console or a pipe may wait for ever: a stop signal ends the wait.
      throw_if_stop_requested();
      continue;
    }
    if (n < 0) {
      errno_ = errno != 0 ? errno : EIO;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

TextInput::Status TextInput::begin_line() {
  if (state_ != State::kBetween) {
    if (finish_line() == Status::kError) return Status::kError;
  }
  if (!fill()) {
    if (errno_ != 0) {
      state_ = State::kError;
      return Status::kError;
    }
    return Status::kEndOfFile;
  }
  state_ = State::kContent;
  ++line_number_;
  return Status::kOk;
}

int TextInput::peek_slow() {
  switch (state_) {
    case State::kContent:
      break;
    case State::kError:
      return kReadError;
    default:
      return kEndOfContent;
  }
  if (!fill()) {
    if (errno_ != 0) {
      state_ = State::kError;
      return kReadError;
    }
    state_ = State::kEndOfFile;
    return kEndOfContent;
  }
  unsigned char c = buffer_[pos_];
  if (c == '\n') {
    // Taken at once: the line is complete and nothing beyond it is read.
    ++pos_;
    state_ = State::kLineDone;
    return kEndOfContent;
  }
  if (c == '\r') {
    ++pos_;
    state_ = State::kAfterCr;
    return kEndOfContent;
  }
  return c;
}

TextInput::Status TextInput::finish_line() {
  switch (state_) {
    case State::kBetween:
      return Status::kOk;
    case State::kLineDone:
      state_ = State::kBetween;
      return Status::kOk;
    case State::kEndOfFile:
      state_ = State::kBetween;
      return Status::kEndOfFile;
    case State::kError:
      return Status::kError;
    case State::kContent:
    case State::kAfterCr:
      break;
  }
  for (;;) {
    if (!fill()) {
      if (errno_ != 0) {
        state_ = State::kError;
        return Status::kError;
      }
      state_ = State::kBetween;
      return Status::kEndOfFile;
    }
    const void* lf = std::memchr(buffer_.get() + pos_, '\n', end_ - pos_);
    if (lf != nullptr) {
      pos_ = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - buffer_.get()) + 1;
      state_ = State::kBetween;
      return Status::kOk;
    }
    pos_ = end_;
  }
}

std::string TextInput::error_text() const {
  if (errno_ == 0) return "no read error";
  return std::strerror(errno_);
}

void TextInput::stop_on_read_error() const {
  fatal_stop(kErrorReadFailed, "READ", name_, "the file could not be read: " + error_text());
}

}  // namespace veskaron
