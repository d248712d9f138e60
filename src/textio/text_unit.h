#ifndef VESKARON_TEXTIO_TEXT_UNIT_H_
#define VESKARON_TEXTIO_TEXT_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskaron {

// Where the console's bytes go: a file descriptor, or a string (tests).
struct ByteSink {
  int fd = -1;
  std::string* capture = nullptr;
  // Standard error on the console's own terminal: while the console's line
  // is open (its line end comes in front of the next line), a diagnostic
  // begins with one of its own rather than being glued to it.
  const bool* console_line_open = nullptr;
  // A failed write stops the run (FatalStop 6422 for a full disk, quota or
  // size limit, 6421 otherwise; verb WRITE, name stdout).
  void write(std::string_view bytes) const;
  // For the reports on standard error: a failure loses only the report.
  void write_quietly(std::string_view bytes) const;
};

// Writes all of data, going on after short writes; 0, or the error number
// of the write that failed (ENOSPC for one that wrote nothing).
int write_fully(int fd, const char* data, std::size_t size);
// The fatal report's number for a device that refuses bytes: 6422 for a
// full disk, quota or size limit, 6421 otherwise.
int refused_write_number(int error);

// An output unit: writers append to the current record and end it; the unit
// decides how a finished record reaches its device (ConsoleUnit, TableUnit).
// The record is text in one buffer, so that a table's rows can be formed in
// place and the buffer can hold ended records waiting for their device.
// The unit's own record end is a plain function pointer, not a virtual
// call: the units have no vtable, and a call through the unit's own type
// (a table's rows) is direct and inline.
class TextUnit {
 public:
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;

  // The unit's name in the fatal report.
  const std::string& name() const { return name_; }

  // Appends to the current record.
  void append(std::string_view text);
  void append(char c, std::size_t count);
  // Room for n more characters of the current record; commit with
  // commit(end) where end lies within that room.
  char* reserve(std::size_t n) {
    if (used_ + n <= buffer_.size()) [[likely]] return buffer_.data() + used_;
    return reserve_slow(n);
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  // The current record's text so far.
  std::string_view current_record() const {
    return {buffer_.data() + record_start_, used_ - record_start_};
  }

  void end_record() { end_record_(*this); }
  // commit(end) and end_record() in one, for records written whole into
  // reserved room that has two characters to spare after end.
  void end_record_at(char* end) {
    commit(end);
    end_record();
  }

 protected:
  using EndRecord = void (*)(TextUnit& unit);
  explicit TextUnit(EndRecord end_record) : end_record_(end_record) {}
  TextUnit(TextUnit&& other) noexcept : end_record_(other.end_record_) { take(other); }
  TextUnit& operator=(TextUnit&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~TextUnit() = default;

  std::string name_;
  std::vector<char> buffer_;  // ended records waiting, then the current one
  std::size_t used_ = 0;      // bytes of buffer_ in use
  std::size_t record_start_ = 0;

 private:
  char* reserve_slow(std::size_t n);
  void take(TextUnit& other) noexcept;

  EndRecord end_record_;
};

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_TEXT_UNIT_H_
