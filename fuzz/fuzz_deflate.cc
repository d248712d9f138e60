// Bytes as a chunk of byte planes: every plan for it (the one a trial makes
// and the one the input asks for) must give a zlib stream that inflates to
// the chunk again.

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/netcdf/module/plane_deflate.h"

namespace {

void check_round_trip(veskaron::PlaneDeflater& deflater, const unsigned char* chunk, std::size_t plane_bytes,
                      std::size_t planes, veskaron::PlanePlan plan) {
  const std::size_t bytes = plane_bytes * planes;
  std::vector<unsigned char> out(veskaron::PlaneDeflater::room_for(bytes, planes));
  const std::size_t n = deflater.encode(chunk, plane_bytes, planes, plan, out.data(), out.size());
  if (n == 0) std::abort();  // the room given is always enough
  static libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<unsigned char> back(bytes + 1);
  std::size_t got = 0;
  if (libdeflate_zlib_decompress(inflater, out.data(), n, back.data(), back.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != bytes || (bytes > 0 && std::memcmp(back.data(), chunk, bytes) != 0)) {
    std::abort();
  }
}

}  // namespace

// The first byte: the planes (1 to 8); the second: how many are coded here;
// the third: which of those are stored; the rest the chunk, cut to a whole
// number of planes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t planes = data[0] % 8 + 1;
  const veskaron::PlanePlan asked{data[1] % (planes + 1), data[2]};
  const std::size_t plane_bytes = (size - 3) / planes;
  if (plane_bytes == 0) return 0;
  static veskaron::PlaneDeflater deflater(1, 1 << 20);
  const unsigned char* chunk = data + 3;
  check_round_trip(deflater, chunk, plane_bytes, planes, asked);
  check_round_trip(deflater, chunk, plane_bytes, planes, deflater.planes_to_code(chunk, plane_bytes, planes));
  return 0;
}
