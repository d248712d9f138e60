#include "textio/field_editors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textio/edit.h"

namespace veskaron {
namespace {

struct Shape {
  int w, d;
};

constexpr Shape kTableShapes[] = {{5, 2}, {7, 0},  {7, 1},  {7, 2},  {7, 3},  {8, 0},  {8, 1}, {8, 2},
                                  {9, 2}, {9, 5},  {10, 2}, {10, 5}, {11, 2}, {12, 2}, {16, 5}};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kValuesPerShape = 40000;
#else
constexpr int kValuesPerShape = 300000;
#endif

// The field, after checking that the editor kept to the field and its
// scratch.
template <typename Editor, typename Value>
std::string with_editor(Editor editor, Value x, int w) {
  std::string s(static_cast<std::size_t>(w) + kFieldScratch + 1, '#');
  char* end = editor(s.data(), x);
  EXPECT_EQ(end, s.data() + w);
  EXPECT_EQ(s.back(), '#');
  s.resize(static_cast<std::size_t>(w));
  return s;
}

std::string exact(double x, int w, int d) {
  std::string s(static_cast<std::size_t>(w), '#');
  detail::edit_fixed_slow(s.data(), x, w, d);
  return s;
}

// Values of the kinds a table holds, and those where the shortcut must
// give way: decimal ties and their neighbours, runs of nines, powers of
// ten, huge and tiny magnitudes, NaN and infinities, negative zero.
double sample(std::mt19937_64& rng, int d) {
  const double unit = std::pow(10.0, -d);
  switch (rng() % 9) {
    case 0: {
      std::uint64_t bits = rng();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    case 1: return std::pow(10.0, static_cast<double>(rng() % 220) / 10.0 - 8.0) *
                   (rng() % 2 ? -1 : 1);
    case 2: {  // k + 1/2 units of the last place, and its neighbours
      double tie = (static_cast<double>(rng() % 100000000) + 0.5) * unit;
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) tie = std::nextafter(tie, rng() % 2 ? 0.0 : 1e300);
      return rng() % 2 ? -tie : tie;
    }
    case 3: return (static_cast<double>(rng() % 1000000) * unit) - 0.5 * unit * (rng() % 2);
    case 4: return std::ldexp(static_cast<double>(rng() % (1u << 20)), -static_cast<int>(rng() % 30));
    case 5: return static_cast<double>(rng() % 2000001) * 0.01 - 10000.0;
    case 6: return std::pow(10.0, static_cast<double>(rng() % 20)) - unit * 0.5;
    case 7: {  // ties and their neighbours up to the widest field's last place
      const auto digits = static_cast<int>(rng() % 16);
      double tie = (static_cast<double>(rng() % (1ULL << 50) % static_cast<std::uint64_t>(
                        std::pow(10.0, digits) + 1)) + 0.5) * unit;
      for (int k = static_cast<int>(rng() % 9); k > 0; --k) tie = std::nextafter(tie, rng() % 2 ? 0.0 : 1e300);
      return rng() % 2 ? -tie : tie;
    }
    default: {
      const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e15, 1e16, 9.9999999e14};
      return specials[rng() % 8];
    }
  }
}

// Every value the digit words are made for.
TEST(FieldEditors, FixedDigitsAreRightForEveryValue) {
  auto check = [](auto digits, std::uint32_t limit, int n) {
    char want[8] = {};
    std::memset(want, '0', static_cast<std::size_t>(n));
    for (std::uint32_t v = 0; v < limit; ++v) {
      std::uint64_t want_word;
      std::memcpy(&want_word, want, 8);
      if (digits(v) != want_word) FAIL() << n << " digits of " << v;
      for (int i = n - 1; i >= 0 && ++want[i] > '9'; --i) want[i] = '0';
    }
  };
  check(field_detail::fixed_digits<1>, 10, 1);
  check(field_detail::fixed_digits<3>, 1000, 3);
  check(field_detail::fixed_digits<4>, 10000, 4);
  check(field_detail::fixed_digits<5>, 100000, 5);
  check(field_detail::fixed_digits<8>, 100000000, 8);
}

TEST(FieldEditors, EveryTableShapeHasEditorsThatMatchTheExactPath) {
  std::mt19937_64 rng(42);
  for (const Shape& shape : kTableShapes) {
    SCOPED_TRACE(std::string("F").append(std::to_string(shape.w)).append(".").append(std::to_string(shape.d)));
    RealEditor editor = real_editor(shape.w, shape.d);
    ASSERT_NE(editor, nullptr);
    for (int k = 0; k < kValuesPerShape; ++k) {
      const double x = sample(rng, shape.d);
      const std::string got = with_editor(editor, x, shape.w);
      const std::string want = exact(x, shape.w, shape.d);
      if (got != want) {
        FAIL() << "x = " << std::hexfloat << x << " got '" << got << "' want '" << want << "'";
      }
    }
  }
  EXPECT_EQ(real_editor(13, 4), nullptr);
}

TEST(FieldEditors, KnownFields) {
  struct Case {
    double x;
    int w, d;
    const char* text;
  };
  const Case cases[] = {
      {1.45, 7, 1, "    1.5"},   {0.95, 7, 1, "     .9"},   {2.675, 7, 2, "   2.67"},
      {-0.0004, 7, 3, "   .000"},  {0.3, 7, 0, "     0."},   {-0.3, 7, 0, "     0."},
      {122.5, 7, 0, "   123."},   {1234567.0, 7, 0, "*******"}, {-9.99, 5, 2, "-9.99"},
      {656123456.123456, 16, 5, " 656123456.12346"},          {-360.0, 9, 2, "  -360.00"},
      {0.04, 7, 0, "     0."},   {99.996, 7, 2, " 100.00"},
  };
  for (const Case& c : cases) {
    RealEditor editor = real_editor(c.w, c.d);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(with_editor(editor, c.x, c.w), c.text) << c.x;
  }
}

TEST(FieldEditors, IntegerShapesMatchEditInteger) {
  std::mt19937_64 rng(7);
  for (int w : {2, 3, 4, 6, 7, 11}) {
    IntegerEditor editor = integer_editor(w);
    ASSERT_NE(editor, nullptr);
    std::vector<std::int64_t> values;
    for (std::int64_t p = 1; p <= 10000000000000000; p *= 10) {
      for (std::int64_t n : {p - 1, p, p + 1}) values.insert(values.end(), {n, -n});
    }
    for (int k = 0; k < 200000; ++k) {
      switch (k % 4) {
        case 0: values.push_back(static_cast<std::int32_t>(rng())); break;
        case 1: values.push_back(static_cast<std::int64_t>(rng() % 2000) - 1000); break;
        case 2: values.push_back(static_cast<std::int64_t>(rng())); break;
        default: values.push_back(static_cast<std::int64_t>(rng() % 20) - 10); break;
      }
    }
    for (std::int64_t n : values) {
      ASSERT_EQ(with_editor(editor, n, w), edit_integer(n, w)) << n;
      // A separated integer is written whole.
      char text[kTrimmedIntegerRoom];
      ASSERT_EQ(std::string(text, edit_integer_trimmed(text, n)), std::to_string(n));
    }
  }
  EXPECT_EQ(integer_editor(5), nullptr);
}

// The reference for a separated field: the fixed field of the shape, or of
// a field wide enough where that shows asterisks, without its blanks and
// with a 0 before a leading point.
std::string trimmed_reference(double x, int w, int d) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string field = exact(x, w, d);
  if (field[0] == '*') field = exact(x, static_cast<int>(trimmed_real_room(d)), d);
  field.erase(0, field.find_first_not_of(' '));
  const std::size_t point = field[0] == '-' ? 1 : 0;
  if (field[point] == '.') field.insert(point, "0");
  return field;
}

struct TrimmedShape {
  int w, d;
  char* (*editor)(char*, double);
};

template <int W, int D>
constexpr TrimmedShape trimmed_shape() {
  return {W, D, &edit_fixed_trimmed<W, D>};
}

constexpr TrimmedShape kTrimmedShapes[] = {
    trimmed_shape<5, 2>(),   trimmed_shape<7, 0>(),   trimmed_shape<7, 1>(),
    trimmed_shape<7, 2>(),   trimmed_shape<7, 3>(),   trimmed_shape<8, 0>(),
    trimmed_shape<8, 1>(),   trimmed_shape<8, 2>(),   trimmed_shape<9, 2>(),
    trimmed_shape<9, 5>(),   trimmed_shape<10, 2>(),  trimmed_shape<10, 5>(),
    trimmed_shape<11, 2>(),  trimmed_shape<12, 2>(),  trimmed_shape<16, 5>(),
};

// The text, after checking that the editor kept to its room.
std::string with_trimmed(const TrimmedShape& shape, double x) {
  const std::size_t room = trimmed_real_room(shape.d);
  std::string s(room + 1, '#');
  char* end = shape.editor(s.data(), x);
  EXPECT_EQ(s.back(), '#');
  EXPECT_LE(end, s.data() + room);
  s.resize(static_cast<std::size_t>(end - s.data()));
  return s;
}

TEST(FieldEditors, SeparatedRealsAreTheFixedFieldsDigits) {
  std::mt19937_64 rng(16);
  for (const TrimmedShape& shape : kTrimmedShapes) {
    SCOPED_TRACE("F" + std::to_string(shape.w) + "." + std::to_string(shape.d));
    int too_wide = 0;
    for (int k = 0; k < kValuesPerShape / 4; ++k) {
      const double x = sample(rng, shape.d);
      if (std::isfinite(x) && exact(x, shape.w, shape.d)[0] == '*') ++too_wide;
      const std::string got = with_trimmed(shape, x);
      const std::string want = trimmed_reference(x, shape.w, shape.d);
      if (got != want) {
        FAIL() << "x = " << std::hexfloat << x << " got '" << got << "' want '" << want << "'";
      }
    }
    // The samples reach the wide paths too.
    EXPECT_GT(too_wide, 100);
  }
}

TEST(FieldEditors, KnownSeparatedFields) {
  struct Case {
    double x;
    int shape;  // in kTrimmedShapes
    std::string text;
  };
  const Case cases[] = {
      {0.516, 4, "0.516"},          {-0.516, 4, "-0.516"},       {-0.0004, 4, "0.000"},
      {0.0, 1, "0."},               {-0.3, 1, "0."},             {2.5, 1, "3."},
      {1234567.0, 1, "1234567."},   {-100.12345, 9, "-100.12345"}, {0.95, 2, "0.9"},
      {-99.999, 2, "-100.0"},       {1e300, 14, "1" + std::string(300, '0') + ".00000"},
      {-1.7976931348623157e308, 14, "-1797693134862316" + std::string(293, '0') + ".00000"},
      {NAN, 3, "NaN"},              {-NAN, 0, "NaN"},            {-INFINITY, 14, "-inf"},
      {INFINITY, 5, "inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_trimmed(kTrimmedShapes[c.shape], c.x), c.text) << c.x;
  }
  auto integer = [](std::int64_t n) {
    char text[kTrimmedIntegerRoom];
    return std::string(text, edit_integer_trimmed(text, n));
  };
  EXPECT_EQ(integer(10000), "10000");
  EXPECT_EQ(integer(-128), "-128");
  EXPECT_EQ(integer(0), "0");
  EXPECT_EQ(integer(INT64_MIN), "-9223372036854775808");
}

}  // namespace
}  // namespace veskaron
