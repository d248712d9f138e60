#ifndef VESKARON_TEXTIO_CONSOLE_UNIT_H_
#define VESKARON_TEXTIO_CONSOLE_UNIT_H_

#include <string_view>

#include "textio/text_unit.h"

namespace veskaron {

// The console. The first character of a record is carriage control and is
// not shown; the line end (CR LF) goes in front of the next shown record, so
// a prompt keeps the cursor at its end while the user types.
class ConsoleUnit : public TextUnit {
 public:
  explicit ConsoleUnit(ByteSink sink);
  ConsoleUnit(ConsoleUnit&&) noexcept = default;
  ConsoleUnit& operator=(ConsoleUnit&&) noexcept = default;
  ~ConsoleUnit() = default;

  void end_record();

  // A line read from the console ends the shown line when the user typed it
  // at a terminal.
  void note_console_read(bool both_terminal);
  // The final line end of the run.
  void end_of_run();
  bool line_open() const { return line_open_; }
  // Lives as long as the unit (see ByteSink::console_line_open).
  const bool* line_open_flag() const { return &line_open_; }
  // Writes bytes that are shown as they stand (the file layer's prompt); the
  // line then counts as open.
  void show_raw(std::string_view bytes);
  // From here on the console's bytes go to sink (standard error, when the
  // table is standard output).
  void redirect(ByteSink sink) {
    sink_ = sink;
    name_ = "stderr";
  }

 private:
  static void end_record_of(TextUnit& unit) { static_cast<ConsoleUnit&>(unit).end_record(); }

  ByteSink sink_;
  bool line_open_ = false;
};

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_CONSOLE_UNIT_H_
