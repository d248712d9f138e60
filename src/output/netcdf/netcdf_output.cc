/*
 * Writes the shots' table into a temporary file and gives it its final name only once it is
 * closed. start() takes the names and an open descriptor and creates the table; rows gathered in
 * block_ reach it through append_block(). A run ends through close(), close_early() or abandon(),
 * and started_ makes a later call of any of them do nothing. The descriptor must stay open until
 * then, as both the rename and the removal compare it with the file found at the temporary name.
 */
#include "output/netcdf/netcdf_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/fatal.h"
#include "textio/file_layer.h"

namespace veskaron {

// Joins the arguments so that a POSIX shell would split them back into the same list. The
// program's name is copied as it is, without quoting.
std::string shell_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line(program);
  for (const std::string& arg : args) {
    line += ' ';
    // An empty argument is not plain: it must appear as '' or it would vanish from the line.
    // Characters outside this list, such as spaces, * and ~, cause quoting.
    const bool plain = !arg.empty() && arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      line += arg;
      continue;
    }
    line += '\'';
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char ch : arg) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += '\'';
  }
  return line;
}

// block_ is built from rows_.columns(), so rows_ must be declared before it in the class.
// Attributes and containers passed in with options are replaced by those of the columns.
NetcdfOutput::NetcdfOutput(const GroupSwitches& groups, NcOptions options,
                           std::vector<NcSetting> settings)
    : rows_(groups),
      options_(std::move(options)),
      settings_(std::move(settings)),
      block_(rows_.columns(), kBlockRows) {
  options_.attributes = rows_.attributes();
  options_.containers = rows_.containers();
}

void NetcdfOutput::append_block() {
  if (block_.rows() == 0) return;
  append(block_);
  block_.clear();
}

void NetcdfOutput::start(std::string name, std::string path, std::string part, int part_fd) {
  name_ = std::move(name);
  path_ = std::move(path);
  part_ = std::move(part);
  part_fd_ = part_fd;
  // Set before the table is created, so that if creating it throws, abandon() or close_early()
  // still removes the temporary file.
  started_ = true;
  pending_.clear();
  reserve_room();
  cut();
}

// Closing a file writes its index and headers: on a disk that the rows
// filled, room held back by a file of no name in the table's folder is
// given back for them.
void NetcdfOutput::reserve_room() noexcept {
  constexpr off_t kRoom = 1 << 20;
  // Drops the room of an earlier start, whose descriptor would otherwise leak.
  release_room();
  const std::size_t slash = part_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : part_.substr(0, slash + 1);
  // A file of no name vanishes with its descriptor, even if the process dies. Failure here is no
  // error: the run goes on without a reserve.
  room_fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (room_fd_ >= 0 && ::fallocate(room_fd_, 0, 0, kRoom) != 0) release_room();
}

void NetcdfOutput::release_room() noexcept {
  if (room_fd_ >= 0) ::close(room_fd_);
  room_fd_ = -1;
}

void NetcdfOutput::begin_data_file(std::string_view name, std::string_view label_version) {
  if (table_.is_open()) {
    table_.begin_trajectory(name, label_version);
  } else {
    pending_.emplace_back(name, label_version);
  }
}

void NetcdfOutput::cut() {
  // The library opens the descriptor's own file, whatever its name has
  // become since.
  const std::string path = "/proc/self/fd/" + std::to_string(part_fd_);
  table_.create(path, name_, rows_.columns(), options_);
  for (const NcSetting& s : settings_) {
    if (s.is_real) {
      table_.set_real_attribute(s.name, s.real);
    } else {
      table_.set_text_attribute(s.name, s.text);
    }
  }
  for (const auto& [name, version] : pending_) table_.begin_trajectory(name, version);
  pending_.clear();
}

void NetcdfOutput::append(const ColumnBlock& rows) {
  if (rows.rows() == 0) return;
  // Rows that come while no table is open are dropped without an error.
  if (table_.is_open()) table_.append(rows);
}

bool NetcdfOutput::rename_into_place() {
  // A temporary file moved or replaced during the run is not the one to
  // rename: the name would get another file.
  struct stat at_name, written;
  if (::fstat(part_fd_, &written) != 0) return false;
  // Device and inode together identify a file, whatever its name. ESTALE is how close() recognises
  // this case and words its message.
  if (::stat(part_.c_str(), &at_name) != 0 || at_name.st_dev != written.st_dev ||
      at_name.st_ino != written.st_ino) {
    errno = ESTALE;
    return false;
  }
  return ::rename(part_.c_str(), path_.c_str()) == 0;
}

// Makes the same identity check as rename_into_place(), so a file that someone else put at the
// temporary name is not deleted.
void NetcdfOutput::remove_part() noexcept {
  struct stat at_name, written;
  if (::stat(part_.c_str(), &at_name) == 0 && ::fstat(part_fd_, &written) == 0 &&
      at_name.st_dev == written.st_dev && at_name.st_ino == written.st_ino) {
    (void)::unlink(part_.c_str());
  }
}

void NetcdfOutput::close() {
  if (!started_) return;
  try {
    // Rows a stop left gathered still reach the file.
    append_block();
    block_.clear();
    started_ = false;
    pending_.clear();
    release_room();
    table_.close();
  } catch (FatalStop& stop) {
    // The rows the file holds whole are kept, if it can be closed with them.
    started_ = false;
    const std::string number = std::to_string(stop.number);
    // The stop's own text goes to the table as the reason it ends early; a negative result means
    // that no usable file came of it.
    const std::int64_t rows = table_.close_early("run-time error F" + number + ": " + stop.verb + "(" +
                                                 stop.name + "): " + stop.message);
    if (rows >= 0 && rename_into_place()) {
      stop.message += "; " + name_ + " ends early, after " + std::to_string(rows) +
                      (rows == 1 ? " row" : " rows");
    } else {
      remove_part();
      stop.message += "; " + not_kept_text();
    }
    // Rethrows the same object, caught by reference, so the caller sees the message with the
    // table's fate added.
    throw;
  }
  if (!rename_into_place()) {
    // Saved at once, since building the message can change errno. The temporary file is not
    // removed on this path, as its rows are complete.
    const int error = errno;
    fatal_stop(kErrorAccessDenied, "CLOSE", name_,
               std::string("rename failed: ") +
                   (error == ESTALE ? "the temporary file " + part_ + " was moved or replaced"
                                    : std::strerror(error) + std::string("; the rows are kept in ") + part_));
  }
}

void NetcdfOutput::abandon() noexcept {
  if (!started_) return;
  started_ = false;
  block_.clear();
  pending_.clear();
  table_.close_quietly();
  release_room();
  remove_part();
}

std::string NetcdfOutput::not_kept_text() const {
  return replaced_ ? name_ + " keeps its earlier content" : "no table is left at " + name_;
}

NetcdfOutput::EarlyEnd NetcdfOutput::close_early(std::string_view why) noexcept {
  EarlyEnd end;
  if (!started_) return end;
  started_ = false;
  end.had_file = replaced_;
  try {
    // Copying the name can throw too, and this function is noexcept, so it belongs inside the try.
    end.name = name_;
    append_block();
  } catch (...) {
    // The stop that brought us here is the one reported.
  }
  block_.clear();
  pending_.clear();
  release_room();
  const std::int64_t rows = table_.close_early(why);
  // A table of no rows still counts as kept. Unlike in close(), a failed rename here removes the
  // temporary file.
  if (rows >= 0 && rename_into_place()) {
    end.kept = true;
    end.rows = static_cast<std::uint64_t>(rows);
  } else {
    remove_part();
  }
  return end;
}

// Stays in the target's folder, so that the rename does not cross file systems: out/shots.nc gives
// out/.shots.nc.part, and shots.nc gives .shots.nc.part.
std::string part_name_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(name.substr(0, base)) + "." + std::string(name.substr(base)) + ".part";
}

}  // namespace veskaron
