/*
 * Finds a keyword in a label record and copies out character ranges, both by positions that count
 * from 1.
 */
#include "record/label.h"

#include <algorithm>
#include <cstdint>

#include "record/frame_layout.h"

namespace veskaron {

// Counting from 1 leaves 0 free to mean not found: a match at the first byte returns 1.
int find_software_name(const std::uint8_t* label) {
  const std::uint8_t* end = label + kRecordSize;
  const std::uint8_t* hit =
      std::search(label, end, kSoftwareNameKeyword.begin(), kSoftwareNameKeyword.end(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return hit == end ? 0 : static_cast<int>(hit - label) + 1;
}

std::string label_chars(const std::uint8_t* label, int pos, int len) {
  std::string out;
  if (len <= 0) return out;
  out.reserve(static_cast<std::size_t>(len));
  // 64-bit positions so that pos + len cannot overflow.
  const std::int64_t first = pos;
  const std::int64_t last = first + len - 1;
  for (std::int64_t p = first; p <= last; ++p) {
    // Positions outside the record become spaces, so the result keeps length len: pos 775 with len
    // 4 gives two bytes and two spaces.
    if (p >= 1 && p <= static_cast<std::int64_t>(kRecordSize)) {
      out.push_back(static_cast<char>(label[p - 1]));
    } else {
      out.push_back(' ');
    }
  }
  return out;
}

}  // namespace veskaron
