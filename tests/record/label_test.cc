#include "record/label.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record/frame_layout.h"

namespace veskaron {
namespace {

// A blank label on the heap of exactly 776 bytes (a sanitizer build catches
// any read past it), with text placed at 1-based positions; text that would
// pass the end is cut off.
class LabelTest : public testing::Test {
 protected:
  LabelTest() : label_(kRecordSize, ' ') {}

  void place(int pos, const std::string& text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      const std::size_t at = static_cast<std::size_t>(pos - 1) + k;
      if (at < kRecordSize) label_[at] = static_cast<std::uint8_t>(text[k]);
    }
  }
  const std::uint8_t* label() const { return label_.data(); }

  std::vector<std::uint8_t> label_;
};

const std::string kEntry = "SOFTWARE_NAME = \"LASER   7.13\"";  // 30 characters

TEST_F(LabelTest, AbsentKeyword) {
  EXPECT_EQ(find_software_name(label()), 0);
  // Near misses: the search is exact and case-sensitive.
  place(1, "software_name = \"LASER   7.13\"");
  place(100, "SOFTWARE_NAME= \"LASER   7.13\"");
  place(200, "SOFTWARE_NAME  = \"LASER   7.13\"");
  place(300, "SOFTWARE NAME = \"LASER   7.13\"");
  EXPECT_EQ(find_software_name(label()), 0);
}

TEST_F(LabelTest, KeywordAtPositionOne) {
  place(1, kEntry);
  const int k = find_software_name(label());
  EXPECT_EQ(k, 1);
  EXPECT_EQ(label_chars(label(), 26, 4), "7.13");
  EXPECT_EQ(label_version_chars(label(), k), "7.13");
  EXPECT_EQ(label_excerpt(label(), k), kEntry);
}

TEST_F(LabelTest, FirstOccurrenceWins) {
  place(300, "SOFTWARE_NAME = \"LASER   6.10\"");
  place(500, "SOFTWARE_NAME = \"LASER   7.13\"");
  EXPECT_EQ(find_software_name(label()), 300);
  EXPECT_EQ(label_version_chars(label(), 300), "6.10");
}

// Where the keyword sits near the end, what lies past byte 776 reads as
// blanks and nothing beyond the record is touched.
TEST_F(LabelTest, KeywordNearTheEnd) {
  struct Case {
    int k;
    const char* version;
    const char* excerpt_tail;  // the excerpt's last 15 characters
  };
  const Case kCases[] = {
      {747, "7.13", " \"LASER   7.13\""},  // excerpt ends exactly at 776
      {748, "7.13", " \"LASER   7.13 "},   // version ends at 776
      {749, "7.1 ", " \"LASER   7.1  "},
      {752, "    ", " \"LASER        "},  // version starts at 777
      {762, "    ", "               "},   // keyword ends at 776
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.k);
    label_.assign(kRecordSize, ' ');
    place(c.k, kEntry);
    ASSERT_EQ(find_software_name(label()), c.k);
    EXPECT_EQ(label_version_chars(label(), c.k), c.version);
    const std::string excerpt = label_excerpt(label(), c.k);
    ASSERT_EQ(excerpt.size(), 30u);
    EXPECT_EQ(excerpt.substr(0, 15), "SOFTWARE_NAME =");
    EXPECT_EQ(excerpt.substr(15), c.excerpt_tail);
  }
}

TEST_F(LabelTest, KeywordCutByTheEndIsAbsent) {
  place(763, kEntry);  // only "SOFTWARE_NAME " fits
  EXPECT_EQ(find_software_name(label()), 0);
}

TEST_F(LabelTest, CharsOutsideTheRecordAreBlanks) {
  place(1, "CCSD3ZF0");
  place(776, "Z");
  EXPECT_EQ(label_chars(label(), 1, 8), std::string(kLabelTag));
  EXPECT_EQ(label_chars(label(), 775, 4), " Z  ");
  EXPECT_EQ(label_chars(label(), -1, 4), "  CC");
  EXPECT_EQ(label_chars(label(), 2000, 3), "   ");
  EXPECT_EQ(label_chars(label(), 1, 0), "");
  EXPECT_EQ(label_chars(label(), 1, -5), "");
}

}  // namespace
}  // namespace veskaron
