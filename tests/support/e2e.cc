/*
 * Runs a program as a child process and compares what it leaves with a stored reference case: exit
 * status, standard output and error, files, and table rows against the counts on the console.
 * check_reference_run ties this together: it parses args.json, copies input/ into a TempDir, calls
 * run_program there and joins the differences into one text, empty when nothing differs.
 * run_program feeds and drains the child's pipes in one poll loop under a deadline. check_rows
 * rebuilds from the console text what the tables should hold, then reads them. A child that cannot
 * be started is thrown as an exception, not reported as a difference.
 */
#include "support/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "gtest/gtest.h"

extern char** environ;

namespace veskaron {
namespace e2e {

namespace {

// Reads errno, so nothing that may change it can run between the failing call and this one.
// Callers that must close a descriptor first save errno and put it back.
[[noreturn]] void throw_errno(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// lstat does not follow links, so a symlink to a folder is not a folder here.
bool is_directory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names in a folder but "." and "..", sorted so reports are stable.
std::vector<std::string> list_folder(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw_errno("cannot list", dir);
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes without following symlinks: lstat sees the link itself, which is then unlinked while its
// target stays. Errors are passed over, since the TempDir destructor ends up here and must not
// throw.
void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken write or search rights away to provoke errors.
    chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    // A folder that cannot be listed leaves names empty; the rmdir below then fails quietly if
    // something is still inside.
    try {
      names = list_folder(path);
    } catch (const std::exception&) {
    }
    for (const std::string& name : names) remove_tree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Creates or truncates the file. The mode counts only when the file is new, and the umask takes
// bits away from it; copy_tree sets the exact mode afterwards with chmod.
void write_file_with_mode(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw_errno("cannot create", path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // contents skip the loop and leave an empty file.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, and throw_errno must report the error of the write.
      int saved = errno;
      close(fd);
      errno = saved;
      throw_errno("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result is checked as well.
  if (close(fd) != 0) throw_errno("cannot close", path);
}

// Adds the regular files below root/relative to files, keyed by their path from root, such as
// "a/b.txt". Folders are walked but get no entry, so an empty folder leaves no trace; symlinks and
// devices are passed over.
void snapshot_into(const std::string& root, const std::string& relative,
                   std::map<std::string, std::string>& files) {
  const std::string dir = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : list_folder(dir)) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) throw_errno("cannot stat", full);
    if (S_ISDIR(st.st_mode)) {
      snapshot_into(root, rel, files);
    } else if (S_ISREG(st.st_mode)) {
      files[rel] = read_file(full);
    }
  }
}

// The cut is made before escaping, so the 80 counts raw bytes and no escape sequence is split. The
// dots after the closing quote mark a cut.
std::string preview(const std::string& bytes) {
  constexpr size_t kShown = 80;
  if (bytes.size() <= kShown) return "\"" + escape(bytes) + "\"";
  return "\"" + escape(bytes.substr(0, kShown)) + "\"...";
}

// Walks the union of both name sets in sorted order and reports each name as missing, extra or
// different. Equal snapshots give an empty string, which callers take as a match.
std::string compare_snapshots(const std::map<std::string, std::string>& expected,
                              const std::map<std::string, std::string>& actual) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  std::string report;
  for (const std::string& name : names) {
    auto e = expected.find(name);
    auto a = actual.find(name);
    // The name came from one of the two maps, so when it is absent from actual, e is valid and may
    // be read.
    if (a == actual.end()) {
      report += "missing file: \"" + escape(name) + "\" (expected " +
                std::to_string(e->second.size()) + " bytes)\n";
    } else if (e == expected.end()) {
      report += "extra file: \"" + escape(name) + "\" (" + std::to_string(a->second.size()) +
                " bytes): " + preview(a->second) + "\n";
    } else if (e->second != a->second) {
      report += "different file: \"" + escape(name) + "\"\n";
      report += describe_difference(e->second, a->second);
    }
  }
  return report;
}

// ---- args.json ----

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // Accepts one object with "args", an array of strings, and "stdin", a string or null, in either
  // order and once each. Example: {"args": ["-x"], "stdin": null}. An empty object passes the
  // braces but fails the check for required keys.
  CaseArgs parse() {
    CaseArgs result;
    bool have_args = false, have_stdin = false;
    expect('{');
    if (!consume('}')) {
      do {
        const std::string key = parse_string();
        expect(':');
        // A repeated key does not match here because its flag is already set, so it falls through
        // to the failure below.
        if (key == "args" && !have_args) {
          have_args = true;
          result.args = parse_string_array();
        } else if (key == "stdin" && !have_stdin) {
          have_stdin = true;
          // null and "" differ: null leaves stdin_bytes unset and run_program opens /dev/null,
          // while "" gives the child a pipe that is closed at once.
          if (consume_word("null")) {
            result.stdin_bytes.reset();
          } else {
            result.stdin_bytes = parse_string();
          }
        } else {
          fail("unexpected or repeated key \"" + escape(key) + "\"");
        }
      } while (consume(','));
      expect('}');
    }
    skip_space();
    if (pos_ != text_.size()) fail("text after the object");
    if (!have_args || !have_stdin) fail("\"args\" and \"stdin\" are both required");
    return result;
  }

 private:
  // The offset is where reading has got to, which may be just past the offending byte.
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("args.json, at byte " + std::to_string(pos_) + ": " + why);
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Skips white space even when c does not follow. That is harmless between tokens, but this must
  // not be used inside a string.
  bool consume(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!consume(c)) fail(std::string("expected '") + c + "'");
  }

  // Does not look at what follows the word; in "nullx" the x is caught by the comma or brace
  // expected next.
  bool consume_word(const std::string& word) {
    skip_space();
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  std::vector<std::string> parse_string_array() {
    std::vector<std::string> items;
    expect('[');
    if (consume(']')) return items;
    do {
      // After a comma a string must follow, so a trailing comma as in ["a",] fails in
      // parse_string.
      items.push_back(parse_string());
    } while (consume(','));
    expect(']');
    return items;
  }

  unsigned parse_hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("bad hex digit in \\u escape");
      }
    }
    return value;
  }

  // Writes a code point as one to four bytes of UTF-8. U+00E9 gives C3 A9, U+20AC gives E2 82 AC
  // and U+1F600 gives F0 9F 98 80. Surrogates must be joined or refused before this call, as
  // parse_string does.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string parse_string() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a string");
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in a string");
      // Bytes of 0x80 and above are copied as they stand; whether they form valid UTF-8 is not
      // checked.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated escape");
      char e = text_[pos_++];
      // The two strings run in parallel: the letter found at index k stands for the byte at index
      // k of kMeaning. They must be changed together.
      static const std::string kNamed = "\"\\/bfnrt";
      static const std::string kMeaning = "\"\\/\b\f\n\r\t";
      if (size_t k = kNamed.find(e); k != std::string::npos) {
        out += kMeaning[k];
        continue;
      }
      if (e != 'u') fail(std::string("unknown escape \\") + e);
      unsigned cp = parse_hex4();
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.compare(pos_, 2, "\\u") != 0) fail("lone high surrogate");
        pos_ += 2;
        unsigned low = parse_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("bad low surrogate");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail("lone low surrogate");
      }
      append_utf8(out, cp);
    }
  }

  // A reference, not a copy: the text must outlive the reader.
  const std::string& text_;
  // The next unread byte. It never goes past text_.size(), which matters because string::compare
  // throws for a start beyond the end.
  size_t pos_ = 0;
};

// Takes the line end off a status file, so "0\n" becomes "0". Text of nothing but white space
// becomes empty.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// ---- files ----

TempDir::TempDir() {
  // An empty TMPDIR counts as unset; otherwise the folder would be made directly under "/".
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veskaron-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer ending
  // in a NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw_errno("cannot make a folder like", pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_folder(const std::string& path) { remove_tree(path); }

void write_file(const std::string& path, const std::string& bytes) {
  write_file_with_mode(path, bytes, 0644);
}

// Reads until end of file rather than trusting a size from stat, so contents may hold NUL bytes
// and the file may have no known length.
std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open", path);
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      throw_errno("cannot read", path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

void make_symlink(const std::string& target, const std::string& link_path) {
  if (symlink(target.c_str(), link_path.c_str()) != 0)
    throw_errno("cannot make symlink", link_path);
}

// Copies files, folders and symlinks and throws on anything else, such as a device or a pipe. The
// target folder may already exist, which lets check_reference_run copy straight into its TempDir.
void copy_tree(const std::string& from, const std::string& to) {
  struct stat top;
  if (lstat(from.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) {
    throw std::runtime_error("cannot copy " + from + ": not a folder");
  }
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) throw_errno("cannot make folder", to);
  for (const std::string& name : list_folder(from)) {
    const std::string src = from + "/" + name;
    const std::string dst = to + "/" + name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) throw_errno("cannot stat", src);
    if (S_ISDIR(st.st_mode)) {
      copy_tree(src, dst);
    } else if (S_ISLNK(st.st_mode)) {
      // The extra byte keeps the buffer from being empty. readlink adds no NUL, so the string is
      // built from the length it returns.
      std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
      ssize_t n = readlink(src.c_str(), target.data(), target.size());
      if (n < 0) throw_errno("cannot read symlink", src);
      make_symlink(std::string(target.data(), static_cast<size_t>(n)), dst);
    } else if (S_ISREG(st.st_mode)) {
      // Created private and writable first, then given the source's mode plus owner write. A 0444
      // source ends as 0644, so the run can change its copy.
      write_file_with_mode(dst, read_file(src), 0600);
      chmod(dst.c_str(), (st.st_mode & 07777) | S_IWUSR);
    } else {
      throw std::runtime_error("cannot copy " + src + ": not a file, folder or symlink");
    }
  }
  // Applied after the contents are in place. The owner keeps full rights whatever the source had:
  // 0555 becomes 0755.
  chmod(to.c_str(), (top.st_mode & 07777) | S_IRWXU);
}

// ---- running ----

namespace {

// Owns one descriptor and closes it when destroyed, reset or assigned over. Declaring the moves
// removes the copies, so two objects cannot close the same number. -1 means it holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Close-on-exec keeps the raw pipe ends from passing through exec. For the status pipe it is also
// the signal itself: a successful exec closes the child's end and the parent reads end of file.
Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("cannot make", "a pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// While we feed a child's standard input, a child that exits without reading
// must give us EPIPE rather than kill the whole test binary.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  // A SIGPIPE raised while blocked stays pending and would strike as soon as the old mask returns,
  // so it is taken off first with a zero timeout. If SIGPIPE was blocked before, the pending
  // signal is left to whoever blocked it.
  ~SigpipeBlock() {
    if (!sigismember(&old_, SIGPIPE)) {
      const timespec zero = {0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
};

// What a child that could not start tells its parent before _exit.
struct StartFailure {
  int stage;  // 0: redirection, 1: chdir, 2: exec
  int error;
};

// Runs in the forked child and uses only write and _exit. _exit skips the exit handlers and
// buffered output copied from the test binary, which exit would run and flush a second time.
[[noreturn]] void child_fail(int status_fd, int stage) {
  StartFailure failure{stage, errno};
  ssize_t ignored = write(status_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Rounds down to whole milliseconds, so less than 1 ms left gives 0, which callers take as past
// the deadline. The upper bound keeps the value within the int that poll takes.
int ms_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

// Finds out by running an import in a fresh folder: exit status 0 means the module loaded. A
// missing or non-executable interpreter gives false without starting a process.
bool debian_python_has(const std::string& module) {
  if (::access(kDebianPython, X_OK) != 0) return false;
  TempDir dir;
  return run_program(kDebianPython, dir.path(), {"-c", "import " + module}, std::nullopt)
             .exit_status == 0;
}

// Runs binary in cwd and collects its output and the way it ended. It throws when the child cannot
// be started; a timeout instead kills the child, marks the result and records a test failure.
// binary goes to execve as given, without a PATH search, and a relative path is resolved after the
// change to cwd.
RunResult run_program(const std::string& binary, const std::string& cwd,
                      const std::vector<std::string>& args, std::optional<std::string> stdin_bytes,
                      int timeout_seconds, const std::vector<std::string>& extra_env) {
  // Everything the child needs is built before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> argv_text;
  argv_text.push_back(binary);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
  for (const std::string& entry : extra_env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw std::invalid_argument("environment entry without NAME=: " + entry);
    }
    // The prefix keeps the "=", so setting PATH drops "PATH=..." but leaves a name like
    // "PATHX=..." alone. When extra_env names a variable twice, the later entry wins.
    const std::string prefix = entry.substr(0, eq + 1);
    std::erase_if(env_text, [&](const std::string& v) { return v.starts_with(prefix); });
    env_text.push_back(entry);
  }
  // These hold pointers into argv_text and env_text, which must not change from here until the
  // child has called exec. Both lists end in a null pointer, as execve requires.
  std::vector<char*> argv, envp;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  Pipe in, out = make_pipe(), err = make_pipe(), status = make_pipe();
  Fd devnull;
  if (stdin_bytes) {
    in = make_pipe();
  } else {
    devnull = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devnull.is_open()) throw_errno("cannot open", "/dev/null");
  }
  const int child_stdin = stdin_bytes ? in.read_end.get() : devnull.get();

  // Set before the fork so it covers the writes below. The child inherits the blocked mask and has
  // to clear it before exec.
  SigpipeBlock sigpipe_block;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pid_t pid = fork();
  if (pid < 0) throw_errno("cannot fork for", binary);
  if (pid == 0) {
    // Own process group, so a timeout also takes down anything it started.
    setpgid(0, 0);
    // The copies that dup2 makes on 0, 1 and 2 do not carry close-on-exec, so they stay open in
    // the program while the pipe ends they came from close.
    if (dup2(child_stdin, 0) < 0 || dup2(out.write_end.get(), 1) < 0 ||
        dup2(err.write_end.get(), 2) < 0) {
      child_fail(status.write_end.get(), 0);
    }
    if (chdir(cwd.c_str()) != 0) child_fail(status.write_end.get(), 1);
    rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;  // a crash must not leave a core file among the outputs
      setrlimit(RLIMIT_CORE, &core);
    }
    // Only the standard streams reach the program: descriptors the test
    // runner left open would change what it can open (a test sets a limit
    // on open files).
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // An ignored signal and a blocked mask both survive exec, so the child gets the default action
    // and an empty mask for the program to start with.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    child_fail(status.write_end.get(), 2);
  }
  // Done in the parent as well as the child, so the group exists before a kill of it, whichever
  // process runs first. The result is ignored: the call may fail once the child has called exec.
  setpgid(pid, pid);
  // The parent must drop its copies of the child's ends. While it holds a write end, reads on that
  // pipe never see end of file, and the status read below would wait forever.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  status.write_end.reset();
  devnull.reset();

  // The status pipe closes on a successful exec, or carries why it failed.
  StartFailure failure;
  ssize_t got;
  do {
    got = read(status.read_end.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // A full record means the child failed before the program began; end of file gives 0 and means
  // exec succeeded.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int ignored;
    // Reaps the child before throwing, so no zombie is left behind.
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    const std::string what = failure.stage == 0   ? "redirect the standard streams of"
                             : failure.stage == 1 ? "enter " + cwd + " to run"
                                                  : "execute";
    throw std::runtime_error("cannot " + what + " " + binary + ": " + std::strerror(failure.error));
  }

  RunResult result;
  std::string pending = stdin_bytes ? std::move(*stdin_bytes) : std::string();
  size_t written = 0;
  if (in.write_end.is_open()) {
    if (pending.empty()) {
      // Input that is given but empty: closing the pipe gives the child end of file at once. In
      // the loop, an empty write would never lead to a close.
      in.write_end.reset();
    } else {
      // With a blocking pipe, a long write could wait for the child to read while the child waits
      // for us to drain its output, and neither would move.
      fcntl(in.write_end.get(), F_SETFL, fcntl(in.write_end.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  // Runs until both outputs have reached end of file and the input is fully written or refused.
  // The poll set is rebuilt on each pass because pipes close along the way.
  while (out.read_end.is_open() || err.read_end.is_open() || in.write_end.is_open()) {
    const int wait_ms = ms_left(deadline);
    if (wait_ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    Fd* owners[3];
    // A null sink marks the input pipe; the others name the string that collects the output.
    std::string* sinks[3] = {nullptr, nullptr, nullptr};
    nfds_t n = 0;
    if (out.read_end.is_open()) {
      fds[n] = {out.read_end.get(), POLLIN, 0};
      owners[n] = &out.read_end;
      sinks[n++] = &result.out;
    }
    if (err.read_end.is_open()) {
      fds[n] = {err.read_end.get(), POLLIN, 0};
      owners[n] = &err.read_end;
      sinks[n++] = &result.err;
    }
    if (in.write_end.is_open()) {
      fds[n] = {in.write_end.get(), POLLOUT, 0};
      owners[n] = &in.write_end;
      sinks[n++] = nullptr;
    }
    if (poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot poll the pipes of", binary);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up or error also sets revents. The read or write below then returns the end or the
      // error, and that closes the pipe.
      if (fds[i].revents == 0) continue;
      if (sinks[i] != nullptr) {
        char buffer[65536];
        ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
        if (r > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          owners[i]->reset();
        }
      } else {
        ssize_t w = write(fds[i].fd, pending.data() + written, pending.size() - written);
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == pending.size()) owners[i]->reset();
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
          owners[i]->reset();  // EPIPE: the child stopped reading, which is its right
        }
      }
    }
  }

  int wait_status = 0;
  if (!result.timed_out) {
    // Both streams are closed, which nearly always means the child is gone.
    auto pause = std::chrono::milliseconds(1);
    // Waits without blocking, since a child can close its streams and keep running. The pauses
    // grow 1, 2, 4, 8, 16, 32, then 50 ms, so a quick exit is seen soon and a slow one costs
    // little.
    while (true) {
      pid_t w = waitpid(pid, &wait_status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) throw_errno("cannot wait for", binary);
      if (ms_left(deadline) == 0) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  if (result.timed_out) {
    // Kills the group first, for processes the child started, then the child itself in case the
    // group was never made. It has not been reaped yet, so its pid cannot have been reused.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  // A timeout counts as signalled even if the child managed to exit just before the kill;
  // signal_number is then SIGKILL.
  if (WIFEXITED(wait_status) && !result.timed_out) {
    result.exit_status = WEXITSTATUS(wait_status);
  } else {
    result.signalled = true;
    result.exit_status = -1;
    result.signal_number = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : SIGKILL;
  }
  if (result.timed_out) {
    // ADD_FAILURE records a failure without leaving the function, so the caller still gets the
    // result with the output so far.
    ADD_FAILURE() << binary << " in " << cwd << " ran longer than " << timeout_seconds
                  << " s and was killed; its stderr so far: \"" << escape(result.err) << "\"";
  }
  return result;
}

// access follows symlinks, so a link whose target is missing counts as absent.
bool Folder::has(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

std::string describe_status(const RunResult& result) {
  // Must be tested first: a timed-out run is also marked signalled and would otherwise read as a
  // crash.
  if (result.timed_out) return "ran past its time limit and was killed";
  if (result.signalled) {
    return "killed by signal " + std::to_string(result.signal_number) + " (" +
           strsignal(result.signal_number) + "): a crash";
  }
  return "exit status " + std::to_string(result.exit_status);
}

// ---- comparing ----

std::string escape(const std::string& bytes) {
  // Turns arbitrary bytes into printable ASCII on one line. CR, LF, tab, backslash and quote get
  // short escapes, and other bytes outside 0x20 to 0x7e become hex, so 0x1b shows as \x1b. UTF-8
  // text therefore appears as hex bytes too.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    static const std::string kNamed = "\r\n\t\\\"";
    static const std::string kShown = "rnt\\\"";
    const unsigned char u = static_cast<unsigned char>(c);
    if (size_t k = kNamed.find(c); k != std::string::npos) {
      out += '\\';
      out += kShown[k];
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

namespace {

// The line of `s` that starts at `line_start`, cut to a window around
// `offset` when long, quoted and escaped.
std::string show_line(const std::string& s, size_t line_start, size_t offset) {
  constexpr size_t kWindow = 60;
  if (line_start >= s.size()) return "<end of data>";
  size_t end = s.find('\n', line_start);
  // The line's own LF is included, so a difference in the line end itself is visible.
  end = end == std::string::npos ? s.size() : end + 1;
  size_t from = line_start, to = end;
  // With line_start 0, a line of 300 bytes and offset 100, the window runs from 40 to 160 and gets
  // dots on both sides.
  if (offset > from + kWindow) from = offset - kWindow;
  if (to > offset + kWindow) to = offset + kWindow;
  std::string shown = "\"" + escape(s.substr(from, to - from)) + "\"";
  if (from > line_start) shown = "..." + shown;
  if (to < end) shown += "...";
  // Marks a last line that lacks its LF. s is not empty here, so back() is allowed.
  if (to == s.size() && s.back() != '\n') shown += "<end of data>";
  return shown;
}

}  // namespace

std::string describe_difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const size_t common = std::min(expected.size(), actual.size());
  size_t offset = 0;
  while (offset < common && expected[offset] == actual[offset]) ++offset;
  // The search begins before offset, so an LF that itself differs belongs to the line it ends.
  // Offset 0 is handled apart because offset - 1 would wrap and search the whole text.
  size_t line_start = offset == 0 ? std::string::npos : expected.rfind('\n', offset - 1);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  const auto line_no =
      std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(line_start),
                 '\n') +
      1;
  std::string report = "  first difference at byte offset " + std::to_string(offset) + " (line " +
                       std::to_string(line_no) + ", column " +
                       std::to_string(offset - line_start + 1) + "); expected " +
                       std::to_string(expected.size()) + " bytes, actual " +
                       std::to_string(actual.size()) + " bytes";
  if (expected.size() == actual.size()) {
    size_t differing = 0;
    for (size_t i = offset; i < expected.size(); ++i) differing += expected[i] != actual[i];
    report += ", " + std::to_string(differing) + " of them differ";
  }
  // One line_start serves both texts, because they agree on all bytes before offset.
  report += "\n    expected: " + show_line(expected, line_start, offset) +
            "\n    actual:   " + show_line(actual, line_start, offset) + "\n";
  return report;
}

// Throws when dir is missing, so a caller for whom an absent folder means an empty one has to test
// first, as check_reference_run does.
std::map<std::string, std::string> snapshot_tree(const std::string& dir) {
  if (!is_directory(dir)) throw std::runtime_error("cannot snapshot " + dir + ": not a folder");
  std::map<std::string, std::string> files;
  snapshot_into(dir, "", files);
  return files;
}

std::string compare_trees(const std::string& expected_dir, const std::string& actual_dir) {
  return compare_snapshots(snapshot_tree(expected_dir), snapshot_tree(actual_dir));
}

std::string drop_diagnostics(const std::string& stderr_text) {
  static const std::string kPrefix = "veskaron: ";
  std::string out;
  size_t start = 0;
  while (start < stderr_text.size()) {
    size_t eol = stderr_text.find('\n', start);
    size_t next = eol == std::string::npos ? stderr_text.size() : eol + 1;
    // The prefix counts at the start of a line and takes the whole line with its end. Kept lines
    // stay byte for byte the same, CR included.
    if (stderr_text.compare(start, kPrefix.size(), kPrefix) != 0) {
      out.append(stderr_text, start, next - start);
    }
    start = next;
  }
  return out;
}

// Replaces the message on the line after a run-time error header. "run-time error F1\r\n- some
// words\r\n" becomes "run-time error F1\r\n- <free wording>\r\n", so the header and line ends are
// still compared.
std::string strip_free_wording(const std::string& stderr_text) {
  static const std::string kHeader = "run-time error F";
  static const std::string kPlaceholder = "<free wording>";
  std::string out;
  size_t copied = 0;
  size_t search = 0;
  while (true) {
    size_t header = stderr_text.find(kHeader, search);
    if (header == std::string::npos) break;
    // Moved on before the tests below, so that each continue makes progress instead of finding the
    // same header again.
    search = header + 1;
    // The header counts only at the start of a line; the same words inside a line are left alone.
    if (header != 0 && stderr_text[header - 1] != '\n') continue;
    size_t eol = stderr_text.find('\n', header);
    if (eol == std::string::npos) break;
    size_t message = eol + 1;
    if (stderr_text.compare(message, 2, "- ") != 0) continue;
    message += 2;
    size_t end = stderr_text.find('\n', message);
    if (end == std::string::npos) {
      end = stderr_text.size();
    } else if (end > message && stderr_text[end - 1] == '\r') {
      --end;
    }
    // Text is copied up to and including the "- "; copied then moves past the old message, so the
    // next append starts at its line end.
    out.append(stderr_text, copied, message - copied);
    out += kPlaceholder;
    copied = end;
    search = end;
  }
  out.append(stderr_text, copied, std::string::npos);
  return out;
}

CaseArgs parse_case_args(const std::string& json) { return JsonReader(json).parse(); }

// ---- rows against the running total ----

namespace {

constexpr size_t kLabelWidth = 36;

// Column names and dashes of the eight column groups, in group order.
const char* const kGroupNames[8] = {
    "long_East lat_North topography TESKrange  planet_rad c A",
    "  SC_long   SC_lat     SC_radius",
    " offndr  EphemerisTime  areod_lat areoid_rad",
    " shot pkt  orbit hx",
    " hrlcl  s_phas s_inc ",
    " emissn  Rcorr     PWT  Sigopt  Elaser PulseE Ref*T%",
    "  bkgrd th_mV Wct Ect",
    " R_wnd   R_dly ",
};
// Each group's dashes must be as wide as its names, because check_table measures the dashes line
// against the width of the names too.
const char* const kGroupDashes[8] = {
    "---.-----  --.-----  ------.-- ------.-- --------.-- - -",
    " ---.----- ---.----- --------.--",
    " --.--- ---------------  --.-----  ------.--",
    " ---  ---- ----- --",
    " --.--- ---.-- ---.--",
    " ---.--  -----   ---.-  ------   ----- ------ --.---",
    "  ----- ------ -- ---",
    " ------ -------",
};
const char* const kGroupLabels[8] = {
    " shot location, topo, flags:",       " BRX location:",
    " angle, ET, areodetic_lat, areoid:", " shot #, packet #, rev #, HXV #:",
    " solar time, phase, incidence:",     " range walk & pulse statistics:",
    " background, threshold, raw pulse:", " range window, range delay:",
};

// Offsets rather than copied text, so check_rows can tell which lines fall within a stretch of raw
// bytes.
struct ConsoleLine {
  size_t start, end;  // in the console text, without the CR LF
};

// Splits at CR LF only, so a lone CR or LF stays within its line. A last line without an end is
// kept, while a text that ends in CR LF yields no empty line after it.
std::vector<ConsoleLine> split_console(const std::string& out) {
  std::vector<ConsoleLine> lines;
  size_t start = 0;
  while (start <= out.size()) {
    size_t at = out.find("\r\n", start);
    if (at == std::string::npos) {
      if (start < out.size()) lines.push_back({start, out.size()});
      break;
    }
    lines.push_back({start, at});
    start = at + 2;
  }
  return lines;
}

std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One data file of the run, as the console tells it.
struct Section {
  bool version_read = false;  // " software is"
  bool no_software_name = false;
  std::string table;     // "writing: " name, trimmed; empty when none
  std::string closing;   // "Closing: " name, trimmed
  bool counted = false;  // its " Total shots output: " line was written
  long long total = 0;
  long long rows = 0;  // the rise of the total
};

struct Settings {
  // Set once the header-lines switch has been seen; without it check_rows does not judge the
  // tables.
  bool found = false;
  bool header_lines = false;
  bool groups[8] = {};
  bool one_big_file = false;
};

// The switch line of `label` in the echo: the label filled to 36, then T or F.
std::optional<bool> switch_value(const std::string& line, const char* label) {
  // The match is exact: 36 characters of padded label, then T or F as the 37th and last. An empty
  // result means the line is not this switch, which is different from a switch that is off.
  std::string want = label;
  want.resize(kLabelWidth, ' ');
  if (line.size() != kLabelWidth + 1 || line.compare(0, kLabelWidth, want) != 0) return {};
  if (line.back() == 'T') return true;
  if (line.back() == 'F') return false;
  return {};
}

// Device and inode name a file however its path is spelled, so a table reached by two names or
// through a link is recognised as one. The ordering lets it serve as a map key.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

std::string path_in(const std::string& dir, const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : dir + "/" + name;
}

// The name in a fatal report of a failed block write, or nullopt.
std::optional<std::string> failed_table(const RunResult& result) {
  // Only a run that ended with status 1 is searched for a report.
  if (result.exit_status != 1) return {};
  static const std::string kHead = "\r\nrun-time error F";
  // Diagnostic lines may stand before the report.
  const std::string err = drop_diagnostics(result.err);
  if (err.compare(0, kHead.size(), kHead) != 0) return {};
  size_t colon = err.find(": ", kHead.size());
  size_t open = err.find('(', kHead.size());
  size_t close = err.find(")\r\n", kHead.size());
  if (colon == std::string::npos || open == std::string::npos || close == std::string::npos) {
    return {};
  }
  // From "\r\nrun-time error F1: WRITE(out.tab)\r\n" the verb is the text between ": " and "(",
  // and the result is "out.tab". Verbs other than WRITE and CLOSE give nullopt.
  const std::string verb = err.substr(colon + 2, open - colon - 2);
  if (verb != "WRITE" && verb != "CLOSE") return {};
  return err.substr(open + 1, close - open - 1);
}

struct Opening {
  long long lines;  // header lines and rows written at this opening
  bool header;      // the lines begin with the header pair
};

// One file and the times it was opened, in run order. The name and path are those of its first
// opening.
struct Table {
  std::string name;
  std::string path;
  std::vector<Opening> openings;
};

// want counts the fixed table's lines: a header pair where a separated
// table has one line of names.
std::string check_separated_table(const Table& t, const std::string& shown, const std::string& content,
                                  const std::string& fixed_names, long long want) {
  bool header = false;
  for (const Opening& o : t.openings) {
    if (o.lines > 0) header = o.header;
  }
  std::vector<std::string> names;
  for (size_t at = fixed_names.find_first_not_of(' '); at != std::string::npos;
       at = fixed_names.find_first_not_of(' ', at)) {
    const size_t end = fixed_names.find(' ', at);
    // Runs of blanks part the names, so "  SC_long   SC_lat" gives two. After the last name end is
    // npos; substr stops at the end of the text and the next search ends the loop.
    names.push_back(fixed_names.substr(at, end - at));
    at = end;
  }
  // A tab in the first line makes it a TSV table, otherwise the comma is assumed.
  const char sep = content.substr(0, content.find('\n')).find('\t') != std::string::npos ? '\t' : ',';
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : std::string(1, sep)) + n;
  std::string report;
  // The caller has found an LF in content, so it is not empty and back() is allowed.
  if (content.back() != '\n') report += shown + "its last line is not complete\n";
  long long lines = 0;
  for (size_t start = 0, at; (at = content.find('\n', start)) != std::string::npos; start = at + 1) {
    const std::string line = content.substr(start, at - start);
    ++lines;
    if (header && lines == 1) {
      if (line != joined) report += shown + "line 1 is not the column names: " + preview(line) + "\n";
    } else if (static_cast<size_t>(std::count(line.begin(), line.end(), sep)) + 1 != names.size()) {
      report += shown + "line " + std::to_string(lines) + " is not a row of " +
                std::to_string(names.size()) + " fields: " + preview(line) + "\n";
      break;
    }
  }
  // With the header on and 10 rows, want is 12, but this table holds 11 lines because it has no
  // dashes line.
  const long long rows_and_names = want - (header ? 1 : 0);
  if (lines != rows_and_names) {
    report += shown + "holds " + std::to_string(lines) + " lines, the console accounts for " +
              std::to_string(rows_and_names) + "\n";
  }
  return report;
}

// Checks one file against the lines that the console accounts for. A table that had no line
// written must match the snapshot, an HDF5 file is passed over, an LF file goes to
// check_separated_table, and the rest is read as fixed-width CR LF rows.
std::string check_table(const Table& t, const Settings& s, const std::string& dir,
                        const std::map<std::string, std::string>* before) {
  long long want = 0;
  for (const Opening& o : t.openings) {
    // Taken, not added up: openings of 12, 0 and 5 lines give 5, and an opening that wrote nothing
    // does not count.
    if (o.lines > 0) want = o.lines;
  }
  const std::string content = read_file(t.path);
  const std::string shown = "table \"" + escape(t.name) + "\": ";
  if (want == 0) {
    // No line was written, so the file keeps what it held before the run.
    if (before == nullptr) return "";
    // Both paths are resolved first, so a name that goes through a link or ".." still yields the
    // relative key that the snapshot uses.
    char real_dir[PATH_MAX], real_table[PATH_MAX];
    std::string key;
    if (realpath(dir.c_str(), real_dir) != nullptr &&
        realpath(t.path.c_str(), real_table) != nullptr) {
      const std::string d = std::string(real_dir) + "/", f = real_table;
      if (f.compare(0, d.size(), d) == 0) key = f.substr(d.size());
    }
    auto old = before->find(key);
    // A file that was not in the snapshot is compared with empty contents.
    const std::string old_bytes = old == before->end() ? "" : old->second;
    if (content != old_bytes) {
      return shown + "no line was written to it, yet it changed (" +
             std::to_string(old_bytes.size()) + " bytes before, " + std::to_string(content.size()) +
             " after)\n";
    }
    return "";
  }
  // Names and dashes of the groups switched on are joined in group order, and the length of the
  // names line is the width asked of each row.
  size_t width = 0;
  std::string names, dashes;
  for (int g = 0; g < 8; ++g) {
    if (!s.groups[g]) continue;
    width += std::strlen(kGroupNames[g]);
    names += kGroupNames[g];
    dashes += kGroupDashes[g];
  }
  std::string report;
  // A netCDF table has no text rows to count: the netCDF tests read it.
  static const std::string kHdf5Signature("\x89HDF\r\n\x1a\n", 8);
  if (content.compare(0, kHdf5Signature.size(), kHdf5Signature) == 0) return "";
  // A CSV or TSV table: LF line ends, one line of names, the same fields.
  if (content.find("\r\n") == std::string::npos && content.find('\n') != std::string::npos) {
    return check_separated_table(t, shown, content, names, want);
  }
  if (!content.empty() &&
      (content.size() < 2 || content.compare(content.size() - 2, 2, "\r\n") != 0)) {
    report += shown + "its last line is not complete: ..." +
              preview(content.substr(content.size() > 60 ? content.size() - 60 : 0)) + "\n";
  }
  // The last opening that wrote a line decides what the file holds.
  bool header = false;
  for (const Opening& o : t.openings) {
    if (o.lines > 0) header = o.header;
  }
  long long lines = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t at = content.find("\r\n", start);
    if (at == std::string::npos) break;
    const std::string line = content.substr(start, at - start);
    ++lines;
    // A header line that matches goes on to the width test like a row. A wrong one is reported,
    // and the scan continues.
    if (header && lines == 1 && line != names) {
      report += shown + "line 1 is not the column names: " + preview(line) + "\n";
    } else if (header && lines == 2 && line != dashes) {
      report += shown + "line 2 is not the dashes line: " + preview(line) + "\n";
    } else if (line.size() != width || line.find_first_of("\r\n") != std::string::npos) {
      report += shown + "line " + std::to_string(lines) + " is not a row of " +
                std::to_string(width) + " characters: " + preview(line) + "\n";
      // Stops at the first malformed row to keep the report short; lines then counts just up to
      // that row.
      break;
    }
    start = at + 2;
  }
  if (lines != want) {
    report += shown + "holds " + std::to_string(lines) + " lines, the console accounts for " +
              std::to_string(want) + "\n";
    // Lists the openings so the reader can see which one the expected count came from.
    for (const Opening& o : t.openings) {
      report += "  opened: " + std::to_string(o.lines) + " lines" +
                (o.header ? ", the header pair first" : "") + "\n";
    }
  }
  return report;
}

// Works in steps: reads the switches and one Section per data file from the console, turns running
// totals into rows per section, gathers the openings of each file, and runs check_table on each.
// before may be null, and then tables without a written line are not checked.
std::string check_rows(const RunResult& result, const std::string& dir,
                       const std::map<std::string, std::string>* before) {
  const std::string& out = result.out;
  const std::vector<ConsoleLine> lines = split_console(out);
  Settings s;
  bool list_mode = false;
  std::vector<Section> sections;
  std::string report;
  auto text = [&](size_t i) { return out.substr(lines[i].start, lines[i].end - lines[i].start); };
  auto starts = [](const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = text(i);
    // The condition asks whether the line is this switch, not whether it is on; *v holds the
    // setting, so an F enters the branch too.
    if (auto v = switch_value(line, " Header lines:")) {
      s.found = true;
      s.header_lines = *v;
      continue;
    }
    bool was_switch = false;
    for (int g = 0; g < 8; ++g) {
      if (auto v = switch_value(line, kGroupLabels[g])) {
        s.groups[g] = *v;
        was_switch = true;
      }
    }
    if (was_switch) continue;
    if (auto v = switch_value(line, " template filetype or one big file :")) {
      s.one_big_file = *v;
    } else if (line == "List of QUAV files") {
      list_mode = true;
    } else if (starts(line, "Opening:")) {
      // Starts a new section; the lines that follow describe it until the next "Opening:". Before
      // the first one, such lines are skipped.
      sections.emplace_back();
    } else if (sections.empty()) {
      continue;
    } else if (starts(line, "software is")) {
      sections.back().version_read = true;
      // The excerpt of an old label is 30 label characters, which may hold
      // line ends of their own: pass over them whole.
      static const std::string kLacks = " lacks xovers";
      // The offset just past this line's CR LF, where the excerpt would begin. The size test comes
      // first because compare throws for a start beyond the text.
      const size_t next = lines[i].end + 2;
      if (next + 30 + kLacks.size() <= out.size() &&
          out.compare(next + 30, kLacks.size(), kLacks) == 0) {
        const size_t end = next + 30 + kLacks.size();
        while (i + 1 < lines.size() && lines[i + 1].start < end) ++i;
      }
    } else if (line == "SOFTWARE_NAME not found") {
      sections.back().no_software_name = true;
    } else if (starts(line, "writing: ")) {
      sections.back().table = trim_blanks(line.substr(9));
    } else if (starts(line, "Closing: ")) {
      sections.back().closing = trim_blanks(line.substr(9));
    } else if (starts(line, " Total shots output: ")) {
      Section& sec = sections.back();
      try {
        // The prefix is 21 characters long. stoll skips leading blanks and throws when there is no
        // number or it is too large, so counted is set only after a successful read.
        sec.total = std::stoll(line.substr(21));
        sec.counted = true;
      } catch (const std::exception&) {
        report += "unreadable count line: \"" + escape(line) + "\"\n";
      }
    }
  }
  if (sections.empty()) return report;
  if (!s.found) return report + "no parameter echo on the console, so no table can be checked\n";

  long long total = 0;
  for (Section& sec : sections) {
    if (!sec.counted) continue;
    // The console gives a running total, so a section's rows are its rise: totals of 100, 250 and
    // 250 mean 100, 150 and 0 rows. A section without a count is passed over and leaves the total
    // as it was.
    sec.rows = sec.total - total;
    if (sec.rows < 0)
      report += "the running total went down to " + std::to_string(sec.total) + "\n";
    total = sec.total;
  }

  // A table whose block write failed is left out of the row checks, by name and also by file
  // identity in case the console spells its path differently.
  const std::optional<std::string> failed = failed_table(result);
  std::optional<FileId> failed_id;
  if (failed) {
    struct stat st;
    if (stat(path_in(dir, *failed).c_str(), &st) == 0) failed_id = FileId{st.st_dev, st.st_ino};
  }

  // Openings of each table file, in run order; names that lead to the same
  // file are one table.
  std::map<FileId, Table> tables;
  // The map sorts by device and inode; this keeps the run order, so that the reports follow the
  // run.
  std::vector<FileId> order;
  auto add_opening = [&](const std::string& name, long long count, bool header) {
    // Tested before stat, so a failed table that is not there is not reported as missing.
    if (failed && name == *failed) return;
    const std::string path = path_in(dir, name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      report += "table \"" + escape(name) +
                "\" was opened but is not there: " + std::strerror(errno) + "\n";
      return;
    }
    if (!S_ISREG(st.st_mode)) return;  // a device takes the rows out of sight
    FileId id{st.st_dev, st.st_ino};
    if (failed_id && id == *failed_id) return;
    // A file seen before keeps its first name and gains another opening.
    auto [it, fresh] = tables.try_emplace(id);
    if (fresh) {
      it->second.name = name;
      it->second.path = path;
      order.push_back(id);
    }
    it->second.openings.push_back({count, header});
  };

  // The header pair is two lines, the names and the dashes.
  const long long header = s.header_lines ? 2 : 0;
  if (s.one_big_file) {
    // One table for the run; its header comes with the first data file that
    // reaches the header step.
    std::string name;
    bool header_due = false;
    for (const Section& sec : sections) {
      // The last name on a "Closing: " line is the one used for the whole run.
      if (!sec.closing.empty()) name = sec.closing;
      if (sec.version_read || (!list_mode && sec.no_software_name)) header_due = true;
    }
    if (name.empty() && out.find("UNIT 2? ") != std::string::npos) {
      // Named at the file layer's question: the console does not show it.
    } else if (!name.empty()) {
      const long long h = header_due ? header : 0;
      // The single table holds the rows of all data files, so the final total is its row count: a
      // total of 250 with a header means 252 lines.
      add_opening(name, h + total, h > 0);
    } else if (total != 0) {
      report += "rows were counted, but the console names no table for them\n";
    }
  } else {
    for (const Section& sec : sections) {
      if (sec.table.empty()) {
        // Without a table the total must not rise, since those rows would have gone nowhere.
        if (sec.counted && sec.rows != 0) {
          report += "a data file without a table file added " + std::to_string(sec.rows) +
                    " to the total\n";
        }
        continue;
      }
      if (!sec.counted) {
        // Only the failed block write of this very table may leave it
        // without its count lines.
        struct stat st;
        const bool is_failed =
            failed && (sec.table == *failed ||
                       (failed_id && stat(path_in(dir, sec.table).c_str(), &st) == 0 &&
                        FileId{st.st_dev, st.st_ino} == *failed_id));
        if (!is_failed) {
          report += "table \"" + escape(sec.table) + "\" has no count lines after it\n";
        }
        continue;
      }
      // Here each data file writes its own opening, so only the rise of the total counts, not the
      // total itself.
      add_opening(sec.table, header + sec.rows, header > 0);
    }
  }
  for (const FileId& id : order) report += check_table(tables[id], s, dir, before);
  return report;
}

}  // namespace

// Without a snapshot, a table that had no line written to it is not compared with anything.
std::string check_rows_match_total(const RunResult& result, const std::string& dir) {
  return check_rows(result, dir, nullptr);
}

std::string check_rows_match_total(const RunResult& result, const std::string& dir,
                                   const std::map<std::string, std::string>& before) {
  return check_rows(result, dir, &before);
}

// ---- reference runs ----

std::vector<std::string> find_reference_runs(const std::string& root) {
  std::vector<std::string> runs;
  try {
    for (const std::string& name : list_folder(root)) {
      const std::string dir = root + "/" + name;
      struct stat st;
      // A case is a real folder that holds args.json; other entries, symlinks to folders among
      // them, are passed over. The list is sorted because list_folder sorts.
      if (is_directory(dir) && stat((dir + "/args.json").c_str(), &st) == 0) runs.push_back(dir);
    }
  } catch (const std::exception&) {
    // No folder, no cases; the caller notices the empty list.
  }
  return runs;
}

// GoogleTest accepts letters, digits and underscores in a parameter name, so the rest become
// underscores. Different folders can end up alike: "a-b" and "a.b" both give "a_b".
std::string test_name_for(const std::string& folder_name) {
  std::string name = folder_name;
  for (char& c : name) {
    // The cast matters: isalnum is undefined for a negative value, which a plain char above 0x7f
    // can be.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Returns a text of differences, empty on a match. An unreadable or malformed case is returned as
// a report too, so it is not mistaken for a fault of the program; a failure to start the program
// still throws.
std::string check_reference_run(const std::string& case_dir,
                                const std::vector<std::string>& extra_env,
                                const std::string& binary, int timeout_seconds,
                                const std::vector<std::string>& empty_folders) {
  CaseArgs args;
  std::string want_out, want_err;
  int want_status = 0;
  try {
    args = parse_case_args(read_file(case_dir + "/args.json"));
    want_out = read_file(case_dir + "/stdout");
    want_err = read_file(case_dir + "/stderr");
    const std::string status_text = trim(read_file(case_dir + "/exit_status"));
    size_t used = 0;
    want_status = std::stoi(status_text, &used);
    // stoi stops at the first character that is not a digit: "12x" gives 12 with used at 2, and
    // the length of 3 shows the rest was not a number.
    if (used != status_text.size()) throw std::runtime_error("exit_status is not a number");
  } catch (const std::exception& e) {
    return "broken reference run " + case_dir + ": " + e.what() + "\n";
  }

  // Lives until the function returns, so the folder is still there for the comparisons below and
  // is removed on each way out.
  TempDir work;
  // Git keeps no empty folders, so an absent input/ or expected/ is an empty one.
  std::map<std::string, std::string> before;
  if (is_directory(case_dir + "/input")) {
    copy_tree(case_dir + "/input", work.path());
    // Must be taken before the run, as it is what check_table compares an unwritten table with.
    before = snapshot_tree(work.path());
  }
  for (const std::string& folder : empty_folders) {
    if (::mkdir((work.path() + "/" + folder).c_str(), 0755) != 0) {
      return "cannot make the folder " + folder + " for " + case_dir + "\n";
    }
  }
  RunResult run =
      run_program(binary, work.path(), args.args, args.stdin_bytes, timeout_seconds, extra_env);

  std::string report;
  if (run.signalled || run.exit_status != want_status) {
    report += "status: expected exit status " + std::to_string(want_status) +
              ", got: " + describe_status(run) + "\n";
  }
  if (std::string d = describe_difference(want_out, run.out); !d.empty()) {
    report += "stdout differs:\n" + d;
  }
  if (std::string d =
          describe_difference(strip_free_wording(drop_diagnostics(want_err)),
                              strip_free_wording(drop_diagnostics(run.err)));
      !d.empty()) {
    report += "stderr differs (message wording and diagnostics ignored):\n" + d;
  }
  std::map<std::string, std::string> want_files;
  if (is_directory(case_dir + "/expected")) want_files = snapshot_tree(case_dir + "/expected");
  // The run works on the copied inputs in the same folder, so expected/ must also hold the input
  // files that are still there afterwards.
  if (std::string d = compare_snapshots(want_files, snapshot_tree(work.path())); !d.empty()) {
    report += "folder after the run differs:\n" + d;
  }
  if (std::string d = check_rows_match_total(run, work.path(), before); !d.empty()) {
    report += "rows and the running total disagree:\n" + d;
  }
  return report;
}

std::string check_reference_run_in_every_row_mode(const std::string& case_dir,
                                                  const std::string& modes_binary,
                                                  const std::vector<std::string>& empty_folders) {
  std::string reports;
  // Runs the whole case once per worker count against the same reference, so the output must not
  // depend on the count. extra_env replaces a value inherited from the shell, and each report is
  // headed by its count.
  for (const char* workers : {"0", "1", "4"}) {
    const std::string report =
        check_reference_run(case_dir, {std::string("VESKARON_ROW_WORKERS=") + workers},
                            modes_binary, 120, empty_folders);
    if (!report.empty()) reports += "with " + std::string(workers) + " row workers:\n" + report;
  }
  return reports;
}

}  // namespace e2e
}  // namespace veskaron
