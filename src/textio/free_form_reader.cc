#include "textio/free_form_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "base/fatal.h"

namespace veskaron {

namespace {

constexpr int kEndOfContent = TextInput::kEndOfContent;
constexpr int kReadError = TextInput::kReadError;
constexpr int kCtrlZ = 0x1A;

using Status = TextInput::Status;

// The free-form read works on either a text file or a text field; both give
// lines of content with the same calls.
class InputSource {
 public:
  explicit InputSource(TextInput& in) : in_(in) {}
  int peek() { return in_.peek(); }
  void take() { in_.take(); }
  Status begin_line() { return in_.begin_line(); }
  Status finish_line() { return in_.finish_line(); }

 private:
  TextInput& in_;
};

// A text field is one line of its own length: every character is content,
// none of them ends the line, and no line follows.
class FieldSource {
 public:
  explicit FieldSource(std::string_view field) : field_(field) {}
  int peek() const {
    if (!in_line_ || pos_ >= field_.size()) return kEndOfContent;
    return static_cast<unsigned char>(field_[pos_]);
  }
  void take() { ++pos_; }
  Status begin_line() {
    if (begun_) {
      in_line_ = false;
      return Status::kEndOfFile;
    }
    begun_ = in_line_ = true;
    return Status::kOk;
  }
  Status finish_line() {
    in_line_ = false;
    return Status::kOk;
  }

 private:
  std::string_view field_;
  std::size_t pos_ = 0;
  bool begun_ = false;
  bool in_line_ = false;
};

bool is_blank(int c) { return c == ' ' || c == '\t'; }

ReadStatus convert_logical(std::string_view text, bool* out) {
  std::size_t k = (!text.empty() && text[0] == '.') ? 1 : 0;
  if (k >= text.size()) return ReadStatus::kBadLogical;
  switch (text[k]) {
    case 'T':
    case 't':
      *out = true;
      return ReadStatus::kOk;
    case 'F':
    case 'f':
      *out = false;
      return ReadStatus::kOk;
    default:
      return ReadStatus::kBadLogical;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A real's text rewritten in the form from_chars takes, which rounds
// correctly and knows no locale.
struct RealText {
  char buf[kMaxUnquotedLength + 8];
  std::size_t b = 0;
  // Decimal magnitude of the first significant digit, to tell an overflow
  // from an underflow when the conversion leaves the double range.
  std::int64_t magnitude = 0;
  std::int64_t exponent = 0;
};

// [sign] digits with at most one point, from s[i]. False without a digit.
bool take_mantissa(std::string_view s, std::size_t& i, RealText& t) {
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') t.buf[t.b++] = '-';
    ++i;
  }
  std::size_t digits = 0;
  bool point = false;
  bool significant = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (is_digit(c)) {
      ++digits;
      if (c != '0') significant = true;
      if (!point && significant) ++t.magnitude;
      if (point && !significant) --t.magnitude;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    t.buf[t.b++] = c;
  }
  return digits != 0;
}

// (E|e|D|d)[sign]digits or sign digits, from s[i] to the end of s. False
// when anything else is there.
bool take_exponent(std::string_view s, std::size_t& i, RealText& t) {
  const std::size_t n = s.size();
  char c = s[i];
  bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
  // A sign with no letter before it begins the exponent as well (1.5-3).
  if (!letter && c != '+' && c != '-') return false;
  if (letter) ++i;
  t.buf[t.b++] = 'e';
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    if (negative) t.buf[t.b++] = '-';
    ++i;
  }
  std::size_t exponent_digits = 0;
  for (; i < n && is_digit(s[i]); ++i) {
    ++exponent_digits;
    t.buf[t.b++] = s[i];
    if (t.exponent < 1000000000) t.exponent = t.exponent * 10 + (s[i] - '0');
  }
  if (exponent_digits == 0 || i != n) return false;
  if (negative) t.exponent = -t.exponent;
  return true;
}

// A real: [sign] digits with at most one point [(E|e|D|d)[sign]digits |
// sign digits].
ReadStatus convert_real(std::string_view s, double* out) {
  if (s.size() > kMaxUnquotedLength) return ReadStatus::kBadNumber;
  RealText t;
  std::size_t i = 0;
  if (!take_mantissa(s, i, t)) return ReadStatus::kBadNumber;
  if (i < s.size() && !take_exponent(s, i, t)) return ReadStatus::kBadNumber;

  double value = 0.0;
  auto [ptr, ec] = std::from_chars(t.buf, t.buf + t.b, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (t.magnitude + t.exponent > 0) return ReadStatus::kNumberTooLarge;
    value = t.buf[0] == '-' ? -0.0 : 0.0;  // underflow below the smallest subnormal
  } else if (ec != std::errc() || ptr != t.buf + t.b) {
    return ReadStatus::kBadNumber;
  }
  *out = value;
  return ReadStatus::kOk;
}

// Parses a repeat count: a whole number of 1 or more. Large counts are
// capped: no read has that many targets.
bool parse_repeat(std::string_view text, std::size_t* out) {
  if (text.empty()) return false;
  std::size_t r = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    if (r < 1000000000) r = r * 10 + static_cast<std::size_t>(c - '0');
  }
  if (r == 0) return false;
  *out = r;
  return true;
}

template <class Source>
class FreeFormRead {
 public:
  FreeFormRead(Source& src, std::span<const FreeFormTarget> targets)
      : src_(src), targets_(targets) {
    for (const FreeFormTarget& t : targets_) {
      if (t.kind == FreeFormTarget::Kind::kText) keep_ = std::max(keep_, t.length);
    }
    text_.reserve(std::max(keep_, kMaxUnquotedLength));
  }

  ReadStatus run() {
    Status st = src_.begin_line();
    if (st == Status::kEndOfFile) return ReadStatus::kEndOfFile;
    if (st == Status::kError) return ReadStatus::kDeviceError;

    std::size_t i = 0;
    // A value ended without a comma after it yet: the next comma is its
    // separator, not a null value. At the start of the read a comma is a
    // null value.
    bool comma_due = false;
    while (i < targets_.size()) {
      int c;
      ReadStatus status = skip_to_value(comma_due, c);
      if (status != ReadStatus::kOk) return fail(status);
      if (c == ',') {  // null value
        src_.take();
        ++i;
        continue;
      }
      if (c == '/') {
        src_.take();
        return finish();
      }

      std::size_t repeat = 1;
      bool nulls = false;
      status = take_repeated_value(repeat, nulls);
      if (status != ReadStatus::kOk) return fail(status);
      if (nulls) {
        // r null values; what follows is their separator.
        i += std::min(repeat, targets_.size() - i);
        comma_due = true;
        continue;
      }

      bool slash = false;
      status = take_separator(comma_due, slash);
      if (status != ReadStatus::kOk) return fail(status);
      std::size_t stop = i + std::min(repeat, targets_.size() - i);
      for (; i < stop; ++i) {
        status = assign(targets_[i]);
        if (status != ReadStatus::kOk) return fail(status);
      }
      if (slash) return finish();
    }
    return finish();
  }

 private:
  // Goes past blanks, line ends and a due comma to the character that
  // begins the next value, a null value or the slash, left in c.
  ReadStatus skip_to_value(bool& comma_due, int& c) {
    for (;;) {
      c = src_.peek();
      if (is_blank(c)) {
        src_.take();
        continue;
      }
      if (c == kEndOfContent) {
        // The line end counts as a blank; the value is sought on the next line.
        const Status st = src_.begin_line();
        if (st == Status::kEndOfFile) return ReadStatus::kEndOfFile;
        if (st == Status::kError) return ReadStatus::kDeviceError;
        continue;
      }
      if (c == kReadError) return ReadStatus::kDeviceError;
      if (c == ',' && comma_due) {
        src_.take();
        comma_due = false;
        continue;
      }
      return ReadStatus::kOk;
    }
  }

  // A value into text_, or r*value with repeat set to r; a bare r* leaves
  // nulls set: r null values.
  ReadStatus take_repeated_value(std::size_t& repeat, bool& nulls) {
    ReadStatus status = take_value();
    if (status != ReadStatus::kOk || !ends_in_asterisk_) return status;
    if (!parse_repeat(text_, &repeat)) return ReadStatus::kBadRepeatCount;
    const int c = src_.peek();
    if (c == kReadError) return ReadStatus::kDeviceError;
    if (is_blank(c) || c == ',' || c == '/' || c == kEndOfContent) {
      nulls = true;
      return ReadStatus::kOk;
    }
    status = take_value();
    if (status != ReadStatus::kOk) return status;
    if (ends_in_asterisk_) return ReadStatus::kBadRepeatCount;
    return ReadStatus::kOk;
  }

  // The value's separator: a comma, a slash (slash set), or one blank.
  ReadStatus take_separator(bool& comma_due, bool& slash) {
    const int c = src_.peek();
    if (c == kReadError) return ReadStatus::kDeviceError;
    comma_due = true;
    if (c == ',') {
      src_.take();
      comma_due = false;
    } else if (c == '/') {
      src_.take();
      slash = true;
    } else if (c != kEndOfContent && (quoted_ || is_blank(c))) {
      src_.take();  // after a closing quote, whatever character follows
    }
    return ReadStatus::kOk;
  }

  // Takes a quoted or unquoted value into text_. An unquoted one ends before
  // a blank, comma, slash or the line end, or at an asterisk it takes
  // (ends_in_asterisk_).
  ReadStatus take_value() {
    text_.clear();
    ends_in_asterisk_ = false;
    int c = src_.peek();
    if (c == '\'' || c == '"') {
      quoted_ = true;
      const int quote = c;
      src_.take();
      for (;;) {
        c = src_.peek();
        if (c == kReadError) return ReadStatus::kDeviceError;
        if (c == kEndOfContent) return ReadStatus::kOk;  // as if closed at the line end
        src_.take();
        if (c == quote) {
          int after = src_.peek();
          if (after != quote) return after == kReadError ? ReadStatus::kDeviceError : ReadStatus::kOk;
          src_.take();
        }
        if (text_.size() < keep_) text_.push_back(static_cast<char>(c));
      }
    }
    quoted_ = false;
    for (;;) {
      if (c == kReadError) return ReadStatus::kDeviceError;
      if (c == kEndOfContent || is_blank(c) || c == ',' || c == '/') return ReadStatus::kOk;
      if (c == '*') {
        src_.take();
        ends_in_asterisk_ = true;
        return ReadStatus::kOk;
      }
      if (text_.size() == kMaxUnquotedLength) return ReadStatus::kValueTooLong;
      text_.push_back(static_cast<char>(c));
      src_.take();
      c = src_.peek();
    }
  }

  ReadStatus assign(const FreeFormTarget& t) {
    switch (t.kind) {
      case FreeFormTarget::Kind::kLogical:
        if (quoted_) return ReadStatus::kBadLogical;
        return convert_logical(text_, t.logical);
      case FreeFormTarget::Kind::kReal:
        if (quoted_) return ReadStatus::kBadNumber;
        return convert_real(text_, t.real);
      case FreeFormTarget::Kind::kText:
        t.text->assign(text_, 0, std::min(text_.size(), t.length));
        t.text->resize(t.length, ' ');
        return ReadStatus::kOk;
    }
    return ReadStatus::kBadNumber;
  }

  // The read is done: the rest of the line it stopped on is passed over.
  ReadStatus finish() { return src_.finish_line() == Status::kError ? ReadStatus::kDeviceError : ReadStatus::kOk; }

  ReadStatus fail(ReadStatus status) {
    (void)src_.finish_line();
    return status;
  }

  Source& src_;
  std::span<const FreeFormTarget> targets_;
  std::size_t keep_ = 0;  // characters of a quoted value worth keeping
  std::string text_;
  bool quoted_ = false;
  bool ends_in_asterisk_ = false;
};

[[noreturn]] void stop_console(int number, std::string_view message) {
  fatal_stop(number, "READ", "stdin", message);
}

// Reads one console line, handing each character to `keep`.
template <class Keep>
void read_console(ConsoleInput& in, Keep keep) {
  TextInput& input = in.input();
  Status st = input.begin_line();
  if (st == Status::kEndOfFile) stop_console(kErrorEndOfInput, "end of file on the console");
  if (st == Status::kError) {
    stop_console(kErrorReadFailed, "the console could not be read: " + input.error_text());
  }
  std::size_t count = 0;
  int last = -1;
  for (;;) {
    int c = input.peek();
    if (c == kEndOfContent) break;
    if (c == kReadError) {
      stop_console(kErrorReadFailed, "the console could not be read: " + input.error_text());
    }
    input.take();
    if (++count > kMaxConsoleLine && in.is_terminal()) {
      stop_console(kErrorLineTooLong, "console line longer than 130 characters");
    }
    last = c;
    keep(static_cast<char>(c));
  }
  st = input.finish_line();
  if (st == Status::kError) {
    stop_console(kErrorReadFailed, "the console could not be read: " + input.error_text());
  }
  // As for any "(a)" line read: an answer that filled its 64 characters
  // needs the LF after them, or it is the end of the input.
  if (st == Status::kEndOfFile && count >= kNameLength) {
    stop_console(kErrorEndOfInput, "end of file on the console");
  }
  if (last == kCtrlZ) stop_console(kErrorEndOfInput, "end of file on the console");
}

}  // namespace

const char* read_status_text(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOk:
      return "no error";
    case ReadStatus::kEndOfFile:
      return "end of file";
    case ReadStatus::kBadLogical:
      return "a value is not a logical (T or F)";
    case ReadStatus::kBadNumber:
      return "a value is not a number";
    case ReadStatus::kNumberTooLarge:
      return "a number is too large";
    case ReadStatus::kBadRepeatCount:
      return "a repeat count is not a whole number of 1 or more";
    case ReadStatus::kValueTooLong:
      return "a value is longer than 520 characters";
    case ReadStatus::kDeviceError:
      return "the file could not be read";
    default:
      return "unknown read status";
  }
}

ReadStatus read_free_form(TextInput& in, std::span<const FreeFormTarget> targets) {
  InputSource src(in);
  return FreeFormRead<InputSource>(src, targets).run();
}

void read_free_form_field(std::string_view field, double& target) {
  if (std::all_of(field.begin(), field.end(), [](char c) { return is_blank(c); })) {
    target = 0.0;
    return;
  }
  FieldSource src(field);
  const FreeFormTarget targets[] = {FreeFormTarget::of_real(target)};
  ReadStatus status = FreeFormRead<FieldSource>(src, targets).run();
  if (status == ReadStatus::kOk) return;
  std::string shown;
  for (char c : field) {
    unsigned char u = static_cast<unsigned char>(c);
    shown.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  fatal_stop(kErrorInvalidNumber, "READ", "internal",
             "version field \"" + shown + "\": " + read_status_text(status));
}

ReadStatus read_free_form_value(std::string_view text, const FreeFormTarget& target) {
  const bool one_value =
      !text.empty() && text.find_first_of(" \t,/'\"*") == std::string_view::npos;
  if (!one_value) {
    return target.kind == FreeFormTarget::Kind::kLogical ? ReadStatus::kBadLogical
                                                         : ReadStatus::kBadNumber;
  }
  FieldSource src(text);
  const FreeFormTarget targets[] = {target};
  return FreeFormRead<FieldSource>(src, targets).run();
}

ReadStatus read_line_text(TextInput& in, std::string& target, std::size_t length) {
  Status st = in.begin_line();
  if (st == Status::kEndOfFile) return ReadStatus::kEndOfFile;
  if (st == Status::kError) return ReadStatus::kDeviceError;
  target.assign(length, ' ');
  std::size_t taken = 0;
  while (taken < length) {
    int c = in.peek();
    if (c == kEndOfContent) break;
    if (c == kReadError) return ReadStatus::kDeviceError;
    target[taken++] = static_cast<char>(c);
    in.take();
  }
  st = in.finish_line();
  if (st == Status::kError) return ReadStatus::kDeviceError;
  // A line whose content ended before the target was full is complete even
  // without an LF; one that filled the target needs the LF that follows.
  if (st == Status::kEndOfFile && taken == length) return ReadStatus::kEndOfFile;
  return ReadStatus::kOk;
}

ReadStatus read_whole_line(TextInput& in, std::string& target) {
  Status st = in.begin_line();
  if (st == Status::kEndOfFile) return ReadStatus::kEndOfFile;
  if (st == Status::kError) return ReadStatus::kDeviceError;
  target.clear();
  for (;;) {
    int c = in.peek();
    if (c == kEndOfContent) break;
    if (c == kReadError) return ReadStatus::kDeviceError;
    target.push_back(static_cast<char>(c));
    in.take();
  }
  return in.finish_line() == Status::kError ? ReadStatus::kDeviceError : ReadStatus::kOk;
}

std::string read_console_line(ConsoleInput& in) {
  std::string line;
  line.reserve(kNameLength);
  read_console(in, [&line](char c) {
    if (line.size() < kNameLength) line.push_back(c);
  });
  line.resize(kNameLength, ' ');
  return line;
}

std::string read_console_name(ConsoleInput& in) {
  // The line's first 64 characters, like any console answer, and then
  // without their leading and trailing blanks.
  const std::string line = read_console_line(in);
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

}  // namespace veskaron
