#ifndef VESKARON_TEXTIO_FIELD_EDITORS_H_
#define VESKARON_TEXTIO_FIELD_EDITORS_H_

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "textio/edit.h"

namespace veskaron {

// Editors for one field shape each, F w.d or I w with w and d fixed when the
// program is built, for the table's rows: the same text as edit_fixed and
// edit_integer, with the constant widths folded in.
//
// The real editors take the common case from one double product x * 10^d.
// Rounding to nearest is monotonic and k + 1/2 is a double below 10^15, so
// the product lies on the same side of a tie as the exact value, or on it;
// the first rounding to 17 digits moves a value by less than half a unit of
// the product, so it too can only bring it onto the tie. Fractions near one
// half (with a margin) go to edit_fixed.
using RealEditor = char* (*)(char* out, double x);
using IntegerEditor = char* (*)(char* out, std::int64_t n);

// nullptr for a shape that has no editor of its own.
RealEditor real_editor(int w, int d);
IntegerEditor integer_editor(int w);

// The same editors by their shape, for code that knows it when it is
// built: edit_fixed_field<9, 5>(out, x) is F9.5, edit_integer_field<2> I2.
// REQUIRES: W <= 16, 0 <= D <= 5, D < W; room for W characters.
template <int W, int D>
char* edit_fixed_field(char* out, double x);
template <int W>
char* edit_integer_field(char* out, std::int64_t n);

// Implementation details follow.

namespace field_detail {

inline constexpr std::uint64_t kPow10[20] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL,
                                      10000000000000000000ULL};

inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int count_digits(std::uint64_t v) {
  const int t = (static_cast<int>(std::bit_width(v)) * 1233) >> 12;
  return t + (v >= kPow10[t] ? 1 : 0);
}

// The digits of v (v >= 1), ending just before p.
inline void put_digits_backward(char* p, std::uint64_t v) {
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
}

// z units of 10^-D in a field of W: blanks, sign, integer digits (none
// when zero and D >= 1, "0" when zero and D = 0), point, decimals.
template <int W, int D>
inline char* lay_out_fixed(char* out, std::uint64_t z, bool minus) {
  constexpr std::uint64_t kUnit = kPow10[D];
  const std::uint64_t whole = z / kUnit;
  std::uint64_t fraction = z - whole * kUnit;
  const int int_digits = whole != 0 ? count_digits(whole) : (D == 0 ? 1 : 0);
  const int length = (minus ? 1 : 0) + int_digits + 1 + D;
  if (length > W) {
    std::memset(out, '*', W);
    return out + W;
  }
  std::memset(out, ' ', W);
  char* p = out + W;
  for (int i = D; i >= 2; i -= 2) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (fraction % 100), 2);
    fraction /= 100;
  }
  if constexpr (D % 2 == 1) *--p = static_cast<char>('0' + fraction);
  *--p = '.';
  if (whole != 0) {
    put_digits_backward(p, whole);
  } else if (D == 0) {
    p[-1] = '0';
  }
  if (minus) out[W - length] = '-';
  return out + W;
}

template <int W, int D>
inline char* edit_real(char* out, double x) {
  static_assert(D >= 0 && D <= 5 && D < W);
  constexpr double kScale = static_cast<double>(kPow10[D]);
  const double y = std::fabs(x) * kScale;
  // Also false for NaN and infinity.
  if (y < 1e15) [[likely]] {
    const auto whole = static_cast<std::uint64_t>(y);
    // Exact: y and its integer part share their binade, or the part is 0.
    const double fraction = y - static_cast<double>(whole);
    // The margin is far wider than the reasoning needs.
    if (std::fabs(fraction - 0.5) > y * 1e-15) [[likely]] {
      const std::uint64_t z = whole + (fraction > 0.5 ? 1 : 0);
      return lay_out_fixed<W, D>(out, z, std::signbit(x) && z != 0);
    }
  }
  return edit_fixed(out, x, W, D);
}

template <int W>
inline char* edit_int(char* out, std::int64_t n) {
  const bool minus = n < 0;
  const std::uint64_t v = minus ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const int length = (minus ? 1 : 0) + (v != 0 ? count_digits(v) : 1);
  if (length > W) {
    std::memset(out, '*', W);
    return out + W;
  }
  std::memset(out, ' ', W);
  if (v == 0) {
    out[W - 1] = '0';
  } else {
    put_digits_backward(out + W, v);
  }
  if (minus) out[W - length] = '-';
  return out + W;
}

}  // namespace field_detail

template <int W, int D>
inline char* edit_fixed_field(char* out, double x) {
  return field_detail::edit_real<W, D>(out, x);
}

template <int W>
inline char* edit_integer_field(char* out, std::int64_t n) {
  return field_detail::edit_int<W>(out, n);
}

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FIELD_EDITORS_H_
