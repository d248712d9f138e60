#include "quavgen/quavgen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "record/frame_layout.h"
#include "record/label.h"

namespace quavgen {

namespace {

using veskaron::kRecordSize;
using veskaron::frame::FieldInfo;
using veskaron::frame::Kind;
using veskaron::frame::Shape;

// Wide enough for value + frame * step + element * shotstep + jitter with
// 64-bit operands.
using Wide = __int128;

constexpr std::size_t kLabelRecords = 10;  // label plus records 2-10
constexpr std::int64_t kMaxFrames = 1000000;

std::string wide_text(Wide v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string digits;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

const FieldInfo& lookup(std::string_view name) {
  const FieldInfo* f = veskaron::frame::find_field(name);
  if (f == nullptr) throw Error(0, "unknown field \"" + std::string(name) + "\"");
  return *f;
}

std::string kind_text(const FieldInfo& f) {
  return std::string(veskaron::frame::kind_is_signed(f.kind) ? "signed " : "unsigned ") +
         std::to_string(8 * f.width()) + "-bit";
}

std::string shape_text(const FieldInfo& f) {
  switch (f.shape) {
    case Shape::kOne:
      return "a scalar field";
    case Shape::kShot:
      return "a per-shot field (20 values)";
    case Shape::kChan:
      return "a per-channel field (8 values)";
  }
  return "";
}

// Checks v against the field (a number by width and sign, a bit pattern by
// width) and stores it big-endian in element e (0-based) of rec.
void store(std::uint8_t* rec, const FieldInfo& f, int e, Wide v, bool is_bits) {
  const int bits = 8 * f.width();
  const Wide span = Wide{1} << bits;
  Wide lo = 0;
  Wide hi = span - 1;
  if (!is_bits && veskaron::frame::kind_is_signed(f.kind)) {
    lo = -(span / 2);
    hi = span / 2 - 1;
  }
  if (v < lo || v > hi) {
    std::string shown = wide_text(v);
    std::string range = kind_text(f) + ": " + wide_text(lo) + ".." + wide_text(hi);
    if (is_bits) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
      if (v >= 0) shown = buf;
      range = std::to_string(f.width()) + "-byte patterns 0x0..0x" +
              std::string(static_cast<std::size_t>(2 * f.width()), 'F');
    }
    throw Error(0, (is_bits ? "bit pattern " : "value ") + shown + " does not fit " +
                       std::string(f.name) + " (" + range + ")");
  }
  const std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  std::uint8_t* p = rec + f.offset + static_cast<std::size_t>(e * f.width());
  for (int b = 0; b < f.width(); ++b) {
    p[b] = static_cast<std::uint8_t>(u >> (8 * (f.width() - 1 - b)));
  }
}

void check_element(const FieldInfo& f, int e1) {
  if (e1 < 1 || e1 > f.count()) {
    throw Error(0, std::string(f.name) + ": element " + std::to_string(e1) + " is not in 1.." +
                       std::to_string(f.count()));
  }
}

// Deterministic generator for jitter (splitmix64): the same seed gives the
// same file on every platform, unlike the standard distributions.
class Random {
 public:
  void seed(std::uint64_t s) { state_ = s; }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform enough in -j..j for test data.
  std::int64_t jitter(std::int64_t j) {
    if (j == 0) return 0;
    const std::uint64_t n = 2 * static_cast<std::uint64_t>(j) + 1;
    return static_cast<std::int64_t>(next() % n) - j;
  }

 private:
  std::uint64_t state_ = 1;
};

// ---------------------------------------------------------------------------
// Description parsing.

struct Token {
  std::string text;
  bool quoted = false;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text.push_back(d);
          continue;
        }
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case 'r':
            t.text.push_back('\r');
            break;
          case 'n':
            t.text.push_back('\n');
            break;
          case 't':
            t.text.push_back('\t');
            break;
          case '"':
          case '\\':
            t.text.push_back(e);
            break;
          case 'x': {
            int h1 = i < line.size() ? hex_digit(line[i]) : -1;
            int h2 = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
            if (h1 < 0 || h2 < 0) throw Error(0, "\\x needs two hex digits");
            t.text.push_back(static_cast<char>(h1 * 16 + h2));
            i += 2;
            break;
          }
          default:
            throw Error(0, std::string("unknown escape \\") + e);
        }
      }
      if (!closed) throw Error(0, "unterminated quoted text");
      tokens.push_back(std::move(t));
    } else {
      Token t;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '#' && line[i] != '"') {
        t.text.push_back(line[i++]);
      }
      tokens.push_back(std::move(t));
    }
  }
  return tokens;
}

// A decimal integer (optional sign) or 0x hex.
Value parse_value(const Token& t) {
  const std::string& s = t.text;
  if (t.quoted || s.empty()) throw Error(0, "expected a number, got \"" + s + "\"");
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 18) throw Error(0, "hex number too long: " + s);
    std::uint64_t u = 0;
    for (std::size_t k = 2; k < s.size(); ++k) {
      int d = hex_digit(s[k]);
      if (d < 0) throw Error(0, "bad hex number: " + s);
      u = u * 16 + static_cast<std::uint64_t>(d);
    }
    return bits(u);
  }
  std::size_t k = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    k = 1;
  }
  if (k == s.size()) throw Error(0, "expected a number, got \"" + s + "\"");
  Wide v = 0;
  for (; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') throw Error(0, "expected a number, got \"" + s + "\"");
    v = v * 10 + (s[k] - '0');
    if (v > (Wide{1} << 63)) throw Error(0, "number too large: " + s);
  }
  if (negative) v = -v;
  if (v > INT64_MAX) throw Error(0, "number too large: " + s);
  return Value(static_cast<std::int64_t>(v));
}

std::int64_t parse_integer(const Token& t) { return parse_value(t).number; }

std::string parse_hex_bytes(const std::vector<Token>& tokens, std::size_t from) {
  std::string digits;
  for (std::size_t k = from; k < tokens.size(); ++k) {
    if (tokens[k].quoted) throw Error(0, "hex bytes must not be quoted");
    digits += tokens[k].text;
  }
  if (digits.empty()) throw Error(0, "expected hex bytes");
  if (digits.size() % 2 != 0) throw Error(0, "odd number of hex digits: " + digits);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); k += 2) {
    int h1 = hex_digit(digits[k]);
    int h2 = hex_digit(digits[k + 1]);
    if (h1 < 0 || h2 < 0) throw Error(0, "bad hex bytes: " + digits);
    out.push_back(static_cast<char>(h1 * 16 + h2));
  }
  return out;
}

// One field or poke line of a block, applied to each frame of the block.
struct BlockLine {
  int line = 0;
  bool is_poke = false;
  // poke
  std::size_t offset = 0;
  std::string poke_bytes;
  // field
  const FieldInfo* field = nullptr;
  int first = 0;                    // first element (0-based)
  int elements = 1;                 // how many elements from first
  bool per_element_values = false;  // values[e - first] rather than values[0]
  std::vector<Value> values;
  std::int64_t step = 0;
  std::int64_t shotstep = 0;
  std::int64_t jitter = 0;
  bool wrap = false;
  std::int64_t wrap_lo = 0;
  std::int64_t wrap_hi = 0;
};

struct Block {
  int line = 0;
  bool is_defaults = false;
  std::int64_t frames = 1;
  std::optional<std::uint64_t> seed;
  std::vector<BlockLine> lines;
};

bool is_modifier(const std::string& s) {
  return s == "step" || s == "shotstep" || s == "jitter" || s == "wrap";
}

BlockLine parse_field_line(const std::vector<Token>& tokens) {
  BlockLine bl;
  std::string name = tokens[0].text;
  int index = 0;  // 1-based element from FIELD[E], 0 when absent
  std::size_t bracket = name.find('[');
  if (bracket != std::string::npos) {
    if (name.back() != ']') throw Error(0, "bad element reference \"" + name + "\"");
    std::string inside = name.substr(bracket + 1, name.size() - bracket - 2);
    Token t{inside, false};
    Value v = parse_value(t);
    if (v.is_bits || v.number < 1 || v.number > 1000) {
      throw Error(0, "bad element number in \"" + name + "\"");
    }
    index = static_cast<int>(v.number);
    name = name.substr(0, bracket);
  }
  const FieldInfo& f = lookup(name);
  bl.field = &f;

  std::size_t k = 1;
  std::vector<Value> values;
  bool star = false;
  if (k < tokens.size() && !tokens[k].quoted && tokens[k].text == "*") {
    star = true;
    ++k;
  }
  while (k < tokens.size() && !(!tokens[k].quoted && is_modifier(tokens[k].text))) {
    values.push_back(parse_value(tokens[k]));
    ++k;
  }

  if (index != 0) {
    if (f.shape == Shape::kOne) throw Error(0, std::string(f.name) + " is a scalar field");
    check_element(f, index);
    if (star || values.size() != 1) {
      throw Error(0, name + "[" + std::to_string(index) + "] takes one value");
    }
    bl.first = index - 1;
    bl.elements = 1;
  } else if (star) {
    if (values.size() != 1) throw Error(0, name + " * takes one value");
    bl.first = 0;
    bl.elements = f.count();
  } else if (f.shape == Shape::kOne) {
    if (values.size() != 1) throw Error(0, name + " takes one value");
  } else {
    if (values.size() != static_cast<std::size_t>(f.count())) {
      throw Error(0, name + " is " + shape_text(f) + ": give " + std::to_string(f.count()) +
                         " values, or * VALUE, or " + name + "[E] VALUE");
    }
    bl.first = 0;
    bl.elements = f.count();
    bl.per_element_values = true;
  }
  bl.values = std::move(values);

  bool seen_step = false, seen_shotstep = false, seen_jitter = false;
  while (k < tokens.size()) {
    const std::string& m = tokens[k].text;
    auto need = [&](std::size_t n) {
      if (k + n >= tokens.size()) throw Error(0, m + " needs " + std::to_string(n) + " number(s)");
    };
    auto once = [&](bool& seen) {
      if (seen) throw Error(0, m + " given twice");
      seen = true;
    };
    if (m == "step") {
      once(seen_step);
      need(1);
      bl.step = parse_integer(tokens[k + 1]);
      k += 2;
    } else if (m == "shotstep") {
      once(seen_shotstep);
      need(1);
      if (f.shape == Shape::kOne) throw Error(0, "shotstep needs an array field");
      bl.shotstep = parse_integer(tokens[k + 1]);
      k += 2;
    } else if (m == "jitter") {
      once(seen_jitter);
      need(1);
      bl.jitter = parse_integer(tokens[k + 1]);
      if (bl.jitter < 0 || bl.jitter > (std::int64_t{1} << 40)) {
        throw Error(0, "jitter must lie in 0..2^40");
      }
      k += 2;
    } else if (m == "wrap") {
      once(bl.wrap);
      need(2);
      bl.wrap_lo = parse_integer(tokens[k + 1]);
      bl.wrap_hi = parse_integer(tokens[k + 2]);
      if (bl.wrap_lo >= bl.wrap_hi) throw Error(0, "wrap needs LO below HI");
      k += 3;
    } else {
      throw Error(0, "unexpected \"" + m +
                         "\" after the values (modifiers: step, shotstep, "
                         "jitter, wrap)");
    }
  }
  return bl;
}

// Applies one block line to frame j of its block.
void apply(const BlockLine& bl, std::uint8_t* rec, std::int64_t j, Random& random) {
  if (bl.is_poke) {
    std::memcpy(rec + bl.offset, bl.poke_bytes.data(), bl.poke_bytes.size());
    return;
  }
  for (int e = bl.first; e < bl.first + bl.elements; ++e) {
    const Value& base = bl.values[bl.per_element_values ? static_cast<std::size_t>(e) : 0];
    Wide v = base.number;
    v += Wide{j} * bl.step;
    v += Wide{e} * bl.shotstep;
    v += random.jitter(bl.jitter);
    if (bl.wrap) {
      const Wide lo = bl.wrap_lo;
      const Wide width = Wide{bl.wrap_hi} - lo;
      Wide r = (v - lo) % width;
      if (r < 0) r += width;
      v = lo + r;
    }
    store(rec, *bl.field, e, v, base.is_bits);
  }
}

class Parser {
 public:
  explicit Parser(DataFile& out) : out_(out) {}

  void line(int number, std::string_view text) {
    line_ = number;
    std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return;
    if (tokens[0].quoted) throw Error(0, "a line must start with a command or a field name");
    const std::string& cmd = tokens[0].text;
    if (cmd == "label") {
      label(tokens);
    } else if (cmd == "defaults" || cmd == "frame" || cmd == "frames") {
      finish_block();
      Block b;
      b.line = number;
      b.is_defaults = cmd == "defaults";
      if (cmd == "frames") {
        if (tokens.size() != 2) throw Error(0, "frames takes the number of frames");
        Value n = parse_value(tokens[1]);
        if (n.number < 0 || n.number > kMaxFrames) {
          throw Error(0, "frames: the number must lie in 0.." + std::to_string(kMaxFrames));
        }
        b.frames = n.number;
      } else if (tokens.size() != 1) {
        throw Error(0, cmd + " takes nothing after it");
      }
      block_ = std::move(b);
    } else if (cmd == "seed") {
      if (tokens.size() != 2) throw Error(0, "seed takes one number");
      const std::uint64_t s = static_cast<std::uint64_t>(parse_integer(tokens[1]));
      if (block_) {
        block_->seed = s;
      } else {
        random_.seed(s);
      }
    } else if (cmd == "poke") {
      if (!block_) throw Error(0, "poke outside a frame, frames or defaults block");
      if (tokens.size() < 3) throw Error(0, "poke takes an offset and hex bytes");
      BlockLine bl;
      bl.line = number;
      bl.is_poke = true;
      std::int64_t off = parse_integer(tokens[1]);
      bl.poke_bytes = parse_hex_bytes(tokens, 2);
      if (off < 0 || static_cast<std::uint64_t>(off) + bl.poke_bytes.size() > kRecordSize) {
        throw Error(0, "poke reaches beyond the 776-byte record");
      }
      bl.offset = static_cast<std::size_t>(off);
      block_->lines.push_back(std::move(bl));
    } else if (cmd == "truncate") {
      if (tokens.size() != 2) throw Error(0, "truncate takes the file length in bytes");
      if (truncate_line_ != 0) throw Error(0, "truncate given twice");
      std::int64_t n = parse_integer(tokens[1]);
      if (n < 0) throw Error(0, "truncate: the length must not be negative");
      truncate_line_ = number;
      truncate_length_ = static_cast<std::uint64_t>(n);
      out_.truncate(static_cast<std::uint64_t>(n));
    } else if (cmd == "append") {
      out_.append(parse_hex_bytes(tokens, 1));
      append_line_ = number;
    } else if (cmd == "empty") {
      if (tokens.size() != 1) throw Error(0, "empty takes nothing after it");
      empty_line_ = number;
      out_.make_empty();
    } else {
      if (!block_) {
        if (veskaron::frame::find_field(cmd) == nullptr && cmd.find('[') == std::string::npos) {
          throw Error(0, "unknown command or field \"" + cmd + "\"");
        }
        throw Error(0, "field line outside a frame, frames or defaults block");
      }
      BlockLine bl = parse_field_line(tokens);
      bl.line = number;
      block_->lines.push_back(std::move(bl));
    }
  }

  void finish() {
    finish_block();
    if (empty_line_ != 0) {
      line_ = empty_line_;
      if (out_.frame_count() > 0 || append_line_ != 0 || truncate_line_ != 0) {
        throw Error(0, "empty makes a zero-byte file: no frames, append or truncate with it");
      }
    }
    if (truncate_line_ != 0 && out_.content_size() < truncate_length_) {
      line_ = truncate_line_;
      throw Error(0, "truncate " + std::to_string(truncate_length_) + " lies beyond the content (" +
                         std::to_string(out_.content_size()) + " bytes)");
    }
  }

  int current_line() const { return line_; }

 private:
  void label(const std::vector<Token>& t) {
    if (t.size() < 2) throw Error(0, "label needs: version, text, at, tag or no-software-name");
    const std::string& what = t[1].text;
    if (what == "version") {
      if (t.size() != 3) throw Error(0, "label version takes one version text");
      out_.label_version(t[2].text);
    } else if (what == "text") {
      if (t.size() != 3 || !t[2].quoted) throw Error(0, "label text takes one quoted text");
      out_.label_text(t[2].text);
    } else if (what == "at") {
      if (t.size() != 4 || !t[3].quoted) {
        throw Error(0, "label at takes a position and one quoted text");
      }
      const std::int64_t pos = parse_integer(t[2]);
      if (pos < 1 || pos > static_cast<std::int64_t>(kRecordSize)) {
        throw Error(0, "label at: position " + std::to_string(pos) + " is not in 1..776");
      }
      out_.label_at(static_cast<int>(pos), t[3].text);
    } else if (what == "tag") {
      if (t.size() != 3) throw Error(0, "label tag takes eight characters");
      out_.label_tag(t[2].text);
    } else if (what == "no-software-name") {
      if (t.size() != 2) throw Error(0, "label no-software-name takes nothing after it");
      out_.label_no_software_name();
    } else {
      throw Error(0, "unknown label command \"" + what + "\"");
    }
  }

  void finish_block() {
    if (!block_) return;
    Block b = std::move(*block_);
    block_.reset();
    if (b.seed) random_.seed(*b.seed);
    for (std::int64_t j = 0; j < b.frames; ++j) {
      std::uint8_t* rec = b.is_defaults ? out_.defaults().data() : out_.add_frame().data();
      for (const BlockLine& bl : b.lines) {
        try {
          apply(bl, rec, j, random_);
        } catch (const Error& e) {
          line_ = bl.line;
          if (b.frames > 1) {
            throw Error(0, "frame " + std::to_string(j + 1) + " of " + std::to_string(b.frames) +
                               ": " + e.message());
          }
          throw;
        }
      }
    }
  }

  DataFile& out_;
  std::optional<Block> block_;
  Random random_;
  int line_ = 0;
  int truncate_line_ = 0;
  std::uint64_t truncate_length_ = 0;
  int append_line_ = 0;
  int empty_line_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

Error::Error(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message),
      line_(line),
      message_(message) {}

Frame& Frame::set(std::string_view field, Value v) {
  const FieldInfo& f = lookup(field);
  if (f.shape != Shape::kOne) {
    throw Error(0, std::string(field) + " is " + shape_text(f) +
                       ": use set_shot, set_channel, set_element, set_all or set_list");
  }
  store(data(), f, 0, v.number, v.is_bits);
  return *this;
}

Frame& Frame::set_shot(std::string_view field, int i, Value v) {
  const FieldInfo& f = lookup(field);
  if (f.shape != Shape::kShot) throw Error(0, std::string(field) + " is not a per-shot field");
  check_element(f, i);
  store(data(), f, i - 1, v.number, v.is_bits);
  return *this;
}

Frame& Frame::set_channel(std::string_view field, int h, int c, Value v) {
  const FieldInfo& f = lookup(field);
  if (f.shape != Shape::kChan) throw Error(0, std::string(field) + " is not a per-channel field");
  if (h < 0 || h > 1 || c < 1 || c > 4) {
    throw Error(0, std::string(field) + ": half-frame " + std::to_string(h) + ", channel " +
                       std::to_string(c) + " (half-frame 0/1, channel 1..4)");
  }
  store(data(), f, 4 * h + c - 1, v.number, v.is_bits);
  return *this;
}

Frame& Frame::set_element(std::string_view field, int e, Value v) {
  const FieldInfo& f = lookup(field);
  check_element(f, e);
  store(data(), f, e - 1, v.number, v.is_bits);
  return *this;
}

Frame& Frame::set_all(std::string_view field, Value v) {
  const FieldInfo& f = lookup(field);
  for (int e = 0; e < f.count(); ++e) store(data(), f, e, v.number, v.is_bits);
  return *this;
}

Frame& Frame::set_list(std::string_view field, std::initializer_list<Value> values) {
  const FieldInfo& f = lookup(field);
  if (values.size() != static_cast<std::size_t>(f.count())) {
    throw Error(0, std::string(field) + " is " + shape_text(f) + ": got " +
                       std::to_string(values.size()) + " values");
  }
  int e = 0;
  for (const Value& v : values) store(data(), f, e++, v.number, v.is_bits);
  return *this;
}

Frame& Frame::poke(std::size_t offset, std::string_view bytes) {
  if (offset > kRecordSize || bytes.size() > kRecordSize - offset) {
    throw Error(0, "poke reaches beyond the 776-byte record");
  }
  std::memcpy(data() + offset, bytes.data(), bytes.size());
  return *this;
}

std::string standard_label(std::string_view version) {
  std::string v(version);
  if (v.size() < 4) v.resize(4, ' ');
  // Keyword, blank, quote, then the eight characters "LASER   ": the version
  // starts 25 characters after the keyword's first one.
  std::string text =
      "CCSD3ZF0000100000001QUAVLBL1 = LABEL_BEGIN\r\n"
      "LABEL_KIND           = QUAV_FRAME_FILE\r\n"
      "RECORD_LENGTH        = 776\r\n"
      "LABEL_RECORD         = 1\r\n"
      "FIRST_FRAME_RECORD   = 11\r\n"
      "INSTRUMENT           = \"LASER ALTIMETER\"\r\n"
      "DESCRIPTION          = \"TEST DATA WRITTEN BY QUAVGEN\"\r\n"
      "SOFTWARE_NAME = \"LASER   " +
      v +
      "\"\r\n"
      "CREATION_DATE        = 2001-04-17\r\n"
      "LABEL_END\r\n";
  text.resize(kRecordSize, ' ');
  return text;
}

DataFile::DataFile() { label_version("7.13"); }

void DataFile::label_version(std::string_view version) {
  if (version.size() > 64) throw Error(0, "label version: text too long");
  std::string text = standard_label(version);
  std::memcpy(label_.data(), text.data(), kRecordSize);
}

void DataFile::label_text(std::string_view text) {
  if (text.size() > kRecordSize) {
    throw Error(0, "label text has " + std::to_string(text.size()) + " characters, more than 776");
  }
  label_.fill(' ');
  std::memcpy(label_.data(), text.data(), text.size());
}

void DataFile::label_at(int pos, std::string_view text) {
  if (pos < 1 || pos > static_cast<int>(kRecordSize)) {
    throw Error(0, "label at: position " + std::to_string(pos) + " is not in 1..776");
  }
  const std::size_t start = static_cast<std::size_t>(pos - 1);
  const std::size_t n = std::min(text.size(), kRecordSize - start);
  std::memcpy(label_.data() + start, text.data(), n);
}

void DataFile::label_tag(std::string_view tag) {
  if (tag.size() != 8) throw Error(0, "label tag needs exactly eight characters");
  std::memcpy(label_.data(), tag.data(), 8);
}

void DataFile::label_no_software_name() {
  constexpr std::string_view kRenamed = "PROGRAM_NAME  =";
  static_assert(kRenamed.size() == veskaron::kSoftwareNameKeyword.size());
  for (int k = veskaron::find_software_name(label_.data()); k != 0;
       k = veskaron::find_software_name(label_.data())) {
    std::memcpy(label_.data() + (k - 1), kRenamed.data(), kRenamed.size());
  }
}

Frame& DataFile::add_frame() {
  frames_.push_back(defaults_);
  return frames_.back();
}

void DataFile::append(std::string_view bytes) { tail_.append(bytes); }

void DataFile::truncate(std::uint64_t length) { truncate_ = length; }

void DataFile::make_empty() { empty_ = true; }

std::uint64_t DataFile::content_size() const {
  return (kLabelRecords + frames_.size()) * kRecordSize + tail_.size();
}

std::string DataFile::bytes() const {
  if (empty_) return std::string();
  const std::uint64_t size = content_size();
  if (truncate_ && *truncate_ > size) {
    throw Error(0, "truncate " + std::to_string(*truncate_) + " lies beyond the content (" +
                       std::to_string(size) + " bytes)");
  }
  std::string out;
  out.reserve(size);
  out.append(reinterpret_cast<const char*>(label_.data()), kRecordSize);
  out.append((kLabelRecords - 1) * kRecordSize, '\0');
  for (const Frame& f : frames_) out.append(reinterpret_cast<const char*>(f.data()), kRecordSize);
  out.append(tail_);
  if (truncate_) out.resize(*truncate_);
  return out;
}

std::string build(std::string_view description) {
  DataFile file;
  Parser parser(file);
  int number = 0;
  try {
    std::size_t start = 0;
    while (start <= description.size()) {
      std::size_t end = description.find('\n', start);
      if (end == std::string_view::npos) end = description.size();
      ++number;
      parser.line(number, description.substr(start, end - start));
      start = end + 1;
    }
    parser.finish();
    return file.bytes();
  } catch (const Error& e) {
    int line = e.line() != 0 ? e.line() : parser.current_line();
    throw Error(line, e.message());
  }
}

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw Error(0, "cannot open " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    throw Error(0, "cannot write " + path + ": " + std::strerror(written ? errno : saved));
  }
}

}  // namespace quavgen
