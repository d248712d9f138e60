#ifndef VESKARON_TEXTIO_FORMAT_H_
#define VESKARON_TEXTIO_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskaron {

// A format string parsed once into items, so that a format written for
// every table row is not parsed again per row.
struct FormatItem {
  enum class Kind : std::uint8_t {
    kText,        // quoted text (or nX blanks), copied as it stands
    kReal,        // F w.d
    kInteger,     // I w
    kCharacter,   // A or A w
    kDollar,      // $ or backslash: the record stays open
    kSlash,       // / ends the record
    kGroupStart,  // n( : count = n, jump = index of the matching kGroupEnd
    kGroupEnd,    // ) : jump = index of the matching kGroupStart
  };
  Kind kind;
  int repeat = 1;   // values served by a descriptor, or passes of a group
  int width = -1;   // -1: A without width
  int decimals = 0;
  std::size_t jump = 0;
  std::string text;
};

struct CompiledFormat {
  std::vector<FormatItem> items;
  bool has_descriptor = false;
};

// Parses "(...)" up to the parenthesis that closes the first one; what
// follows it is ignored. A format outside the items above stops the run
// (FatalStop), which only a programming error can cause.
CompiledFormat compile_format(std::string_view format);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FORMAT_H_
