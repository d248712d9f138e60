// A data file opened as fixed-length 776-byte records addressed by record
// number from 1: record n is bytes (n-1)*776 .. n*776-1 of the file.

#ifndef VESKARON_RECORD_RECORD_FILE_H_
#define VESKARON_RECORD_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace veskaron {

class RecordFile {
 public:
  // Records fetched by one read of the file. The frame walk reads records
  // in order, so a batch serves that many records for one system call;
  // small enough (99 KB) that the batch, the rows being formatted and the
  // editors' tables share a core's cache.
  static constexpr std::int64_t kBatchRecords = 128;

  // Not open: every read fails.
  RecordFile() = default;
  // Takes ownership of fd, an open file descriptor readable with pread.
  // A negative fd gives a file that is not open.
  explicit RecordFile(int fd);
  ~RecordFile();

  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Closes the descriptor; the file is then not open. Harmless when it is
  // not open.
  void close();

  // The whole of record n (n >= 1), 776 bytes, or nullptr when the record is
  // not wholly in the file: beyond its end, a partial last record, a read
  // error, or a file that is not open. The bytes stay valid until the next
  // read_record, close or move; nothing beyond the end of the file is ever
  // part of them.
  const std::uint8_t* read_record(std::int64_t n);

  // Reads issued to the file so far (for checking the batching).
  std::int64_t read_calls() const { return read_calls_; }

  // Room for the records of one read, lent by the caller: while a lender is
  // set, every read of the file goes into a buffer from take (room for
  // kBatchRecords records), so that the records of earlier reads stay as
  // they are for as long as the lender keeps that buffer for them. take
  // may throw; the file then holds no records. Setting a lender (or
  // lending_done) lets go of the records held.
  struct Lender {
    std::uint8_t* (*take)(void* context) = nullptr;
    void* context = nullptr;
  };
  void lend_buffers(Lender lender);
  void lending_done() { lend_buffers(Lender{}); }

 private:
  // Reads the batch of records starting at n; false when it does not hold
  // record n whole.
  bool fill(std::int64_t n);

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;  // kBatchRecords records, allocated once
  Lender lender_;
  std::uint8_t* records_ = nullptr;         // buffer_, or the lent buffer of the last read
  std::int64_t first_ = 0;                  // record number of buffer_[0]
  std::int64_t count_ = 0;                  // whole records held; 0: none
  std::int64_t read_calls_ = 0;
};

}  // namespace veskaron

#endif  // VESKARON_RECORD_RECORD_FILE_H_
