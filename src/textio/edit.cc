#include "textio/edit.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace veskaron {
namespace {

using u128 = unsigned __int128;

constexpr std::array<std::uint64_t, 20> kPow10 = [] {
  std::array<std::uint64_t, 20> t{};
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < t.size(); ++i, p *= 10) t[i] = p;
  return t;
}();

// "00".."99": digits are written right to left, two per step.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Number of decimal digits of v (0 for v = 0). 1233 / 4096 is just below
// log10(2), so t is the digit count or one less.
inline int count_digits(std::uint64_t v) {
  const int t = (static_cast<int>(std::bit_width(v)) * 1233) >> 12;
  return t + (v >= kPow10[static_cast<std::size_t>(t)] ? 1 : 0);
}

inline void put_pair(char* p, std::uint64_t v) {
  std::memcpy(p, &kDigitPairs[static_cast<std::size_t>(2 * v)], 2);
}

// Writes the digits of v (v >= 1) so that they end just before p; returns the
// first digit's position.
inline char* put_digits_backward(char* p, std::uint64_t v) {
  while (v >= 100) {
    p -= 2;
    put_pair(p, v % 100);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    put_pair(p, v);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

inline char* fill_field(char* out, char c, int w) {
  std::memset(out, c, static_cast<std::size_t>(w));
  return out + w;
}

// Lays out z units of 10^-d: sign, integer digits (none when zero and d >= 1,
// "0" when zero and d = 0), point, d decimals; right-justified, or asterisks.
// REQUIRES: 0 <= d < w.
char* put_fixed(char* out, int w, int d, std::uint64_t z, bool minus) {
  char* p = out + w;
  // The decimals and the point always fit (d < w); they are written first so
  // that z is left holding the integer part.
  int i = d;
  for (; i >= 2; i -= 2) {
    p -= 2;
    put_pair(p, z % 100);
    z /= 100;
  }
  if (i == 1) {
    *--p = static_cast<char>('0' + z % 10);
    z /= 10;
  }
  *--p = '.';
  const int int_digits = z != 0 ? count_digits(z) : (d == 0 ? 1 : 0);
  if ((minus ? 1 : 0) + int_digits + 1 + d > w) return fill_field(out, '*', w);
  if (z != 0) {
    p = put_digits_backward(p, z);
  } else if (d == 0) {
    *--p = '0';
  }
  if (minus) *--p = '-';
  std::memset(out, ' ', static_cast<std::size_t>(p - out));
  return out + w;
}

// Fast path limits. d <= 5 keeps every product below 2^128: m * 10^d < 2^70,
// and the values that reach the integer step (|x| >= 0.25 * 10^-d >= 2^-19)
// have a binary exponent s <= 71, so (half - rem) * 10^17 < 2^127.
constexpr int kFastMaxDecimals = 5;
// |x| below 2^50 makes s >= 3: x = m * 2^-s with a fraction to round.
constexpr double kFastMaxMagnitude = 1e15;
// Below 0.25 units of the last place both roundings give zero.
constexpr double kZeroBelow[kFastMaxDecimals + 1] = {0.25, 0.025, 0.0025, 0.00025, 0.000025,
                                                     0.0000025};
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
constexpr int kFirstRoundingDigits = 17;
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

char* edit_fixed_fast(char* out, double x, int w, int d) {
  if (d < 0 || d > kFastMaxDecimals || d >= w) return nullptr;
  const double a = std::fabs(x);
  if (!std::isfinite(a)) return nullptr;
  // A value of at least 10^(w-1-d) has w - d integer digits or more: it
  // cannot fit, whatever the roundings do (they never go below 10^k).
  const int max_int_digits = w - 1 - d;
  if (max_int_digits <= 22 && a >= kExactPow10[max_int_digits]) return fill_field(out, '*', w);
  // -0.0 and every value shown as zeros carry no sign: the sign follows z.
  const bool negative = std::signbit(x);
  if (a < kZeroBelow[d]) return put_fixed(out, w, d, 0, false);
  if (!(a < kFastMaxMagnitude)) return nullptr;

  // a = m * 2^-s exactly (a is normal here); a * 10^d = q + rem / 2^s.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const std::uint64_t m = (bits & kFractionMask) | kHiddenBit;
  const int s = kExponentBias - static_cast<int>(bits >> 52);
  const u128 p = static_cast<u128>(m) * kPow10[static_cast<std::size_t>(d)];
  const u128 q128 = p >> s;
  // Keeping q below 10^15 keeps e + d <= 16: the rounding is at 10^-d, not
  // at the 16th significant digit.
  if (q128 >= kPow10[15]) return nullptr;
  const std::uint64_t q = static_cast<std::uint64_t>(q128);
  const u128 half = static_cast<u128>(1) << (s - 1);
  const u128 rem = p & ((static_cast<u128>(1) << s) - 1);

  // One rounding of a to 10^-d gives q or q + 1. The 17-digit rounding
  // first can only move a below the tie t = (q + 1/2) * 10^-d up to it: that
  // happens when t - a is at most half a unit of a's 17th digit. With
  // j = 17 - e - d and e + d the digit count of q (0 for q = 0, where only
  // a * 10^d in [0.1, 1) can be that close), the test is
  // (1/2 - rem/2^s) * 10^d <= 10^(d - j) / 2, i.e. (half - rem) * 10^j <= half.
  // The first test is as likely true as false: no branch on it.
  std::uint64_t z = q + (rem >= half ? 1 : 0);
  // Cheap filter for the exact test (10^j >= 100): rem < half and half - rem
  // <= half / 64, in one unsigned comparison.
  if (half - rem - 1 < (half >> 6)) [[unlikely]] {
    const std::size_t j = static_cast<std::size_t>(kFirstRoundingDigits - count_digits(q));
    if ((half - rem) * kPow10[j] <= half) z = q + 1;
  }
  return put_fixed(out, w, d, z, negative && z != 0);
}

char* edit_fixed_slow(char* out, double x, int w, int d) {
  if (w <= 0) return out;
  if (d < 0 || d >= w || !std::isfinite(x)) return fill_field(out, '*', w);
  bool negative = std::signbit(x);
  const double a = std::fabs(x);

  // D and e: a = 0.D * 10^e after rounding to 17 digits, trailing zeros cut.
  char digits[kFirstRoundingDigits];
  int count = 1;
  int e = 0;
  if (a == 0) {
    digits[0] = '0';
    negative = false;
  } else {
    char buf[kExactBufferSize];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                                         kExactPrecision);
    (void)ec;  // the buffer holds the longest text
    // buf: digit, point, 800 digits, "e", sign, exponent.
    const char* exp_sign = buf + 2 + kExactPrecision + 1;
    int exponent = 0;
    std::from_chars(exp_sign + 1, end, exponent);
    if (*exp_sign == '-') exponent = -exponent;
    e = exponent + 1;
    // digit k of the exact value (k = 0 the first significant digit).
    auto exact_digit = [&buf](int k) { return k == 0 ? buf[0] : buf[k + 1]; };
    for (int k = 0; k < kFirstRoundingDigits; ++k) digits[k] = exact_digit(k);
    count = kFirstRoundingDigits;
    // Half up: the digits after the 17th are at least half a unit exactly
    // when the 18th is 5 or more.
    if (exact_digit(kFirstRoundingDigits) >= '5' && increment_digits(digits, count)) {
      digits[0] = '1';
      count = 1;
      ++e;
    }
    while (count > 1 && digits[count - 1] == '0') --count;
  }

  // Below the last decimal place: shown as zero, no sign.
  if (e < -d) {
    digits[0] = '0';
    count = 1;
    e = 0;
    negative = false;
  }

  // Keep n = e + d digits (at most 16), rounding half up.
  const int n = e + d < kMaxKeptDigits ? e + d : kMaxKeptDigits;
  if (n < count) {
    if (digits[n] >= '5' && (n == 0 || increment_digits(digits, n))) {
      digits[0] = '1';
      count = 1;
      ++e;
    } else {
      count = n;
    }
  }

  bool any_nonzero = false;
  for (int k = 0; k < count; ++k) any_nonzero = any_nonzero || digits[k] != '0';
  const bool minus = negative && any_nonzero;

  // The text, position k of the digits standing for 10^(e-1-k).
  const std::int64_t int_digits = e >= 1 ? e : 0;
  const bool lone_zero = d == 0 && int_digits == 0;
  const std::int64_t length =
      (minus ? 1 : 0) + int_digits + (lone_zero ? 1 : 0) + 1 + static_cast<std::int64_t>(d);
  if (length > w) return fill_field(out, '*', w);
  auto digit_at = [&](std::int64_t k) { return k >= 0 && k < count ? digits[k] : '0'; };
  char* p = fill_field(out, ' ', w - static_cast<int>(length)) ;
  if (minus) *p++ = '-';
  for (std::int64_t k = 0; k < int_digits; ++k) *p++ = digit_at(k);
  if (lone_zero) *p++ = '0';
  *p++ = '.';
  for (int k = 0; k < d; ++k) *p++ = digit_at(e + k);
  return p;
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
