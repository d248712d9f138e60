#include "textio/format.h"

#include <cctype>
#include <string>

#include "base/fatal.h"

namespace veskaron {

namespace {

// Parses one format string, an item at a time, into its items. A group's
// start and end point at each other, so an edited write can jump between
// them without searching.
class FormatCompiler {
 public:
  explicit FormatCompiler(std::string_view format) : f_(format) {}

  CompiledFormat run() {
    skip_blanks();
    if (at_end() || f_[i_] != '(') error("no opening parenthesis");
    ++i_;
    while (next_item()) {
    }
    if (!open_.empty()) error("unclosed group");
    return std::move(out_);
  }

 private:
  [[noreturn]] void error(std::string_view why) const {
    fatal_stop(kErrorFormat, "WRITE", "format", std::string(why) + " in " + std::string(f_));
  }

  bool at_end() const { return i_ >= f_.size(); }
  bool at_digit() const { return !at_end() && std::isdigit(static_cast<unsigned char>(f_[i_])); }
  void skip_blanks() {
    while (!at_end() && (f_[i_] == ' ' || f_[i_] == '\t')) ++i_;
  }

  int number() {
    int n = 0;
    while (at_digit()) {
      n = n * 10 + (f_[i_] - '0');
      if (n > 1000000) error("number too large");
      ++i_;
    }
    return n;
  }

  void add(FormatItem::Kind kind, int repeat = 1, int width = -1, int decimals = 0) {
    out_.items.push_back({kind, repeat, width, decimals, 0, {}});
  }

  // False after the parenthesis that closes the format.
  bool next_item() {
    skip_blanks();
    if (at_end()) error("no closing parenthesis");
    const char ch = f_[i_];
    switch (ch) {
      case ',':
        ++i_;
        return true;
      case '\'':
      case '"':
        quoted_text(ch);
        return true;
      case ')':
        ++i_;
        return close_group();
      case '$':
      case '\\':
        ++i_;
        add(FormatItem::Kind::kDollar);
        return true;
      case '/':
        ++i_;
        add(FormatItem::Kind::kSlash);
        return true;
      default:
        repeated_item();
        return true;
    }
  }

  // 'text' or "text", the quote doubled inside.
  void quoted_text(char quote) {
    std::string text;
    ++i_;
    for (;;) {
      if (at_end()) error("unterminated text");
      if (f_[i_] == quote) {
        if (i_ + 1 < f_.size() && f_[i_ + 1] == quote) {
          text.push_back(quote);
          i_ += 2;
          continue;
        }
        ++i_;
        break;
      }
      text.push_back(f_[i_++]);
    }
    out_.items.push_back({FormatItem::Kind::kText, 1, -1, 0, 0, std::move(text)});
  }

  bool close_group() {
    if (open_.empty()) return false;  // the end of the format
    const std::size_t start = open_.back();
    open_.pop_back();
    out_.items[start].jump = out_.items.size();
    out_.items.push_back({FormatItem::Kind::kGroupEnd, 1, -1, 0, start, {}});
    return true;
  }

  // An item that may have a repeat count in front: n(, nX, nFw.d, nIw, nA[w].
  void repeated_item() {
    int repeat = 1;
    if (at_digit()) {
      repeat = number();
      if (repeat < 1) error("zero repeat count");
      skip_blanks();
      if (at_end()) error("no closing parenthesis");
    }
    const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(f_[i_])));
    ++i_;
    switch (ch) {
      case '(':
        open_.push_back(out_.items.size());
        add(FormatItem::Kind::kGroupStart, repeat);
        break;
      case 'X':
        out_.items.push_back({FormatItem::Kind::kText, 1, -1, 0, 0,
                              std::string(static_cast<std::size_t>(repeat), ' ')});
        break;
      case 'F':
        real_field(repeat);
        break;
      case 'I':
        integer_field(repeat);
        break;
      case 'A':
        character_field(repeat);
        break;
      default:
        error("unknown item");
    }
  }

  void real_field(int repeat) {
    skip_blanks();
    if (!at_digit()) error("F without width");
    const int w = number();
    skip_blanks();
    if (at_end() || f_[i_] != '.') error("F without decimals");
    ++i_;
    skip_blanks();
    if (!at_digit()) error("F without decimals");
    const int d = number();
    if (w < 1 || d >= w) error("bad F field");
    add(FormatItem::Kind::kReal, repeat, w, d);
    out_.has_descriptor = true;
  }

  void integer_field(int repeat) {
    skip_blanks();
    if (!at_digit()) error("I without width");
    const int w = number();
    if (w < 1) error("bad I field");
    add(FormatItem::Kind::kInteger, repeat, w);
    out_.has_descriptor = true;
  }

  void character_field(int repeat) {
    skip_blanks();
    const int w = at_digit() ? number() : -1;
    add(FormatItem::Kind::kCharacter, repeat, w);
    out_.has_descriptor = true;
  }

  std::string_view f_;
  std::size_t i_ = 0;
  CompiledFormat out_;
  std::vector<std::size_t> open_;  // indices of kGroupStart items not yet closed
};

}  // namespace

CompiledFormat compile_format(std::string_view format) { return FormatCompiler(format).run(); }

}  // namespace veskaron
