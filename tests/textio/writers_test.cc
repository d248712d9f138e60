#include "textio/writers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fatal.h"
#include "textio/console_unit.h"

namespace veskaron {
namespace {

using V = Value;

// The console as the user sees it: records without their first character,
// each line end written in front of the next record.
struct Console {
  std::string shown;
  ConsoleUnit unit{ByteSink{-1, &shown}};
};

struct EditedCase {
  const char* format;
  std::vector<Value> values;
  const char* record;  // the record as formed, carriage control included
  bool stays_open;
};

TEST(WriteEdited, FormsRecordsByTheFormat) {
  const EditedCase cases[] = {
      {"(2(A,F9.2))", {V::of_text(" lon. (positive East):"), V::of_real(-360.0), V::of_text(" to"),
                       V::of_real(360.0)},
       " lon. (positive East):  -360.00 to   360.00", false},
      // The second pass of the group reaches A with no value left: stop there.
      {"(2(A,F9.2))", {V::of_text(" Flattening (areographic): "), V::of_real(200.0)},
       " Flattening (areographic):    200.00", false},
      {"(a,f5.2)", {V::of_text(" software is"), V::of_real(7.13)}, " software is 7.13", false},
      {"(a,a)", {V::of_text(" Opening:"), V::of_text("orbit01.b")}, " Opening:orbit01.b", false},
      {"('  SC_long   SC_lat     SC_radius',$)", {}, "  SC_long   SC_lat     SC_radius", true},
      {"(A)", {}, "", false},
      {"('it''s',$)", {}, "it's", true},
      {"( 'x' , i4 , $ )", {V::of_integer(-5)}, "x  -5", true},
      {"(F9.5,F10.5,F11.2,F10.2,F12.2,2I2,$)",
       {V::of_real(123.456789), V::of_real(-45.123456), V::of_real(-1234.567),
        V::of_real(400123.456), V::of_real(3395123.456), V::of_integer(2), V::of_integer(4)},
       "123.45679 -45.12346   -1234.57 400123.46  3395123.46 2 4", true},
      // A `$` passed before the last value has no effect.
      {"(A,$,A)", {V::of_text("a"), V::of_text("b")}, "ab", false},
      // A backslash keeps the record open like `$`.
      {"('t'\\)", {}, "t", true},
      // A repeated descriptor with values left over stops at itself.
      {"(3I3,'never')", {V::of_integer(1)}, "  1", false},
      {"(A5,A2)", {V::of_text("ab"), V::of_text("xyz")}, "   abxy", false},
      {"(2(I2,'|'))", {V::of_integer(1), V::of_integer(2)}, " 1| 2|", false},
      {"(I2) trailing text is ignored", {V::of_integer(7)}, " 7", false},
  };
  for (const EditedCase& c : cases) {
    SCOPED_TRACE(c.format);
    std::string file;
    ConsoleUnit unit(ByteSink{-1, &file});
    write_edited(unit, c.format, std::span<const Value>(c.values));
    if (c.stays_open) {
      EXPECT_EQ(unit.current_record(), c.record);
    } else {
      EXPECT_EQ(unit.current_record(), "");
      // The console does not show the first character.
      std::string record = c.record;
      EXPECT_EQ(file, record.empty() ? "" : record.substr(1));
    }
  }
}

TEST(WriteEdited, EightDollarWritesThenAMakeOneLine) {
  std::string shown;
  ConsoleUnit unit(ByteSink{-1, &shown});
  std::string expected;
  for (int g = 1; g <= 8; ++g) {
    std::string text = std::string("<").append(std::to_string(g)).append(">");
    write_edited(unit, "('" + text + "',$)", {});
    expected += text;
  }
  write_edited(unit, "(A)", {});
  EXPECT_EQ(shown, expected.substr(1));
}

TEST(WriteEdited, MismatchedValueStopsTheRun) {
  Console console;
  EXPECT_THROW(write_edited(console.unit, "(I4)", {V::of_real(1.0)}), FatalStop);
  EXPECT_THROW(write_edited(console.unit, "(F4.1)", {V::of_integer(1)}), FatalStop);
  EXPECT_THROW(write_edited(console.unit, "(Q4)", {}), FatalStop);
  EXPECT_THROW(write_edited(console.unit, "(A", {}), FatalStop);
}

struct FreeFormCase {
  std::vector<Value> values;
  std::vector<std::string> records;  // as shown, without the leading blank
};

TEST(WriteFreeForm, LaysOutValuesAndLines) {
  std::string label(36, ' ');
  label.replace(0, 13, " Header lines");
  const FreeFormCase cases[] = {
      {{V::of_text(" Frames read: "), V::of_integer(42)}, {" Frames read:          42"}},
      {{V::of_text("Error "), V::of_integer(6416), V::of_text(" opening files")},
       {"Error        6416 opening files"}},
      {{V::of_text(label), V::of_logical(true)}, {label + "T"}},
      {{}, {""}},
      // Two integers in a row: 11 + 12 characters.
      {{V::of_integer(1), V::of_integer(-2)}, {"          1          -2"}},
      {{V::of_logical(true), V::of_logical(false)}, {"T F"}},
      {{V::of_integer(-2147483648LL)}, {"-2147483648"}},
      {{V::of_integer(7), V::of_text("x"), V::of_logical(false)}, {"          7xF"}},
  };
  for (const FreeFormCase& c : cases) {
    Console console;
    write_free_form(console.unit, std::span<const Value>(c.values));
    std::string expected;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      if (i > 0) expected += "\r\n";
      expected += c.records[i];
    }
    EXPECT_EQ(console.shown, expected);
  }
}

TEST(WriteFreeForm, LongRecordsBreakAtTheLineLength) {
  Console console;
  // An integer that does not fit in the 78 characters left is not split.
  std::string text70(70, 'a');
  write_free_form(console.unit, {V::of_text(text70), V::of_integer(5)});
  EXPECT_EQ(console.shown, text70 + "\r\n          5");

  // A text longer than the room left fills the record to 80 characters
  // (leading blank included) and goes on in the next.
  Console split;
  std::string text100(100, 'b');
  write_free_form(split.unit, {V::of_text(text100)});
  EXPECT_EQ(split.shown, std::string(79, 'b') + "\r\n" + std::string(21, 'b'));
}

TEST(ConsoleUnit, LineEndGoesInFrontOfTheNextRecord) {
  Console console;
  write_free_form(console.unit, {V::of_text(" QUAV or List of Binary QUAV Files:")});
  EXPECT_EQ(console.shown, " QUAV or List of Binary QUAV Files:");
  // Typed at a terminal: the user's Enter ended the line.
  console.unit.note_console_read(true);
  write_edited(console.unit, "(a,a)", {V::of_text(" Opening:"), V::of_text("o1.b")});
  EXPECT_EQ(console.shown, " QUAV or List of Binary QUAV Files:Opening:o1.b");
  // Redirected input does not end the shown line.
  console.unit.note_console_read(false);
  write_free_form(console.unit, {V::of_text(" Done!")});
  console.unit.end_of_run();
  EXPECT_EQ(console.shown, " QUAV or List of Binary QUAV Files:Opening:o1.b\r\n Done!\r\n");
  console.unit.end_of_run();
  EXPECT_EQ(console.shown, " QUAV or List of Binary QUAV Files:Opening:o1.b\r\n Done!\r\n");
}

TEST(ConsoleUnit, CarriageControlCharacters) {
  Console console;
  write_edited(console.unit, "(A)", {V::of_text(" a")});
  write_edited(console.unit, "(A)", {V::of_text("0b")});
  write_edited(console.unit, "(A)", {V::of_text("+c")});
  write_edited(console.unit, "(A)", {V::of_text("1d")});
  EXPECT_EQ(console.shown, "a\r\n\r\nb\rc\r\n\fd");
}

}  // namespace
}  // namespace veskaron
