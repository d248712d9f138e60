#include "textio/console_unit.h"

#include <string>

namespace veskaron {

ConsoleUnit::ConsoleUnit(ByteSink sink) : TextUnit(&end_record_of), sink_(sink) {
  name_ = "stdout";
}

void ConsoleUnit::end_record() {
  const std::string_view record = current_record();
  const char control = record.empty() ? ' ' : record[0];
  std::string shown;
  switch (control) {
    case '0':
      shown = line_open_ ? "\r\n\r\n" : "\r\n";
      break;
    case '1':
      shown = line_open_ ? "\r\n\f" : "\f";
      break;
    case '+':
      shown = line_open_ ? "\r" : "";
      break;
    default:
      shown = line_open_ ? "\r\n" : "";
      break;
  }
  if (!record.empty()) shown.append(record.substr(1));
  sink_.write(shown);
  line_open_ = true;
  used_ = 0;
}

void ConsoleUnit::note_console_read(bool both_terminal) {
  if (both_terminal) line_open_ = false;
}

void ConsoleUnit::end_of_run() {
  if (line_open_) {
    sink_.write("\r\n");
    line_open_ = false;
  }
}

void ConsoleUnit::show_raw(std::string_view bytes) {
  std::string shown = line_open_ ? "\r\n" : "";
  shown.append(bytes);
  sink_.write(shown);
  line_open_ = true;
}

}  // namespace veskaron
