#include "textio/text_input.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/e2e.h"
#include "support/fixtures.h"
#include "base/fatal.h"
#include "base/stop_request.h"

namespace veskaron {
namespace {

using Status = TextInput::Status;

using fixtures::fd_of;
using fixtures::input_of;

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Every line of the input: its content, and how finishing it went.
struct Line {
  std::string content;
  Status finish;
  bool operator==(const Line&) const = default;
};

std::vector<Line> all_lines(TextInput& in) {
  std::vector<Line> lines;
  while (in.begin_line() == Status::kOk) {
    std::string content;
    int c;
    while ((c = in.next()) >= 0) content.push_back(static_cast<char>(c));
    EXPECT_EQ(c, TextInput::kEndOfContent);
    // The content end stays put until the line is finished.
    EXPECT_EQ(in.peek(), TextInput::kEndOfContent);
    lines.push_back({content, in.finish_line()});
  }
  return lines;
}

TEST(TextInputTest, LineEnds) {
  constexpr Status ok = Status::kOk;
  constexpr Status eof = Status::kEndOfFile;
  struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<Line> lines;
  };
  const Case kCases[] = {
      {"empty file", "", {}},
      {"LF", "ab\ncd\n", {{"ab", ok}, {"cd", ok}}},
      {"CR LF", "ab\r\ncd\r\n", {{"ab", ok}, {"cd", ok}}},
      {"last line without LF", "ab\ncd", {{"ab", ok}, {"cd", eof}}},
      {"CR alone ends the content", "ab\rjunk\ncd\n", {{"ab", ok}, {"cd", ok}}},
      {"CR CR LF", "ab\r\r\ncd\n", {{"ab", ok}, {"cd", ok}}},
      {"CR at the very end", "ab\r", {{"ab", eof}}},
      {"empty lines", "\n\r\n\n", {{"", ok}, {"", ok}, {"", ok}}},
      {"blanks and tabs are content", " \ta \n", {{" \ta ", ok}}},
      {"other control bytes are content",
       std::string_view("a\0b\x1a\n", 5),
       {{std::string("a\0b\x1a", 4), ok}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextInput in = input_of(c.bytes);
    EXPECT_EQ(all_lines(in), c.lines);
    EXPECT_EQ(in.begin_line(), Status::kEndOfFile);
  }
}

TEST(TextInputTest, LinesLongerThanTheBuffer) {
  const std::size_t n = 3 * TextInput::kBufferSize + 17;
  std::string bytes(n, 'x');
  bytes += "\r\nnext\n";
  TextInput in = input_of(bytes);
  std::vector<Line> lines = all_lines(in);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].content.size(), n);
  EXPECT_EQ(lines[1].content, "next");
}

TEST(TextInputTest, LineEndAcrossTheBufferBoundary) {
  // The CR is the last byte of the first buffer, its LF the first of the
  // second; then an LF alone at the boundary.
  const std::size_t b = TextInput::kBufferSize;
  for (std::string tail : {"\r\n", "\n"}) {
    SCOPED_TRACE(tail.size());
    std::string bytes(b + 1 - tail.size(), 'y');
    bytes += tail;
    bytes += "z\n";
    TextInput in = input_of(bytes);
    std::vector<Line> lines = all_lines(in);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].content.size(), b + 1 - tail.size());
    EXPECT_EQ(lines[1].content, "z");
  }
}

TEST(TextInputTest, FinishLinePassesOverTheRestOfALongLine) {
  std::string bytes = "ab" + std::string(2 * TextInput::kBufferSize, 'q') + "\nsecond";
  TextInput in = input_of(bytes);
  ASSERT_EQ(in.begin_line(), Status::kOk);
  EXPECT_EQ(in.next(), 'a');
  EXPECT_EQ(in.finish_line(), Status::kOk);
  // begin_line also finishes a line left half read.
  ASSERT_EQ(in.begin_line(), Status::kOk);
  EXPECT_EQ(in.next(), 's');
  ASSERT_EQ(in.begin_line(), Status::kEndOfFile);
}

TEST(TextInputTest, ReadsNoFurtherThanTheLineNeeds) {
  // A non-blocking pipe with more to come: any read beyond the first line
  // would fail with EAGAIN instead of waiting.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::write(p[1], "first\n", 6), 6);
  TextInput in(p[0], "pipe");
  ASSERT_EQ(in.begin_line(), Status::kOk);
  std::string content;
  for (int c; (c = in.next()) >= 0;) content.push_back(static_cast<char>(c));
  EXPECT_EQ(content, "first");
  EXPECT_EQ(in.finish_line(), Status::kOk);

  // The next line is not there yet: that is a failed read, not an end.
  EXPECT_EQ(in.begin_line(), Status::kError);
  EXPECT_EQ(in.error_number(), EAGAIN);
  ::close(p[1]);
}

TEST(TextInputTest, ReadErrorIsNotEndOfFile) {
  e2e::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TextInput in(fd, "somedir");
  EXPECT_EQ(in.begin_line(), Status::kError);
  EXPECT_EQ(in.error_number(), EISDIR);
  EXPECT_EQ(in.begin_line(), Status::kError);  // stays failed
  EXPECT_FALSE(in.error_text().empty());
  try {
    in.stop_on_read_error();
    FAIL() << "no stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.number, kErrorReadFailed);
    EXPECT_EQ(stop.verb, "READ");
    EXPECT_EQ(stop.name, "somedir");
    EXPECT_EQ(stop.message.find('\n'), std::string::npos);
  }
}

TEST(TextInputTest, OwnsItsDescriptorAndMoves) {
  int fd = fd_of("one\ntwo\n");
  {
    TextInput a(fd, "f");
    ASSERT_EQ(a.begin_line(), Status::kOk);
    EXPECT_EQ(a.next(), 'o');
    TextInput b(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_EQ(b.name(), "f");
    // b goes on where a stopped.
    EXPECT_EQ(b.next(), 'n');
    ASSERT_EQ(b.begin_line(), Status::kOk);
    EXPECT_EQ(b.next(), 't');
    EXPECT_TRUE(fd_is_open(fd));
  }
  EXPECT_FALSE(fd_is_open(fd));
}

TEST(TextInputTest, BorrowedDescriptorStaysOpen) {
  int fd = fd_of("x\n");
  {
    TextInput in = TextInput::borrowed(fd, "stdin");
    ASSERT_EQ(in.begin_line(), Status::kOk);
  }
  EXPECT_TRUE(fd_is_open(fd));
  ::close(fd);
}

// A stop signal that comes after the look at the stop request but before
// the wait begins ends the wait all the same: read at once, it would have
// been noted and the wait would go on until the pipe had a line. A death
// test, for the signal handler of its own.
TEST(TextInputDeathTest, AStopJustBeforeTheWaitEndsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(10);  // a wait that goes on ends the child, failing the test
        struct sigaction act {};
        act.sa_handler = [](int s) { stop_signal.store(s, std::memory_order_relaxed); };
        ::sigaction(SIGTERM, &act, nullptr);
        int p[2];
        if (::pipe(p) != 0) std::_Exit(3);
        try {
          // The writer stays open and writes nothing.
          wait_until_readable(p[0], [] { ::kill(::getpid(), SIGTERM); });
        } catch (const StopRequested& stop) {
          std::_Exit(stop.signal_number == SIGTERM ? 0 : 4);
        }
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veskaron
