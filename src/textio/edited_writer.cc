#include "textio/writers.h"

#include <string>

#include "textio/edit.h"
#include "base/fatal.h"
#include "textio/format.h"
#include "textio/text_unit.h"

namespace veskaron {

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

}  // namespace veskaron
