// Decoders for the integers of a data file record.
//
// Every multi-byte integer in a data file is big-endian: the byte at the
// lowest address is the most significant. Signed values are two's
// complement, so the signed decoders reinterpret the unsigned bit pattern
// (a modular conversion, well defined since C++20).
//
// REQUIRES for every decoder: p points at least at as many readable bytes as
// the integer is wide. Nothing is checked.

#ifndef VESKARON_RECORD_CODING_H_
#define VESKARON_RECORD_CODING_H_

#include <cstdint>

namespace veskaron {

constexpr std::uint8_t decode_u8(const std::uint8_t* p) { return p[0]; }

constexpr std::int8_t decode_i8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }

constexpr std::uint16_t decode_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]});
}

constexpr std::int16_t decode_i16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(decode_u16(p));
}

constexpr std::uint32_t decode_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

constexpr std::int32_t decode_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(decode_u32(p));
}

}  // namespace veskaron

#endif  // VESKARON_RECORD_CODING_H_
