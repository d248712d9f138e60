/*
 * Checks the accessors of the 776-byte frame record in two independent ways. One walks the field
 * list by macro and compares each accessor with a plain decoder driven by the field table; the
 * other writes bytes at literal offsets and expects literal values. The second is needed because
 * an offset wrong in both the table and the accessor would pass the first. Static assertions fix
 * the result types, and the last tests fix the scale factors and the table lookup.
 */
#include "record/frame_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace veskaron {
namespace {

// The widths and signs the rest of the program relies on.
static_assert(std::is_same_v<decltype(frame::raw_shot_class(nullptr, 1)), std::uint16_t>);
// The calls stand inside decltype and are never evaluated, so the null record is not read.
static_assert(std::is_same_v<decltype(frame::raw_solar_hour_angle(nullptr)), std::int16_t>);
static_assert(std::is_same_v<decltype(frame::raw_orbit_model(nullptr)), std::int16_t>);
static_assert(std::is_same_v<decltype(frame::raw_frame_flags(nullptr)), std::int16_t>);
static_assert(std::is_same_v<decltype(frame::raw_trigger_channel(nullptr, 1)), std::int8_t>);
static_assert(std::is_same_v<decltype(frame::raw_width_count(nullptr, 1)), std::int8_t>);
static_assert(std::is_same_v<decltype(frame::raw_energy_count(nullptr, 1)), std::uint8_t>);
static_assert(std::is_same_v<decltype(frame::raw_frame_in_orbit(nullptr)), std::uint16_t>);
static_assert(std::is_same_v<decltype(frame::raw_crossover_correction(nullptr)), std::int32_t>);
static_assert(std::is_same_v<decltype(frame::raw_background(nullptr, 0, 1)), std::int32_t>);
static_assert(std::is_same_v<decltype(frame::reflectivity(nullptr, 1)), double>);

// A record on the heap of exactly 776 bytes, so that a sanitizer build
// catches an accessor that reads past it.
class FrameLayoutTest : public testing::Test {
 protected:
  FrameLayoutTest() : rec_(kRecordSize, 0) {}

  // Writes the bytes at consecutive offsets; at() throws if a test strays past the record's end.
  void put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) rec_.at(offset++) = b;
  }
  const std::uint8_t* rec() const { return rec_.data(); }

  std::vector<std::uint8_t> rec_;
};

// The values a field's element holds in the table's own terms, decoded from
// its offset, width and sign rather than through the generated accessor.
std::int64_t decode_as_table(const std::uint8_t* rec, const frame::FieldInfo& f, int e) {
  // Element e is counted from 0 here, while the accessors count shots and channels from 1.
  const std::uint8_t* p = rec + f.offset + static_cast<std::size_t>(e * f.width());
  std::uint64_t u = 0;
  for (int b = 0; b < f.width(); ++b) u = (u << 8) | p[b];
  const int bits = 8 * f.width();
  // With the sign bit set, subtracting 2^bits gives the two's complement value: the bytes FF FF
  // make 65535, and 65535 - 65536 is -1. Working in 64 bits keeps the shift valid for a 32-bit
  // field.
  if (frame::kind_is_signed(f.kind) && (u >> (bits - 1)) != 0) {
    return static_cast<std::int64_t>(u) - (std::int64_t{1} << bits);
  }
  return static_cast<std::int64_t>(u);
}

// Each generated accessor reads its own field's element: with every byte of
// the record different from its neighbours, a wrong offset, width, sign or
// index step gives a different number.
TEST_F(FrameLayoutTest, EveryAccessorMatchesItsTableRow) {
  // As 151 is odd, the pattern repeats only after 256 bytes. It starts 7, 158, 53, the last being
  // 309 - 256.
  for (std::size_t b = 0; b < kRecordSize; ++b) rec_[b] = static_cast<std::uint8_t>(b * 151 + 7);

  int checked = 0;
  // Counts the field as checked. The lookup result is dereferenced at once, so the name must be in
  // the table.
  auto raw_one = [&](const char* name, std::int64_t got) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got, decode_as_table(rec(), *frame::find_field(name), 0));
    ++checked;
  };
  // Exact equality is meant: the accessor must do the same single multiplication by the table's
  // factor. It does not add to checked, since the raw check has already counted the field.
  auto scaled = [&](const char* name, std::int64_t raw, double got) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got, static_cast<double>(raw) * frame::find_field(name)->factor);
  };

#define CHECK_RAW_One(name) raw_one(#name, frame::raw_##name(rec()));
// Shots run from 1 to 20 but elements from 0 to 19, hence i - 1. The counter rises once per field,
// not once per shot.
#define CHECK_RAW_Shot(name)                                            \
  for (int i = 1; i <= 20; ++i) {                                       \
    SCOPED_TRACE(i);                                                    \
    EXPECT_EQ(frame::raw_##name(rec(), i),                              \
              decode_as_table(rec(), *frame::find_field(#name), i - 1)) \
        << #name;                                                       \
  }                                                                     \
  ++checked;
// The eight elements lie as two groups of four: h=0, c=1 is element 0 and h=1, c=4 is element 4 +
// 4 - 1 = 7.
#define CHECK_RAW_Chan(name)                                                      \
  for (int h = 0; h <= 1; ++h) {                                                  \
    for (int c = 1; c <= 4; ++c) {                                                \
      EXPECT_EQ(frame::raw_##name(rec(), h, c),                                   \
                decode_as_table(rec(), *frame::find_field(#name), 4 * h + c - 1)) \
          << #name << " h=" << h << " c=" << c;                                   \
    }                                                                             \
  }                                                                               \
  ++checked;
#define CHECK_SCALED_One(name) scaled(#name, frame::raw_##name(rec()), frame::name(rec()));
#define CHECK_SCALED_Shot(name) \
  for (int i = 1; i <= 20; ++i) scaled(#name, frame::raw_##name(rec(), i), frame::name(rec(), i));
#define CHECK_SCALED_Chan(name)  \
  for (int h = 0; h <= 1; ++h)   \
    for (int c = 1; c <= 4; ++c) \
      scaled(#name, frame::raw_##name(rec(), h, c), frame::name(rec(), h, c));
// A field without a scale has no scaled check, so this expands to nothing.
#define CHECK_SCALED_None(name, shape)
// Double and Single differ in the factor held by the table, not in how they are checked, so both
// go on to the macro for the field's shape.
#define CHECK_SCALED_Double(name, shape) CHECK_SCALED_##shape(name)
#define CHECK_SCALED_Single(name, shape) CHECK_SCALED_##shape(name)
// Shape and scale are pasted into macro names, so a new kind of either needs its own macros above.
// A row with One and None becomes CHECK_RAW_One and an empty scaled check.
#define CHECK_FIELD(name, offset, kind, shape, scale, factor) \
  CHECK_RAW_##shape(name) CHECK_SCALED_##scale(name, shape)

  // Expands to one group of checks per row of the field list; the count afterwards shows that the
  // list and kFields have the same length.
  VESKARON_FRAME_FIELDS(CHECK_FIELD)

  EXPECT_EQ(checked, static_cast<int>(std::size(frame::kFields)));
}

// Bytes placed at the documented offsets, read back through the accessors.
TEST_F(FrameLayoutTest, DocumentedEdgeCases) {
  put(0x00C, {0xFF, 0xFF, 0xFF, 0xFF});  // sc_lat
  EXPECT_EQ(frame::raw_sc_lat(rec()), -1);
  EXPECT_EQ(frame::sc_lat(rec()), -0.000001);

  put(0x000, {0x80, 0x00, 0x00, 0x00});  // et_seconds
  EXPECT_EQ(frame::raw_et_seconds(rec()), -2147483647 - 1);

  // The largest raw value makes the factor's rounding visible: a single-precision 0.001 widened to
  // double gives about 65.535003, not 65.535.
  put(0x090, {0xFF, 0xFF});  // pulse_energy shot 1
  put(0x158, {0xFF, 0xFF});  // laser_energy shot 1
  put(0x0B8, {0xFF, 0xFF});  // reflectivity shot 1
  EXPECT_EQ(frame::raw_pulse_energy(rec(), 1), 65535);
  EXPECT_EQ(frame::laser_energy(rec(), 1), 65535 * 0.009999999776482582);
  EXPECT_EQ(frame::reflectivity(rec(), 1), 65535 * 0.0010000000474974513);
  EXPECT_NE(frame::reflectivity(rec(), 1), 65.535);

  put(0x218, {0xFF, 0xFF});  // orbit_model
  put(0x21A, {0x80, 0x00});  // frame_flags
  EXPECT_EQ(frame::raw_orbit_model(rec()), -1);
  EXPECT_EQ(frame::raw_frame_flags(rec()), -32768);
  // The two neighbours swap values, so accessors reading each other's bytes would fail in either
  // round.
  put(0x218, {0x80, 0x00});
  put(0x21A, {0xFF, 0xFF});
  EXPECT_EQ(frame::raw_orbit_model(rec()), -32768);
  EXPECT_EQ(frame::raw_frame_flags(rec()), -1);

  // The mask keeps the low 14 bits: 0xFFFF becomes 16383, and 0x4001 loses its bit 14 and becomes
  // 1.
  put(0x1EE, {0xFF, 0xFF});  // packet_word
  EXPECT_EQ(frame::raw_packet_word(rec()) & frame::kPacketMask, 16383);
  put(0x1EE, {0x40, 0x01});
  EXPECT_EQ(frame::raw_packet_word(rec()) & frame::kPacketMask, 1);

  // The same byte FF tells the signs apart: 255 in the unsigned count, -1 in the two signed
  // fields.
  put(0x230, {0xFF});  // energy_count shot 1
  put(0x244, {0xFF});  // width_count shot 1
  put(0x0E0, {0xFF});  // trigger_channel shot 1
  EXPECT_EQ(frame::raw_energy_count(rec(), 1), 255);
  EXPECT_EQ(frame::raw_width_count(rec(), 1), -1);
  EXPECT_EQ(frame::raw_trigger_channel(rec(), 1), -1);

  put(0x150, {0x02, 0xAE, 0xA5, 0x40});  // frame_lat 45000000
  EXPECT_EQ(frame::frame_lat(rec()), 45.0);
  put(0x150, {0xFA, 0xA2, 0xB5, 0x80});  // -90000000
  EXPECT_EQ(frame::frame_lat(rec()), -90.0);

  put(0x21C, {0xFF, 0xFF});  // solar_hour_angle, taken as signed
  EXPECT_EQ(frame::raw_solar_hour_angle(rec()), -1);
  // Element 19 lies 38 bytes into the array, and 01 00 read high byte first is 256.
  put(0x180 + 2 * 19, {0x01, 0x00});  // shot_class shot 20
  EXPECT_EQ(frame::raw_shot_class(rec(), 20), 256);
  put(0x21E, {0xFF, 0xFF});  // phase_angle, unsigned
  EXPECT_EQ(frame::raw_phase_angle(rec()), 65535);
}

// Shot i of a per-shot array is element i; the last one ends its array.
TEST_F(FrameLayoutTest, PerShotElements) {
  put(0x288, {0x00, 0x00, 0x00, 0x01});           // shot_range shot 1
  put(0x288 + 4 * 19, {0x7F, 0xFF, 0xFF, 0xFF});  // shot 20
  put(0x2D8 + 2 * 19, {0x00, 0x00});              // range_correction starts after it
  EXPECT_EQ(frame::raw_shot_range(rec(), 1), 1);
  EXPECT_EQ(frame::raw_shot_range(rec(), 20), 2147483647);
  EXPECT_EQ(frame::shot_range(rec(), 20), 2147483647 * 0.01);
  put(0x2D8, {0x12, 0x34});
  EXPECT_EQ(frame::raw_range_correction(rec(), 1), 0x1234);
  // Read again after the write at 0x2D8 to show that shot 20, at 0x2D4 to 0x2D7, does not overlap
  // the next array.
  EXPECT_EQ(frame::raw_shot_range(rec(), 20), 2147483647);
}

// Half-frame 0 (shots 1-10) uses element c, half-frame 1 (shots 11-20)
// element 4 + c.
TEST_F(FrameLayoutTest, PerChannelElements) {
  // The low byte is e * 11, at most 88, so each element is distinct. The high byte tells the
  // arrays apart: element 5 holds 0x100 + 55 in background and 0x200 + 55 in threshold_setting,
  // and is read as h=1, c=1.
  for (int e = 1; e <= 8; ++e) {
    const auto v = static_cast<std::uint8_t>(e * 11);
    put(0x1A8 + 4 * static_cast<std::size_t>(e - 1), {0x00, 0x00, 0x01, v});  // background
    put(0x1D0 + 2 * static_cast<std::size_t>(e - 1), {0x02, v});              // threshold_setting
  }
  for (int h = 0; h <= 1; ++h) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(testing::Message() << "h=" << h << " c=" << c);
      const int e = 4 * h + c;
      EXPECT_EQ(frame::raw_background(rec(), h, c), 0x100 + e * 11);
      EXPECT_EQ(frame::raw_threshold_setting(rec(), h, c), 0x200 + e * 11);
    }
  }
}

// The expected values are single-precision decimals widened to double. Replacing them with the
// short decimals would change scaled results in their last digits; sc_radius, in contrast, uses
// the plain double 0.01.
TEST(FrameLayoutConstants, SinglePrecisionFactors) {
  EXPECT_EQ(frame::kSingle0_001, 0.0010000000474974513);
  EXPECT_EQ(frame::kSingle0_1, 0.10000000149011612);
  EXPECT_EQ(frame::kSingle0_01, 0.009999999776482582);
  EXPECT_EQ(frame::find_field("reflectivity")->factor, frame::kSingle0_001);
  EXPECT_EQ(frame::find_field("pulse_width")->factor, frame::kSingle0_1);
  EXPECT_EQ(frame::find_field("laser_energy")->factor, frame::kSingle0_01);
  EXPECT_EQ(frame::find_field("sc_radius")->factor, 0.01);

  EXPECT_EQ(frame::threshold_scale[0], 2.2899999618530273);
  EXPECT_EQ(frame::threshold_scale[1], 1.3200000524520874);
  EXPECT_EQ(frame::threshold_scale[2], 0.7630000114440918);
  EXPECT_EQ(frame::threshold_scale[3], 0.4399999976158142);
  // Channel 3 at setting 50 lands just above 38.15, unlike the double 0.763.
  EXPECT_GT(frame::threshold_scale[2] * 50.0, 38.15);
  EXPECT_GT(frame::threshold_scale[2] * 50.0, 0.763 * 50.0);
}

TEST(FrameLayoutConstants, TableLookup) {
  EXPECT_EQ(kRecordSize, 776u);
  // An unknown name gives a null pointer, not an exception, so a caller must check before using
  // the result.
  EXPECT_EQ(frame::find_field("no_such_field"), nullptr);
  const frame::FieldInfo* f = frame::find_field("threshold_setting");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->count(), 8);
  EXPECT_EQ(f->size(), 16u);
  EXPECT_EQ(frame::find_field("shot_range")->count(), 20);
  // The last field's offset plus its four bytes must equal the record size, so no byte is left
  // over after it.
  EXPECT_EQ(frame::find_field("lon_delta")->offset + 4, kRecordSize);
}

}  // namespace
}  // namespace veskaron
