// The label record (record 1 of a data file): 776 characters of text, one
// character per byte. Only a few of them are relied on: the file tag at
// positions 1-8 and the software name keyword with the version after it.
// Positions count from 1; position 0 means absent.

#ifndef VESKARON_RECORD_LABEL_H_
#define VESKARON_RECORD_LABEL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace veskaron {

inline constexpr std::string_view kLabelTag = "CCSD3ZF0";
inline constexpr std::string_view kSoftwareNameKeyword = "SOFTWARE_NAME =";

// Relative to the keyword's position k: the version is the four characters
// k+25..k+28, the excerpt shown for an old version the thirty k..k+29.
inline constexpr int kVersionOffset = 25;
inline constexpr int kVersionLength = 4;
inline constexpr int kExcerptLength = 30;

// Position of the first "SOFTWARE_NAME =" among the 776 bytes of the label,
// exact and case-sensitive, or 0 when it is absent.
// REQUIRES: label points at a whole 776-byte record.
int find_software_name(const std::uint8_t* label);

// Characters pos..pos+len-1 of the label. A position outside 1..776 counts
// as a blank: the record holds no text beyond its end, and nothing past it
// is read. Empty for len <= 0.
// REQUIRES: label points at a whole 776-byte record.
std::string label_chars(const std::uint8_t* label, int pos, int len);

// The version characters and the excerpt for a keyword found at k.
inline std::string label_version_chars(const std::uint8_t* label, int k) {
  return label_chars(label, k + kVersionOffset, kVersionLength);
}
inline std::string label_excerpt(const std::uint8_t* label, int k) {
  return label_chars(label, k, kExcerptLength);
}

}  // namespace veskaron

#endif  // VESKARON_RECORD_LABEL_H_
