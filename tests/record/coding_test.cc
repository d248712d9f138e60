/*
 * Checks that the 8, 16 and 32-bit decoders take the most significant byte first, agree with two's
 * complement when signed, and touch just their own bytes. Each table row gives one byte pattern
 * with its unsigned and signed readings, so both decoders of a width run on the same input.
 */
#include "record/coding.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veskaron {
namespace {

// Compile-time use is part of the contract: the layout checks rely on it.
constexpr std::uint8_t kOrder[4] = {0x12, 0x34, 0x56, 0x78};
static_assert(decode_u32(kOrder) == 0x12345678u);
static_assert(decode_u16(kOrder) == 0x1234u);

TEST(CodingTest, ThirtyTwoBit) {
  struct Case {
    std::uint8_t bytes[4];
    std::uint32_t u;
    std::int32_t i;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int. In the
  // last row 0xFAA2B580 is 4204967296, and less 2^32 that is -90000000.
  constexpr Case kCases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0u, 0},
      {{0x00, 0x00, 0x00, 0x01}, 1u, 1},
      {{0x12, 0x34, 0x56, 0x78}, 0x12345678u, 0x12345678},
      {{0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFFu, 2147483647},
      {{0x80, 0x00, 0x00, 0x00}, 0x80000000u, -2147483647 - 1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, -1},
      {{0xFA, 0xA2, 0xB5, 0x80}, 0xFAA2B580u, -90000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.u);
    EXPECT_EQ(decode_u32(c.bytes), c.u);
    EXPECT_EQ(decode_i32(c.bytes), c.i);
  }
}

TEST(CodingTest, SixteenBit) {
  struct Case {
    std::uint8_t bytes[2];
    std::uint16_t u;
    std::int16_t i;
  };
  constexpr Case kCases[] = {
      {{0x00, 0x01}, 1, 1},          {{0x01, 0x00}, 256, 256},  {{0x7F, 0xFF}, 32767, 32767},
      {{0x80, 0x00}, 32768, -32768}, {{0xFF, 0xFF}, 65535, -1}, {{0x40, 0x01}, 0x4001, 0x4001},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.u);
    EXPECT_EQ(decode_u16(c.bytes), c.u);
    EXPECT_EQ(decode_i16(c.bytes), c.i);
  }
}

TEST(CodingTest, EightBit) {
  struct Case {
    std::uint8_t byte;
    std::uint8_t u;
    std::int8_t i;
  };
  constexpr Case kCases[] = {{0x00, 0, 0}, {0x7F, 127, 127}, {0x80, 128, -128}, {0xFF, 255, -1}};
  for (const Case& c : kCases) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(decode_u8(&c.byte), c.u);
    EXPECT_EQ(decode_i8(&c.byte), c.i);
  }
}

// Decoders read only their own bytes, whatever surrounds them.
TEST(CodingTest, ReadsOnlyItsWidth) {
  // The outer bytes are sentinels: starting one byte early, the 32-bit read would give 0xAA000102
  // instead of 0x00010203.
  const std::uint8_t bytes[6] = {0xAA, 0x00, 0x01, 0x02, 0x03, 0xBB};
  EXPECT_EQ(decode_u32(bytes + 1), 0x00010203u);
  EXPECT_EQ(decode_u16(bytes + 2), 0x0102u);
  EXPECT_EQ(decode_u8(bytes + 4), 0x03u);
}

}  // namespace
}  // namespace veskaron
