#ifndef VESKARON_TEXTIO_EDIT_H_
#define VESKARON_TEXTIO_EDIT_H_

#include <cstdint>
#include <string>
#include <string_view>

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
}  // namespace detail

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_EDIT_H_
