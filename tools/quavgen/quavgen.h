// quavgen: writes QUAV data files from a readable text description, so that
// tests, the bundled example and the benchmarks build their data from text a
// reader can check.
//
// A data file is a sequence of 776-byte records: record 1 the label, records
// 2-10 zero-filled, frame records from record 11 on. The field names, widths
// and offsets are those of src/record/frame_layout.h.
//
// Description format. One command per line; '#' starts a comment (outside
// quotes); blank lines are ignored. Tokens are separated by blanks; a token in
// double quotes may hold blanks and the escapes \r \n \t \" \\ \xNN.
//
// The label (record 1). Without a label line the file gets the standard
// label of version 7.13. Label lines apply in order; `version` and `text`
// start the label afresh, the others edit it.
//   label version 7.13       the standard label: text lines ending CR LF, the
//                            first beginning "CCSD3ZF0", one of them
//                              SOFTWARE_NAME = "LASER   7.13"
//                            so that the version text stands at positions
//                            k+25.. after the keyword's position k. Quote it
//                            to keep blanks (" 6.1"); a text shorter than four
//                            characters is padded with blanks.
//   label text "..."         the raw label text, padded with blanks to 776
//   label at POS "..."       overwrite from position POS (1-based); what would
//                            pass position 776 is cut off
//   label tag XXXXXXXX       replace positions 1-8 (exactly eight characters)
//   label no-software-name   rename every "SOFTWARE_NAME =" to
//                            "PROGRAM_NAME  =", every other byte staying put
//
// Frames (records 11 on), in blocks; a block runs up to the next block line:
//   defaults                 the field lines that follow set the starting
//                            values of every later frame (all 0 otherwise)
//   frame                    one frame record
//   frames N                 N frame records generated from the lines that
//                            follow (N up to 1000000)
// Lines in a block:
//   FIELD V                  a scalar field
//   FIELD V1 ... V20         a per-shot field, shots 1 to 20
//   FIELD V1 ... V8          a per-channel field, element 4h+c: channels 1-4
//                            of half-frame 0 (shots 1-10), then of half-frame 1
//   FIELD * V                every element
//   FIELD[E] V               element E: shot 1..20, or channel element 1..8
//   poke OFFSET HEXBYTES     raw bytes at byte OFFSET (0-based, decimal or
//                            0x) of the record, e.g. "poke 0x218 FF FF"
//   seed N                   seed of the jitter generator for this block
// Values are decimal integers, checked against the field's width and sign
// (shot_class 0..65535, orbit_model -32768..32767), or 0x hex bit patterns of
// the field's width, stored as they are (orbit_model 0xFFFF reads back as -1).
// A field line may end with modifiers; for frame j of the block (from 0) and
// element e (from 0) the value is
//   V + j*S (step S) + e*T (shotstep T) + a pseudo-random integer in -J..J
//   (jitter J), then brought into LO..HI-1 by adding or subtracting HI-LO
//   once or more (wrap LO HI),
// and is then checked like a plain value. The jitter is repeatable: the
// generator starts from seed 1 and runs on from block to block unless a
// block gives its own seed.
//
// Whole file:
//   truncate BYTES           the file's final length (at most its content),
//                            e.g. a length that is not a multiple of 776
//   append HEXBYTES          bytes added after the last frame record
//   empty                    a zero-byte file (nothing else may be given)
//   seed N                   before the first block: the generator's start
// A description without frames gives the label and records 2-10 only.
//
// Example, 1000 frames flying north across longitude 0:
//   label version 7.13
//   defaults
//     time_base 100000000
//     orbit_model 3
//   frames 1000
//     seed 42
//     frame_lat  -10000000 step 3000 jitter 20
//     frame_lon  359000000 step 2000 wrap 0 360000000
//     shot_range * 40000000 shotstep 7 jitter 500
//     shot_class * 1

#ifndef VESKARON_TOOLS_QUAVGEN_QUAVGEN_H_
#define VESKARON_TOOLS_QUAVGEN_QUAVGEN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "record/frame_layout.h"

namespace quavgen {

// A bad description or a bad builder call. line() is the description's line
// number, 0 for the builder API; what() starts with "line N: " when known.
class Error : public std::runtime_error {
 public:
  Error(int line, const std::string& message);
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  int line_;
  std::string message_;
};

// A value for a field: a number checked against the field's width and sign,
// or, made by bits(), a bit pattern of the field's width.
struct Value {
  Value(std::int64_t n) : number(n) {}  // NOLINT: numbers convert implicitly
  std::int64_t number;
  bool is_bits = false;
};
inline Value bits(std::uint64_t pattern) {
  Value v(static_cast<std::int64_t>(pattern));
  v.is_bits = true;
  return v;
}

// One frame record under construction, 776 bytes, zero when made.
// Every setter throws Error for an unknown field, a field of the wrong shape,
// an index out of range or a value that does not fit.
class Frame {
 public:
  Frame() { bytes_.fill(0); }

  Frame& set(std::string_view field, Value v);                        // scalar field
  Frame& set_shot(std::string_view field, int i, Value v);            // per-shot, i 1..20
  Frame& set_channel(std::string_view field, int h, int c, Value v);  // h 0/1, c 1..4
  Frame& set_element(std::string_view field, int e, Value v);         // any field, e from 1
  Frame& set_all(std::string_view field, Value v);                    // every element
  Frame& set_list(std::string_view field, std::initializer_list<Value> values);  // all, in order
  // Raw bytes at byte offset `offset` of the record.
  Frame& poke(std::size_t offset, std::string_view bytes);

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

 private:
  std::array<std::uint8_t, veskaron::kRecordSize> bytes_;
};

// A data file under construction. Frames are kept in a deque, so a reference
// from add_frame() stays valid while more frames are added.
class DataFile {
 public:
  DataFile();  // standard label of version 7.13, no frames

  void label_version(std::string_view version);
  void label_text(std::string_view text);         // at most 776 characters
  void label_at(int pos, std::string_view text);  // pos 1..776; cut at 776
  void label_tag(std::string_view tag);           // exactly 8 characters
  void label_no_software_name();
  const std::uint8_t* label() const { return label_.data(); }

  // Starting values of frames added from now on.
  Frame& defaults() { return defaults_; }
  Frame& add_frame();
  std::size_t frame_count() const { return frames_.size(); }

  void append(std::string_view bytes);
  void truncate(std::uint64_t length);  // bytes() throws if beyond the content
  void make_empty();
  bool is_empty() const { return empty_; }

  // Length of label, records 2-10, frames and appended bytes.
  std::uint64_t content_size() const;
  std::string bytes() const;

 private:
  std::array<std::uint8_t, veskaron::kRecordSize> label_;
  Frame defaults_;
  std::deque<Frame> frames_;
  std::string tail_;
  std::optional<std::uint64_t> truncate_;
  bool empty_ = false;
};

// The standard label of that version, 776 bytes.
std::string standard_label(std::string_view version);

// The data file a description gives. Throws Error with the line number.
std::string build(std::string_view description);

// Writes bytes to path, replacing the file. Throws Error (line 0) on failure.
void write_file(const std::string& path, std::string_view bytes);

}  // namespace quavgen

#endif  // VESKARON_TOOLS_QUAVGEN_QUAVGEN_H_
