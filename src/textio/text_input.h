#ifndef VESKARON_TEXTIO_TEXT_INPUT_H_
#define VESKARON_TEXTIO_TEXT_INPUT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "base/check.h"

namespace veskaron {

// A text file read line by line through one fixed buffer.
//
// A line ends at LF. A CR ends the line's content as well; whatever stands
// between it and the next LF belongs to the same line and is passed over. A
// last line without LF is still a line. Lines have no length limit: the
// readers scan them character by character and keep only what they need.
//
// The reader never asks the descriptor for more than the line it is in needs,
// so a console answer is taken as soon as its LF arrives.
class TextInput {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // What peek() and next() give besides a character (0..255).
  static constexpr int kEndOfContent = -1;  // CR, LF or the end of the file reached
  static constexpr int kReadError = -2;     // the descriptor failed (errno kept)

  enum class Status { kOk, kEndOfFile, kError };

  TextInput() = default;
  // Takes ownership of fd, open for reading. name is used in reports.
  TextInput(int fd, std::string name);
  // Reads fd without closing it (the process's standard input).
  static TextInput borrowed(int fd, std::string name);

  TextInput(TextInput&& other) noexcept;
  TextInput& operator=(TextInput&& other) noexcept;
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  ~TextInput();

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  void close();

  // Starts the next line, finishing the current one first if it was begun.
  // kEndOfFile when the file holds no more lines.
  Status begin_line();

  // The next character of the current line's content without taking it, or
  // kEndOfContent, or kReadError. REQUIRES: a line was begun.
  int peek() {
    if (state_ == State::kContent && pos_ < end_) {
      unsigned char c = buffer_[pos_];
      if (c != '\r' && c != '\n') return c;
    }
    return peek_slow();
  }
  // Takes the character peek() gave. REQUIRES: peek() gave a character.
  void take() {
    VESKARON_DCHECK(state_ == State::kContent && pos_ < end_);
    ++pos_;
  }
  int next() {
    int c = peek();
    if (c >= 0) take();
    return c;
  }

  // Passes over the rest of the current line up to and including its LF.
  // kEndOfFile when the file ended before an LF (the line still counts).
  Status finish_line();

  // Lines begun so far: the number of the current line, or of the last one.
  int line_number() const { return line_number_; }

  // True while a line is begun and not finished.
  bool in_line() const { return state_ != State::kBetween; }

  // errno of the failed read, and its text.
  int error_number() const { return errno_; }
  std::string error_text() const;
  // Stops the run with the fatal report for a failed read (verb READ).
  [[noreturn]] void stop_on_read_error() const;

 private:
  enum class State {
    kBetween,    // no line begun
    kContent,    // inside the content
    kAfterCr,    // content ended at a CR; the rest up to LF still unread
    kLineDone,   // content ended at LF, which was taken
    kEndOfFile,  // the file ended inside the line
    kError,
  };

  int peek_slow();
  // Refills the buffer when it is empty: true when a byte is waiting.
  bool fill();

  int fd_ = -1;
  bool owned_ = true;
  std::string name_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  int errno_ = 0;
  int line_number_ = 0;
  State state_ = State::kBetween;
};

// Returns once fd has bytes (or its end, or an error) to read, so that a
// read does not block; a stop asked for meanwhile ends the wait with
// StopRequested. The stop signals are blocked from the look at the request
// to the wait, which takes the caller's mask again (ppoll), so that a signal
// coming in between is not noted too late to end it. Regular files never
// keep a read waiting. in_window, for tests, runs inside that span.
void wait_until_readable(int fd, void (*in_window)() = nullptr);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_TEXT_INPUT_H_
