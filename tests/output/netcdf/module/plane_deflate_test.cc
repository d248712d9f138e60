// The chunk deflater's streams, inflated again by libdeflate (the netCDF
// tests read whole files back through the HDF5 library's zlib).

#if VESKARON_HAVE_NETCDF

#include "output/netcdf/module/plane_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace veskaron {
namespace {

std::vector<unsigned char> inflate(const std::vector<unsigned char>& stream, std::size_t bytes) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> out(bytes + 1);
  std::size_t got = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(r == LIBDEFLATE_SUCCESS ? got : 0);
  return out;
}

// Planes of the kinds a shuffled chunk holds.
enum class Kind { kNoise, kConstant, kRuns, kPairs, kSkewed, kFewValues, kPeriodic };

std::vector<unsigned char> plane(Kind kind, std::size_t n, std::mt19937& rng) {
  std::vector<unsigned char> p(n);
  unsigned char value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case Kind::kNoise: p[i] = static_cast<unsigned char>(rng()); break;
      case Kind::kConstant: p[i] = 0x40; break;
      case Kind::kRuns:  // a new value once in 20 bytes: runs as a per-frame value makes
        if (rng() % 20 == 0) value = static_cast<unsigned char>(rng());
        p[i] = value;
        break;
      case Kind::kPairs:  // runs of two: never a match
        if (i % 2 == 0) value = static_cast<unsigned char>(rng());
        p[i] = value;
        break;
      case Kind::kSkewed:  // below
        break;
      case Kind::kFewValues: p[i] = static_cast<unsigned char>(rng() % 3); break;
      case Kind::kPeriodic: p[i] = static_cast<unsigned char>((i % 20) * 13 + (i % 20 == 7 ? 1 : 0)); break;
    }
  }
  if (kind == Kind::kSkewed) {
    // Byte k as often as the k-th Fibonacci number: a Huffman code deeper
    // than deflate's 15 bits, which must be flattened.
    std::size_t at = 0;
    for (std::size_t k = 0, a = 1, b = 1; at < n; ++k, a = std::exchange(b, a + b)) {
      for (std::size_t j = 0; j < a && at < n; ++j) p[at++] = static_cast<unsigned char>(k);
    }
    std::shuffle(p.begin(), p.end(), rng);
  }
  return p;
}

struct Case {
  const char* name;
  std::vector<Kind> kinds;
  std::size_t plane_bytes;
};

TEST(PlaneDeflater, EverySplitInflatesToTheChunk) {
  const std::vector<Case> cases = {
      {"noise, two planes", {Kind::kNoise, Kind::kNoise}, 8192},
      {"double-like", {Kind::kNoise, Kind::kNoise, Kind::kFewValues, Kind::kRuns, Kind::kSkewed, Kind::kPeriodic,
                       Kind::kConstant, Kind::kConstant}, 8192},
      {"runs and pairs", {Kind::kRuns, Kind::kPairs, Kind::kRuns, Kind::kConstant}, 4099},
      {"a skewed plane", {Kind::kSkewed, Kind::kNoise}, 70000},
      {"one byte kind", {Kind::kConstant, Kind::kConstant}, 1000},
      {"tiny planes", {Kind::kNoise, Kind::kConstant, Kind::kRuns}, 3},
      {"one-byte planes", {Kind::kNoise, Kind::kNoise, Kind::kNoise, Kind::kNoise}, 1},
      {"stored in pieces", {Kind::kNoise, Kind::kConstant}, 70000},
      {"a constant run past a plane", {Kind::kConstant, Kind::kConstant, Kind::kNoise}, 259},
  };
  std::mt19937 rng(17);
  PlaneDeflater deflater(1, 8 * 70000);
  for (const Case& c : cases) {
    std::vector<unsigned char> chunk;
    for (const Kind k : c.kinds) {
      const std::vector<unsigned char> p = plane(k, c.plane_bytes, rng);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
    const std::size_t planes = c.kinds.size();
    for (std::size_t here = 0; here <= planes; ++here) {
      for (const unsigned stored : {0u, 0xffu, 0x55u}) {
        SCOPED_TRACE(std::string(c.name) + ", planes coded here " + std::to_string(here) + ", stored " +
                     std::to_string(stored));
        std::vector<unsigned char> out(PlaneDeflater::room_for(chunk.size(), planes));
        const std::size_t n =
            deflater.encode(chunk.data(), c.plane_bytes, planes, {here, stored}, out.data(), out.size());
        ASSERT_GT(n, 0u);
        out.resize(n);
        EXPECT_EQ(inflate(out, chunk.size()), chunk);
      }
    }
  }
}

// The builds that check their chunks inflate them with zlib: a stream that
// is one bit off, or rows other than the chunk's, fail the check.
TEST(PlaneDeflater, CheckedBuildsTellACorruptChunk) {
  if (!PlaneDeflater::verifies_chunks()) GTEST_SKIP() << "this build does not check its chunks";
  std::mt19937 rng(5);
  std::vector<unsigned char> chunk = plane(Kind::kRuns, 4096, rng);
  const std::vector<unsigned char> noise = plane(Kind::kNoise, 4096, rng);
  chunk.insert(chunk.end(), noise.begin(), noise.end());
  PlaneDeflater deflater(1, chunk.size());
  std::vector<unsigned char> out(PlaneDeflater::room_for(chunk.size(), 2));
  const std::size_t n = deflater.encode(chunk.data(), 4096, 2, {1, 0}, out.data(), out.size());
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(PlaneDeflater::inflates_to(out.data(), n, chunk.data(), chunk.size()));
  std::vector<unsigned char> other = chunk;
  other[100] ^= 1;
  EXPECT_FALSE(PlaneDeflater::inflates_to(out.data(), n, other.data(), other.size()));
  out[n / 2] ^= 0x10;
  EXPECT_FALSE(PlaneDeflater::inflates_to(out.data(), n, chunk.data(), chunk.size()));
}

TEST(PlaneDeflater, CodesHereThePlanesMatchesWouldNotShrink) {
  std::mt19937 rng(3);
  auto chunk_of = [&](std::initializer_list<Kind> kinds) {
    std::vector<unsigned char> chunk;
    for (const Kind k : kinds) {
      const std::vector<unsigned char> p = plane(k, 8192, rng);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
    return chunk;
  };
  PlaneDeflater deflater(1, 8 * 8192);
  // Noise and runs are this coder's; a repeating pattern of 20 bytes is the
  // match finder's, and from it on every plane is.
  const std::vector<unsigned char> mixed = chunk_of({Kind::kNoise, Kind::kRuns, Kind::kConstant, Kind::kPeriodic,
                                                     Kind::kNoise});
  const PlanePlan plan = deflater.planes_to_code(mixed.data(), 8192, 5);
  EXPECT_EQ(plan.coded_here, 3u);
  EXPECT_EQ(plan.stored & 1u, 1u);  // the noise plane is stored
  EXPECT_EQ(plan.stored & 6u, 0u);  // runs are coded
  const std::vector<unsigned char> periodic = chunk_of({Kind::kPeriodic, Kind::kNoise});
  EXPECT_EQ(deflater.planes_to_code(periodic.data(), 8192, 2).coded_here, 0u);
  const std::vector<unsigned char> plain = chunk_of({Kind::kNoise, Kind::kFewValues, Kind::kPairs});
  EXPECT_EQ(deflater.planes_to_code(plain.data(), 8192, 3).coded_here, 3u);

  // Where it codes, the stream is about as small as libdeflate's own.
  std::vector<unsigned char> out(PlaneDeflater::room_for(mixed.size(), 5));
  const std::size_t hybrid = deflater.encode(mixed.data(), 8192, 5, plan, out.data(), out.size());
  const std::size_t matched = deflater.encode(mixed.data(), 8192, 5, {}, out.data(), out.size());
  EXPECT_LT(hybrid, matched + matched / 20);
}

TEST(PlaneDeflater, NoRoomIsNoStream) {
  std::mt19937 rng(5);
  const std::vector<unsigned char> chunk = plane(Kind::kNoise, 4 * 4096, rng);
  PlaneDeflater deflater(1, chunk.size());
  for (const std::size_t room : {0, 1, 8, 100, 4096, 16383}) {
    std::vector<unsigned char> out(room);
    EXPECT_EQ(deflater.encode(chunk.data(), 4096, 4, {2, 1}, out.data(), out.size()), 0u) << room;
  }
}

}  // namespace
}  // namespace veskaron

#endif  // VESKARON_HAVE_NETCDF
