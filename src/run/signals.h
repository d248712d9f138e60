// The process's signals and standard descriptors, set up once by the
// executable's entry before the run.

#ifndef VESKARON_RUN_SIGNALS_H_
#define VESKARON_RUN_SIGNALS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace veskaron {

struct ByteSink;

// A standard descriptor (0, 1 or 2) that is closed is held with /dev/null,
// open the wrong way round: no file the run opens can take its number, a
// console write then fails and a console read is a read error.
void hold_standard_descriptors();

// SIGTERM, SIGINT and SIGHUP ask the run to stop (stop_request.h); a second
// one while it stops ends the program at once, by that signal. A signal
// that was ignored when the program started stays ignored. SIGPIPE and
// SIGXFSZ are ignored, so that a closed pipe and the file size limit come
// back as failed writes, which the run reports.
void install_signal_handlers();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other.
std::string signal_name(int signal_number);

// The line that says where a stopped run ended, without "veskaron: " and
// the line end: "stopped by SIGTERM; orbit01.TAB" and what the table holds
// (end: " ends after 123456 rows", " keeps its earlier content"), or
// "stopped by SIGINT" when no table is open (table empty).
std::string stop_text(int signal_number, std::string_view table, std::string_view end);

}  // namespace veskaron

#endif  // VESKARON_RUN_SIGNALS_H_
