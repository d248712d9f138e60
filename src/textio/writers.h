#ifndef VESKARON_TEXTIO_WRITERS_H_
#define VESKARON_TEXTIO_WRITERS_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace veskaron {

class TextUnit;
struct CompiledFormat;

// One value passed to a writer. Text values are views: the caller keeps the
// characters alive for the call. A short integer is passed as an integer,
// widened with its sign.
struct Value {
  enum class Kind { kReal, kInteger, kLogical, kText };
  Kind kind;
  double real = 0.0;
  std::int64_t integer = 0;
  std::string_view text;

  static Value of_real(double x) { return {Kind::kReal, x, 0, {}}; }
  static Value of_integer(std::int64_t n) { return {Kind::kInteger, 0.0, n, {}}; }
  static Value of_logical(bool b) { return {Kind::kLogical, 0.0, b ? 1 : 0, {}}; }
  static Value of_text(std::string_view s) { return {Kind::kText, 0.0, 0, s}; }
};

// One edited write of values under a format such as "(2(A,F9.2))": appends
// to the unit's current record and ends it unless a `$` (or backslash) is
// passed after the last value. Quoted text, F w.d, I w, A, A w, repeat
// counts, n( ... ) groups, either letter case, blanks between items.
void write_edited(TextUnit& unit, std::string_view format, std::span<const Value> values);
// The same with a format compiled once (textio/format.h); allocates nothing
// when the unit has room.
void write_edited(TextUnit& unit, const CompiledFormat& format, std::span<const Value> values);
void write_edited(TextUnit& unit, std::string_view format, std::initializer_list<Value> values);

// One free-form write: a leading blank, then text as it stands, integers in
// 11 characters and logicals as T or F (one more blank when following an
// integer or logical), records of at most 80 characters. Always ends the
// record.
void write_free_form(TextUnit& unit, std::span<const Value> values);
void write_free_form(TextUnit& unit, std::initializer_list<Value> values);

// Texts as a free-form write lays them out, in one record however long:
// a line that shows a name longer than a record keeps it whole on one line.
// Up to 79 characters the bytes are those of write_free_form.
void write_text_record(TextUnit& unit, std::initializer_list<std::string_view> texts);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_WRITERS_H_
