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
  // A failed write stops the run (FatalStop 6422 for a full disk, quota or
  // size limit, 6421 otherwise; verb WRITE, name stdout).
  void write(std::string_view bytes) const;
  // For the reports on standard error: a failure loses only the report.
  void write_quietly(std::string_view bytes) const;
};

// An output unit: the console or one table file. Writers append to the
// current record and end it; the unit decides how a finished record reaches
// its device.
//
// Console: the first character of a record is carriage control and is not
// shown; the line end (CR LF) goes in front of the next shown record, so a
// prompt keeps the cursor at its end while the user types.
//
// Table file: a record ends with CR LF. Bytes reach the file in blocks of
// exactly kBlockSize, each as soon as that many are waiting at a record end,
// and the rest at close(). An existing file keeps its old content until the
// first record is ended. A failed block stops the run (FatalStop 6422 for a
// full disk, quota or size limit, 6421 otherwise; verb WRITE, or CLOSE for
// the block written by close()).
class TextUnit {
 public:
  static constexpr std::size_t kBlockSize = 65536;

  static TextUnit console(ByteSink sink);
  // Takes ownership of fd, already open for writing. name is the file's name
  // as opened, used in the fatal report.
  static TextUnit table(int fd, std::string name);

  TextUnit() = default;
  TextUnit(TextUnit&& other) noexcept;
  TextUnit& operator=(TextUnit&& other) noexcept;
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;
  ~TextUnit();

  bool is_console() const { return kind_ == Kind::kConsole; }
  bool is_open() const { return kind_ != Kind::kClosed; }
  const std::string& name() const { return name_; }
  // Table only: a record was ended, so the old content is gone.
  bool written() const { return truncated_; }

  // Appends to the current record.
  void append(std::string_view text);
  void append(char c, std::size_t count);
  // Room for n more characters of the current record; commit with
  // commit(end) where end lies within that room.
  char* reserve(std::size_t n) {
    if (kind_ == Kind::kTable && used_ + n <= buffer_.size()) [[likely]] {
      return buffer_.data() + used_;
    }
    return reserve_slow(n);
  }
  void commit(char* end);
  // The current record's text so far.
  std::string_view current_record() const;

  void end_record();
  // commit(end) and end_record() in one, for records written whole into
  // reserved room that has two characters to spare after end.
  void end_record_at(char* end) {
    if (kind_ == Kind::kTable && truncated_) [[likely]] {
      end[0] = '\r';
      end[1] = '\n';
      used_ = static_cast<std::size_t>(end + 2 - buffer_.data());
      record_start_ = used_;
      if (used_ >= kBlockSize) flush_blocks();
      return;
    }
    commit(end);
    end_record();
  }

  // Table only, with no record begun: appends whole records, each already
  // ending with CR LF, exactly as if each had been ended by end_record().
  void append_records(std::string_view records);

  // Console only. A line read from the console ends the shown line when the
  // user typed it at a terminal.
  void note_console_read(bool both_terminal);
  // Console only: the final line end of the run.
  void end_of_run();
  bool line_open() const { return line_open_; }
  // Console only: writes bytes that are shown as they stand (the file
  // layer's prompt); the line then counts as open.
  void show_raw(std::string_view bytes);

  // Table only: writes what is waiting and closes the file; a failed write
  // stops the run with verb CLOSE. Closing a closed unit does nothing.
  void close();
  // Table only: closes without reporting anything; for the cleanup after a
  // fatal stop, so that rows already formed still reach the file.
  void close_quietly() noexcept;

  // Device and inode of the open table file, to refuse writing into a file
  // that the run is reading.
  bool same_file_as(std::uint64_t dev, std::uint64_t ino) const;

 private:
  enum class Kind { kClosed, kConsole, kTable };

  char* reserve_slow(std::size_t n);
  void cut_old_content();
  void flush_blocks();
  // Writes data, then more; a failure stops the run with verb.
  void write_all(const char* data, std::size_t size, const char* verb,
                 const char* more = nullptr, std::size_t more_size = 0);
  void release() noexcept;

  Kind kind_ = Kind::kClosed;
  // Console.
  ByteSink sink_;
  std::string record_;
  bool line_open_ = false;
  // Table.
  int fd_ = -1;
  std::string name_;
  std::vector<char> buffer_;  // ended records waiting, then the current one
  std::size_t used_ = 0;      // bytes of buffer_ in use
  std::size_t record_start_ = 0;
  bool truncated_ = false;  // old content cut away (at the first record end)
  bool regular_ = false;
  std::uint64_t dev_ = 0, ino_ = 0;
};

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_TEXT_UNIT_H_
