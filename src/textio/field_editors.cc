#include "textio/field_editors.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "textio/edit.h"

namespace veskaron {

namespace {

constexpr std::uint64_t kPow10[20] = {1ULL,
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

constexpr char kDigitPairs[201] =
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
char* edit_real(char* out, double x) {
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
char* edit_int(char* out, std::int64_t n) {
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

struct RealShape {
  int w, d;
  RealEditor editor;
};

// The shapes of the table's columns.
constexpr RealShape kRealShapes[] = {
    {5, 2, &edit_real<5, 2>},   {7, 0, &edit_real<7, 0>},   {7, 1, &edit_real<7, 1>},
    {7, 2, &edit_real<7, 2>},   {7, 3, &edit_real<7, 3>},   {8, 0, &edit_real<8, 0>},
    {8, 1, &edit_real<8, 1>},   {8, 2, &edit_real<8, 2>},   {9, 2, &edit_real<9, 2>},
    {9, 5, &edit_real<9, 5>},   {10, 2, &edit_real<10, 2>}, {10, 5, &edit_real<10, 5>},
    {11, 2, &edit_real<11, 2>}, {12, 2, &edit_real<12, 2>}, {16, 5, &edit_real<16, 5>},
};

struct IntegerShape {
  int w;
  IntegerEditor editor;
};

constexpr IntegerShape kIntegerShapes[] = {
    {2, &edit_int<2>}, {3, &edit_int<3>}, {4, &edit_int<4>},
    {6, &edit_int<6>}, {7, &edit_int<7>}, {11, &edit_int<11>},
};

}  // namespace

RealEditor real_editor(int w, int d) {
  for (const RealShape& shape : kRealShapes) {
    if (shape.w == w && shape.d == d) return shape.editor;
  }
  return nullptr;
}

IntegerEditor integer_editor(int w) {
  for (const IntegerShape& shape : kIntegerShapes) {
    if (shape.w == w) return shape.editor;
  }
  return nullptr;
}

}  // namespace veskaron
