#ifndef VESKARON_TEXTIO_EDIT_H_
#define VESKARON_TEXTIO_EDIT_H_

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/check.h"
#include "textio/decimal.h"

namespace veskaron {

// Field editors behind the F, I and A descriptors.
//
// edit_fixed: F w.d of x. The exact binary value of |x| is rounded half up to
// 17 significant digits, then half up to e + d digits (at most 16; later
// digits are zeros). No leading zero before the point ("  .500" for 0.5 in
// F6.3) except "0." when d = 0 and no integer digit is kept; no minus sign on
// a field that shows only zeros (nor for -0.0); w asterisks when the text
// does not fit or x is not finite. Examples: 1.45 F7.1 -> "    1.5", 0.95 F7.1 -> "     .9",
// -0.0004 F7.3 -> "   .000", 99.996 F7.2 -> " 100.00".
// REQUIRES: out has room for w characters; 0 <= d < w (a d outside that
// gives asterisks, a w <= 0 writes nothing). Returns out + w.
char* edit_fixed(char* out, double x, int w, int d);

// I w of n: digits, a minus sign when negative, right-justified; w asterisks
// when it does not fit. REQUIRES: room for w characters. Returns out + w.
char* edit_integer(char* out, std::int64_t n, int w);

// A w of s (w >= 0): the first w characters when s is at least that long,
// else right-justified with blanks. REQUIRES: room for w. Returns out + w.
char* edit_text(char* out, std::string_view s, int w);

// Conveniences for tests and cold paths.
std::string edit_fixed(double x, int w, int d);
std::string edit_integer(std::int64_t n, int w);
std::string edit_text(std::string_view s, int w);

namespace detail {
// The reference path: every exact digit of x, then the two roundings on the
// digit string. Slow (a few hundred ns) but obviously exact; the fast path is
// tested against it. Any x, any w, d.
char* edit_fixed_slow(char* out, double x, int w, int d);
// The fast path alone, exact integer arithmetic without allocation: finite x
// with 0 <= d <= 5, d < w and |x| * 10^d below 10^15, and such x of any size
// when no rounding can make them fit (asterisks). Returns nullptr (writing
// nothing) outside that domain.
char* edit_fixed_fast(char* out, double x, int w, int d);
// The units of 10^-d that F w.d shows for |x| = a, both roundings exact,
// for a that fast path takes: 0 <= d <= 5, finite a >= 0 with
// a * 10^d below 10^15.
std::uint64_t exact_units(double a, int d);

// The same with d known when the program is built, inline for the values a
// column editor sends when its product comes too close to a tie to tell
// (decimal ties in the data, such as values given to one more decimal
// than the field shows, come here every time).
template <int D>
std::uint64_t exact_units(double a);

// Implementation details follow.

// For a = m * 2^-s, s <= 64 (a >= 2^-12), and a * 10^d below 10^15: a * 10^d
// = q + rem / 2^64 in units, rounded as round_twice rounds.
inline std::uint64_t units_in_word(std::uint64_t m, int s, std::uint64_t pow10_d) {
  VESKARON_DCHECK(s >= 3 && s <= 64);
  using u128 = unsigned __int128;
  const u128 p = static_cast<u128>(m) * pow10_d;
  const auto high = static_cast<std::uint64_t>(p >> 64);
  const auto low = static_cast<std::uint64_t>(p);
  const int up = 64 - s;  // 0 .. 61; q < 10^15 keeps the high word's bits in range
  const std::uint64_t q = (high << up) | ((low >> 1) >> (63 - up));
  const std::uint64_t rem = low << up;
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  VESKARON_DCHECK(q < kPowersOfTen[15]);
  return round_twice<std::uint64_t>(q, rem, kHalf);
}

template <int D>
inline std::uint64_t exact_units(double a) {
  static_assert(D >= 0 && D <= 5);
  VESKARON_DCHECK(a >= 0.0 && a * static_cast<double>(kPowersOfTen[D]) < 1e15);
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int s = 1075 - static_cast<int>(bits >> 52);  // a = m * 2^-s
  // Below 2^-12, and what shows as zero, the general way.
  if (s > 64 || a < 0.25 / static_cast<double>(kPowersOfTen[D])) [[unlikely]] {
    return exact_units(a, D);
  }
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  return units_in_word(m, s, kPowersOfTen[D]);
}
}  // namespace detail

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_EDIT_H_
