#ifndef VESKARON_TEXTIO_FREE_FORM_READER_H_
#define VESKARON_TEXTIO_FREE_FORM_READER_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "textio/text_input.h"

namespace veskaron {

// Statuses of the readers: success, end of file, or an error; the numbers
// are those the fatal report shows.
enum class ReadStatus : int {
  kOk = 0,
  kEndOfFile = -1,
  kBadLogical = 1,      // not T or F, or a quoted value
  kBadNumber = 2,       // a stray character, no digit, a quoted value
  kNumberTooLarge = 3,  // rounds to infinity
  kBadRepeatCount = 4,  // r* with r not a whole number of 1 or more
  kValueTooLong = 5,    // unquoted value over kMaxUnquotedLength
  kDeviceError = 6,     // the file could not be read (not its end)
};

// The longest unquoted value a free-form read takes.
inline constexpr std::size_t kMaxUnquotedLength = 520;

// A one-line description of a reader status, for reports.
const char* read_status_text(ReadStatus status);

// One target of a free-form read. A read writes the target only when it
// takes a value for it; a null value or a failure leaves it as it was.
struct FreeFormTarget {
  enum class Kind { kLogical, kReal, kText };
  Kind kind;
  bool* logical = nullptr;
  double* real = nullptr;
  std::string* text = nullptr;  // set to exactly `length` characters
  std::size_t length = 0;

  static FreeFormTarget of_logical(bool& b) { return {Kind::kLogical, &b, nullptr, nullptr, 0}; }
  static FreeFormTarget of_real(double& x) { return {Kind::kReal, nullptr, &x, nullptr, 0}; }
  static FreeFormTarget of_text(std::string& s, std::size_t length) {
    return {Kind::kText, nullptr, nullptr, &s, length};
  }
};

// One free-form read: starts at the next line of `in`, takes one value for
// each target (values are found across lines; blanks, commas, null values,
// r*value repeats, quoted texts and a slash that ends the read), then passes
// over the rest of the line it stopped on.
[[nodiscard]] ReadStatus read_free_form(TextInput& in, std::span<const FreeFormTarget> targets);

// A free-form read of one real from a text field taken as one line with no
// line end. Blanks only give 0.0; a null value or a slash keeps the target.
// Anything that is not a number stops the run (FatalStop 6103, "internal").
void read_free_form_field(std::string_view field, double& target);

// One value taken from a text as a free-form read takes it (an option's
// value): kOk with the target set, or the status of the text. The text is
// one value: blanks, separators, quotes and repeat counts are not taken.
[[nodiscard]] ReadStatus read_free_form_value(std::string_view text, const FreeFormTarget& target);

// A line read with "(a)": the line's first `length` characters as they
// stand, filled with blanks to `length`; the rest of the line is passed
// over. ReadStatus::kEndOfFile when the file has no more lines, and also when
// `length` characters were taken and the file ends before an LF follows
// (the target is then filled all the same). ReadStatus::kDeviceError when the file
// cannot be read: the caller stops the run (TextInput::stop_on_read_error).
[[nodiscard]] ReadStatus read_line_text(TextInput& in, std::string& target, std::size_t length);

// The next line whole, however long, without its line end (a CR ends it
// too): a list file's entry. The last line counts also without an LF.
// ReadStatus::kEndOfFile when the file has no more lines,
// ReadStatus::kDeviceError when it cannot be read.
[[nodiscard]] ReadStatus read_whole_line(TextInput& in, std::string& target);

// The console's input, read for the whole run: one buffer, so that answers
// given ahead (redirected input) wait for their read.
class ConsoleInput {
 public:
  // Does not take ownership of fd.
  ConsoleInput(int fd, bool stdin_is_terminal)
      : input_(TextInput::borrowed(fd, "stdin")), terminal_(stdin_is_terminal) {}

  bool is_terminal() const { return terminal_; }
  TextInput& input() { return input_; }

 private:
  TextInput input_;
  bool terminal_;
};

// Names are texts of exactly this many characters, blank-filled on the
// right: a console answer, a line of a list of data files, output_name.
inline constexpr std::size_t kNameLength = 64;

// The length of a console line typed at the terminal beyond which the run
// stops.
inline constexpr std::size_t kMaxConsoleLine = 130;

// One console line, its first 64 characters filled with blanks to 64. The
// end of input (also right after a line of 64 characters or more that has
// no LF), a line ending in Ctrl-Z (0x1A) and, at a terminal, a line of
// more than kMaxConsoleLine characters stop the run (FatalStop 6501 / 6407,
// verb READ, name "stdin"); so does a failed read. The caller ends the
// console's open line (ConsoleUnit::note_console_read).
std::string read_console_line(ConsoleInput& in);

// The same read, giving the line's first 64 characters without their
// leading and trailing blanks: the answer to the file layer's name question.
std::string read_console_name(ConsoleInput& in);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FREE_FORM_READER_H_
