// The decimal arithmetic every real editor shares: powers of ten, digit
// counts, and the rounding of a value that the reference editors round
// twice (to 17 significant digits, then to the field).

#ifndef VESKARON_TEXTIO_DECIMAL_H_
#define VESKARON_TEXTIO_DECIMAL_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace veskaron {

inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> t{};
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < t.size(); ++i, p *= 10) t[i] = p;
  return t;
}();

// Number of decimal digits of v (0 for v = 0). 1233 / 4096 is just below
// log10(2), so t is the digit count or one less.
constexpr int count_digits(std::uint64_t v) {
  const int t = (static_cast<int>(std::bit_width(v)) * 1233) >> 12;
  return t + (v >= kPowersOfTen[static_cast<std::size_t>(t)] ? 1 : 0);
}

// The significant digits a double is first rounded to.
inline constexpr int kFirstRoundingDigits = 17;

// The value (q + rem / (2 half)) units of 10^-d, rem < 2 half, q < 10^15,
// rounded as the reference editors do. Rounded once it would give
// q + (rem >= half); that test is as often true as false, so it is not a
// branch. Rounding to 17 digits first moves a value just below the tie
// t = q + 1/2 up onto it when t - value is at most half a unit of the 17th
// digit: 10^-j / 2 units, j = 17 - (digits of q) (for q = 0 only values in
// [0.1, 1) come that close, and there the digit count is 0). Scaled by
// 2 half: (half - rem) * 10^j <= half.
template <typename Word>
constexpr std::uint64_t round_twice(std::uint64_t q, Word rem, Word half) {
  std::uint64_t z = q + (rem >= half ? 1 : 0);
  // Cheap filter first (10^j >= 100): rem < half and half - rem <= half / 64,
  // in one unsigned comparison. Then half - rem <= 2^64 and the product is
  // below 2^121.
  if (half - rem - 1 < (half >> 6)) [[unlikely]] {
    const auto j = static_cast<std::size_t>(kFirstRoundingDigits - count_digits(q));
    if (static_cast<unsigned __int128>(half - rem) * kPowersOfTen[j] <= half) z = q + 1;
  }
  return z;
}

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_DECIMAL_H_
