// io_floor INPUT OUTPUT BYTES
//
// The least that a run's I/O can cost: reads INPUT whole and writes BYTES
// bytes of table-like text to OUTPUT, in 1 MiB system calls through one
// reused buffer, with no computing in between. The benchmark script times it
// beside the program on the same input and the same table size, so that the
// ratio of the two shows what the program spends beyond moving bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "io_floor: %s %s: %s\n", what, name, std::strerror(errno));
  return 1;
}

// Fills buf with lines shaped like table rows, so that the written bytes
// look like the program's (a page cache or file system that compresses or
// deduplicates sees the same kind of data).
void fill_with_rows(std::vector<char>& buf) {
  constexpr std::string_view kRow =
      "137.24850 -59.99750    -503.12  390198.27   3385998.61 1 0\r\n";
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = kRow[i % kRow.size()];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: io_floor INPUT OUTPUT BYTES\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(argv[3], &end, 10);
  if (errno != 0 || end == argv[3] || *end != '\0') {
    std::fprintf(stderr, "io_floor: BYTES must be a whole number: %s\n", argv[3]);
    return 2;
  }

  std::vector<char> buf(kChunk);

  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return fail("cannot open", argv[1]);
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read", argv[1]);
    }
  }
  close(in);

  fill_with_rows(buf);
  // Like the program: an old file's content is cut, a new or empty one is
  // not truncated at all (on some file systems a truncate to size 0 makes
  // the close wait for the file's writeback).
  const int out = open(argv[2], O_WRONLY | O_CREAT, 0644);
  if (out < 0) return fail("cannot open", argv[2]);
  struct stat st;
  if (fstat(out, &st) != 0) return fail("cannot stat", argv[2]);
  if (st.st_size > 0 && ftruncate(out, 0) != 0) return fail("cannot truncate", argv[2]);
  unsigned long long left = bytes;
  while (left > 0) {
    const std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    std::size_t done = 0;
    while (done < want) {
      const ssize_t n = write(out, buf.data() + done, want - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("cannot write", argv[2]);
      }
      done += static_cast<std::size_t>(n);
    }
    left -= want;
  }
  if (close(out) != 0) return fail("cannot close", argv[2]);
  return 0;
}
