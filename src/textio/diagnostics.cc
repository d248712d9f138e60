#include "textio/diagnostics.h"

#include <cstring>

#include "textio/file_layer.h"

namespace veskaron {

void diagnose(const ByteSink& err, std::string_view text) {
  if (err.fd < 0 && err.capture == nullptr) return;
  std::string line = err.console_line_open != nullptr && *err.console_line_open ? "\n" : "";
  line.append("veskaron: ");
  line.append(text);
  line.push_back('\n');
  // Standard error that cannot be written loses the line, never the run.
  err.write_quietly(line);
}

std::string quoted(std::string_view bytes, std::size_t limit, bool keep_blanks) {
  if (!keep_blanks) {
    std::size_t end = bytes.find_last_not_of(' ');
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
  }
  const bool cut = bytes.size() > limit;
  if (cut) bytes = bytes.substr(0, limit);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

std::string open_failure_reason(OpenStatus status, int error) {
  if (error != 0) return std::strerror(error);
  switch (status) {
    case OpenStatus::kNotFound:
      return "no such file or folder";
    case OpenStatus::kAccessDenied:
      return "access denied";
    case OpenStatus::kBadName:
      return "the file system refuses the name";
    case OpenStatus::kTooMany:
      return "too many open files";
    case OpenStatus::kExists:
      return "the file exists already";
    default:
      return "status " + std::to_string(static_cast<int>(status));
  }
}

std::string open_failure_reason(const OpenedFile& opened) {
  if (opened.why != nullptr && opened.error == 0) return opened.why;
  return open_failure_reason(opened.status, opened.error);
}

}  // namespace veskaron
