#ifndef VESKARON_TEXTIO_FIELD_EDITORS_H_
#define VESKARON_TEXTIO_FIELD_EDITORS_H_

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "textio/edit.h"

namespace veskaron {

// Editors for one field shape each, F w.d or I w with w and d fixed when the
// program is built, for the table's rows: the same text as edit_fixed and
// edit_integer, with the constant widths folded in.
//
// The real editors take the common case from one double product
// y = |x| * 10^d. The value that the field rounds, |x| rounded to 17 digits
// times 10^d, lies within 1.7e-16 * y of y (half a unit in the 17th digit,
// 5e-17 * y at most, and the rounding of the product, 1.2e-16 * y): when y
// is farther than that from every k + 1/2 both round to the same integer.
// Products close to a tie get their units from the exact integer path;
// those that might not fit go to edit_fixed.
//
// They build their text in whole words and may write up to kFieldScratch
// characters past the end of the field: the buffer needs that much room
// after it, which the next field or the line end then writes over.
inline constexpr std::size_t kFieldScratch = 8;

using RealEditor = char* (*)(char* out, double x);
using IntegerEditor = char* (*)(char* out, std::int64_t n);

// nullptr for a shape that has no editor of its own.
RealEditor real_editor(int w, int d);
IntegerEditor integer_editor(int w);

// The same editors by their shape, for code that knows it when it is
// built: edit_fixed_field<9, 5>(out, x) is F9.5, edit_integer_field<2> I2.
// REQUIRES: W <= 16, 0 <= D <= 5, D + 2 <= W; room for W + kFieldScratch
// characters.
template <int W, int D>
char* edit_fixed_field(char* out, double x);
template <int W>
char* edit_integer_field(char* out, std::int64_t n);

// Fields for tables whose fields are separated rather than aligned. A real
// shows the text its F W.D field shows, without the blanks and with a 0
// before a leading point (0.516, -0.516): the same two roundings, the same
// decimals. A value too wide for that field is written whole, as a field
// wide enough would show it, never as asterisks; a value that is not a
// number is NaN, an infinite one inf or -inf. An integer is written whole.
// Both return the end of their text and may write past it, up to
// trimmed_real_room(D) or kTrimmedIntegerRoom characters from out.
inline constexpr int kMostIntegerDigitsOfADouble = 309;  // the largest finite double
constexpr std::size_t trimmed_real_room(int d) {
  // The sign, the digits, the point, the decimals.
  return static_cast<std::size_t>(1 + kMostIntegerDigitsOfADouble + 1 + d);
}
inline constexpr std::size_t kTrimmedIntegerRoom = 20;
// The longest text of a real below 10^15 units (a sign, 15 digits, the
// point); anything longer is rare enough to be sized for separately.
inline constexpr std::size_t kUsualTrimmedReal = 17;

template <int W, int D>
char* edit_fixed_trimmed(char* out, double x);
char* edit_integer_trimmed(char* out, std::int64_t n);
// The same text through the general editor, any d from 0 to 5: the plain
// path that the shapes above are checked against (the text does not
// depend on the width).
char* edit_fixed_trimmed(char* out, double x, int d);

// Implementation details follow.

namespace field_detail {

inline constexpr const std::array<std::uint64_t, 20>& kPow10 = kPowersOfTen;

static_assert(std::endian::native == std::endian::little,
              "the field editors build their text in little-endian words");

inline constexpr std::uint64_t kOnes = 0x0101010101010101;

// The four ASCII digits of every v < 10^4, the first in the low byte.
inline constexpr auto kDigitQuads = [] {
  std::array<std::uint32_t, 10000> t{};
  for (std::uint32_t v = 0; v < 10000; ++v) {
    t[v] = (v / 1000 + '0') | ((v / 100 % 10 + '0') << 8) | ((v / 10 % 10 + '0') << 16) |
           ((v % 10 + '0') << 24);
  }
  return t;
}();

// The N digits of v < 10^N (N <= 8, leading zeros kept) in one word, the
// first digit in the low byte.
template <int N>
inline std::uint64_t fixed_digits(std::uint64_t v) {
  static_assert(N >= 1 && N <= 8);
  if constexpr (N <= 4) {
    return kDigitQuads[v] >> (8 * (4 - N));
  } else {
    const auto hi = static_cast<std::uint32_t>(v) / 10000;
    const auto lo = static_cast<std::uint32_t>(v) - hi * 10000;
    return (kDigitQuads[hi] | static_cast<std::uint64_t>(kDigitQuads[lo]) << 32) >> (8 * (8 - N));
  }
}

// Subtracted from a word of digits: the first i characters from '0' to
// ' ' and, at index 2 * i + 1, the last of them to '-' instead.
inline constexpr auto kBlankings = [] {
  std::array<std::uint64_t, 18> t{};
  for (int i = 1; i <= 8; ++i) {
    std::uint64_t blanks = 0;
    for (int b = 0; b < i; ++b) blanks |= std::uint64_t{'0' - ' '} << (8 * b);
    t[static_cast<std::size_t>(2 * i)] = blanks;
    t[static_cast<std::size_t>(2 * i + 1)] =
        blanks - (std::uint64_t{('0' - ' ') - ('0' - '-')} << (8 * (i - 1)));
  }
  return t;
}();

// The leading '0's among the first K characters of w become blanks (all
// but the last when kKeepLast), and the last of those blanks a '-' when
// minus. The lowest set bit of w ^ "00000000", or of a stop byte past the
// K characters, marks the first character that stays.
// REQUIRES: a blank for the '-' when minus.
template <int K, bool kKeepLast>
inline std::uint64_t blank_leading_zeros(std::uint64_t w, bool minus) {
  static_assert(K >= 1 && K <= 8);
  constexpr int kStop = kKeepLast ? K - 1 : K;
  constexpr std::uint64_t kStops = kStop >= 8 ? 0 : ~0ULL << (8 * kStop);
  const std::uint64_t x = (w ^ (kOnes * '0')) | kStops;
  const auto blanks = static_cast<unsigned>(std::countr_zero(x)) / 8;  // 8 for x = 0
  return w - kBlankings[2 * blanks + (minus ? 1 : 0)];
}

inline void store_word(char* out, std::uint64_t w) { std::memcpy(out, &w, sizeof w); }

// v < 10^K right-justified in K places (K <= 16) with blanks before it: no
// digit for zero unless kKeepLast, and a '-' before the first digit when
// minus. REQUIRES: a place left for the '-' when minus.
template <int K, bool kKeepLast>
inline void lay_out_places(char* out, std::uint64_t v, bool minus) {
  static_assert(K >= 1 && K <= 16);
  if constexpr (K <= 8) {
    store_word(out, blank_leading_zeros<K, kKeepLast>(fixed_digits<K>(v), minus));
  } else if (v < kPow10[7]) {
    // The last eight places hold the digits and the sign.
    store_word(out, kOnes * ' ');
    store_word(out + K - 8, blank_leading_zeros<8, kKeepLast>(fixed_digits<8>(v), minus));
  } else {
    const std::uint64_t hi = v / kPow10[8];
    store_word(out, blank_leading_zeros<K - 8, false>(fixed_digits<K - 8>(hi), minus));
    store_word(out + K - 8, fixed_digits<8>(v - hi * kPow10[8]));
  }
}

// The last eight digits w of a field wider than 9 in the eight places
// before the point's, then the point and the decimals.
template <int W, int D>
inline void lay_out_last_eight(char* out, std::uint64_t w) {
  static_assert(W > 9 && D <= 5);
  store_word(out + W - 9, w);
  if constexpr (D == 0) {
    out[W - 1] = '.';
  } else {
    store_word(out + W - 1 - D, '.' | (w >> (8 * (8 - D))) << 8);
  }
}

// z units of 10^-D in a field of W: blanks, sign, integer digits (none
// when zero and D >= 1, "0" when zero and D = 0), point, decimals.
// REQUIRES: the text fits: z < 10^(W-1), or 10^(W-2) when minus.
template <int W, int D>
inline char* lay_out_fixed(char* out, std::uint64_t z, bool minus) {
  static_assert(D >= 0 && D <= 5 && W >= D + 2 && W <= 16);
  VESKARON_DCHECK(z < kPow10[minus ? W - 2 : W - 1]);
  constexpr int K = W - 1 - D;  // places for the sign and integer digits
  if constexpr (W - 1 <= 8) {
    // Integer digits and decimals from one word, split at the point.
    const std::uint64_t w = blank_leading_zeros<K, D == 0>(fixed_digits<W - 1>(z), minus);
    store_word(out, w);
    if constexpr (D == 0) {
      out[K] = '.';
    } else {
      store_word(out + K, '.' | (w >> (8 * K)) << 8);
    }
  } else {
    // Below 10^9 units (every z a field of 10 takes) the last eight digits
    // go in the eight places before the point's, as above, with no
    // division by 10^D and no second word for the decimals.
    store_word(out, kOnes * ' ');
    if (z < (minus ? kPow10[7] : kPow10[8])) [[likely]] {
      lay_out_last_eight<W, D>(out, blank_leading_zeros<8 - D, D == 0>(fixed_digits<8>(z), minus));
      return out + W;
    }
    if (W - 1 == 9 || z < kPow10[9]) [[likely]] {
      // A ninth digit, or from 10^7 on the minus, just before them:
      // planetary radii in centimetres.
      const std::uint64_t hi = z / kPow10[8];
      out[W - 10] = hi == 0 ? '-' : static_cast<char>('0' + hi);
      if constexpr (W >= 11) {
        if (minus && hi != 0) out[W - 11] = '-';
      }
      lay_out_last_eight<W, D>(out, fixed_digits<8>(z - hi * kPow10[8]));
      return out + W;
    }
    const std::uint64_t whole = z / kPow10[D];
    lay_out_places<K, D == 0>(out, whole, minus);
    if constexpr (D == 0) {
      out[K] = '.';
    } else {
      store_word(out + K, '.' | fixed_digits<D>(z - whole * kPow10[D]) << 8);
    }
  }
  return out + W;
}

// A product close to a tie: the units from the exact value, which may just
// reach the limit. Out of line, to keep the common path short.
template <int W, int D>
[[gnu::noinline]] char* edit_real_near_tie(char* out, double x) {
  const bool negative = std::signbit(x);
  const std::uint64_t z = detail::exact_units<D>(std::fabs(x));
  if (z >= (negative ? kPow10[W - 2] : kPow10[W - 1])) return edit_fixed(out, x, W, D);
  return lay_out_fixed<W, D>(out, z, negative && z != 0);
}

// What the one product tells of the units of 10^-D that F W.D shows for
// |x|: their number, or that the product lies too close to a tie to tell,
// or that they do not fit in W - 1 places (NaN and infinities included).
enum class Units { kKnown, kNearTie, kWide };

template <int W, int D>
[[gnu::always_inline]] inline Units product_units(double x, std::uint64_t& z) {
  static_assert(D >= 0 && D <= 5 && W >= D + 2 && W <= 16);
  constexpr double kUnitsLimit = static_cast<double>(kPow10[W - 1]) - 0.5;
  // The product is taken in 1/2^k units, k as large as keeps it below
  // 2^52; adding 2^52 then rounds it to an integer b, which the low 52 bits
  // hold. b lies within 0.5 + 1.7e-16 * 2^52 < 1.3 of the value the field
  // rounds, so when b is at least 2 from each tie (j + 1/2) * 2^k, both
  // round to the same number of units.
  constexpr int kFractionBits = 52 - static_cast<int>(std::bit_width(kPow10[W - 1]));
  constexpr std::uint64_t kMantissa = (1ULL << 52) - 1;
  if constexpr (kFractionBits >= 12) {
    constexpr double kFractionUnit = static_cast<double>(1ULL << kFractionBits);
    constexpr double kScale = static_cast<double>(kPow10[D]) * kFractionUnit;
    constexpr std::uint64_t kHalf = 1ULL << (kFractionBits - 1);
    const double y = std::fabs(x) * kScale;
    if (!(y < kUnitsLimit * kFractionUnit)) [[unlikely]] return Units::kWide;
    const std::uint64_t b = std::bit_cast<std::uint64_t>(y + 0x1p52) & kMantissa;
    if (((b & (2 * kHalf - 1)) - (kHalf - 1)) <= 2) [[unlikely]] return Units::kNearTie;
    z = (b + kHalf) >> kFractionBits;
  } else {
    // Too wide for fraction bits to spare: the distance to the tie in
    // units, against a margin of 2.5e-16 * y.
    constexpr double kScale = static_cast<double>(kPow10[D]);
    const double y = std::fabs(x) * kScale;
    if (!(y < kUnitsLimit)) [[unlikely]] return Units::kWide;
    const double t = y + 0x1p52;
    if (!(std::fabs(y - (t - 0x1p52)) < 0.5 - y * 2.5e-16)) [[unlikely]] return Units::kNearTie;
    z = std::bit_cast<std::uint64_t>(t) & kMantissa;
  }
  return Units::kKnown;
}

template <int W, int D>
inline char* edit_real(char* out, double x) {
  // Products that round to a number of units that fits without a sign; the
  // rest (and NaN) go to edit_fixed.
  std::uint64_t z;
  const Units units = product_units<W, D>(x, z);
  if (units == Units::kWide) [[unlikely]] return edit_fixed(out, x, W, D);
  if (units == Units::kNearTie) [[unlikely]] return edit_real_near_tie<W, D>(out, x);
  const bool negative = std::signbit(x);
  // A sign needs a place of its own.
  if (negative && z >= kPow10[W - 2]) [[unlikely]] return edit_fixed(out, x, W, D);
  return lay_out_fixed<W, D>(out, z, negative && z != 0);
}

// F W.D of count * 10^-D, where the real is the stored count times its
// scale as the record's decode makes it: a field shows the count's digits
// with the point D places from the right (the real lies far closer to
// them than to any rounding tie), so no real arithmetic is needed. A count
// too wide for the field goes to the real's editor for its asterisks.
template <int W, int D>
[[gnu::always_inline]] inline char* edit_count(char* out, std::int32_t count, double value) {
  const bool minus = count < 0;
  const std::uint64_t z = minus ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (z >= (minus ? kPow10[W - 2] : kPow10[W - 1])) [[unlikely]] return edit_real<W, D>(out, value);
  return lay_out_fixed<W, D>(out, z, minus);
}

template <int W>
inline char* edit_int(char* out, std::int64_t n) {
  static_assert(W >= 1 && W <= 16);
  if constexpr (W >= 2 && W <= 8) {
    // One digit, as flags and small counts mostly are.
    if (static_cast<std::uint64_t>(n) < 10) [[likely]] {
      store_word(out, (kOnes * ' ' >> (8 * (9 - W))) | static_cast<std::uint64_t>('0' + n) << (8 * (W - 1)));
      return out + W;
    }
  }
  const bool minus = n < 0;
  const std::uint64_t v = minus ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (v >= (minus ? kPow10[W - 1] : kPow10[W])) {
    std::memset(out, '*', W);
    return out + W;
  }
  lay_out_places<W, true>(out, v, minus);
  return out + W;
}

// v < 10^8 without leading zeros ("0" for zero), in one word: up to 8
// characters are written, the end of the digits returned.
[[gnu::always_inline]] inline char* lay_out_whole(char* out, std::uint64_t v) {
  // The leading zeros go, the last digit stays: a stop byte at the eighth.
  const std::uint64_t w = fixed_digits<8>(v);
  const auto zeros = static_cast<unsigned>(std::countr_zero((w ^ (kOnes * '0')) | (0xFFULL << 56))) / 8;
  store_word(out, w >> (8 * zeros));
  return out + 8 - zeros;
}

// z units of 10^-D (z < 10^16) as a separated field shows them: a minus
// sign when minus, the integer digits without leading zeros ("0" for
// none), the point, the decimals. Built in registers and stored in whole
// words: up to 8 characters past the text are written over.
template <int D>
[[gnu::always_inline]] inline char* lay_out_trimmed(char* out, std::uint64_t z, bool minus) {
  out[0] = '-';
  out += minus ? 1 : 0;
  if constexpr (D >= 1) {
    if (z < kPow10[8]) [[likely]] {
      // Every digit from one word: the leading zeros of its 8 - D integer
      // places go (a stop byte at the last), and the point goes in before
      // the decimals.
      constexpr int kPlaces = 8 - D;
      const std::uint64_t w = fixed_digits<8>(z);
      const auto zeros = static_cast<unsigned>(
                             std::countr_zero((w ^ (kOnes * '0')) | (0xFFULL << (8 * (kPlaces - 1))))) /
                         8;
      store_word(out, w >> (8 * zeros));
      char* p = out + kPlaces - zeros;
      store_word(p, '.' | (w >> (8 * kPlaces)) << 8);
      return p + 1 + D;
    }
  }
  const std::uint64_t whole = z / kPow10[D];
  char* p;
  if (whole < kPow10[8]) [[likely]] {
    p = lay_out_whole(out, whole);
  } else {
    const std::uint64_t hi = whole / kPow10[8];
    const std::uint64_t w = fixed_digits<8>(hi);
    const auto zeros = static_cast<unsigned>(std::countr_zero(w ^ (kOnes * '0'))) / 8;
    store_word(out, w >> (8 * zeros));
    p = out + 8 - zeros;
    store_word(p, fixed_digits<8>(whole - hi * kPow10[8]));
    p += 8;
  }
  if constexpr (D == 0) {
    *p = '.';
    return p + 1;
  } else {
    store_word(p, '.' | fixed_digits<D>(z - whole * kPow10[D]) << 8);
    return p + 1 + D;
  }
}

template <int W, int D>
inline char* edit_fixed_trimmed(char* out, double x) {
  // The units from the field's own product, as its fixed editor takes
  // them; those too wide for it from the widest field's; the rest (and
  // NaN) from the general editor.
  std::uint64_t z;
  Units units = product_units<W, D>(x, z);
  if constexpr (W < 16) {
    if (units == Units::kWide) [[unlikely]] units = product_units<16, D>(x, z);
  }
  if (units == Units::kWide) [[unlikely]] return veskaron::edit_fixed_trimmed(out, x, D);
  if (units == Units::kNearTie) [[unlikely]] z = detail::exact_units<D>(std::fabs(x));
  return lay_out_trimmed<D>(out, z, std::signbit(x) && z != 0);
}

// The separated text of the same real: the count's digits, whole.
template <int D>
[[gnu::always_inline]] inline char* edit_count_trimmed(char* out, std::int32_t count) {
  const bool minus = count < 0;
  const std::uint64_t z = minus ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  return lay_out_trimmed<D>(out, z, minus);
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

template <int W, int D>
inline char* edit_fixed_trimmed(char* out, double x) {
  return field_detail::edit_fixed_trimmed<W, D>(out, x);
}

inline char* edit_integer_trimmed(char* out, std::int64_t n) {
  // Flags and channels are one digit; counts and shot numbers are below
  // 10^8, from one digit word.
  const bool minus = n < 0;
  const std::uint64_t v = minus ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  char* p = out + (minus ? 1 : 0);
  out[0] = '-';
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < field_detail::kPow10[8]) [[likely]] return field_detail::lay_out_whole(p, v);
  return std::to_chars(out, out + kTrimmedIntegerRoom, n).ptr;
}

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FIELD_EDITORS_H_
