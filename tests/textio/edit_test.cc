#include "textio/edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace veskaron {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The differential sweeps shrink under the sanitizers to keep instrumented
// runs short.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kSweepScale = 4;
#else
constexpr int kSweepScale = 1;
#endif
#else
constexpr int kSweepScale = 1;
#endif

std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g (%a)", x, x);
  return buf;
}

struct FixedCase {
  double x;
  int w;
  int d;
  const char* field;
};

// Inside this the fast path must answer, not decline.
bool in_fast_domain(double x, int w, int d) {
  return std::isfinite(x) && d <= 5 && d < w && std::fabs(x) * std::pow(10.0, d) < 1e15;
}

// One field through the entry, the reference path and the fast path.
void expect_fixed(double x, int w, int d, const std::string& want) {
  SCOPED_TRACE(show(x) + " F" + std::to_string(w) + "." + std::to_string(d));
  EXPECT_EQ(edit_fixed(x, w, d), want);

  std::string slow(static_cast<std::size_t>(w), '#');
  EXPECT_EQ(detail::edit_fixed_slow(slow.data(), x, w, d), slow.data() + w);
  EXPECT_EQ(slow, want) << "reference path";

  std::string fast(static_cast<std::size_t>(w), '#');
  char* end = detail::edit_fixed_fast(fast.data(), x, w, d);
  if (in_fast_domain(x, w, d)) {
    EXPECT_NE(end, nullptr) << "fast path declined";
  }
  if (end != nullptr) {
    EXPECT_EQ(end, fast.data() + w);
    EXPECT_EQ(fast, want) << "fast path";
  }
}

void expect_fixed_cases(const FixedCase* begin, const FixedCase* end) {
  for (const FixedCase* c = begin; c != end; ++c) expect_fixed(c->x, c->w, c->d, c->field);
}

TEST(EditFixedTest, DescriptorExamples) {
  constexpr FixedCase kCases[] = {
      {0.5, 7, 3, "   .500"},          {-0.5, 7, 3, "  -.500"},
      {0.0, 7, 3, "   .000"},          {0.0, 7, 0, "     0."},
      {0.3, 7, 0, "     0."},          {-0.3, 7, 0, "     0."},
      {0.5, 7, 0, "     1."},          {2.5, 7, 0, "     3."},
      {122.5, 7, 0, "   123."},        {0.125, 5, 2, "  .13"},
      {1.45, 7, 1, "    1.5"},         {0.95, 7, 1, "     .9"},
      {-0.0004, 7, 3, "   .000"},      {-0.0006, 7, 3, "  -.001"},
      {-0.00001, 7, 3, "   .000"},     {0.9996, 7, 3, "  1.000"},
      {99.996, 7, 2, " 100.00"},       {-360.0, 9, 2, "  -360.00"},
      {7.125, 5, 2, " 7.13"},          {10.5, 5, 2, "10.50"},
      {-100.12345, 9, 5, "*********"}, {123456.7, 7, 0, "123457."},
      {1234567.0, 7, 0, "*******"},    {656123456.123456, 16, 5, " 656123456.12346"},
      {7.13, 5, 2, " 7.13"},  // "(a,f5.2)" with " software is" and 7.13
  };
  expect_fixed_cases(std::begin(kCases), std::end(kCases));
}

TEST(EditFixedTest, EdgeCases) {
  constexpr FixedCase kCases[] = {
      // No leading zero inside (-1, 1) when there are decimals.
      {0.12345, 9, 5, "   .12345"},
      {-0.12345, 9, 5, "  -.12345"},
      // Zeros only: no sign (-0.0004 and -0.3 are among the examples).
      {-0.0, 7, 3, "   .000"},
      {-0.0, 7, 0, "     0."},
      // Ties and near ties (0.125, 1.45, 0.95 are among the examples):
      // 2.675 is 2.6749999999999998 at 17 digits.
      {2.675, 7, 2, "   2.67"},
      {0.05, 7, 1, "     .1"},
      {-0.05, 7, 1, "    -.1"},
      {0.0005, 7, 3, "   .001"},
      // Integral values under F w.0.
      {1234.0, 7, 0, "  1234."},
      {999999.4, 7, 0, "999999."},
      // Exactly filled, and pushed over by the carry.
      {-9.99, 5, 2, "-9.99"},
      {9.996, 5, 2, "10.00"},
      {-9.996, 5, 2, "*****"},
      {999999.5, 7, 0, "*******"},
      // Below one unit of the last place under F w.0: a lone zero.
      {0.04, 7, 0, "     0."},
      {-0.04, 7, 0, "     0."},
      {1e-300, 7, 0, "     0."},
      {std::numeric_limits<double>::denorm_min(), 7, 3, "   .000"},
      // Not numbers or infinite: asterisks.
      {kInf, 7, 2, "*******"},
      {-kInf, 9, 5, "*********"},
      {kNaN, 7, 0, "*******"},
      {-kNaN, 12, 2, "************"},
  };
  expect_fixed_cases(std::begin(kCases), std::end(kCases));
}

TEST(EditFixedTest, TableRowFields) {
  constexpr FixedCase kCases[] = {
      {123.456789, 9, 5, "123.45679"},      {-45.123456, 10, 5, " -45.12346"},
      {-1234.567, 11, 2, "   -1234.57"},    {400123.456, 10, 2, " 400123.46"},
      {3395123.456, 12, 2, "  3395123.46"}, {0.5, 10, 5, "    .50000"},
      {-0.25, 10, 5, "   -.25000"},
  };
  expect_fixed_cases(std::begin(kCases), std::end(kCases));
}

TEST(EditFixedTest, SixteenKeptDigitsAndWideFields) {
  // The nearest double is 1234567890123456768: 17 digits ...568, 16 kept ...457.
  expect_fixed(1234567890123456789.0, 25, 2, "   1234567890123457000.00");
  // 17 digits 99999999999999995 of 1e60, rounded to 16 with a carry.
  expect_fixed(1e60, 64, 2, std::string("1").append(60, '0').append(".00"));
  expect_fixed(1e60, 63, 2, std::string(63, '*'));
  // More decimals than kept digits: zeros from the 17th on.
  expect_fixed(0.1 + 0.2, 20, 17, "  .30000000000000000");
  const double max = std::numeric_limits<double>::max();  // 1.7976931348623157e308
  expect_fixed(max, 400, 1,
               std::string(89, ' ') + "1797693134862316" + std::string(293, '0') + ".0");
  expect_fixed(-max, 64, 5, std::string(64, '*'));
}

// Every editor writes its w characters and nothing around them.
TEST(EditFixedTest, WritesExactlyTheField) {
  constexpr FixedCase kCases[] = {
      {3.25, 7, 2, "   3.25"},
      {-1e300, 9, 2, "*********"},
      {1e20, 30, 5, "   100000000000000000000.00000"},
      {0.0, 1, 0, "*"},
      {kNaN, 3, 1, "***"},
      {1e-7, 12, 10, " .0000001000"},
      {123.456, 9, 5, "123.45600"},
      {-2.5, 3, 0, "-3."},
  };
  using Editor = char* (*)(char*, double, int, int);
  constexpr Editor kPaths[] = {&edit_fixed, &detail::edit_fixed_slow, &detail::edit_fixed_fast};
  for (const FixedCase& c : kCases) {
    SCOPED_TRACE(show(c.x) + " F" + std::to_string(c.w) + "." + std::to_string(c.d));
    for (Editor path : kPaths) {
      std::string buf(static_cast<std::size_t>(c.w) + 16, '#');
      char* out = buf.data() + 8;
      char* end = (*path)(out, c.x, c.w, c.d);
      if (end == nullptr) {
        EXPECT_EQ(buf, std::string(buf.size(), '#')) << "declined but wrote";
        continue;
      }
      EXPECT_EQ(end, out + c.w);
      EXPECT_EQ(buf.substr(0, 8), "########");
      EXPECT_EQ(buf.substr(8 + static_cast<std::size_t>(c.w)), "########");
      EXPECT_EQ(std::count(out, out + c.w, '#'), 0);
      EXPECT_EQ(std::string(out, end), c.field);
    }
  }
}

// Outside the contract: a d that cannot fit gives asterisks, no width
// writes nothing.
TEST(EditFixedTest, DescriptorsOutsideTheContract) {
  EXPECT_EQ(edit_fixed(1.0, 3, 3), "***");
  EXPECT_EQ(edit_fixed(1.0, 4, -1), "****");
  char c = '#';
  EXPECT_EQ(edit_fixed(&c, 1.0, 0, 0), &c);
  EXPECT_EQ(edit_integer(&c, 5, 0), &c);
  EXPECT_EQ(edit_text(&c, "x", 0), &c);
  EXPECT_EQ(c, '#');
}

TEST(EditFixedFastTest, DeclinesOutsideItsDomainWithoutWriting) {
  constexpr FixedCase kCases[] = {
      {kInf, 7, 2, ""},  {kNaN, 7, 2, ""},   {1.5, 10, 6, ""},  {1e15, 20, 0, ""},
      {1e11, 20, 5, ""}, {-2e14, 24, 3, ""}, {0.5, 64, 30, ""}, {1.0, 3, 3, ""},
  };
  for (const FixedCase& c : kCases) {
    SCOPED_TRACE(show(c.x) + " F" + std::to_string(c.w) + "." + std::to_string(c.d));
    std::string buf(static_cast<std::size_t>(c.w), '#');
    EXPECT_EQ(detail::edit_fixed_fast(buf.data(), c.x, c.w, c.d), nullptr);
    EXPECT_EQ(buf, std::string(buf.size(), '#'));
  }
}

// ---------------------------------------------------------------------------
// The reference path against exact rational arithmetic: for x = k / 2^n the
// decimal value is k * 5^n / 10^n, and for x = k * 2^n it is an integer, so
// both roundings can be done on a 128-bit integer significand.

using u128 = unsigned __int128;

u128 pow10_128(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

int digit_count(u128 v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

std::string to_text(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// significand * 10^exponent
struct ExactDecimal {
  u128 significand;
  int exponent;
};

void round_half_up_to(ExactDecimal& v, int unit_exponent) {
  if (unit_exponent <= v.exponent) return;
  const u128 unit = pow10_128(unit_exponent - v.exponent);
  v.significand = (v.significand + unit / 2) / unit;
  v.exponent = unit_exponent;
}

// The F w.d rules restated on an exact decimal. REQUIRES: e + d <= 37.
std::string reference_fixed(bool negative, ExactDecimal v, int w, int d) {
  if (v.significand != 0) {
    const int all = digit_count(v.significand);
    if (all > 17) round_half_up_to(v, v.exponent + all - 17);
    const int e = digit_count(v.significand) + v.exponent;
    if (e < -d) {
      v = {0, 0};
    } else {
      round_half_up_to(v, std::max(-d, e - 16));
    }
  }
  const u128 units = v.significand == 0 ? 0 : v.significand * pow10_128(v.exponent + d);
  const u128 integer_part = units / pow10_128(d);
  std::string decimals = d == 0 ? "" : to_text(units % pow10_128(d));
  decimals.insert(0, static_cast<std::size_t>(d) - decimals.size(), '0');
  std::string text = negative && units != 0 ? "-" : "";
  if (integer_part != 0) {
    text += to_text(integer_part);
  } else if (d == 0) {
    text += "0";
  }
  text += "." + decimals;
  const std::size_t width = static_cast<std::size_t>(w);
  if (text.size() > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

u128 pow5_128(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 5;
  return p;
}

TEST(EditFixedSlowTest, DyadicValuesMatchExactRationals) {
  std::mt19937_64 rng(20240611);
  const int count = 150000 / kSweepScale;
  int mismatches = 0;
  for (int i = 0; i < count && mismatches < 10; ++i) {
    // Few-bit k make exact decimal ties at many d; full-width k do not.
    const int k_bits = i % 2 == 0 ? 1 + static_cast<int>(rng() % 12) : 53;
    const std::uint64_t k = (rng() >> (64 - k_bits)) | 1;
    const bool fraction = i % 3 != 0;
    const int n = static_cast<int>(rng() % (fraction ? 28 : 41));
    double x;
    ExactDecimal exact;
    int d;
    if (fraction) {  // below 2^53: e <= 16
      x = std::ldexp(static_cast<double>(k), -n);
      exact = {static_cast<u128>(k) * pow5_128(n), -n};
      d = static_cast<int>(rng() % 21);
    } else {  // below 2^94: e <= 29
      x = std::ldexp(static_cast<double>(k), n);
      exact = {static_cast<u128>(k) << n, 0};
      d = static_cast<int>(rng() % 9);
    }
    const bool negative = (rng() & 1) != 0;
    if (negative) x = -x;
    const int w = d + 1 + static_cast<int>(rng() % 24);
    const std::string want = reference_fixed(negative, exact, w, d);

    char slow[64];
    detail::edit_fixed_slow(slow, x, w, d);
    char fast[64];
    const bool fast_answered = detail::edit_fixed_fast(fast, x, w, d) != nullptr;
    const std::size_t len = static_cast<std::size_t>(w);
    if (std::string(slow, len) != want || (fast_answered && std::string(fast, len) != want)) {
      ++mismatches;
      ADD_FAILURE() << show(x) << " F" << w << "." << d << ": want \"" << want << "\" slow \""
                    << std::string(slow, len) << "\" fast "
                    << (fast_answered ? std::string("\"").append(fast, len).append("\"") : "declined");
    }
  }
}

// ---------------------------------------------------------------------------
// The fast path against the reference path.

struct Format {
  int w;
  int d;
};

// Every F descriptor the program writes with.
constexpr Format kProgramFormats[] = {{9, 5}, {10, 5}, {11, 2}, {10, 2}, {12, 2},
                                      {7, 3}, {16, 5}, {7, 2},  {8, 1},  {8, 2},
                                      {7, 0}, {7, 1},  {8, 0},  {9, 2},  {5, 2}};

class FastVersusSlow {
 public:
  // Returns whether the fast path answered.
  bool check(double x, int w, int d) {
    ++tried_;
    char fast[80];
    if (detail::edit_fixed_fast(fast, x, w, d) == nullptr) return false;
    ++answered_;
    char slow[80];
    detail::edit_fixed_slow(slow, x, w, d);
    const std::size_t len = static_cast<std::size_t>(w);
    if (std::memcmp(fast, slow, len) != 0 && ++mismatches_ <= 10) {
      ADD_FAILURE() << show(x) << " F" << w << "." << d << ": fast \"" << std::string(fast, len)
                    << "\" slow \"" << std::string(slow, len) << "\"";
    }
    return true;
  }
  // x and its neighbours up to `steps` doubles away, both signs.
  void check_around(double x, int w, int d, int steps) {
    double up = x;
    double down = x;
    check(x, w, d);
    check(-x, w, d);
    for (int i = 0; i < steps; ++i) {
      up = std::nextafter(up, kInf);
      down = std::nextafter(down, -kInf);
      check(up, w, d);
      check(-up, w, d);
      check(down, w, d);
      check(-down, w, d);
    }
  }
  long tried() const { return tried_; }
  long answered() const { return answered_; }

 private:
  long tried_ = 0;
  long answered_ = 0;
  long mismatches_ = 0;
};

Format random_format(std::mt19937_64& rng) {
  const int w = 1 + static_cast<int>(rng() % 64);
  return {w, static_cast<int>(rng() % static_cast<std::uint64_t>(std::min(w, 8)))};
}

// len random digits (all nines when asked), the first not zero if asked.
std::string random_digits(std::mt19937_64& rng, int len, bool nines, bool first_nonzero) {
  std::string s;
  for (int k = 0; k < len; ++k) {
    const int lowest = k == 0 && first_nonzero ? 1 : 0;
    s += nines ? '9' : static_cast<char>('0' + lowest + static_cast<int>(rng() % (10 - lowest)));
  }
  return s;
}

double from_text(const std::string& text) {
  double x = 0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

TEST(EditFixedFastTest, MatchesSlowOnRandomBitPatterns) {
  std::mt19937_64 rng(7);
  FastVersusSlow program;
  FastVersusSlow other;
  const int count = 400000 / kSweepScale;
  for (int i = 0; i < count; ++i) {
    const double x = std::bit_cast<double>(rng());
    const Format f = kProgramFormats[static_cast<std::size_t>(i) % std::size(kProgramFormats)];
    program.check(x, f.w, f.d);
    const Format g = random_format(rng);
    other.check(x, g.w, g.d);
  }
  // Most bit patterns are far too large or far too small for the program's
  // fields: asterisks or zeros, which the fast path writes too.
  EXPECT_GT(program.answered(), program.tried() * 99 / 100)
      << program.answered() << " of " << program.tried();
}

TEST(EditFixedFastTest, AnswersAndMatchesOnRealisticValues) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> decade(-6.0, 12.0);
  FastVersusSlow program;
  FastVersusSlow other;
  const int count = 400000 / kSweepScale;
  for (int i = 0; i < count; ++i) {
    double x = std::pow(10.0, decade(rng));
    if ((rng() & 1) != 0) x = -x;
    const Format f = kProgramFormats[static_cast<std::size_t>(i) % std::size(kProgramFormats)];
    program.check(x, f.w, f.d);
    const Format g = random_format(rng);
    other.check(x, g.w, g.d);
  }
  EXPECT_GT(program.answered(), program.tried() * 99 / 100)
      << program.answered() << " of " << program.tried();
}

// x.yyy5 with d + 1 decimals lies on a tie for d decimals; the nearest
// double lies just below or above it, or on it when it is dyadic.
TEST(EditFixedFastTest, MatchesSlowAtDecimalTies) {
  std::mt19937_64 rng(13);
  FastVersusSlow sweep;
  const int per_format = 12000 / kSweepScale;
  for (const Format& f : kProgramFormats) {
    const int int_digits = f.w - f.d - 1;
    for (int i = 0; i < per_format; ++i) {
      // Integer parts of every length up to the field's; runs of nines
      // make carries.
      const bool nines = i % 4 == 0;
      const int len = static_cast<int>(rng() % static_cast<std::uint64_t>(int_digits + 1));
      std::string text = len == 0 ? "0" : random_digits(rng, len, nines, true);
      text.append(".").append(random_digits(rng, f.d, nines, false));
      text += "5";
      sweep.check_around(from_text(text), f.w, f.d, 2);
    }
  }
  EXPECT_EQ(sweep.answered(), sweep.tried());
}

TEST(EditFixedFastTest, MatchesSlowAtDyadicValues) {
  std::mt19937_64 rng(17);
  FastVersusSlow sweep;
  const int count = 200000 / kSweepScale;
  for (int i = 0; i < count; ++i) {
    const int n = 1 + static_cast<int>(rng() % 24);
    const std::uint64_t k = rng() >> (64 - std::min(n + 20, 52));
    const double x = std::ldexp(static_cast<double>(k), -n);
    const Format f = kProgramFormats[static_cast<std::size_t>(i) % std::size(kProgramFormats)];
    sweep.check_around(x, f.w, f.d, 1);
    const Format g = random_format(rng);
    sweep.check(x, g.w, g.d);
  }
}

// Powers of ten, the values just below them that round up to them, and the
// fast path's own limits: the zero shortcut, the first tie, the largest
// value it takes and the field's overflow threshold.
TEST(EditFixedFastTest, MatchesSlowNearPowersOfTenAndDomainLimits) {
  FastVersusSlow sweep;
  std::vector<Format> formats(std::begin(kProgramFormats), std::end(kProgramFormats));
  for (int d = 0; d <= 6; ++d) formats.push_back({40, d});
  for (const Format& f : formats) {
    for (int k = -12; k <= 22; ++k) {
      const std::string p = std::string("e").append(std::to_string(k));
      sweep.check_around(from_text("1" + p), f.w, f.d, 6);
      sweep.check_around(from_text("0.25" + p), f.w, f.d, 6);
      sweep.check_around(from_text("0.5" + p), f.w, f.d, 6);
      // 10^k less half a unit of the last place: a carry into a new digit.
      sweep.check_around(from_text("1" + p) - 0.5 * std::pow(10.0, -f.d), f.w, f.d, 6);
    }
    sweep.check_around(1e15, f.w, f.d, 6);
  }
}

// ---------------------------------------------------------------------------

struct IntegerCase {
  std::int64_t n;
  int w;
  const char* field;
};

TEST(EditIntegerTest, Examples) {
  constexpr IntegerCase kCases[] = {
      {0, 4, "   0"},
      {-5, 3, " -5"},
      {99, 2, "99"},
      {-10, 2, "**"},
      {-128, 3, "***"},
      {10000, 4, "****"},
      {-1, 2, "-1"},  // a short integer holding -1
      {std::numeric_limits<std::int64_t>::min(), 20, "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::min(), 19, "*******************"},
      {std::numeric_limits<std::int64_t>::max(), 21, "  9223372036854775807"},
  };
  for (const IntegerCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.n) + " I" + std::to_string(c.w));
    EXPECT_EQ(edit_integer(c.n, c.w), c.field);
  }
}

// Around every power of ten, in every width up to one past the text.
TEST(EditIntegerTest, MatchesPlainDecimalAroundPowersOfTen) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};
  for (int k = 0; k <= 18; ++k) {
    std::int64_t p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    for (std::int64_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (std::int64_t v : values) {
    const std::string text = std::to_string(v);
    for (int w = 1; w <= static_cast<int>(text.size()) + 1; ++w) {
      SCOPED_TRACE(text + " I" + std::to_string(w));
      const std::size_t width = static_cast<std::size_t>(w);
      const std::string want = text.size() > width ? std::string(width, '*')
                                                   : std::string(width - text.size(), ' ') + text;
      std::string buf(width + 2, '#');
      EXPECT_EQ(edit_integer(buf.data() + 1, v, w), buf.data() + 1 + w);
      EXPECT_EQ(buf, "#" + want + "#");
    }
  }
}

struct TextCase {
  const char* s;
  int w;
  const char* field;
};

TEST(EditTextTest, Cases) {
  constexpr TextCase kCases[] = {
      {"abc", 5, "  abc"},   {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},     {"", 2, "  "},
      {"ab  ", 6, "  ab  "}, {"ab  ", 3, "ab "},
      {"x", 0, ""},          {" software is", 12, " software is"},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.s + "\" A" + std::to_string(c.w));
    EXPECT_EQ(edit_text(c.s, c.w), c.field);
    std::string buf(static_cast<std::size_t>(c.w) + 2, '#');
    EXPECT_EQ(edit_text(buf.data() + 1, c.s, c.w), buf.data() + 1 + c.w);
    EXPECT_EQ(buf, std::string("#") + c.field + "#");
  }
}

}  // namespace
}  // namespace veskaron
