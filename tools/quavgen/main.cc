// quavgen DESCRIPTION.txt OUTPUT.b: writes the QUAV data file that the
// description gives (format in quavgen.h and README.md); quavgen --help
// lists the description's lines and every frame field it takes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "quavgen/quavgen.h"
#include "record/frame_layout.h"

namespace {

const char kUsage[] = "usage: quavgen DESCRIPTION.txt OUTPUT.b\n";

// The lines of a description, then one line per frame field from the
// record's own layout table, so that the list cannot fall behind it.
void print_help() {
  namespace frame = veskaron::frame;
  std::cout << kUsage << R"(
Writes the QUAV data file that DESCRIPTION.txt describes, one command a line
('#' starts a comment). The whole format: tools/quavgen/README.md, installed
as share/doc/veskaron/quavgen.md.

Label (without one: the standard label of version 7.13):
  label version 7.13       the standard label with that software version
  label text "..."         the raw label text, padded with blanks
  label at POS "..."       overwrite from position POS (from 1)
  label tag XXXXXXXX       replace positions 1 to 8
  label no-software-name   rename every "SOFTWARE_NAME =" to "PROGRAM_NAME  ="
Frames, in blocks that run to the next block line:
  defaults                 the field lines after it start every later frame
  frame                    one frame record
  frames N                 N frame records (0 to 1000000)
Inside a block:
  FIELD V                  a field of one value
  FIELD V1 ... V20         a per-shot field, shots 1 to 20
  FIELD V1 ... V8          a per-channel field: channels 1-4 of shots 1-10,
                           then of shots 11-20
  FIELD * V                every element;  FIELD[E] V  one element
  poke OFFSET HEXBYTES     raw bytes at OFFSET of the record (from 0)
  seed N                   the seed of the jitter for this block
  A value is a decimal integer that fits the field, or a 0x bit pattern of
  its width; a field line may end with: step S, shotstep T, jitter J,
  wrap LO HI.
Whole file:
  truncate BYTES   append HEXBYTES   empty

Frame fields: name, stored type (big-endian) and elements, the values it
holds, and the factor the program reads it with, where there is one:
)";
  for (const frame::FieldInfo& f : frame::kFields) {
    const int bits = 8 * f.width();
    const bool is_signed = frame::kind_is_signed(f.kind);
    const long long lo = is_signed ? -(1LL << (bits - 1)) : 0;
    const long long hi = is_signed ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    std::string line = "  " + std::string(f.name);
    line.resize(23, ' ');
    std::string kind = (is_signed ? "i" : "u") + std::to_string(bits);
    kind.resize(3, ' ');
    line += kind;
    line += f.shape == frame::Shape::kShot   ? " [20]"
            : f.shape == frame::Shape::kChan ? " [8] "
                                             : "     ";
    line += "  " + std::to_string(lo) + " to " + std::to_string(hi);
    if (f.scale != frame::Scale::kNone) {
      std::ostringstream factor;
      factor << (f.scale == frame::Scale::kSingle ? static_cast<float>(f.factor) : f.factor);
      line.resize(std::max<std::size_t>(line.size(), 58), ' ');
      line += "  x " + factor.str();
    }
    std::cout << line << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    print_help();
    return std::cout.flush() ? 0 : 1;
  }
  if (argc != 3) {
    std::cerr << kUsage << "quavgen --help lists the description's lines and fields\n";
    return 1;
  }
  const std::string description_path = argv[1];
  const std::string output_path = argv[2];
  std::ifstream in(description_path, std::ios::binary);
  if (!in) {
    std::cerr << "quavgen: cannot read " << description_path << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::cerr << "quavgen: cannot read " << description_path << "\n";
    return 1;
  }
  std::string bytes;
  try {
    bytes = quavgen::build(text.str());
  } catch (const quavgen::Error& e) {
    std::cerr << "quavgen: " << description_path << ":" << e.line() << ": " << e.message() << "\n";
    return 1;
  }
  try {
    quavgen::write_file(output_path, bytes);
  } catch (const quavgen::Error& e) {
    std::cerr << "quavgen: " << e.message() << "\n";
    return 1;
  }
  return 0;
}
