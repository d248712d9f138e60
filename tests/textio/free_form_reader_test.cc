#include "textio/free_form_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/e2e.h"
#include "support/fixtures.h"
#include "base/fatal.h"

namespace veskaron {
namespace {

using fixtures::fd_of;
using fixtures::input_of;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

ReadStatus read_one(TextInput& in, FreeFormTarget target) {
  const FreeFormTarget targets[] = {target};
  return read_free_form(in, targets);
}

std::string padded(std::string_view s, std::size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

// ---------------------------------------------------------------------------
// Logical values, and what every value search has in common.

enum class Want { kFalse, kTrue, kKept };

TEST(FreeFormRead, Logical) {
  struct Case {
    std::string_view text;
    ReadStatus status;
    Want want;
  };
  constexpr Case kCases[] = {
      {"T\n", ReadStatus::kOk, Want::kTrue},
      {"F\n", ReadStatus::kOk, Want::kFalse},
      {"t\n", ReadStatus::kOk, Want::kTrue},
      {"f\n", ReadStatus::kOk, Want::kFalse},
      {".TRUE.\n", ReadStatus::kOk, Want::kTrue},
      {".false.\n", ReadStatus::kOk, Want::kFalse},
      {".T.\n", ReadStatus::kOk, Want::kTrue},
      {"True\n", ReadStatus::kOk, Want::kTrue},
      {"Tuesday\n", ReadStatus::kOk, Want::kTrue},
      {"FALSE, range window\n", ReadStatus::kOk, Want::kFalse},
      {"T           header lines\n", ReadStatus::kOk, Want::kTrue},
      {"F noise/clouds (F), ground shots (T)\n", ReadStatus::kOk, Want::kFalse},
      {"T/selected (F)\n", ReadStatus::kOk, Want::kTrue},
      {"  \t F\n", ReadStatus::kOk, Want::kFalse},
      {"\n  \n\t\n\r\nT\n", ReadStatus::kOk, Want::kTrue},  // empty and blank lines passed over
      {"T", ReadStatus::kOk, Want::kTrue},                  // last line without LF
      {"F\r\n", ReadStatus::kOk, Want::kFalse},
      {"F\rT\n", ReadStatus::kOk, Want::kFalse},
      {"\rT\nF\n", ReadStatus::kOk, Want::kFalse},  // a CR ends the first line; T is passed over
      {"2*T\n", ReadStatus::kOk, Want::kTrue},
      {"1*F\n", ReadStatus::kOk, Want::kFalse},
      {"T'x\n", ReadStatus::kOk, Want::kTrue},  // an apostrophe inside is ordinary
      // Null values and the slash keep the value.
      {",T\n", ReadStatus::kOk, Want::kKept},
      {" , T\n", ReadStatus::kOk, Want::kKept},
      {"/\n", ReadStatus::kOk, Want::kKept},
      {" / T\n", ReadStatus::kOk, Want::kKept},
      {"3*\n", ReadStatus::kOk, Want::kKept},
      {"3* T\n", ReadStatus::kOk, Want::kKept},
      {"3*,T\n", ReadStatus::kOk, Want::kKept},
      // End of file before a value.
      {"", ReadStatus::kEndOfFile, Want::kKept},
      {"\n", ReadStatus::kEndOfFile, Want::kKept},
      {"  \n\t\r\n   ", ReadStatus::kEndOfFile, Want::kKept},
      // Errors.
      {"yes\n", ReadStatus::kBadLogical, Want::kKept},
      {"1\n", ReadStatus::kBadLogical, Want::kKept},
      {".\n", ReadStatus::kBadLogical, Want::kKept},
      {"..T\n", ReadStatus::kBadLogical, Want::kKept},
      {"'T'\n", ReadStatus::kBadLogical, Want::kKept},
      {"\"F\"\n", ReadStatus::kBadLogical, Want::kKept},
      {"0*T\n", ReadStatus::kBadRepeatCount, Want::kKept},
      {"x*T\n", ReadStatus::kBadRepeatCount, Want::kKept},
      {"*T\n", ReadStatus::kBadRepeatCount, Want::kKept},
      {"1.5*T\n", ReadStatus::kBadRepeatCount, Want::kKept},
      {"2*3*T\n", ReadStatus::kBadRepeatCount, Want::kKept},
      {"2*yes\n", ReadStatus::kBadLogical, Want::kKept},
  };
  for (const Case& c : kCases) {
    for (bool initial : {false, true}) {
      SCOPED_TRACE(testing::Message() << '"' << c.text << "\" from " << initial);
      TextInput in = input_of(c.text);
      bool b = initial;
      EXPECT_EQ(read_one(in, FreeFormTarget::of_logical(b)), c.status);
      bool want = c.want == Want::kKept ? initial : c.want == Want::kTrue;
      EXPECT_EQ(b, want);
    }
  }
}

TEST(FreeFormRead, UnquotedValueLength) {
  std::string longest = std::string("T").append(kMaxUnquotedLength - 1, 'x');
  TextInput in = input_of(longest + " " + longest + "x\nF\n");
  bool b = false;
  EXPECT_EQ(read_one(in, FreeFormTarget::of_logical(b)), ReadStatus::kOk);
  EXPECT_TRUE(b);
  in = input_of(longest + "x\n");
  b = false;
  EXPECT_EQ(read_one(in, FreeFormTarget::of_logical(b)), ReadStatus::kValueTooLong);
  EXPECT_FALSE(b);

  std::string text;
  in = input_of(std::string(kMaxUnquotedLength + 1, 'a') + "\n");
  EXPECT_EQ(read_one(in, FreeFormTarget::of_text(text, 8)), ReadStatus::kValueTooLong);
  // Quoted values have no such limit.
  in = input_of(std::string("'").append(2000, 'a').append("'\n"));
  EXPECT_EQ(read_one(in, FreeFormTarget::of_text(text, 8)), ReadStatus::kOk);
  EXPECT_EQ(text, "aaaaaaaa");
}

// ---------------------------------------------------------------------------
// Reals.

TEST(FreeFormRead, Real) {
  constexpr double kKept = 99.5;  // the target's value before each read
  constexpr double kMaxDouble = std::numeric_limits<double>::max();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  constexpr double kMinNormal = std::numeric_limits<double>::min();
  // Significant digits far from the point, in texts of a few hundred
  // characters: the exponent alone does not tell whether they leave the
  // double range.
  const std::string zeros(400, '0');
  const std::string underflow = "0." + zeros + "1e1\n";
  const std::string negative_underflow = "-0." + zeros + "1e1\n";
  const std::string back_in_range = "1" + zeros + "e-398\n";
  const std::string overflow = "1" + zeros + ".\n";
  const std::string overflow_by_exponent = "0." + zeros + "1e710\n";
  struct Case {
    std::string_view text;
    ReadStatus status;
    double value;
  };
  const Case kCases[] = {
      {"1.5D2\n", ReadStatus::kOk, 150.0},
      {"1.5d2\n", ReadStatus::kOk, 150.0},
      {"1.5E2\n", ReadStatus::kOk, 150.0},
      {"1.5e+2\n", ReadStatus::kOk, 150.0},
      {"15E-1\n", ReadStatus::kOk, 1.5},
      {"1.5-3\n", ReadStatus::kOk, 0.0015},
      {"1.5+3\n", ReadStatus::kOk, 1500.0},
      {"-.5\n", ReadStatus::kOk, -0.5},
      {"5.\n", ReadStatus::kOk, 5.0},
      {"+7\n", ReadStatus::kOk, 7.0},
      {"-360.0 west bound\n", ReadStatus::kOk, -360.0},
      {"-360. / west bound\n", ReadStatus::kOk, -360.0},
      {"360.           east bound\n", ReadStatus::kOk, 360.0},
      {"0.1\n", ReadStatus::kOk, 0.1},
      {"191.18\n", ReadStatus::kOk, 191.18},
      {"92.83649199999999\n", ReadStatus::kOk, 92.83649199999999},
      {"44.656417999999995\n", ReadStatus::kOk, 44.656417999999995},
      {"1,5\n", ReadStatus::kOk, 1.0},
      {"7 .1\n", ReadStatus::kOk, 7.0},
      {"2*-90.\n", ReadStatus::kOk, -90.0},
      {"200.\n", ReadStatus::kOk, 200.0},
      // Correct rounding of long digit strings, ties to even.
      {"9007199254740993\n", ReadStatus::kOk, 9007199254740992.0},
      {"0.1000000000000000055511151231257827021181583404541015625\n", ReadStatus::kOk, 0.1},
      {"1.7976931348623157e308\n", ReadStatus::kOk, kMaxDouble},
      // Underflow gives the rounded value.
      {"4.9406564584124654e-324\n", ReadStatus::kOk, kMinSubnormal},
      {"3e-324\n", ReadStatus::kOk, kMinSubnormal},
      {"1e-400\n", ReadStatus::kOk, 0.0},
      {"-1e-400\n", ReadStatus::kOk, -0.0},
      {"1e-99999999999999999999\n", ReadStatus::kOk, 0.0},
      {"-0\n", ReadStatus::kOk, -0.0},
      {"0e99999999999999999999\n", ReadStatus::kOk, 0.0},
      {underflow, ReadStatus::kOk, 0.0},
      {negative_underflow, ReadStatus::kOk, -0.0},
      {back_in_range, ReadStatus::kOk, 100.0},
      // The smallest normal and its neighbours across the subnormal edge.
      {"2.2250738585072014e-308\n", ReadStatus::kOk, kMinNormal},
      {"2.2250738585072009e-308\n", ReadStatus::kOk, std::nextafter(kMinNormal, 0.0)},
      {"0.0000000000000000000002225073858507201e-286\n", ReadStatus::kOk,
       std::nextafter(kMinNormal, 0.0)},
      // Nulls.
      {",5\n", ReadStatus::kOk, kKept},
      {"/5\n", ReadStatus::kOk, kKept},
      {"", ReadStatus::kEndOfFile, kKept},
      // Errors.
      {"1e400\n", ReadStatus::kNumberTooLarge, kKept},
      {"-1e400\n", ReadStatus::kNumberTooLarge, kKept},
      {"1.7976931348623159e308\n", ReadStatus::kNumberTooLarge, kKept},
      {"1e99999999999999999999\n", ReadStatus::kNumberTooLarge, kKept},
      {overflow, ReadStatus::kNumberTooLarge, kKept},
      {overflow_by_exponent, ReadStatus::kNumberTooLarge, kKept},
      {"12abc\n", ReadStatus::kBadNumber, kKept},
      {"V7.1\n", ReadStatus::kBadNumber, kKept},
      {".\n", ReadStatus::kBadNumber, kKept},
      {"-\n", ReadStatus::kBadNumber, kKept},
      {"+\n", ReadStatus::kBadNumber, kKept},
      {"-.\n", ReadStatus::kBadNumber, kKept},
      {"E5\n", ReadStatus::kBadNumber, kKept},
      {"1.5e\n", ReadStatus::kBadNumber, kKept},
      {"1.5e+\n", ReadStatus::kBadNumber, kKept},
      {"1.5-\n", ReadStatus::kBadNumber, kKept},
      {"1.2.3\n", ReadStatus::kBadNumber, kKept},
      {"1e5.0\n", ReadStatus::kBadNumber, kKept},
      {"1e5e5\n", ReadStatus::kBadNumber, kKept},
      {"1.5--3\n", ReadStatus::kBadNumber, kKept},
      {"inf\n", ReadStatus::kBadNumber, kKept},
      {"nan\n", ReadStatus::kBadNumber, kKept},
      {"0x10\n", ReadStatus::kBadNumber, kKept},
      {"1'5\n", ReadStatus::kBadNumber, kKept},
      {"'5'\n", ReadStatus::kBadNumber, kKept},
      {"\"5\"\n", ReadStatus::kBadNumber, kKept},
      {"T\n", ReadStatus::kBadNumber, kKept},
      {"0*5\n", ReadStatus::kBadRepeatCount, kKept},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    double x = kKept;
    EXPECT_EQ(read_one(in, FreeFormTarget::of_real(x)), c.status);
    EXPECT_EQ(bits(x), bits(c.value)) << x << " != " << c.value;
  }
}

// ---------------------------------------------------------------------------
// Several targets: separators, nulls, repeats, the slash, end of file.

TEST(FreeFormRead, SeveralTargets) {
  struct Case {
    std::string_view text;
    ReadStatus status;
    double a, b, c;
  };
  // Before each read: -1, -2, -3.
  constexpr Case kCases[] = {
      {"1 2 3\n", ReadStatus::kOk, 1, 2, 3},
      {"1,2,3\n", ReadStatus::kOk, 1, 2, 3},
      {"1\t2 ,\t3,\n", ReadStatus::kOk, 1, 2, 3},
      {"1 , 2 ,3\n", ReadStatus::kOk, 1, 2, 3},
      {"1,,3\n", ReadStatus::kOk, 1, -2, 3},
      {"1 , , 3\n", ReadStatus::kOk, 1, -2, 3},
      {",,3\n", ReadStatus::kOk, -1, -2, 3},
      {",2\n", ReadStatus::kEndOfFile, -1, 2, -3},
      {"1\n2\n3\n", ReadStatus::kOk, 1, 2, 3},
      {"1\n\n  \n2 3\n", ReadStatus::kOk, 1, 2, 3},
      {"1,\n2,\n3\n", ReadStatus::kOk, 1, 2, 3},
      {"1,\n,3\n", ReadStatus::kOk, 1, -2, 3},
      {"1 2 3 4 5\n", ReadStatus::kOk, 1, 2, 3},
      {"1/\n", ReadStatus::kOk, 1, -2, -3},
      {"1 / 2 3\n", ReadStatus::kOk, 1, -2, -3},
      {"1,/2\n", ReadStatus::kOk, 1, -2, -3},
      {"1 2/3\n", ReadStatus::kOk, 1, 2, -3},
      {"2*5 7\n", ReadStatus::kOk, 5, 5, 7},
      {"3*5\n", ReadStatus::kOk, 5, 5, 5},
      {"5*4\n", ReadStatus::kOk, 4, 4, 4},
      {"1 2*6\n", ReadStatus::kOk, 1, 6, 6},
      {"2* 7\n", ReadStatus::kOk, -1, -2, 7},
      {"2*,7\n", ReadStatus::kOk, -1, -2, 7},
      {"2*\n7\n", ReadStatus::kOk, -1, -2, 7},
      {"1 2*/ 9\n", ReadStatus::kOk, 1, -2, -3},
      {"3*\n", ReadStatus::kOk, -1, -2, -3},
      // A failure keeps the failing target and those after it.
      {"1 2\n", ReadStatus::kEndOfFile, 1, 2, -3},
      {"1 2", ReadStatus::kEndOfFile, 1, 2, -3},
      {"1 x 3\n", ReadStatus::kBadNumber, 1, -2, -3},
      {"2*1 x\n", ReadStatus::kBadNumber, 1, 1, -3},
      {"1 2 1e999\n", ReadStatus::kNumberTooLarge, 1, 2, -3},
      {"1 0*2 3\n", ReadStatus::kBadRepeatCount, 1, -2, -3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    double a = -1, b = -2, d = -3;
    const FreeFormTarget targets[] = {FreeFormTarget::of_real(a), FreeFormTarget::of_real(b),
                                      FreeFormTarget::of_real(d)};
    EXPECT_EQ(read_free_form(in, targets), c.status);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(d, c.c);
  }
}

// ---------------------------------------------------------------------------
// Texts, quoted and unquoted.

TEST(FreeFormRead, Text) {
  struct Case {
    std::string_view text;
    std::size_t length;
    ReadStatus status;
    std::string_view value;  // before filling; "initial" when kept
  };
  constexpr Case kCases[] = {
      {"'TESK.TAB'\n", 64, ReadStatus::kOk, "TESK.TAB"},
      {"TESK.TAB rest\n", 64, ReadStatus::kOk, "TESK.TAB"},
      {"out/TESK.TAB\n", 64, ReadStatus::kOk, "out"},  // an unquoted value ends at the slash
      {"'out/run 1.tab' rest\n", 64, ReadStatus::kOk, "out/run 1.tab"},
      {"\"out/run 1.tab\"\n", 64, ReadStatus::kOk, "out/run 1.tab"},
      {"'it''s'\n", 8, ReadStatus::kOk, "it's"},
      {"\"say \"\"hi\"\"\"\n", 16, ReadStatus::kOk, "say \"hi\""},
      {"\"it's\"\n", 8, ReadStatus::kOk, "it's"},  // an apostrophe in quotes is ordinary
      {"'say \"hi\"'\n", 16, ReadStatus::kOk, "say \"hi\""},
      {"it's\n", 8, ReadStatus::kOk, "it's"},  // and in an unquoted value
      {"''\n", 8, ReadStatus::kOk, ""},
      {"'a,b/c*d e'\n", 16, ReadStatus::kOk, "a,b/c*d e"},
      {"'abc\n", 8, ReadStatus::kOk, "abc"},  // closed by the line end
      {"'abc  \r\nnext\n", 8, ReadStatus::kOk, "abc  "},
      {"'abcdefghij'\n", 8, ReadStatus::kOk, "abcdefgh"},
      {"abcdefghij\n", 8, ReadStatus::kOk, "abcdefgh"},
      {"2*'ab'\n", 8, ReadStatus::kOk, "ab"},
      {"\n\n 'ab'\n", 8, ReadStatus::kOk, "ab"},
      {",'ab'\n", 8, ReadStatus::kOk, "initial"},
      {"/\n", 8, ReadStatus::kOk, "initial"},
      {"\n", 8, ReadStatus::kEndOfFile, "initial"},
      {"ab*cd\n", 8, ReadStatus::kBadRepeatCount, "initial"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    std::string s = "initial";
    EXPECT_EQ(read_one(in, FreeFormTarget::of_text(s, c.length)), c.status);
    EXPECT_EQ(s, c.value == "initial" ? std::string("initial") : padded(c.value, c.length));
  }
}

TEST(FreeFormRead, SeventyCharactersIntoSixtyFour) {
  const std::string seventy =
      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.-_abcde";
  ASSERT_EQ(seventy.size(), 70u);
  for (const std::string& text : {seventy, "'" + seventy + "'"}) {
    SCOPED_TRACE(text);
    TextInput in = input_of(text + "\n");
    std::string s;
    EXPECT_EQ(read_one(in, FreeFormTarget::of_text(s, 64)), ReadStatus::kOk);
    EXPECT_EQ(s, seventy.substr(0, 64));
  }
}

TEST(FreeFormRead, CharacterAfterClosingQuoteIsTheSeparator) {
  struct Case {
    std::string_view text;
    ReadStatus status;
    std::string_view name;
    double x, y;
  };
  // Targets: an 8-character text, then two reals (before: -1, -2).
  constexpr Case kCases[] = {
      {"'ab'x 7 8\n", ReadStatus::kOk, "ab", 7, 8},  // x is taken as the separator
      {"'ab'7 8 9\n", ReadStatus::kOk, "ab", 8, 9},  // so is a digit: the next value is 8
      {"'ab' 7 8\n", ReadStatus::kOk, "ab", 7, 8},
      {"'ab',7,8\n", ReadStatus::kOk, "ab", 7, 8},
      {"'ab',,8\n", ReadStatus::kOk, "ab", -1, 8},  // the comma after the quote separates
      {"'ab' ,,8\n", ReadStatus::kOk, "ab", -1, 8},
      {"'ab'/7 8\n", ReadStatus::kOk, "ab", -1, -2},
      {"'ab'\n7\n8\n", ReadStatus::kOk, "ab", 7, 8},
      {"'ab\n7 8\n", ReadStatus::kOk, "ab", 7, 8},
      {"'ab' '7' 8\n", ReadStatus::kBadNumber, "ab", -1, -2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    std::string s;
    double x = -1, y = -2;
    const FreeFormTarget targets[] = {FreeFormTarget::of_text(s, 8), FreeFormTarget::of_real(x),
                                      FreeFormTarget::of_real(y)};
    ReadStatus status = read_free_form(in, targets);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(s, padded(c.name, 8));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(FreeFormRead, LogicalThenText) {
  struct Case {
    std::string_view text;
    ReadStatus status;
    bool flag;
    std::string_view name;
  };
  // Before: F and "TESK.TAB".
  constexpr Case kCases[] = {
      {"F 'TESK.TAB' template filetype\n", ReadStatus::kOk, false, "TESK.TAB"},
      {"T 'ALL.TAB'\n", ReadStatus::kOk, true, "ALL.TAB"},
      {"T 'out/run 1.tab' rest\n", ReadStatus::kOk, true, "out/run 1.tab"},
      {"F out/TESK.TAB\n", ReadStatus::kOk, false, "out"},
      {"T\n'NEXT.TAB' rest\n", ReadStatus::kOk, true, "NEXT.TAB"},
      {"T ''\n", ReadStatus::kOk, true, ""},
      {"T /\n", ReadStatus::kOk, true, "TESK.TAB"},
      {"T\n", ReadStatus::kEndOfFile, true, "TESK.TAB"},  // the flag taken stays
      {"x 'A'\n", ReadStatus::kBadLogical, false, "TESK.TAB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    bool flag = false;
    std::string name = padded("TESK.TAB", 64);
    const FreeFormTarget targets[] = {FreeFormTarget::of_logical(flag),
                                      FreeFormTarget::of_text(name, 64)};
    EXPECT_EQ(read_free_form(in, targets), c.status);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(name, padded(c.name, 64));
  }
}

// ---------------------------------------------------------------------------
// Where a read leaves the file.

TEST(FreeFormRead, EachReadStartsOnTheNextLine) {
  struct Case {
    std::string_view text;
    std::vector<double> values;  // one read each, until end of file
  };
  const Case kCases[] =
      {
          {"1 2 3\n4\n", {1, 4}}, {"1\n2\n", {1, 2}},     {"1\r\n2\r\n", {1, 2}},
          {"1\r2\n3\n", {1, 3}},  {"1\n\n\n2\n", {1, 2}}, {"1\n2", {1, 2}},
          {"'x' 5\n6\n", {6}},  // the failing read still finishes its line
          {"1,\n2\n", {1, 2}},  // a comma does not carry into the next read
          {"1/ 2\n3\n", {1, 3}},  {"2*1 9\n5\n", {1, 5}},
      };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    TextInput in = input_of(c.text);
    std::vector<double> got;
    for (;;) {
      double x = 0;
      ReadStatus status = read_one(in, FreeFormTarget::of_real(x));
      if (status == ReadStatus::kEndOfFile) break;
      if (status == ReadStatus::kOk) got.push_back(x);
      ASSERT_LT(got.size(), 10u);
    }
    EXPECT_EQ(got, c.values);
  }
}

TEST(FreeFormRead, ReadsNoFurtherThanTheValueNeeds) {
  // A value that ends at its line end finishes the line: nothing more is
  // read from a non-blocking pipe that has no more yet.
  for (std::string_view line : {"T\n", "T rest\n", "'T'x\n", "2*T\n"}) {
    SCOPED_TRACE(line);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::write(p[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    TextInput in(p[0], "pipe");
    bool b = false;
    std::string s;
    FreeFormTarget t =
        line[0] == '\'' ? FreeFormTarget::of_text(s, 1) : FreeFormTarget::of_logical(b);
    EXPECT_EQ(read_one(in, t), ReadStatus::kOk);
    ::close(p[1]);
  }
}

TEST(FreeFormRead, ReadErrorHasItsOwnStatus) {
  e2e::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TextInput in(fd, "dir");
  bool b = true;
  EXPECT_EQ(read_one(in, FreeFormTarget::of_logical(b)), ReadStatus::kDeviceError);
  EXPECT_TRUE(b);
  EXPECT_GT(static_cast<int>(ReadStatus::kDeviceError), 0);
  for (ReadStatus status : {ReadStatus::kBadLogical, ReadStatus::kBadNumber, ReadStatus::kNumberTooLarge, ReadStatus::kBadRepeatCount,
                     ReadStatus::kValueTooLong}) {
    EXPECT_GT(static_cast<int>(status), 0);
    EXPECT_NE(status, ReadStatus::kDeviceError);
    EXPECT_STRNE(read_status_text(status), read_status_text(ReadStatus::kDeviceError));
  }
}

// ---------------------------------------------------------------------------
// The version field of a label.

TEST(FreeFormField, Values) {
  constexpr double kKept = 5.5;
  struct Case {
    std::string_view field;
    double value;
  };
  constexpr Case kCases[] = {
      {"7.13", 7.13}, {" 6.1", 6.1},   {"7.1 ", 7.1},   {"   7", 7.0},   {"7 .1", 7.0},
      {"7,13", 7.0},  {"    ", 0.0},   {"\t \t ", 0.0}, {"", 0.0},       {"6.99", 6.99},
      {"7.00", 7.0},  {"-7.1", -7.1},  {",7.1", kKept}, {" , 7", kKept}, {"/7.1", kKept},
      {"2*7.", 7.0},  {"1*  ", kKept}, {"7/x ", 7.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.field << '"');
    double x = kKept;
    read_free_form_field(c.field, x);
    EXPECT_EQ(bits(x), bits(c.value)) << x;
  }
}

TEST(FreeFormField, NotANumberStopsTheRun) {
  constexpr std::string_view kCases[] = {
      "V7.1", "7.1x", ".   ",  " -  ",  "+   ",  "'7' ", "\"7\"", "0*7 ",
      "x*7 ", "7.1-", "1e999", "7.1\r", "7\n.1", "T   ", "*7  ",
  };
  for (std::string_view field : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << field << '"');
    double x = 5.5;
    try {
      read_free_form_field(field, x);
      ADD_FAILURE() << "no stop, value " << x;
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.number, kErrorInvalidNumber);
      EXPECT_EQ(stop.verb, "READ");
      EXPECT_EQ(stop.name, "internal");
      EXPECT_FALSE(stop.message.empty());
      EXPECT_EQ(stop.message.find_first_of("\r\n"), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------------------
// Line reads with "(a)".

struct LineRead {
  ReadStatus status;
  std::string_view text;  // before filling; unused at end of file
};

void expect_line_reads(std::string_view bytes, std::size_t length,
                       const std::vector<LineRead>& reads) {
  TextInput in = input_of(bytes);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "read " << i + 1);
    std::string target = "untouched";
    ReadStatus status = read_line_text(in, target, length);
    EXPECT_EQ(status, reads[i].status);
    if (status == ReadStatus::kEndOfFile && reads[i].text.empty()) {
      EXPECT_EQ(target, "untouched");
    } else {
      EXPECT_EQ(target, padded(reads[i].text, length));
    }
  }
}

TEST(LineText, Reads) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::size_t length;
    std::vector<LineRead> reads;
  };
  const std::string eighty(80, 'n');
  const std::string long_file = eighty + "\nnext.b\n";
  const Case kCases[] = {
      {"tag", "CCSD3ZF0 rest of the label\n", 8, {{ReadStatus::kOk, "CCSD3ZF0"}, {ReadStatus::kEndOfFile, ""}}},
      {"short line", "abc\n", 8, {{ReadStatus::kOk, "abc"}, {ReadStatus::kEndOfFile, ""}}},
      {"empty file", "", 8, {{ReadStatus::kEndOfFile, ""}}},
      {"empty line", "\n\n", 64, {{ReadStatus::kOk, ""}, {ReadStatus::kOk, ""}, {ReadStatus::kEndOfFile, ""}}},
      {"blanks and tabs kept", " a\tb  \n", 8, {{ReadStatus::kOk, " a\tb  "}}},
      {"CR LF", "a.b\r\nc.b\r\n", 64, {{ReadStatus::kOk, "a.b"}, {ReadStatus::kOk, "c.b"}, {ReadStatus::kEndOfFile, ""}}},
      {"CR alone", "a.b\rjunk\nc.b\n", 64, {{ReadStatus::kOk, "a.b"}, {ReadStatus::kOk, "c.b"}}},
      {"last line without LF",
       "a.b\nc.b",
       64,
       {{ReadStatus::kOk, "a.b"}, {ReadStatus::kOk, "c.b"}, {ReadStatus::kEndOfFile, ""}}},
      {"last line ends at CR", "abc\r", 8, {{ReadStatus::kOk, "abc"}, {ReadStatus::kEndOfFile, ""}}},
      {"filled, then LF", "abcdefgh\n", 8, {{ReadStatus::kOk, "abcdefgh"}, {ReadStatus::kEndOfFile, ""}}},
      // The target is filled and no LF follows: end of file all the same.
      {"filled, no LF", "abcdefgh", 8, {{ReadStatus::kEndOfFile, "abcdefgh"}}},
      {"longer, no LF", "abcdefghij", 8, {{ReadStatus::kEndOfFile, "abcdefgh"}}},
      {"filled, CR, no LF", "abcdefgh\r", 8, {{ReadStatus::kEndOfFile, "abcdefgh"}}},
      {"80 characters",
       long_file,
       64,
       {{ReadStatus::kOk, std::string_view(eighty).substr(0, 64)}, {ReadStatus::kOk, "next.b"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_line_reads(c.bytes, c.length, c.reads);
  }
}

TEST(LineText, LongLines) {
  std::string bytes = "head" + std::string(5 * TextInput::kBufferSize, 'z') + "\r\nsecond\n";
  expect_line_reads(bytes, 8, {{ReadStatus::kOk, "headzzzz"}, {ReadStatus::kOk, "second"}, {ReadStatus::kEndOfFile, ""}});
}

TEST(LineText, ReadErrorIsNotEndOfFile) {
  e2e::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TextInput in(fd, "dir");
  std::string target;
  EXPECT_EQ(read_line_text(in, target, 64), ReadStatus::kDeviceError);
}

// ---------------------------------------------------------------------------
// The console.

// A console over a scratch file (never a terminal unless told).
class ConsoleRead : public testing::Test {
 protected:
  void feed(std::string_view bytes, bool terminal = false) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd_of(bytes);
    console_.emplace(fd_, terminal);
  }
  ~ConsoleRead() override {
    console_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  // The error number of the stop the read ends in, or 0.
  template <class Read>
  int stop_number(Read read) {
    try {
      read(*console_);
      return 0;
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.verb, "READ");
      EXPECT_EQ(stop.name, "stdin");
      return stop.number;
    }
  }

  int fd_ = -1;
  std::optional<ConsoleInput> console_;
};

TEST_F(ConsoleRead, Lines) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string_view> lines;  // one read each, then the end of input
  };
  const std::string seventy(70, 's');
  const std::string seventy_line = seventy + "\n";
  const Case kCases[] = {
      {"  o1.bin   \n", {"  o1.bin   "}},
      {"first\nsecond\n", {"first", "second"}},
      {"last", {"last"}},
      {"a.b\r\n", {"a.b"}},
      {"\n", {""}},
      {seventy_line, {std::string_view(seventy).substr(0, 64)}},
      {"a\x1a"
       "b\n",
       {"a\x1a"
        "b"}},  // Ctrl-Z not at the end is a character
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.bytes << '"');
    feed(c.bytes);
    for (std::string_view line : c.lines) {
      EXPECT_EQ(read_console_line(*console_), padded(line, 64));
    }
    EXPECT_EQ(stop_number(read_console_line), kErrorEndOfInput);
  }
}

TEST_F(ConsoleRead, Stops) {
  struct Case {
    const char* name;
    std::string bytes;
    bool terminal;
    int number;  // 0: read normally
  };
  const Case kCases[] = {
      {"no input", "", false, kErrorEndOfInput},
      {"Ctrl-Z", "\x1a\n", false, kErrorEndOfInput},
      {"Ctrl-Z at a terminal", "\x1a\n", true, kErrorEndOfInput},
      {"Ctrl-Z before CR LF", "name\x1a\r\n", false, kErrorEndOfInput},
      {"Ctrl-Z on a last line without LF", "name\x1a", false, kErrorEndOfInput},
      {"131 at a terminal", std::string(131, 'x') + "\n", true, kErrorLineTooLong},
      {"130 at a terminal", std::string(130, 'x') + "\n", true, 0},
      {"131 redirected", std::string(131, 'x') + "\n", false, 0},
      {"130 and CR LF at a terminal", std::string(130, 'x') + "\r\n", true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    feed(c.bytes, c.terminal);
    EXPECT_EQ(stop_number(read_console_line), c.number);
  }
}

TEST_F(ConsoleRead, ReadErrorStops) {
  e2e::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  fd_ = fd;
  console_.emplace(fd_, false);
  EXPECT_EQ(stop_number(read_console_line), kErrorReadFailed);
}

TEST_F(ConsoleRead, Names) {
  struct Case {
    std::string_view bytes;
    std::string_view name;
  };
  const std::string long_name = "  " + std::string(70, 'q') + "  \n";
  const Case kCases[] = {
      {"  o1.bin   \n", "o1.bin"},
      {"in put.txt\n", "in put.txt"},
      {"   \n", ""},
      {"\n", ""},
      {"\tx \n", "\tx"},
      // The first 64 characters of the line, blanks included, then trimmed.
      {long_name, std::string_view(long_name).substr(2, 62)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.bytes << '"');
    feed(c.bytes);
    EXPECT_EQ(read_console_name(*console_), c.name);
  }
  feed("\x1a\n");
  EXPECT_EQ(stop_number(read_console_name), kErrorEndOfInput);
}

TEST_F(ConsoleRead, AnswersFromAPipeOneAtATime) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  fd_ = p[0];
  console_.emplace(fd_, false);
  ASSERT_EQ(::write(p[1], "\nlist.txt\n", 10), 10);
  EXPECT_EQ(read_console_line(*console_), padded("", 64));
  EXPECT_EQ(read_console_name(*console_), "list.txt");
  ASSERT_EQ(::write(p[1], "x.b", 3), 3);
  ::close(p[1]);
  EXPECT_EQ(read_console_line(*console_), padded("x.b", 64));
  EXPECT_EQ(stop_number(read_console_line), kErrorEndOfInput);
}

}  // namespace
}  // namespace veskaron
