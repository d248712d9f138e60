#include <algorithm>
#include <string>

#include "textio/edit.h"
#include "base/fatal.h"
#include "textio/text_unit.h"
#include "textio/writers.h"

namespace veskaron {

namespace {

constexpr std::size_t kFreeFormRecord = 80;  // leading blank included
constexpr std::size_t kFreeFormRoom = 78;    // for values, after the blank

}  // namespace

void write_free_form(TextUnit& unit, std::span<const Value> values) {
  unit.append(" ");
  std::size_t used = 0;  // characters of values in the current record
  bool after_number = false;
  for (const Value& value : values) {
    if (value.kind == Value::Kind::kText) {
      std::string_view text = value.text;
      while (text.size() > kFreeFormRoom - std::min(used, kFreeFormRoom)) {
        // 1 + used characters stand in the record; fill it to 80.
        std::size_t take = kFreeFormRecord - 1 - std::min(used, kFreeFormRecord - 1);
        unit.append(text.substr(0, take));
        text.remove_prefix(take);
        unit.end_record();
        unit.append(" ");
        used = 0;
      }
      unit.append(text);
      used += text.size();
      after_number = false;
      continue;
    }
    char field[24];
    std::size_t width;
    if (value.kind == Value::Kind::kLogical) {
      field[0] = ' ';
      field[1] = value.integer != 0 ? 'T' : 'F';
      width = after_number ? 2 : 1;
      if (width == 1) field[0] = field[1];
    } else {
      std::string digits = edit_integer(value.integer, 11);
      if (after_number) {
        field[0] = ' ';
        digits.copy(field + 1, 11);
        width = 12;
      } else {
        digits.copy(field, 11);
        width = 11;
      }
      if (value.kind == Value::Kind::kReal) {
        fatal_stop(kErrorFormat, "WRITE", unit.name(), "a real in a free-form write");
      }
    }
    if (width > kFreeFormRoom - std::min(used, kFreeFormRoom)) {
      unit.end_record();
      unit.append(" ");
      used = 0;
    }
    unit.append(std::string_view(field, width));
    used += width;
    after_number = true;
  }
  unit.end_record();
}

void write_free_form(TextUnit& unit, std::initializer_list<Value> values) {
  write_free_form(unit, std::span<const Value>(values.begin(), values.size()));
}

void write_text_record(TextUnit& unit, std::initializer_list<std::string_view> texts) {
  unit.append(" ");
  for (std::string_view text : texts) unit.append(text);
  unit.end_record();
}

}  // namespace veskaron
