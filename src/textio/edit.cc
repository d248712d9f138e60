#include "textio/edit.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace veskaron {
namespace {

using u128 = unsigned __int128;

constexpr const std::array<std::uint64_t, 20>& kPow10 = kPowersOfTen;

// "00".."99": digits are written right to left, two per step.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline void put_pair(char* p, std::uint64_t v) {
  std::memcpy(p, &kDigitPairs[static_cast<std::size_t>(2 * v)], 2);
}

// Writes the digits of v (v >= 1) so that they end just before p; returns the
// first digit's position. Below 2^32 the steps use cheaper 32-bit division.
inline char* put_digits_backward(char* p, std::uint64_t v) {
  while (v > 0xFFFFFFFF) {
    p -= 2;
    put_pair(p, v % 100);
    v /= 100;
  }
  auto u = static_cast<std::uint32_t>(v);
  while (u >= 100) {
    p -= 2;
    put_pair(p, u % 100);
    u /= 100;
  }
  if (u >= 10) {
    p -= 2;
    put_pair(p, u);
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return p;
}

inline char* fill_field(char* out, char c, int w) {
  std::memset(out, c, static_cast<std::size_t>(w));
  return out + w;
}

// z / 10^d for d in 1..5 and z < 2^63 as a multiply and shift: with
// S = floor(log2(10^d)), M = ceil(2^(64+S) / 10^d) < 2^64 is off by less
// than one, and z * M / 2^(64+S) then stays below the next integer.
struct Reciprocal {
  std::uint64_t multiplier;
  int shift;
};
constexpr std::array<Reciprocal, 6> kReciprocals = [] {
  std::array<Reciprocal, 6> t{};
  for (std::size_t d = 1; d < t.size(); ++d) {
    const u128 divisor = kPow10[d];
    int shift = 0;
    while ((u128{2} << shift) <= divisor) ++shift;
    const u128 scale = u128{1} << (64 + shift);
    t[d] = {static_cast<std::uint64_t>((scale + divisor - 1) / divisor), shift};
  }
  return t;
}();

inline std::uint64_t divide_pow10(std::uint64_t z, int d) {
  if (d == 0) return z;
  const Reciprocal& r = kReciprocals[static_cast<std::size_t>(d)];
  return static_cast<std::uint64_t>((static_cast<u128>(z) * r.multiplier) >> 64) >> r.shift;
}

// Lays out z units of 10^-d: sign, integer digits (none when zero and d >= 1,
// "0" when zero and d = 0), point, d decimals; right-justified, or asterisks.
// REQUIRES: z < 2^63, 0 <= d <= 5, d < w.
char* put_fixed(char* out, int w, int d, std::uint64_t z, bool minus) {
  const int digits = count_digits(z);
  const int int_digits = digits > d ? digits - d : (d == 0 ? 1 : 0);
  const int length = (minus ? 1 : 0) + int_digits + 1 + d;
  if (length > w) return fill_field(out, '*', w);
  // Blanks first, by fixed-size stores where they do; the text is written
  // over those that fall inside it.
  const int blanks = w - length;
  if (w >= 8 && blanks <= 8) {
    std::memcpy(out, "        ", 8);
  } else if (w >= 4 && blanks <= 4) {
    std::memcpy(out, "    ", 4);
  } else {
    std::memset(out, ' ', static_cast<std::size_t>(blanks));
  }
  // The sign, unconditionally: without one, the first character covers it.
  out[blanks] = '-';
  const std::uint64_t integer_part = divide_pow10(z, d);
  auto decimals =
      static_cast<std::uint32_t>(z - integer_part * kPow10[static_cast<std::size_t>(d)]);
  char* p = out + w;
  if (d % 2 != 0) {
    *--p = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  for (int i = d / 2; i > 0; --i) {
    p -= 2;
    put_pair(p, decimals % 100);
    decimals /= 100;
  }
  *--p = '.';
  if (integer_part != 0) {
    put_digits_backward(p, integer_part);
  } else if (d == 0) {
    p[-1] = '0';
  }
  return out + w;
}

// Fast path limits. d <= 5 keeps every product below 2^128: m * 10^d < 2^70,
// and the values that reach the integer step (|x| >= 0.25 * 10^-d >= 2^-19)
// have a binary exponent s <= 71.
constexpr int kFastMaxDecimals = 5;
// Below 0.25 units of the last place both roundings give zero.
constexpr double kZeroBelow[kFastMaxDecimals + 1] = {0.25,    0.025,    0.0025,
                                                     0.00025, 0.000025, 0.0000025};
// |x| * 10^d below 10^15 keeps e + d <= 16: the rounding is at 10^-d, not at
// the 16th significant digit. It also makes |x| < 2^50, so s >= 3.
constexpr int kFastMaxUnitsDigits = 15;
// Powers of ten that are exact doubles.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
constexpr int kExponentBias = 1075;  // 1023 + 52: x = m * 2^(biased - 1075)

// The reference path's digit buffer: every double has at most 767
// significant decimal digits, so 800 after the point are all exact (the rest
// are zeros) and no rounding happens in the conversion.
constexpr int kExactPrecision = 800;
constexpr std::size_t kExactBufferSize = 1 + 1 + kExactPrecision + 6;  // d . ddd e-308
constexpr int kMaxKeptDigits = 16;

// Adds one to the last of the first n digits of s; returns true on a carry
// out of the first digit (the digits are then all zeros).
bool increment_digits(char* s, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (s[i] != '9') {
      ++s[i];
      return false;
    }
    s[i] = '0';
  }
  return true;
}

}  // namespace

namespace detail {

// Domain: finite x, 0 <= d <= 5, d < w, and |x| * 10^d below 10^15, or |x|
// so large that no rounding makes it fit, or so small that it shows as zero.
// The limits and their reasons are with the constants above.
char* edit_fixed_fast(char* out, double x, int w, int d) {
  if (d < 0 || d > kFastMaxDecimals || d >= w) return nullptr;
  const double a = std::fabs(x);
  if (!std::isfinite(a)) return nullptr;
  // A value of at least 10^(w-1-d) has w - d integer digits or more: it
  // cannot fit, whatever the roundings do (half up never goes below 10^k).
  const int max_int_digits = w - 1 - d;
  if (max_int_digits <= 22 && a >= kExactPow10[max_int_digits]) return fill_field(out, '*', w);
  // -0.0 and every value shown as zeros carry no sign: the sign follows z.
  const bool negative = std::signbit(x);
  if (!(a < kExactPow10[kFastMaxUnitsDigits - d])) return nullptr;
  const std::uint64_t z = exact_units(a, d);
  return put_fixed(out, w, d, z, negative && z != 0);
}

std::uint64_t exact_units(double a, int d) {
  if (a < kZeroBelow[d]) return 0;
  // a = m * 2^-s exactly (a is normal here); a * 10^d = q + rem / 2^s.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const std::uint64_t m = (bits & kFractionMask) | kHiddenBit;
  const int s = kExponentBias - static_cast<int>(bits >> 52);
  // |x| >= 2^-12: the fraction fits one word, as rem * 2^(64-s) against 2^63.
  if (s <= 64) [[likely]] return units_in_word(m, s, kPow10[static_cast<std::size_t>(d)]);
  // |x| < 2^-12 (q < 25): the same on 128-bit words.
  const u128 p = static_cast<u128>(m) * kPow10[static_cast<std::size_t>(d)];
  const u128 one = 1;
  return round_twice<u128>(static_cast<std::uint64_t>(p >> s), p & ((one << s) - 1), one << (s - 1));
}

namespace {

// A value's decimal digits: 0.D * 10^e, D the first count digits.
struct Decimal {
  char digits[kFirstRoundingDigits];
  int count = 1;
  int e = 0;
  bool negative = false;
};

// a > 0 rounded half up to 17 significant digits, trailing zeros cut.
void first_rounding(double a, Decimal& v) {
  char buf[kExactBufferSize];
  // The buffer holds the longest text, so the conversion cannot fail.
  const char* end =
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, kExactPrecision).ptr;
  // buf: digit, point, 800 digits, "e", sign, exponent.
  const char* exp_sign = buf + 2 + kExactPrecision + 1;
  int exponent = 0;
  std::from_chars(exp_sign + 1, end, exponent);
  if (*exp_sign == '-') exponent = -exponent;
  v.e = exponent + 1;
  // digit k of the exact value (k = 0 the first significant digit).
  auto exact_digit = [&buf](int k) { return k == 0 ? buf[0] : buf[k + 1]; };
  for (int k = 0; k < kFirstRoundingDigits; ++k) v.digits[k] = exact_digit(k);
  v.count = kFirstRoundingDigits;
  // Half up: the digits after the 17th are at least half a unit exactly
  // when the 18th is 5 or more.
  if (exact_digit(kFirstRoundingDigits) >= '5' && increment_digits(v.digits, v.count)) {
    v.digits[0] = '1';
    v.count = 1;
    ++v.e;
  }
  while (v.count > 1 && v.digits[v.count - 1] == '0') --v.count;
}

// Rounds half up to d decimal places.
void round_to_places(Decimal& v, int d) {
  // Below the last decimal place: shown as zero, no sign.
  if (v.e < -d) {
    v.digits[0] = '0';
    v.count = 1;
    v.e = 0;
    v.negative = false;
  }
  // Keep n = e + d digits (at most 16). A carry out of the first digit, or
  // rounding up with n = 0, leaves one unit of the next place up: "1" with
  // e one higher.
  const int n = v.e + d < kMaxKeptDigits ? v.e + d : kMaxKeptDigits;
  if (n < v.count) {
    if (v.digits[n] >= '5' && (n == 0 || increment_digits(v.digits, n))) {
      v.digits[0] = '1';
      v.count = 1;
      ++v.e;
    } else {
      v.count = n;
    }
  }
}

// The field's text, position k of the digits standing for 10^(e-1-k).
char* lay_out_fixed(char* out, const Decimal& v, int w, int d) {
  bool any_nonzero = false;
  for (int k = 0; k < v.count; ++k) any_nonzero = any_nonzero || v.digits[k] != '0';
  const bool minus = v.negative && any_nonzero;
  const std::int64_t int_digits = v.e >= 1 ? v.e : 0;
  const bool lone_zero = d == 0 && int_digits == 0;
  const std::int64_t length =
      (minus ? 1 : 0) + int_digits + (lone_zero ? 1 : 0) + 1 + static_cast<std::int64_t>(d);
  if (length > w) return fill_field(out, '*', w);
  auto digit_at = [&v](std::int64_t k) { return k >= 0 && k < v.count ? v.digits[k] : '0'; };
  char* p = fill_field(out, ' ', w - static_cast<int>(length));
  if (minus) *p++ = '-';
  for (std::int64_t k = 0; k < int_digits; ++k) *p++ = digit_at(k);
  if (lone_zero) *p++ = '0';
  *p++ = '.';
  for (int k = 0; k < d; ++k) *p++ = digit_at(v.e + k);
  return p;
}

}  // namespace

char* edit_fixed_slow(char* out, double x, int w, int d) {
  if (w <= 0) return out;
  if (d < 0 || d >= w || !std::isfinite(x)) return fill_field(out, '*', w);
  Decimal v;
  const double a = std::fabs(x);
  if (a == 0) {
    v.digits[0] = '0';
  } else {
    v.negative = std::signbit(x);
    first_rounding(a, v);
  }
  round_to_places(v, d);
  return lay_out_fixed(out, v, w, d);
}

}  // namespace detail

char* edit_fixed(char* out, double x, int w, int d) {
  if (char* end = detail::edit_fixed_fast(out, x, w, d)) return end;
  return detail::edit_fixed_slow(out, x, w, d);
}

char* edit_integer(char* out, std::int64_t n, int w) {
  if (w <= 0) return out;
  const bool minus = n < 0;
  // Unsigned negation keeps the most negative value exact.
  const std::uint64_t v = minus ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const int length = (v == 0 ? 1 : count_digits(v)) + (minus ? 1 : 0);
  if (length > w) return fill_field(out, '*', w);
  char* p = put_digits_backward(out + w, v);
  if (minus) *--p = '-';
  std::memset(out, ' ', static_cast<std::size_t>(p - out));
  return out + w;
}

char* edit_text(char* out, std::string_view s, int w) {
  if (w <= 0) return out;
  const std::size_t width = static_cast<std::size_t>(w);
  if (s.size() >= width) {
    std::memcpy(out, s.data(), width);
  } else {
    const std::size_t blanks = width - s.size();
    std::memset(out, ' ', blanks);
    if (!s.empty()) std::memcpy(out + blanks, s.data(), s.size());
  }
  return out + w;
}

std::string edit_fixed(double x, int w, int d) {
  std::string text(static_cast<std::size_t>(w > 0 ? w : 0), ' ');
  edit_fixed(text.data(), x, w, d);
  return text;
}

std::string edit_integer(std::int64_t n, int w) {
  std::string text(static_cast<std::size_t>(w > 0 ? w : 0), ' ');
  edit_integer(text.data(), n, w);
  return text;
}

std::string edit_text(std::string_view s, int w) {
  std::string text(static_cast<std::size_t>(w > 0 ? w : 0), ' ');
  edit_text(text.data(), s, w);
  return text;
}

}  // namespace veskaron
