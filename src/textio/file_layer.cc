#include "textio/file_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stop_request.h"

namespace veskaron {

OpenStatus open_status_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenStatus::kNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case ELOOP:
      return OpenStatus::kBadName;
    case EMFILE:
    case ENFILE:
      return OpenStatus::kTooMany;
    case EEXIST:
      return OpenStatus::kExists;
    default:  // EACCES, EPERM, EROFS, ETXTBSY, EBUSY, EISDIR and the rest
      return OpenStatus::kAccessDenied;
  }
}

namespace {

OpenedFile finish_open(int fd) {
  OpenedFile file;
  if (fd < 0) {
    file.error = errno;
    file.status = open_status_from_errno(errno);
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    file.error = errno;
    file.status = open_status_from_errno(errno);
    ::close(fd);
    return file;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    file.error = EISDIR;
    file.status = OpenStatus::kAccessDenied;
    return file;
  }
  file.fd = fd;
  file.dev = static_cast<std::uint64_t>(st.st_dev);
  file.ino = static_cast<std::uint64_t>(st.st_ino);
  return file;
}

OpenedFile not_regular(const struct stat& st) {
  OpenedFile file{OpenStatus::kAccessDenied, -1, 0, 0, 0, "not a regular file"};
  if (S_ISDIR(st.st_mode)) file.error = EISDIR;
  return file;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  throw_if_stop_requested();  // a stop before the open would not interrupt it
  for (;;) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
    // A FIFO waits for its writer: a stop signal ends the wait.
    throw_if_stop_requested();
  }
}

}  // namespace

OpenedFile open_existing_for_reading(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  return finish_open(open_retrying(path, O_RDONLY));
}

OpenedFile open_data_for_reading(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  // Refused before any open where possible: opening a FIFO and closing it
  // again would break the pipe of its writer.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(st);
  // O_NONBLOCK so that the open itself never waits, should the name have
  // become a FIFO since; a regular file reads the same either way.
  OpenedFile file = finish_open(open_retrying(path, O_RDONLY | O_NONBLOCK));
  if (!file.ok()) return file;
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(file.fd);
    return not_regular(st);
  }
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  // Held shared while it is read: a run that would write it as its table
  // is refused. A file that a run holds as its table is no data file yet.
  if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(file.fd);
    file.fd = -1;
    file.status = OpenStatus::kAccessDenied;
    file.why = "another run is writing it";
  }
  return file;
}

namespace {

// The lock that keeps two runs off one table. Devices are not held (two
// runs may well share /dev/null); a file system that has no locks leaves
// the table unheld. A data file that a run reads is held shared: a table
// refused for it says so.
const char* table_held_by_other_run(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return nullptr;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
    return "another run is reading it";
  }
  return "another run is writing it";
}

// Opened for writing only, without waiting for a reader: O_NONBLOCK makes
// the open fail at once when there is none, and is taken off again so that
// writes wait for the reader as usual.
OpenedFile open_fifo_for_writing(const std::string& path) {
  OpenedFile file = finish_open(open_retrying(path, O_WRONLY | O_NONBLOCK));
  if (!file.ok()) {
    if (file.error == ENXIO) {
      file.error = 0;
      file.why = "it is a FIFO that no process reads";
    }
    return file;
  }
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace

OpenedFile open_for_writing(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return open_fifo_for_writing(path);
  int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
  const int read_write_error = fd < 0 ? errno : 0;
  if (fd < 0 && errno != EISDIR) fd = open_retrying(path, O_RDONLY);
  if (fd < 0 && errno != EISDIR) fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
  OpenedFile file = finish_open(fd);
  file.fallback_error = read_write_error;
  // A fallback that failed too names the first failure's cause: a
  // read-only file system rather than the missing read access of the last try.
  if (!file.ok()) {
    if (read_write_error != 0 && read_write_error != EISDIR) file.error = read_write_error;
    return file;
  }
  // Two runs writing one table at once would interleave their rows: the
  // table is held from its open to its close, and a table that another run
  // holds is refused before anything is written to it.
  if (const char* held = table_held_by_other_run(file.fd)) {
    ::close(file.fd);
    return {OpenStatus::kAccessDenied, -1, 0, 0, 0, held};
  }
  return file;
}

OpenedFile open_for_replacing(const std::string& path, const std::string& part) {
  if (path.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  OpenedFile target;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {OpenStatus::kAccessDenied, -1, 0, 0, EISDIR};
    if (!S_ISREG(st.st_mode)) {
      return {OpenStatus::kAccessDenied, -1, 0, 0, 0,
              "not a regular file, which a netCDF table must be"};
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return {OpenStatus::kAccessDenied, -1, 0, 0, errno};
    }
    // Looked at through a descriptor of its own, for the locks of other
    // runs; O_NONBLOCK in case it has just become a FIFO.
    const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      const char* held = table_held_by_other_run(fd);
      ::close(fd);
      if (held != nullptr) return {OpenStatus::kAccessDenied, -1, 0, 0, 0, held};
    }
    target.target_exists = true;
    target.target_dev = static_cast<std::uint64_t>(st.st_dev);
    target.target_ino = static_cast<std::uint64_t>(st.st_ino);
  }
  if (part.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  OpenedFile file = finish_open(open_retrying(part, O_RDWR | O_CREAT, 0666));
  if (!file.ok()) return file;
  struct stat part_st;
  if (::fstat(file.fd, &part_st) != 0 || !S_ISREG(part_st.st_mode)) {
    ::close(file.fd);
    return {OpenStatus::kAccessDenied, -1, 0, 0, 0, "its temporary file is not a regular file"};
  }
  if (const char* held = table_held_by_other_run(file.fd)) {
    ::close(file.fd);
    return {OpenStatus::kAccessDenied, -1, 0, 0, 0, held};
  }
  // The table replaces the file at the name with that file's permissions.
  if (target.target_exists) (void)::fchmod(file.fd, st.st_mode & 07777);
  file.target_exists = target.target_exists;
  file.target_dev = target.target_dev;
  file.target_ino = target.target_ino;
  return file;
}

bool is_standard_output(const std::string& path) {
  struct stat named, out;
  if (::stat(path.c_str(), &named) != 0 || ::fstat(1, &out) != 0) return false;
  if (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode) && !S_ISSOCK(out.st_mode)) return false;
  return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

std::string fit_name(std::string_view text) {
  std::string name(text.substr(0, kNameLength));
  name.resize(kNameLength, ' ');
  return name;
}

std::string trim_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

int position_of(std::string_view text, std::string_view what) {
  std::size_t at = text.find(what);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace veskaron
