#ifndef VESKARON_TEXTIO_FILE_LAYER_H_
#define VESKARON_TEXTIO_FILE_LAYER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/free_form_reader.h"

namespace veskaron {

// Statuses of an open. Every open of the run gives one of these.
enum class OpenStatus : int {
  kOk = 0,
  kBadName = 6412,       // the file system refuses the name
  kAccessDenied = 6414,  // read-only, locked, in use, or a folder
  kExists = 6415,        // a file to be created exists already
  kNotFound = 6416,      // no such file, or a folder of its path is missing
  kTooMany = 6417,       // too many files open
  kNoUnit = 6418,        // no unit free
};

OpenStatus open_status_from_errno(int error);

struct OpenedFile {
  [[nodiscard]] bool ok() const { return status == OpenStatus::kOk; }
  OpenStatus status = OpenStatus::kOk;
  int fd = -1;
  std::uint64_t dev = 0, ino = 0;
  int error = 0;  // errno of the failed open, for the diagnostic; 0 when none
  const char* why = nullptr;  // the reason in words where no errno tells it
  // A table opened read-only or write-only after its read-write open
  // failed: that open's errno, the cause of the writes that fail.
  int fallback_error = 0;
  // open_for_replacing: the file at the name itself (none: exists false).
  bool target_exists = false;
  std::uint64_t target_dev = 0, target_ino = 0;
};

// An existing file, for reading only. A folder fails with OpenStatus::kAccessDenied
// at the open rather than at the first read.
[[nodiscard]] OpenedFile open_existing_for_reading(const std::string& path);

// A data file, for reading only, once: anything but a regular file (a
// folder, a FIFO, a device) fails with OpenStatus::kAccessDenied, and the open never
// waits. The file is held shared (flock) until its descriptor is closed; a
// file that another run holds as its table fails (dev and ino still set).
[[nodiscard]] OpenedFile open_data_for_reading(const std::string& path);

// A table file: read-write (created when missing, not cut: its old content
// goes when the first line is written), then read-only, then write-only
// (created when missing); the last try's status counts. A folder fails with
// OpenStatus::kAccessDenied, and so does a regular file that another run holds: the
// table stays held (flock) until its descriptor is closed. A FIFO is opened
// for writing only and never waits: one that no process reads fails.
[[nodiscard]] OpenedFile open_for_writing(const std::string& path);

// A table written under the temporary name part and renamed to path at its
// close: part is opened read-write (created when missing, a file that no
// run holds taken over) and held as open_for_writing holds a table. path
// itself is only looked at: it must be a regular file or missing, writable,
// and held by no other run, reading or writing.
[[nodiscard]] OpenedFile open_for_replacing(const std::string& path, const std::string& part);

// Whether path names the file that standard output is (a regular file, a
// pipe or a socket; not a device, which any number of writers may share).
bool is_standard_output(const std::string& path);

// Names are texts of exactly kNameLength characters.
std::string fit_name(std::string_view text);  // cut or filled to 64
std::string trim_blanks(std::string_view text);  // leading and trailing blanks

// 1-based position of the first occurrence of what in text, 0 when absent.
int position_of(std::string_view text, std::string_view what);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FILE_LAYER_H_
