#ifndef VESKARON_TEXTIO_DIAGNOSTICS_H_
#define VESKARON_TEXTIO_DIAGNOSTICS_H_

#include <string>
#include <string_view>

#include "textio/file_layer.h"
#include "textio/text_unit.h"

namespace veskaron {

// The parts one after the other, each a string or a string literal.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// One diagnostic line on the run's standard error: "veskaron: " text LF.
// The console is the contract and never carries these; scripts read them.
// A sink with neither descriptor nor capture drops the line.
void diagnose(const ByteSink& err, std::string_view text);

// Bytes from a file or the command line, made fit for one line: in double
// quotes, blanks at the end dropped, control bytes, quotes, backslashes and
// bytes above 0x7E written as \xHH, and more than `limit` characters cut
// with "..." after them (names are shown whole: a cut one could be any of
// several files). keep_blanks keeps the blanks at the end.
std::string quoted(std::string_view bytes, std::size_t limit = std::string_view::npos,
                   bool keep_blanks = false);

// The reason an open failed, in words: the system's message for `error`
// when there is one, else the meaning of the open's status.
std::string open_failure_reason(OpenStatus status, int error);
std::string open_failure_reason(const OpenedFile& opened);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_DIAGNOSTICS_H_
