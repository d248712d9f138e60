// Deflates a chunk of shuffled values plane by plane. A plane of low-order
// bytes of measured values is noise that a match finder searches in vain
// (libdeflate's fastest level crawls through such planes), and a
// plane of a per-frame value is runs: both are coded here, as runs of the
// byte before and Huffman codes for the rest (or stored, when codes would
// not pay), in a fraction of the time. The planes from the first one that
// matches would shrink markedly to the last go to libdeflate, whose stream
// must come last, as its final block ends the stream.

#ifndef VESKARON_OUTPUT_NETCDF_MODULE_PLANE_DEFLATE_H_
#define VESKARON_OUTPUT_NETCDF_MODULE_PLANE_DEFLATE_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "pipeline/lease_pool.h"

struct libdeflate_compressor;

namespace veskaron {

// What a chunk's planes become: the first coded_here planes are coded here,
// those among them whose bit is set in stored (plane j: bit j) stored as
// they are; the rest go to libdeflate.
struct PlanePlan {
  std::size_t coded_here = 0;
  unsigned stored = 0;
};

// libdeflate's compressors, shared by deflaters on several threads: a
// compressor holds a good deal of memory once used, and with most planes
// coded by the deflaters themselves, fewer compressors than threads keep up.
class CompressorPool {
 public:
  CompressorPool(int level, std::size_t compressors);
  ~CompressorPool();
  CompressorPool(const CompressorPool&) = delete;
  CompressorPool& operator=(const CompressorPool&) = delete;

  bool ok() const { return !all_.empty(); }

 private:
  friend class PlaneDeflater;
  // A compressor for as long as the lease lives; waits for one no one uses.
  LeasePool<libdeflate_compressor*>::Lease lend() { return lent_.take(); }

  std::vector<libdeflate_compressor*> all_;  // made here, freed at the end
  LeasePool<libdeflate_compressor*> lent_;
};

class PlaneDeflater {
 public:
  // For chunks of at most max_bytes, with libdeflate's compressors from pool
  // (at the level of the planes it codes), which must outlive it.
  PlaneDeflater(CompressorPool& pool, std::size_t max_bytes);
  // With a compressor of its own.
  PlaneDeflater(int level, std::size_t max_bytes);
  ~PlaneDeflater();
  PlaneDeflater(const PlaneDeflater&) = delete;
  PlaneDeflater& operator=(const PlaneDeflater&) = delete;

  bool ok() const { return pool_->ok(); }

  // Room enough for any chunk of bytes in planes encoded.
  static std::size_t room_for(std::size_t bytes, std::size_t planes);

  // The plan for chunks like this one (at most 32 planes), from the first
  // 2048 bytes of each plane: the leading planes up to the first that
  // libdeflate, given it alone, makes markedly smaller are coded here, and
  // those that codes would barely shrink are stored. Costs about a
  // libdeflate pass over those bytes.
  PlanePlan planes_to_code(const unsigned char* in, std::size_t plane_bytes, std::size_t planes);

  // The zlib stream of the chunk (planes of plane_bytes each, one after
  // another), as the plan says; its length, or 0 when out has no room for it.
  std::size_t encode(const unsigned char* in, std::size_t plane_bytes, std::size_t planes, PlanePlan plan,
                     unsigned char* out, std::size_t room);

  // Whether the zlib stream z inflates, with zlib, to exactly the bytes raw.
  // Debug and sanitizer builds check a sample of the chunks encode writes
  // with it and abort at the first that does not, as a corrupt table must
  // never be written unseen.
  static bool inflates_to(const unsigned char* z, std::size_t z_size, const unsigned char* raw,
                          std::size_t bytes);
  // True in the builds that check (VESKARON_VERIFY_CHUNKS).
  static bool verifies_chunks();

 private:
  std::unique_ptr<CompressorPool> own_pool_;
  CompressorPool* pool_;
  // A plane deflated alone; left uninitialised, so that only the pages a
  // trial fills are touched.
  std::size_t trial_room_;
  std::unique_ptr<unsigned char[]> trial_;
  std::size_t chunks_encoded_ = 0;  // for the checked builds' sample
};

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_NETCDF_MODULE_PLANE_DEFLATE_H_
