// The layout of a frame record (records 11 onward of a data file) and its
// field accessors.
//
// A frame record holds one frame of 20 laser shots in 776 bytes, big-endian
// throughout. In order, with each block's size in bytes; [20] is a per-shot
// array (shot i = 1..20 at element i), [8] a per-channel array (half-frame
// h = 0 for shots 1-10 and 1 for shots 11-20, channel c = 1..4, element
// 4h + c), //// bytes that are never interpreted:
//
//   +------------------------------------------------------------------+
//   | et_seconds  et_microseconds  orbit_number  sc_lat  sc_lon        |
//   | sc_radius                                          6 x i32   24  |
//   |///////////////////////////////////////////////////////////// 24 |
//   | shot_planet_radius[20] i32                                    80 |
//   | reference_radius i32 4 |//////////////////////////////////// 12 |
//   | pulse_energy[20] u16 40 | reflectivity[20] u16 40               |
//   | trigger_channel[20] i8 20                                        |
//   | pulse_width[20] u16 40 | optical_width[20] u16 40               |
//   | lat_partial  lon_partial  crossover_correction                   |
//   | frame_lat  frame_lon                               5 x i32   20  |
//   | laser_energy[20] u16 40 | shot_class[20] u16 40                 |
//   | background[8] i32 32 | range_delay  range_window  2 x i32   8   |
//   | threshold_setting[8] u16 16 |////////////////////////////// 10 |
//   | frame_in_orbit u16 2 |// 2 | packet_word u16 2                  |
//   |///////////////////////////////////////////////////////////// 40 |
//   | orbit_model  frame_flags  solar_hour_angle         3 x i16    6  |
//   | phase_angle  incidence_angle  emission_angle       3 x u16    6  |
//   |///////////////////////////////////////////////////////////// 12 |
//   | energy_count[20] u8 20 | width_count[20] i8 20                  |
//   | sc_lat_delta  sc_lon_delta  sc_radius_delta                      |
//   | areoid_radius  offnadir_angle                      5 x i32   20  |
//   |///////////////////////////////////////////////////////////// 20 |
//   | areoid_radius_delta  time_base                     2 x i32    8  |
//   | shot_range[20] i32                                            80 |
//   | range_correction[20] u16                                      40 |
//   | lat_delta  lon_delta                               2 x i32    8  |
//   +------------------------------------------------------------------+
//
// VESKARON_FRAME_FIELDS below is the only place that gives the offsets; the
// static_asserts check that its fields and kUninterpreted tile the record.
//
// For every field the table generates, in namespace veskaron::frame:
//   raw_NAME(rec)        scalar: the integer, with the field's width and sign
//   raw_NAME(rec, i)     per-shot: shot i, 1..20
//   raw_NAME(rec, h, c)  per-channel: half-frame h (0/1), channel c (1..4)
// and for every scaled field NAME(rec[, i | , h, c]) -> double, the integer
// converted exactly to double times the factor, rounded once, and the
// factor itself as NAME_factor (for a caller that holds the integer). A
// Single factor is the float nearest the decimal, widened exactly.
//
// REQUIRES for every accessor: rec points at a whole 776-byte record, and
// i, h, c lie in the ranges above. Nothing is checked; bounds are the
// caller's.

#ifndef VESKARON_RECORD_FRAME_LAYOUT_H_
#define VESKARON_RECORD_FRAME_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record/coding.h"

namespace veskaron {

// Every record of a data file, label or frame, has this size.
inline constexpr std::size_t kRecordSize = 776;

namespace frame {

using veskaron::kRecordSize;
inline constexpr int kShotsPerFrame = 20;
inline constexpr int kChannelElements = 8;  // 2 half-frames x 4 channels

// clang-format off
//   name                  offset kind shape scale   factor
#define VESKARON_FRAME_FIELDS(X)                                  \
  X(et_seconds,            0x000, I32, One,  None,   1)           \
  X(et_microseconds,       0x004, I32, One,  Double, 1e-6)        \
  X(orbit_number,          0x008, I32, One,  None,   1)           \
  X(sc_lat,                0x00C, I32, One,  Double, 1e-6)        \
  X(sc_lon,                0x010, I32, One,  Double, 1e-6)        \
  X(sc_radius,             0x014, I32, One,  Double, 0.01)        \
  X(shot_planet_radius,    0x030, I32, Shot, Double, 0.01)        \
  X(reference_radius,      0x080, I32, One,  Double, 0.01)        \
  X(pulse_energy,          0x090, U16, Shot, None,   1)           \
  X(reflectivity,          0x0B8, U16, Shot, Single, 0.001f)      \
  X(trigger_channel,       0x0E0, I8,  Shot, None,   1)           \
  X(pulse_width,           0x0F4, U16, Shot, Single, 0.1f)        \
  X(optical_width,         0x11C, U16, Shot, Single, 0.1f)        \
  X(lat_partial,           0x144, I32, One,  Double, 1e-9)        \
  X(lon_partial,           0x148, I32, One,  Double, 1e-9)        \
  X(crossover_correction,  0x14C, I32, One,  Double, 0.01)        \
  X(frame_lat,             0x150, I32, One,  Double, 1e-6)        \
  X(frame_lon,             0x154, I32, One,  Double, 1e-6)        \
  X(laser_energy,          0x158, U16, Shot, Single, 0.01f)       \
  X(shot_class,            0x180, U16, Shot, None,   1)           \
  X(background,            0x1A8, I32, Chan, None,   1)           \
  X(range_delay,           0x1C8, I32, One,  Double, 0.01)        \
  X(range_window,          0x1CC, I32, One,  Double, 0.01)        \
  X(threshold_setting,     0x1D0, U16, Chan, None,   1)           \
  X(frame_in_orbit,        0x1EA, U16, One,  None,   1)           \
  X(packet_word,           0x1EE, U16, One,  None,   1)           \
  X(orbit_model,           0x218, I16, One,  None,   1)           \
  X(frame_flags,           0x21A, I16, One,  None,   1)           \
  X(solar_hour_angle,      0x21C, I16, One,  None,   1)           \
  X(phase_angle,           0x21E, U16, One,  None,   1)           \
  X(incidence_angle,       0x220, U16, One,  None,   1)           \
  X(emission_angle,        0x222, U16, One,  None,   1)           \
  X(energy_count,          0x230, U8,  Shot, None,   1)           \
  X(width_count,           0x244, I8,  Shot, None,   1)           \
  X(sc_lat_delta,          0x258, I32, One,  Double, 1e-6)        \
  X(sc_lon_delta,          0x25C, I32, One,  Double, 1e-6)        \
  X(sc_radius_delta,       0x260, I32, One,  Double, 0.01)        \
  X(areoid_radius,         0x264, I32, One,  Double, 0.01)        \
  X(offnadir_angle,        0x268, I32, One,  Double, 1e-6)        \
  X(areoid_radius_delta,   0x280, I32, One,  Double, 0.01)        \
  X(time_base,             0x284, I32, One,  Double, 1e-9)        \
  X(shot_range,            0x288, I32, Shot, Double, 0.01)        \
  X(range_correction,      0x2D8, U16, Shot, Double, 0.01)        \
  X(lat_delta,             0x300, I32, One,  Double, 1e-6)        \
  X(lon_delta,             0x304, I32, One,  Double, 1e-6)
// clang-format on
//
// Notes on the choices in the table:
// - solar_hour_angle is signed: its hour angle runs from -pi to pi (raw
//   about -31416..31416), and only the signed reading keeps the local hour
//   it feeds between 0 and 24.
// - shot_class is only compared, as 0..65535.
// - The angle fields, threshold_setting (scaled by channel, see
//   threshold_scale) and packet_word (masked, see kPacketMask) are left
//   unscaled here; their arithmetic belongs to the frame and shot steps.

// Byte ranges of a frame record that no field covers: {offset, length}.
struct ByteRange {
  std::size_t offset;
  std::size_t length;
};
inline constexpr ByteRange kUninterpreted[] = {
    {0x018, 24}, {0x084, 12}, {0x1E0, 10}, {0x1EC, 2}, {0x1F0, 40}, {0x224, 12}, {0x26C, 20},
};

// Single-precision factors, widened exactly to double.
inline constexpr double kSingle0_001 = static_cast<double>(0.001f);
inline constexpr double kSingle0_1 = static_cast<double>(0.1f);
inline constexpr double kSingle0_01 = static_cast<double>(0.01f);

// packet_word AND kPacketMask is the packet counter of the frame.
inline constexpr std::uint16_t kPacketMask = 0x3FFF;

// Threshold scale by trigger channel: threshold_scale[c - 1] for c = 1..4,
// single-precision factors widened exactly to double.
inline constexpr double threshold_scale[4] = {
    static_cast<double>(2.29f), static_cast<double>(1.32f), static_cast<double>(0.763f),
    static_cast<double>(0.44f)};

enum class Kind : std::uint8_t { kI8, kU8, kI16, kU16, kI32, kU32 };
enum class Shape : std::uint8_t { kOne, kShot, kChan };
enum class Scale : std::uint8_t { kNone, kDouble, kSingle };

constexpr int kind_width(Kind k) {
  switch (k) {
    case Kind::kI8:
    case Kind::kU8:
      return 1;
    case Kind::kI16:
    case Kind::kU16:
      return 2;
    case Kind::kI32:
    case Kind::kU32:
      return 4;
  }
  return 0;
}

constexpr bool kind_is_signed(Kind k) {
  return k == Kind::kI8 || k == Kind::kI16 || k == Kind::kI32;
}

constexpr int shape_count(Shape s) {
  switch (s) {
    case Shape::kOne:
      return 1;
    case Shape::kShot:
      return kShotsPerFrame;
    case Shape::kChan:
      return kChannelElements;
  }
  return 0;
}

// Decoding by kind, for the generated accessors.
template <Kind K>
struct KindTraits;
template <>
struct KindTraits<Kind::kI8> {
  using Type = std::int8_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_i8(p); }
};
template <>
struct KindTraits<Kind::kU8> {
  using Type = std::uint8_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_u8(p); }
};
template <>
struct KindTraits<Kind::kI16> {
  using Type = std::int16_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_i16(p); }
};
template <>
struct KindTraits<Kind::kU16> {
  using Type = std::uint16_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_u16(p); }
};
template <>
struct KindTraits<Kind::kI32> {
  using Type = std::int32_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_i32(p); }
};
template <>
struct KindTraits<Kind::kU32> {
  using Type = std::uint32_t;
  static constexpr Type decode(const std::uint8_t* p) { return decode_u32(p); }
};

// One row of the table, for code that works on fields by name (the test
// data generator, the layout checks).
struct FieldInfo {
  std::string_view name;
  std::size_t offset;
  Kind kind;
  Shape shape;
  Scale scale;
  double factor;  // 1 when scale is kNone; Single factors already widened

  constexpr int width() const { return kind_width(kind); }
  constexpr int count() const { return shape_count(shape); }
  constexpr std::size_t size() const {
    return static_cast<std::size_t>(width()) * static_cast<std::size_t>(count());
  }
};

#define VESKARON_FRAME_INFO_(name, offset, kind, shape, scale, factor) \
  FieldInfo{#name,           offset,          Kind::k##kind,           \
            Shape::k##shape, Scale::k##scale, static_cast<double>(factor)},
inline constexpr FieldInfo kFields[] = {VESKARON_FRAME_FIELDS(VESKARON_FRAME_INFO_)};
#undef VESKARON_FRAME_INFO_

// The field of that name, or nullptr.
constexpr const FieldInfo* find_field(std::string_view name) {
  for (const FieldInfo& f : kFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

namespace internal {

// Every byte of the record belongs to exactly one field or one uninterpreted
// range.
constexpr bool tiles_record() {
  int cover[kRecordSize] = {};
  auto mark = [&cover](std::size_t offset, std::size_t length) {
    for (std::size_t b = offset; b < offset + length; ++b) {
      if (b >= kRecordSize) return false;
      ++cover[b];
    }
    return true;
  };
  for (const FieldInfo& f : kFields) {
    if (!mark(f.offset, f.size())) return false;
  }
  for (const ByteRange& r : kUninterpreted) {
    if (!mark(r.offset, r.length)) return false;
  }
  for (int c : cover) {
    if (c != 1) return false;
  }
  return true;
}

constexpr std::size_t covered_bytes() {
  std::size_t total = 0;
  for (const FieldInfo& f : kFields) total += f.size();
  for (const ByteRange& r : kUninterpreted) total += r.length;
  return total;
}

// Fields have the widths they are read with: offsets aligned to the width.
constexpr bool fields_aligned() {
  for (const FieldInfo& f : kFields) {
    if (f.offset % static_cast<std::size_t>(f.width()) != 0) return false;
  }
  return true;
}

}  // namespace internal

static_assert(internal::covered_bytes() == kRecordSize,
              "fields and uninterpreted ranges must add up to the record size");
static_assert(internal::tiles_record(), "fields and uninterpreted ranges must not overlap");
static_assert(internal::fields_aligned(), "a field is not aligned to its width");

// Generated accessors.
#define VESKARON_FRAME_TYPE_(kind) KindTraits<Kind::k##kind>::Type
#define VESKARON_FRAME_DECODE_(kind, p) KindTraits<Kind::k##kind>::decode(p)

#define VESKARON_FRAME_RAW_One_(name, offset, kind)                       \
  inline VESKARON_FRAME_TYPE_(kind) raw_##name(const std::uint8_t* rec) { \
    return VESKARON_FRAME_DECODE_(kind, rec + (offset));                  \
  }
#define VESKARON_FRAME_RAW_Shot_(name, offset, kind)                                           \
  inline VESKARON_FRAME_TYPE_(kind) raw_##name(const std::uint8_t* rec, int i) {               \
    return VESKARON_FRAME_DECODE_(kind, rec + (offset) + (i - 1) * kind_width(Kind::k##kind)); \
  }
#define VESKARON_FRAME_RAW_Chan_(name, offset, kind)                                             \
  inline VESKARON_FRAME_TYPE_(kind) raw_##name(const std::uint8_t* rec, int h, int c) {          \
    return VESKARON_FRAME_DECODE_(kind,                                                          \
                                  rec + (offset) + (4 * h + c - 1) * kind_width(Kind::k##kind)); \
  }

#define VESKARON_FRAME_SCALED_One_(name, f) \
  inline double name(const std::uint8_t* rec) { return static_cast<double>(raw_##name(rec)) * (f); }
#define VESKARON_FRAME_SCALED_Shot_(name, f)              \
  inline double name(const std::uint8_t* rec, int i) {    \
    return static_cast<double>(raw_##name(rec, i)) * (f); \
  }
#define VESKARON_FRAME_SCALED_Chan_(name, f)                  \
  inline double name(const std::uint8_t* rec, int h, int c) { \
    return static_cast<double>(raw_##name(rec, h, c)) * (f);  \
  }
#define VESKARON_FRAME_SCALED_None_(name, shape, factor)
#define VESKARON_FRAME_SCALED_Double_(name, shape, factor)             \
  inline constexpr double name##_factor = static_cast<double>(factor); \
  VESKARON_FRAME_SCALED_##shape##_(name, name##_factor)
// A Single factor is written as a float literal; the cast widens it exactly.
#define VESKARON_FRAME_SCALED_Single_(name, shape, factor)             \
  inline constexpr double name##_factor = static_cast<double>(factor); \
  VESKARON_FRAME_SCALED_##shape##_(name, name##_factor)

#define VESKARON_FRAME_ACCESSORS_(name, offset, kind, shape, scale, factor) \
  VESKARON_FRAME_RAW_##shape##_(name, offset, kind)                         \
      VESKARON_FRAME_SCALED_##scale##_(name, shape, factor)

VESKARON_FRAME_FIELDS(VESKARON_FRAME_ACCESSORS_)

#undef VESKARON_FRAME_ACCESSORS_
#undef VESKARON_FRAME_SCALED_Single_
#undef VESKARON_FRAME_SCALED_Double_
#undef VESKARON_FRAME_SCALED_None_
#undef VESKARON_FRAME_SCALED_Chan_
#undef VESKARON_FRAME_SCALED_Shot_
#undef VESKARON_FRAME_SCALED_One_
#undef VESKARON_FRAME_RAW_Chan_
#undef VESKARON_FRAME_RAW_Shot_
#undef VESKARON_FRAME_RAW_One_
#undef VESKARON_FRAME_DECODE_
#undef VESKARON_FRAME_TYPE_

}  // namespace frame
}  // namespace veskaron

#endif  // VESKARON_RECORD_FRAME_LAYOUT_H_
