// The whole run in-process on files that the input describes, in a fresh
// folder per input. Checks the exit status, the shape of the console's end
// or of the fatal report, that no descriptor is left open, and that the
// rows in the table files match the console's running total.
//
// Input, as text:
//   arg TEXT          before the first file: one command-line argument each
//                     (none: the program asks on the console)
//   === NAME          a file holding the bytes up to the next "=== " line
//   === NAME quav     a data file built by quavgen from the description
//   === NAME dir      a folder
//   === NAME full     a symbolic link to /dev/full, for a full disk; made only
//                     when NAME is a plain name that occurs nowhere else in
//                     the input, so that the run can only reach it as a
//                     table name it forms (read as text it never ends)
//   === stdin         standard input's bytes (otherwise /dev/null)
// The line end before a "=== " line belongs to the separator.
//
// Every name reaches the file system only inside the folder: a "/" that
// could begin an absolute name and every ".." are defused in names and in
// all file bytes (any file may be read as a list of names).
//
// With VESKARON_FUZZ_SHOW set, each run's exit status, console and report
// are printed, to see what a seed does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quavgen/quavgen.h"
#include "record/frame_layout.h"
#include "run/run.h"
#include "support/e2e.h"

namespace veskaron {
namespace fuzz {
namespace {

constexpr std::size_t kMaxInput = 1 << 15;
constexpr std::size_t kMaxRecords = 20;  // keeps one execution short
constexpr std::size_t kMaxFileBytes = kMaxRecords * kRecordSize + kRecordSize - 1;
constexpr std::size_t kMaxLines = 64;  // a list of at most this many entries
constexpr std::size_t kMaxParts = 16;
constexpr std::size_t kMaxStdin = 4096;

bool safe_before_slash(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// No name built from these bytes leaves the folder: every name the program
// forms begins after a blank, quote, separator or line start, or is a
// prefix ending in "." followed by a suffix, so a "/" there is the only way
// to an absolute name, and ".." the only way up.
std::string defuse(std::string s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/' && (i == 0 || !safe_before_slash(s[i - 1]))) s[i] = '_';
    if (s[i] == '.' && i > 0 && s[i - 1] == '.') s[i] = '_';
  }
  return s;
}

std::string cap_lines(std::string s) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && ++seen == kMaxLines) return s.substr(0, i + 1);
  }
  return s;
}

// quavgen builds up to a million frames; the run needs a few.
bool few_frames(const std::string& description) {
  std::size_t frames = 0, start = 0;
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t i = start; i <= end; ++i) {
      char c = i < end ? description[i] : ' ';
      if (c == ' ' || c == '\t' || c == '\r' || c == '#') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
        if (c == '#') break;
      } else {
        token += c;
      }
    }
    if (!tokens.empty() && tokens[0] == "frame") ++frames;
    if (!tokens.empty() && tokens[0] == "frames") {
      if (tokens.size() != 2 || tokens[1].size() > 3 ||
          tokens[1].find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      frames += std::stoul(tokens[1]);
    }
    if (frames > kMaxRecords - 10) return false;
    start = end + 1;
  }
  return true;
}

struct Setup {
  std::vector<std::string> args;
  bool has_stdin = false;
  std::string stdin_bytes;
};

// Lays out the folder; returns false when the input describes nothing.
bool lay_out(const std::string& input, const std::string& dir, Setup& setup) {
  std::size_t pos = 0;
  // Argument lines up to the first part.
  while (pos < input.size() && input.compare(pos, 4, "=== ") != 0) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    if (line.compare(0, 4, "arg ") == 0) setup.args.push_back(defuse(line.substr(4)));
    pos = end + 1;
  }
  std::size_t parts = 0;
  while (pos < input.size() && parts < kMaxParts) {
    std::size_t head_end = input.find('\n', pos);
    if (head_end == std::string::npos) head_end = input.size();
    std::string head = input.substr(pos + 4, head_end - pos - 4);
    std::size_t body = std::min(head_end + 1, input.size());
    std::size_t next = input.find("\n=== ", head_end);
    std::size_t body_end = next == std::string::npos ? input.size() : next;
    if (body_end < body) body_end = body;
    std::string content = input.substr(body, body_end - body);
    pos = next == std::string::npos ? input.size() : next + 1;
    ++parts;

    std::string kind;
    std::size_t blank = head.rfind(' ');
    if (blank != std::string::npos && blank > 0) {
      kind = head.substr(blank + 1);
      if (kind == "quav" || kind == "dir" || kind == "full") {
        head.resize(blank);
      } else {
        kind.clear();
      }
    }
    if (head == "stdin" && kind.empty()) {
      setup.has_stdin = true;
      setup.stdin_bytes = defuse(content.substr(0, kMaxStdin));
      continue;
    }
    const std::string name = defuse(head);
    if (name.empty() || name.size() > 200 ||
        name.find_first_of(std::string("\0\r", 2)) != std::string::npos || name == "." ||
        name == "..") {
      continue;
    }
    const std::string path = dir + "/" + name;
    if (kind == "dir") {
      ::mkdir(path.c_str(), 0755);
      continue;
    }
    if (kind == "full") {
      const bool only_here = input.find(name) == input.rfind(name);
      if (name == head && name.find('/') == std::string::npos && only_here) {
        ::symlink("/dev/full", path.c_str());
      }
      continue;
    }
    if (kind == "quav") {
      if (!few_frames(content)) continue;
      try {
        content = quavgen::build(content);
      } catch (const quavgen::Error&) {
        continue;
      }
    }
    content = cap_lines(defuse(content.substr(0, kMaxFileBytes)));
    write_whole_file(path, content);
  }
  return parts > 0 || !setup.args.empty();
}

bool is_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// CR LF "run-time error F" NNNN ": " VERB "(" NAME ")" CR LF "- " message CR LF
std::string fatal_report_problem(const std::string& err) {
  static const std::string kHead = "\r\nrun-time error F";
  if (err.compare(0, kHead.size(), kHead) != 0) return "no report head";
  std::size_t p = kHead.size();
  const std::string number = err.substr(p, 4);
  if (!is_digits(number) || number.size() != 4) return "no four-digit number";
  p += 4;
  if (err.compare(p, 2, ": ") != 0) return "no colon after the number";
  p += 2;
  std::size_t open = err.find('(', p);
  if (open == std::string::npos) return "no name";
  const std::string verb = err.substr(p, open - p);
  if (verb != "READ" && verb != "WRITE" && verb != "CLOSE") return "verb " + verb;
  std::size_t line_end = err.find("\r\n", open);
  if (line_end == std::string::npos || line_end == 0 || err[line_end - 1] != ')') {
    return "the first line does not end with )";
  }
  const std::string name = err.substr(open + 1, line_end - 1 - open - 1);
  if (name.empty()) return "empty name";
  if (err.compare(line_end + 2, 2, "- ") != 0) return "no message line";
  std::size_t message_end = err.find("\r\n", line_end + 2);
  if (message_end == std::string::npos || message_end + 2 != err.size()) {
    return "the message line is not the last, or has no line end";
  }
  const int n = std::stoi(number);
  const bool read_stop = n == 6103 || n == 6500 || n == 6501;
  const bool write_stop = n == 6421 || n == 6422;
  if (!(read_stop && verb == "READ") && !(write_stop && verb != "READ")) {
    return "number " + number + " with verb " + verb;
  }
  if (n == 6103 && name != "internal") return "6103 not on internal";
  if (n == 6501 && name != "stdin") return "6501 not on stdin";
  return "";
}

std::string console_end_problem(const std::string& out) {
  static const std::string kDone = " Done!\r\n";
  if (out.size() >= kDone.size() &&
      out.compare(out.size() - kDone.size(), kDone.size(), kDone) == 0) {
    return "";
  }
  // "Error " status " opening files": the status in eleven characters.
  static const std::string kTail = " opening files\r\n";
  std::size_t line = out.rfind("\r\n", out.size() >= 3 ? out.size() - 3 : 0);
  line = line == std::string::npos ? 0 : line + 2;
  const std::string last = out.substr(line);
  if (last.size() == 6 + 11 + kTail.size() && last.compare(0, 6, "Error ") == 0 &&
      last.compare(17, kTail.size(), kTail) == 0) {
    std::string status = last.substr(6, 11);
    status.erase(0, status.find_first_not_of(' '));
    static const char* const kKnown[] = {"0", "6412", "6414", "6415", "6416", "6417", "6418"};
    for (const char* k : kKnown) {
      if (status == k) return "";
    }
    return "unknown open status " + status;
  }
  return "the console ends neither with \" Done!\" nor with the error line";
}

std::string home;
bool show_runs = false;  // VESKARON_FUZZ_SHOW set: print each run's console

}  // namespace
}  // namespace fuzz
}  // namespace veskaron

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) veskaron::fuzz::fail("getcwd failed");
  veskaron::fuzz::home = cwd;
  veskaron::fuzz::show_runs = std::getenv("VESKARON_FUZZ_SHOW") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veskaron;
  using namespace veskaron::fuzz;
  if (size > kMaxInput) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string dir = make_temp_dir("fuzz-run");
  ::mkdir((dir + "/d").c_str(), 0755);  // so that names with a folder part can exist
  Setup setup;
  if (!lay_out(input, dir, setup)) {
    remove_tree(dir);
    return 0;
  }
  const std::map<std::string, std::string> before = e2e::snapshot_tree(dir);

  int in_fd = -1;
  if (setup.has_stdin) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe failed");
    // Written whole before the run: the pipe holds far more than kMaxStdin.
    if (::write(pipe_fds[1], setup.stdin_bytes.data(), setup.stdin_bytes.size()) !=
        static_cast<ssize_t>(setup.stdin_bytes.size())) {
      fail("cannot fill the standard input pipe");
    }
    ::close(pipe_fds[1]);
    in_fd = pipe_fds[0];
  } else {
    in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  e2e::RunResult result;
  RunIo io;
  io.in_fd = in_fd;
  io.out_capture = &result.out;
  io.err_capture = &result.err;
  if (::chdir(dir.c_str()) != 0) fail("cannot enter the run's folder");
  const int descriptors = open_descriptor_count();
  result.exit_status = run(io, setup.args);
  const int left_open = open_descriptor_count() - descriptors;
  if (::chdir(home.c_str()) != 0) fail("cannot go back to the first folder");
  ::close(in_fd);

  if (show_runs) {
    std::fprintf(stderr, "exit status %d\nstdout: %s\nstderr: %s\n", result.exit_status,
                 escape(result.out).c_str(), escape(result.err).c_str());
  }
  auto details = [&] {
    return "\nstdout: " + escape(result.out) + "\nstderr: " + escape(result.err);
  };
  FUZZ_CHECK(left_open == 0, "descriptors left open by the run",
             std::to_string(left_open) + details());
  FUZZ_CHECK(result.exit_status >= 0 && result.exit_status <= 2, "exit status", details());
  // Diagnostics are whole lines of printable text, whatever the files held.
  for (std::size_t at = 0; at < result.err.size();) {
    std::size_t eol = result.err.find('\n', at);
    const std::string line = result.err.substr(at, eol == std::string::npos ? eol : eol - at);
    if (line.starts_with("veskaron: ")) {
      FUZZ_CHECK(eol != std::string::npos, "diagnostic without its line end", details());
      for (char c : line) {
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, "control byte in a diagnostic", details());
      }
    }
    at = eol == std::string::npos ? result.err.size() : eol + 1;
  }
  const std::string report = e2e::drop_diagnostics(result.err);
  // Options that end before a run (an unknown option or value, --help,
  // --describe, --print-settings) leave no parameter echo.
  const bool ran = result.out.find("Output parameters (VESKARON.PRM): ") != std::string::npos;
  if (!ran && result.exit_status == 2) {
    FUZZ_CHECK(result.out.empty(), "console output from options that ended the run", details());
    FUZZ_CHECK(result.err.starts_with("veskaron: ") && report.empty(),
               "options that ended the run without one diagnostic", details());
  } else if (!ran && result.exit_status == 0) {
    FUZZ_CHECK(!result.out.empty() && report.empty(), "an answer without a run", details());
  } else if (result.exit_status == 1) {
    const std::string problem = fatal_report_problem(report);
    FUZZ_CHECK(problem.empty(), "malformed fatal report", problem + details());
    FUZZ_CHECK(result.out.size() < 2 || result.out.compare(result.out.size() - 2, 2, "\r\n") != 0,
               "the console's final line end after a fatal stop", details());
  } else {
    FUZZ_CHECK(report.empty(), "standard error beyond the diagnostics on a normal end",
               details());
    const std::string problem = console_end_problem(result.out);
    FUZZ_CHECK(problem.empty(), "console end", problem + details());
  }
  // A netCDF table is written under a temporary name and renamed at its
  // close, or removed: none is left behind, whatever the run met.
  for (const auto& [name, bytes] : e2e::snapshot_tree(dir)) {
    const std::string base = name.substr(name.rfind('/') + 1);
    FUZZ_CHECK(!(base.starts_with(".") && base.ends_with(".part") && before.count(name) == 0),
               "a temporary netCDF table left behind", name + details());
  }
  const std::string rows = e2e::check_rows_match_total(result, dir, before);
  FUZZ_CHECK(rows.empty(), "rows and the running total disagree", rows + details());
  remove_tree(dir);
  return 0;
}
