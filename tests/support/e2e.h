// Helpers for tests that run the built program as a child process in a
// scratch folder and compare what it leaves behind.

#ifndef VESKARON_TESTS_SUPPORT_E2E_H_
#define VESKARON_TESTS_SUPPORT_E2E_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veskaron {
namespace e2e {

inline std::string program() { return VESKARON_BIN; }

// Where the stored reference runs live (see find_reference_runs).
inline std::string conformance_dir() { return VESKARON_TESTS_DIR "/conformance"; }

// A fresh folder under $TMPDIR (or /tmp), removed with all its content when
// the object goes away, even where a test made parts of it read-only.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes a folder with all its content (as ~TempDir does): for a child
// process that ends with _Exit, where no destructor runs.
void remove_folder(const std::string& path);

// File helpers; all throw std::runtime_error on failure so a broken fixture
// is reported as such rather than as a mismatch later on.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
void make_symlink(const std::string& target, const std::string& link_path);

// Copies files and sub-folders of `from` into `to` (created when missing);
// symlinks are recreated as symlinks. Copies are owner-writable whatever the
// source's modes, so the program can replace an old file it finds there.
void copy_tree(const std::string& from, const std::string& to);

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;    // -1 when the child did not exit normally
  bool signalled = false;  // killed by a signal: a crash or the timeout
  int signal_number = 0;
  bool timed_out = false;
};

// Runs `binary` (a path, not searched for) in `cwd` with `args`, its
// environment being ours plus `extra_env` ("NAME=value" entries, later ones
// win). Standard input gets `stdin_bytes` through a pipe, or /dev/null when
// nullopt. A run that outlives `timeout_seconds` is killed together with its
// children and raises a test failure. Throws when the child cannot start.
RunResult run_program(const std::string& binary, const std::string& cwd,
                      const std::vector<std::string>& args, std::optional<std::string> stdin_bytes,
                      int timeout_seconds = 120, const std::vector<std::string>& extra_env = {});

// Debian's interpreter, which sees Debian's python3-* packages; the python3
// first on PATH may be another one.
inline constexpr const char* kDebianPython = "/usr/bin/python3";
// Whether kDebianPython is there and can import `module`.
bool debian_python_has(const std::string& module);

// One line for a failure message: "exit status 3", "killed by signal 11 ...".
std::string describe_status(const RunResult& result);

// A scratch folder that the program runs in, its files named as the run
// sees them.
struct Folder {
  TempDir dir;
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
  std::string get(const std::string& name) const { return read_file(path(name)); }
  bool has(const std::string& name) const;
  RunResult run(const std::vector<std::string>& args,
                std::optional<std::string> stdin_bytes = std::nullopt) const {
    return run_program(program(), dir.path(), args, std::move(stdin_bytes));
  }
};

// Bytes shown with C-like escapes: \r, \n, \t, \\, \xHH for the rest of the
// non-printables.
std::string escape(const std::string& bytes);

// Empty when equal; otherwise where the first difference lies (byte offset,
// line and column) and that line from both sides, escaped.
std::string describe_difference(const std::string& expected, const std::string& actual);

// Every regular file under `dir` by path relative to it ('/'-separated).
// Symlinks are not followed.
std::map<std::string, std::string> snapshot_tree(const std::string& dir);

// Empty when both folders hold the same regular files with the same bytes;
// otherwise one paragraph per missing, extra or different file.
std::string compare_trees(const std::string& expected_dir, const std::string& actual_dir);

// The fatal report's message line ("- " MESSAGE after a "run-time error F"
// line) is free wording: it becomes a placeholder so that two reports that
// differ only there compare equal. Anything else is left as it is.
std::string strip_free_wording(const std::string& stderr_text);

// Standard error without the program's diagnostic lines (those beginning
// "veskaron: ", each with its LF): what is left is the fatal report.
std::string drop_diagnostics(const std::string& stderr_text);

// "Nothing lost": the rows that reached the table files against the
// " Total shots output: " figures of the console, from what a run leaves in
// `dir`. The console gives the settings (its parameter echo), each data
// file's table ("writing: " or, for one table for the whole run, the name
// after "Closing: ") and its rows (the rise of the running total); each
// table file is then read and must hold, after the header pair where one is
// due, exactly those rows as complete CR LF lines of the enabled groups'
// width. A table written again later in the run counts from its last
// opening that wrote a line; one that got no line keeps its old bytes,
// which are checked only when `before` (the folder's files before the run,
// by relative path) is given. After a fatal stop the table whose block
// write failed is not checked; every other one must be whole. Tables that
// are no regular files (devices) are not read. Empty when all is well,
// otherwise one line per fault.
std::string check_rows_match_total(const RunResult& result, const std::string& dir);
std::string check_rows_match_total(const RunResult& result, const std::string& dir,
                                   const std::map<std::string, std::string>& before);

// The args.json of a reference run: {"args": [strings], "stdin": null | string}.
struct CaseArgs {
  std::vector<std::string> args;
  std::optional<std::string> stdin_bytes;
};
// Throws std::runtime_error on anything else than that shape.
CaseArgs parse_case_args(const std::string& json);

// A reference run is a folder with args.json, input/, expected/, stdout,
// stderr and exit_status. Returns the sorted paths of such folders directly
// under `root`.
std::vector<std::string> find_reference_runs(const std::string& root);

// A test-name-safe form of a folder name: non-alphanumerics become '_'.
std::string test_name_for(const std::string& folder_name);

// Runs the reference run in `case_dir` on a copy of its input/ and returns
// every mismatch with stdout, stderr (but for the free wording and the
// diagnostic lines), the exit
// status and the folder's content, and every break of the row count
// (check_rows_match_total); empty when the run matches. `empty_folders`
// are made in the working folder before the run: folders the run's input
// held that its stored copy could not keep.
std::string check_reference_run(const std::string& case_dir,
                                const std::vector<std::string>& extra_env = {},
                                const std::string& binary = program(), int timeout_seconds = 120,
                                const std::vector<std::string>& empty_folders = {});

// The same run by modes_binary (the program with its internal switches)
// with its rows formatted by the plain sequential walk and by pipelines of
// one and of four workers, whatever the machine's core count: every
// mismatch, each under the mode it came in.
std::string check_reference_run_in_every_row_mode(const std::string& case_dir,
                                                  const std::string& modes_binary,
                                                  const std::vector<std::string>& empty_folders = {});

}  // namespace e2e
}  // namespace veskaron

#endif  // VESKARON_TESTS_SUPPORT_E2E_H_
