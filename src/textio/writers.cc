#include "textio/writers.h"

#include <cctype>
#include <string>

#include "textio/edit.h"
#include "textio/fatal.h"
#include "textio/format.h"
#include "textio/text_unit.h"

namespace veskaron {

namespace {

[[noreturn]] void format_error(std::string_view format, std::string_view why) {
  fatal_stop(kErrorFormat, "WRITE", "format", std::string(why) + " in " + std::string(format));
}

int parse_number(std::string_view f, std::size_t& i) {
  int n = 0;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
    n = n * 10 + (f[i] - '0');
    if (n > 1000000) format_error(f, "number too large");
    ++i;
  }
  return n;
}

void skip_blanks(std::string_view f, std::size_t& i) {
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
}

bool at_digit(std::string_view f, std::size_t i) {
  return i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]));
}

}  // namespace

CompiledFormat compile_format(std::string_view f) {
  CompiledFormat out;
  std::size_t i = 0;
  skip_blanks(f, i);
  if (i >= f.size() || f[i] != '(') format_error(f, "no opening parenthesis");
  ++i;
  std::vector<std::size_t> open;  // indices of kGroupStart items
  for (;;) {
    skip_blanks(f, i);
    if (i >= f.size()) format_error(f, "no closing parenthesis");
    char ch = f[i];
    if (ch == ',' ) {
      ++i;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      char quote = ch;
      std::string text;
      ++i;
      for (;;) {
        if (i >= f.size()) format_error(f, "unterminated text");
        if (f[i] == quote) {
          if (i + 1 < f.size() && f[i + 1] == quote) {
            text.push_back(quote);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(f[i++]);
      }
      out.items.push_back({FormatItem::Kind::kText, 1, -1, 0, 0, std::move(text)});
      continue;
    }
    if (ch == ')') {
      ++i;
      if (open.empty()) break;  // the end of the format
      std::size_t start = open.back();
      open.pop_back();
      out.items[start].jump = out.items.size();
      out.items.push_back({FormatItem::Kind::kGroupEnd, 1, -1, 0, start, {}});
      continue;
    }
    if (ch == '$' || ch == '\\') {
      ++i;
      out.items.push_back({FormatItem::Kind::kDollar, 1, -1, 0, 0, {}});
      continue;
    }
    if (ch == '/') {
      ++i;
      out.items.push_back({FormatItem::Kind::kSlash, 1, -1, 0, 0, {}});
      continue;
    }
    int repeat = 1;
    if (at_digit(f, i)) {
      repeat = parse_number(f, i);
      if (repeat < 1) format_error(f, "zero repeat count");
      skip_blanks(f, i);
      if (i >= f.size()) format_error(f, "no closing parenthesis");
    }
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    if (ch == '(') {
      ++i;
      open.push_back(out.items.size());
      out.items.push_back({FormatItem::Kind::kGroupStart, repeat, -1, 0, 0, {}});
    } else if (ch == 'X') {
      ++i;
      out.items.push_back({FormatItem::Kind::kText, 1, -1, 0, 0, std::string(static_cast<std::size_t>(repeat), ' ')});
    } else if (ch == 'F') {
      ++i;
      skip_blanks(f, i);
      if (!at_digit(f, i)) format_error(f, "F without width");
      int w = parse_number(f, i);
      skip_blanks(f, i);
      if (i >= f.size() || f[i] != '.') format_error(f, "F without decimals");
      ++i;
      skip_blanks(f, i);
      if (!at_digit(f, i)) format_error(f, "F without decimals");
      int d = parse_number(f, i);
      if (w < 1 || d >= w) format_error(f, "bad F field");
      out.items.push_back({FormatItem::Kind::kReal, repeat, w, d, 0, {}});
      out.has_descriptor = true;
    } else if (ch == 'I') {
      ++i;
      skip_blanks(f, i);
      if (!at_digit(f, i)) format_error(f, "I without width");
      int w = parse_number(f, i);
      if (w < 1) format_error(f, "bad I field");
      out.items.push_back({FormatItem::Kind::kInteger, repeat, w, 0, 0, {}});
      out.has_descriptor = true;
    } else if (ch == 'A') {
      ++i;
      skip_blanks(f, i);
      int w = -1;
      if (at_digit(f, i)) w = parse_number(f, i);
      out.items.push_back({FormatItem::Kind::kCharacter, repeat, w, 0, 0, {}});
      out.has_descriptor = true;
    } else {
      format_error(f, "unknown item");
    }
  }
  if (!open.empty()) format_error(f, "unclosed group");
  return out;
}

namespace {

// Walks a compiled format the way an edited write goes through it.
class FormatWalk {
 public:
  explicit FormatWalk(const CompiledFormat& format) : items_(format.items) {}

  // Goes forward to the next F, I or A descriptor, showing every text passed
  // on the way. Returns nullptr at the end of the format. `dollar` is set
  // when a `$` is passed.
  const FormatItem* next(TextUnit& unit, bool& dollar) {
    if (left_of_current_ > 0) {
      --left_of_current_;
      return &items_[pos_ - 1];
    }
    while (pos_ < items_.size()) {
      const FormatItem& item = items_[pos_];
      switch (item.kind) {
        case FormatItem::Kind::kText:
          unit.append(item.text);
          ++pos_;
          break;
        case FormatItem::Kind::kDollar:
          dollar = true;
          ++pos_;
          break;
        case FormatItem::Kind::kSlash:
          unit.end_record();
          ++pos_;
          break;
        case FormatItem::Kind::kGroupStart:
          if (depth_ == kMaxDepth) {
            fatal_stop(kErrorFormat, "WRITE", unit.name(), "groups nested too deep");
          }
          passes_[depth_++] = item.repeat;
          ++pos_;
          break;
        case FormatItem::Kind::kGroupEnd:
          if (--passes_[depth_ - 1] > 0) {
            pos_ = item.jump + 1;
          } else {
            --depth_;
            ++pos_;
          }
          break;
        default:
          ++pos_;
          left_of_current_ = item.repeat - 1;
          return &item;
      }
    }
    return nullptr;
  }

  void restart() {
    pos_ = 0;
    left_of_current_ = 0;
    depth_ = 0;
  }

 private:
  const std::vector<FormatItem>& items_;
  std::size_t pos_ = 0;
  int left_of_current_ = 0;
  // Passes left of the open groups, innermost last. The program's formats
  // nest one deep; a fixed array keeps a row write free of allocation.
  static constexpr std::size_t kMaxDepth = 16;
  int passes_[kMaxDepth] = {};
  std::size_t depth_ = 0;
};

void edit_value(TextUnit& unit, const FormatItem& item, const Value& value) {
  switch (item.kind) {
    case FormatItem::Kind::kReal: {
      if (value.kind != Value::Kind::kReal) {
        fatal_stop(kErrorFormat, "WRITE", unit.name(), "a value that is not real under F");
      }
      char* p = unit.reserve(static_cast<std::size_t>(item.width));
      unit.commit(edit_fixed(p, value.real, item.width, item.decimals));
      return;
    }
    case FormatItem::Kind::kInteger: {
      if (value.kind != Value::Kind::kInteger) {
        fatal_stop(kErrorFormat, "WRITE", unit.name(), "a value that is not integer under I");
      }
      char* p = unit.reserve(static_cast<std::size_t>(item.width));
      unit.commit(edit_integer(p, value.integer, item.width));
      return;
    }
    case FormatItem::Kind::kCharacter: {
      if (value.kind != Value::Kind::kText) {
        fatal_stop(kErrorFormat, "WRITE", unit.name(), "a value that is not text under A");
      }
      if (item.width < 0) {
        unit.append(value.text);
      } else {
        char* p = unit.reserve(static_cast<std::size_t>(item.width));
        unit.commit(edit_text(p, value.text, item.width));
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

void write_edited(TextUnit& unit, const CompiledFormat& format, std::span<const Value> values) {
  FormatWalk walk(format);
  bool dollar = false;
  for (const Value& value : values) {
    const FormatItem* item = walk.next(unit, dollar);
    if (item == nullptr) {
      // More values than the format has places: the record ends and the
      // format begins again, as a formatted write would do.
      if (!format.has_descriptor) {
        fatal_stop(kErrorFormat, "WRITE", unit.name(), "values for a format without fields");
      }
      unit.end_record();
      walk.restart();
      item = walk.next(unit, dollar);
    }
    edit_value(unit, *item, value);
  }
  // A `$` counts only when it is passed after the last value.
  dollar = false;
  walk.next(unit, dollar);
  if (!dollar) unit.end_record();
}

void write_edited(TextUnit& unit, std::string_view format, std::span<const Value> values) {
  write_edited(unit, compile_format(format), values);
}

void write_edited(TextUnit& unit, std::string_view format, std::initializer_list<Value> values) {
  write_edited(unit, compile_format(format), std::span<const Value>(values.begin(), values.size()));
}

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

}  // namespace veskaron
