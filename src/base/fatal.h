#ifndef VESKARON_BASE_FATAL_H_
#define VESKARON_BASE_FATAL_H_

#include <string>
#include <string_view>

namespace veskaron {

// A stop of the whole run by the fatal error report. Thrown deep down and
// caught only by the entry (run/run.h), which flushes what is open, writes
//   CR LF "run-time error F" number ": " verb "(" name ")" CR LF "- " message CR LF
// to standard error and returns exit status 1. Nothing calls exit().
struct FatalStop {
  int number;           // four-digit error number, e.g. 6422
  std::string verb;     // "WRITE", "CLOSE", "READ" or "ALLOCATE"
  std::string name;     // file name as opened, "internal", "stdin", "stdout" or "memory"
  std::string message;  // one line, free wording
};

// Error numbers of the fatal report.
inline constexpr int kErrorInvalidNumber = 6103;   // version field not a number
inline constexpr int kErrorLineTooLong = 6407;     // console line over 130 characters
inline constexpr int kErrorAccessDenied = 6421;    // block write refused
inline constexpr int kErrorDiskFull = 6422;        // block write: no space
inline constexpr int kErrorEndOfInput = 6501;      // console end of input
inline constexpr int kErrorReadFailed = 6500;      // a read without status failed
inline constexpr int kErrorFormat = 6100;          // a format the program never uses
inline constexpr int kErrorNoMemory = 6700;        // memory that cannot be had

[[noreturn]] inline void fatal_stop(int number, std::string_view verb, std::string_view name,
                                    std::string_view message) {
  throw FatalStop{number, std::string(verb), std::string(name), std::string(message)};
}

// The stop for memory that cannot be had. Its texts fit the strings' own
// room, so that making it needs no memory.
inline FatalStop out_of_memory() {
  return FatalStop{kErrorNoMemory, "ALLOCATE", "memory", "out of memory"};
}

// The report's text, as written to standard error.
inline std::string fatal_report_text(const FatalStop& stop) {
  std::string number = std::to_string(stop.number);
  while (number.size() < 4) number.insert(number.begin(), '0');
  return "\r\nrun-time error F" + number + ": " + stop.verb + "(" + stop.name + ")\r\n- " +
         stop.message + "\r\n";
}

}  // namespace veskaron

#endif  // VESKARON_BASE_FATAL_H_
