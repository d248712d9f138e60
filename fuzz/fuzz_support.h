// Shared pieces of the fuzz targets: scratch folders, descriptors holding
// given bytes, and a failure that libFuzzer reports as a crash.

#ifndef VESKARON_FUZZ_FUZZ_SUPPORT_H_
#define VESKARON_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskaron {
namespace fuzz {

// A broken invariant: prints what and the details, then aborts, which
// libFuzzer records as a crash with the input that caused it.
[[noreturn]] void fail(const std::string& what, const std::string& details = "");

// Checks an invariant; the message arguments are evaluated only when it is
// broken, so that costly details do not slow every execution.
#define FUZZ_CHECK(condition, ...)                         \
  do {                                                     \
    if (!(condition)) ::veskaron::fuzz::fail(__VA_ARGS__); \
  } while (0)

// A fresh folder under $TMPDIR (or /tmp); the caller removes it.
std::string make_temp_dir(const char* tag);
// Removes a folder and everything in it; symlinks are removed, not followed.
void remove_tree(const std::string& path);

// A descriptor, positioned at 0, that reads back exactly `bytes`.
int memory_file(std::string_view bytes);
// Writes a whole file, replacing it; false when it cannot be written.
bool write_whole_file(const std::string& path, std::string_view bytes);

// Descriptors open in this process: a run must leave none behind.
int open_descriptor_count();

// Splits text into the records a console shows: the console writes the
// CR LF in front of each record but the first.
std::vector<std::string> console_lines(const std::string& console);

// Bytes shown with C-like escapes, for failure messages.
std::string escape(std::string_view bytes);

}  // namespace fuzz
}  // namespace veskaron

#endif  // VESKARON_FUZZ_FUZZ_SUPPORT_H_
