#include "run/file_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/stop_request.h"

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
  return file;
}

OpenedFile open_for_writing(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {OpenStatus::kBadName, -1, 0, 0};
  int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0 && errno != EISDIR) fd = open_retrying(path, O_RDONLY);
  if (fd < 0 && errno != EISDIR) fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
  OpenedFile file = finish_open(fd);
  if (!file.ok()) return file;
  // Two runs writing one table at once would interleave their rows: the
  // table is held from its open to its close, and a table that another run
  // holds is refused before anything is written to it. Devices are not
  // held (two runs may well share /dev/null); a file system that has no
  // locks leaves the table unheld.
  struct stat st;
  if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(file.fd);
    return {OpenStatus::kAccessDenied, -1, 0, 0, 0, "another run is writing it"};
  }
  return file;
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
