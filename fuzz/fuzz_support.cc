/*
 * Supplies fuzz targets with scratch files, folders and descriptors, and with text helpers for
 * comparing and reporting output. Nothing is kept between calls, so what a helper creates belongs
 * to its caller. Failures are handled in three ways: making a scratch folder or memory file aborts
 * through fail(), writing a file or counting descriptors reports through the return value, and
 * removing a tree carries on silently.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace veskaron {
namespace fuzz {

void fail(const std::string& what, const std::string& details) {
  std::fprintf(stderr, "\n==== invariant broken: %s\n%s\n", what.c_str(), details.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string make_temp_dir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/veskaron-" + tag + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) fail("cannot make a scratch folder", pattern);
  return buffer.data();
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  // The owner bits added above let a folder with restricted permissions be listed and emptied.
  if (DIR* d = ::opendir(path.c_str())) {
    // Names are collected and the listing closed before recursing, so deletions don't disturb the
    // read and nested folders don't each hold a descriptor.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) remove_tree(path + "/" + name);
  }
  ::rmdir(path.c_str());
}

int memory_file(std::string_view bytes) {
  int fd = ::memfd_create("veskaron-fuzz", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create failed", std::to_string(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot fill a memory file");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

bool write_whole_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close comes first so that the descriptor is released even after a failed write; its own error
  // also makes the result false.
  return ::close(fd) == 0 && ok;
}

int open_descriptor_count() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the listing's own descriptor
}

std::vector<std::string> console_lines(const std::string& console) {
  std::vector<std::string> lines;
  if (console.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    // "a\r\nb\r\n" gives "a", "b" and "": a trailing separator yields a final empty record.
    std::size_t at = console.find("\r\n", start);
    if (at == std::string::npos) {
      lines.push_back(console.substr(start));
      return lines;
    }
    lines.push_back(console.substr(start, at - start));
    start = at + 2;
  }
}

std::string escape(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Unsigned, so that a byte such as 0xe9 indexes kHex with 14 and 9, giving \xe9, rather than
    // with a negative number.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

}  // namespace fuzz
}  // namespace veskaron
