#ifndef VESKARON_TEXTIO_TABLE_UNIT_H_
#define VESKARON_TEXTIO_TABLE_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/text_unit.h"

namespace veskaron {

// One table file. A record ends with CR LF, or with the line end the unit
// is opened with (LF for tables that other programs read). Bytes reach the file in blocks
// of exactly kBlockSize, each as soon as that many are waiting at a record
// end, and the rest at close(). An existing file keeps its old content until
// the first record is ended. A failed block stops the run (FatalStop 6422
// for a full disk, quota or size limit, 6421 otherwise; verb WRITE, or CLOSE
// for the block written by close()); a regular file is then cut back to its
// last whole record, and the report says how many rows it keeps.
class TableUnit : public TextUnit {
 public:
  static constexpr std::size_t kBlockSize = 65536;

  // Takes ownership of fd, already open for writing, even when it throws.
  // name is the file's name as opened, used in the fatal report; line_end
  // is "\r\n" or "\n". A stream (standard output) is never cut, even where
  // it is a regular file: what is there before the table stays.
  static TableUnit adopt(int fd, std::string_view name, std::string_view line_end = "\r\n",
                         bool stream = false);
  // The errno of a read-write open that failed before fd was opened
  // read-only or write-only: the cause of a write that then fails.
  void set_open_error(int error) { open_error_ = error; }
  // The table's first lines are header lines, not rows (for the count of
  // the rows kept after a failed write).
  void set_header_lines(int lines) { header_lines_ = lines; }

  TableUnit() : TextUnit(&end_record_of) {}  // closed
  TableUnit(TableUnit&& other) noexcept;
  TableUnit& operator=(TableUnit&& other) noexcept;
  ~TableUnit() { close_quietly(); }

  bool is_open() const { return fd_ >= 0; }
  // A record was ended, so the old content is gone.
  bool written() const { return truncated_; }
  // A write that a stop signal ended: the unit is closed, what it held lost.
  bool interrupted() const { return interrupted_; }

  void end_record();
  void end_record_at(char* end) {
    if (streaming_) [[likely]] {
      std::memcpy(end, line_end_, 2);
      used_ = static_cast<std::size_t>(end + line_end_size_ - buffer_.data());
      record_start_ = used_;
      if (used_ >= kBlockSize) flush_blocks();
      return;
    }
    commit(end);
    end_record();
  }

  // With no record begun: whole records written into reserved room up to
  // end, each already ending with the unit's line end, taken exactly as if
  // each had been ended by end_record().
  void end_records_at(char* end) {
    if (fd_ < 0) return;
    if (!truncated_) cut_old_content();
    used_ = static_cast<std::size_t>(end - buffer_.data());
    record_start_ = used_;
    if (used_ >= kBlockSize) flush_blocks();
  }

  // With no record begun: appends whole records, each already ending with
  // the unit's line end, exactly as if each had been ended by end_record().
  void append_records(std::string_view records);
  // The whole blocks that the bytes waiting and the head of records make,
  // written straight from records, and no more: returns how many bytes of
  // records went, and keeps none of the rest, which may begin in the
  // middle of a record. For rows handed over while they are formed; the
  // last of them then go through append_records, which keeps its rest.
  std::size_t append_blocks(std::string_view records);

  // Writes what is waiting and closes the file; a failed write stops the run
  // with verb CLOSE. Closing a closed unit does nothing.
  void close();
  // Closes without reporting anything; for the cleanup after a fatal stop,
  // so that rows already formed still reach the file.
  void close_quietly() noexcept;

  // Device and inode of the open file, to refuse writing into a file that
  // the run is reading.
  bool same_file_as(std::uint64_t dev, std::uint64_t ino) const;

 private:
  // The file and its state from other, which is left without one.
  void take_file(TableUnit& other) noexcept;
  static void end_record_of(TextUnit& unit) { static_cast<TableUnit&>(unit).end_record(); }
  void cut_old_content();
  void flush_blocks();
  // The file cut back to the last record end that reached it; the message's
  // tail that says what it keeps.
  std::string cut_back_to_whole_records() noexcept;
  // data, then more_size bytes of more, as one write.
  void write_all(const char* data, std::size_t size, const char* verb, const char* more = nullptr,
                 std::size_t more_size = 0);
  void forget_fd() noexcept;
  // Room on the disk for the next size bytes, reserved ahead (see adopt),
  // and what is left of it given back.
  void reserve_for(std::size_t size) noexcept;
  void give_back_reserve() noexcept;

  int fd_ = -1;
  char line_end_[2] = {'\r', '\n'};
  std::size_t line_end_size_ = 2;
  bool truncated_ = false;  // old content cut away (at the first record end)
  bool streaming_ = false;  // open and cut: records go straight to blocks
  bool regular_ = false;
  bool pipe_ = false;  // a FIFO, pipe or socket: writes wait in poll()
  std::uint64_t dev_ = 0, ino_ = 0;
  bool reserve_ahead_ = false;       // a file system where that pays
  bool reserved_ = false;            // room was asked for: some may be left
  std::uint64_t written_ = 0;        // bytes the unit wrote
  std::uint64_t reserved_end_ = 0;   // room reserved up to here
  std::uint64_t record_end_ = 0;     // just past the last line end written
  int open_error_ = 0;
  bool interrupted_ = false;
  int header_lines_ = 0;
};

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_TABLE_UNIT_H_
