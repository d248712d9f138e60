#include "output/netcdf/module/plane_deflate.h"

#include <libdeflate.h>
#if VESKARON_VERIFY_CHUNKS
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veskaron {
namespace {

constexpr std::size_t kLitLenSymbols = 286;  // 0-255 bytes, 256 end of block, 257-285 lengths
constexpr std::size_t kEndOfBlock = 256;
constexpr std::size_t kCodeLengthSymbols = 19;
constexpr unsigned kMaxMatch = 258;

// Length symbols and their extra bits, for match lengths 3 to 258.
struct LengthCode {
  std::uint16_t symbol = 0;
  std::uint8_t extra_bits = 0;
  std::uint16_t extra = 0;
};

constexpr std::array<LengthCode, kMaxMatch + 1> make_length_codes() {
  constexpr std::uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::uint8_t bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, kMaxMatch + 1> codes{};
  for (unsigned length = 3; length <= kMaxMatch; ++length) {
    int k = 28;
    while (base[k] > length) --k;
    codes[length] = {static_cast<std::uint16_t>(257 + k), bits[k], static_cast<std::uint16_t>(length - base[k])};
  }
  return codes;
}
constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = make_length_codes();

// The order in which a dynamic block gives its code-length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// Eight bytes as a word whose lowest byte is the first, whatever the host.
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

inline void store_le64(unsigned char* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}

// Bits, first bit first, into whole bytes. put() takes at most 32 bits;
// between flushes put_more() may take 56 bits in all. The writer stores 8
// bytes at a time, so out needs 8 bytes of slack past what the bits fill.
class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : out_(out) {}
  void put_more(std::uint64_t bits, unsigned count) {
    buffer_ |= bits << filled_;
    filled_ += count;
  }
  void flush() {
    store_le64(out_, buffer_);  // the first bits in the first byte
    const unsigned whole = filled_ & ~7u;
    out_ += whole >> 3;
    buffer_ = whole == 64 ? 0 : buffer_ >> whole;
    filled_ -= whole;
  }
  void put(std::uint32_t bits, unsigned count) {
    put_more(bits, count);
    flush();
  }
  // Pads with zero bits to a whole byte.
  unsigned char* align() {
    flush();
    if (filled_ > 0) ++out_;  // flush() stored that byte already
    buffer_ = 0;
    filled_ = 0;
    return out_;
  }
  void bytes(const unsigned char* from, std::size_t n) {  // after align()
    if (n > 0) std::memcpy(out_, from, n);
    out_ += n;
  }
  // Where the next whole byte goes; up to 7 bits are held back.
  unsigned char* at() const { return out_; }

 private:
  unsigned char* out_;
  std::uint64_t buffer_ = 0;
  unsigned filled_ = 0;
};

// The plane as a deflate stream sees it: runs of the byte before (3 bytes
// and more) as matches at distance 1, the other bytes as literals, up to 8
// of them given to literals() at a time. prev is the byte before the plane,
// or -1 at the stream's start.
template <class Literals, class Run>
void for_each_token(const unsigned char* p, std::size_t n, int prev, Literals&& literals, Run&& run) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  std::size_t i = 0;
  if (prev < 0 && n > 0) {
    literals(p, 1);
    prev = p[0];
    i = 1;
  }
  while (i < n) {
    std::size_t plain = 0;  // bytes from i that start no run
    if (i + 8 <= n) {
      const std::uint64_t word = load_le64(p + i);
      // Bit 7 of byte k set where byte k repeats the byte before it.
      const std::uint64_t diff = word ^ ((word << 8) | static_cast<std::uint64_t>(prev));
      const std::uint64_t repeats = ~(((diff & kLow7) + kLow7) | diff | kLow7);
      // Where three repeats begin: a run (bytes 6 and 7 may begin one that
      // goes on past the word).
      const std::uint64_t starts = repeats & (repeats >> 8) & (repeats >> 16);
      const std::uint64_t first = starts | (repeats & 0x8080000000000000ull);
      plain = first == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(first)) / 8;
    } else if (p[i] != prev) {
      plain = 1;
    }
    if (plain > 0) {
      literals(p + i, plain);
      i += plain;
      prev = p[i - 1];
      continue;
    }
    const unsigned char b = p[i];
    if (b == prev) {
      std::size_t r = 1;
      const std::uint64_t same = kOnes * b;
      while (r + 8 <= kMaxMatch && i + r + 8 <= n) {
        if (load_le64(p + i + r) != same) break;
        r += 8;
      }
      while (r < kMaxMatch && i + r < n && p[i + r] == b) ++r;
      if (r >= 3) {
        run(static_cast<unsigned>(r));
        i += r;
        continue;
      }
    }
    literals(p + i, 1);
    prev = b;
    ++i;
  }
}

// The depths of the leaves of a Huffman tree over weights (in ascending
// order, at least two), into depth; returns the deepest. Two queues: the
// leaves, and the inner nodes as they are made (in order of weight by
// construction); nodes 0 to used - 1 are the leaves.
unsigned leaf_depths(const std::uint32_t* weight, std::size_t used, unsigned* depth) {
  std::array<std::uint64_t, 2 * kLitLenSymbols> node_weight;  // filled as the nodes are made
  std::array<std::size_t, 2 * kLitLenSymbols> parent;
  std::copy(weight, weight + used, node_weight.begin());
  std::size_t leaf = 0, inner = used, made = used;
  auto take = [&] {
    if (leaf < used && (inner == made || node_weight[leaf] <= node_weight[inner])) return leaf++;
    return inner++;
  };
  while (made < 2 * used - 1) {
    const std::size_t a = take();
    const std::size_t b = take();
    node_weight[made] = node_weight[a] + node_weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  // From the root (made last) down: a node's parent is made after it.
  std::array<unsigned, 2 * kLitLenSymbols> node_depth;
  node_depth[made - 1] = 0;
  for (std::size_t k = made - 1; k-- > 0;) node_depth[k] = node_depth[parent[k]] + 1;
  std::copy(node_depth.begin(), node_depth.begin() + static_cast<std::ptrdiff_t>(used), depth);
  return *std::max_element(depth, depth + used);
}

// Code lengths of a Huffman code for freq, none longer than limit; every
// symbol with a count gets a code, and at least two symbols do, so that the
// code is complete (the inflaters refuse an incomplete one).
void huffman_lengths(const std::uint32_t* freq, std::size_t symbols, unsigned limit, std::uint8_t* lengths) {
  // (weight << 16 | symbol) of the symbols coded, in ascending order.
  std::array<std::uint64_t, kLitLenSymbols> key;
  std::size_t used = 0;
  for (std::size_t s = 0; s < symbols; ++s) {
    lengths[s] = 0;
    if (freq[s] > 0) key[used++] = (std::uint64_t{freq[s]} << 16) | s;
  }
  for (std::size_t s = 0; used < 2 && s < symbols; ++s) {
    if (freq[s] == 0) key[used++] = (std::uint64_t{1} << 16) | s;
  }
  std::sort(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(used));
  std::array<std::uint32_t, kLitLenSymbols> weight;
  for (std::size_t k = 0; k < used; ++k) weight[k] = static_cast<std::uint32_t>(key[k] >> 16);
  std::array<unsigned, kLitLenSymbols> depth;
  // Too deep: flatten the weights (which keeps their order) and build
  // again; all ones ends it, as ceil(log2 286) is 9.
  while (leaf_depths(weight.data(), used, depth.data()) > limit) {
    for (std::size_t k = 0; k < used; ++k) weight[k] = (weight[k] >> 1) | 1;
  }
  for (std::size_t k = 0; k < used; ++k) lengths[key[k] & 0xffff] = static_cast<std::uint8_t>(depth[k]);
}

constexpr std::array<std::uint8_t, 256> make_reversed_bytes() {
  std::array<std::uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= ((b >> i) & 1u) << (7 - i);
    r[b] = static_cast<std::uint8_t>(v);
  }
  return r;
}
constexpr std::array<std::uint8_t, 256> kReversedBytes = make_reversed_bytes();

// The low `length` bits of code (a code of at most 15 bits) in reverse order.
std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  const std::uint32_t r = (std::uint32_t{kReversedBytes[code & 0xff]} << 8) | kReversedBytes[(code >> 8) & 0xff];
  return r >> (16 - length);
}

// Canonical codes for the lengths, bit-reversed as deflate sends them.
void canonical_codes(const std::uint8_t* lengths, std::size_t symbols, std::uint32_t* codes) {
  std::array<std::uint32_t, 16> count{};
  for (std::size_t s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (std::size_t s = 0; s < symbols; ++s) {
    codes[s] = lengths[s] == 0 ? 0 : reverse_bits(next[lengths[s]]++, lengths[s]);
  }
}

// One plane's dynamic block of literals and runs, counted before it is
// written, so that a stored block can be taken instead when it is smaller.
class PlaneBlock {
 public:
  PlaneBlock(const unsigned char* p, std::size_t n, int prev) : p_(p), n_(n), prev_(prev) {
    std::array<std::uint32_t, kLitLenSymbols> freq{};
    std::uint64_t extra = 0, runs = 0;
    for_each_token(
        p, n, prev,
        [&](const unsigned char* q, std::size_t count) {
          for (std::size_t k = 0; k < count; ++k) ++freq[q[k]];
        },
        [&](unsigned r) {
          ++freq[kLengthCodes[r].symbol];
          extra += kLengthCodes[r].extra_bits;
          ++runs;
        });
    freq[kEndOfBlock] = 1;
    huffman_lengths(freq.data(), kLitLenSymbols, 15, lengths_.data());
    canonical_codes(lengths_.data(), kLitLenSymbols, codes_.data());
    for (std::size_t s = 0; s < kLitLenSymbols; ++s) code_len_[s] = codes_[s] | (std::uint32_t{lengths_[s]} << 16);
    litlen_count_ = kLitLenSymbols;
    while (lengths_[litlen_count_ - 1] == 0) --litlen_count_;
    describe_code_lengths();
    bits_ = header_bits_ + extra + runs;  // a run's distance code is one bit
    for (std::size_t s = 0; s < kLitLenSymbols; ++s) bits_ += std::uint64_t{freq[s]} * lengths_[s];
  }

  // Bits of the dynamic block, and of the stored blocks, from a byte boundary.
  std::uint64_t coded_bits() const { return bits_; }
  std::uint64_t stored_bits() const { return stored_bits(n_); }
  static std::uint64_t stored_bits(std::size_t n) { return (n / 65535 + 1) * 48 + 8 * std::uint64_t{n}; }
  bool stored() const { return stored_bits() <= coded_bits(); }
  // At most the bytes written, whichever the block.
  std::size_t max_bytes() const { return static_cast<std::size_t>(std::min(coded_bits(), stored_bits()) / 8 + 2); }

  void write(BitWriter& out, bool final) const {
    if (stored()) {
      write_stored(out, p_, n_, final);
      return;
    }
    out.put(final ? 1 : 0, 1);
    out.put(2, 2);
    out.put(static_cast<std::uint32_t>(litlen_count_ - 257), 5);
    out.put(1, 5);  // two distance codes
    out.put(static_cast<std::uint32_t>(cl_count_ - 4), 4);
    for (std::size_t k = 0; k < cl_count_; ++k) out.put(cl_lengths_[kCodeLengthOrder[k]], 3);
    for (std::size_t k = 0; k < cl_symbols_; ++k) {
      const std::uint8_t s = cl_symbol_[k];
      out.put(cl_codes_[s], cl_lengths_[s]);
      if (s >= 16) out.put(cl_extra_[k], s == 16 ? 2 : s == 17 ? 3 : 7);
    }
    auto put_symbol = [&](std::size_t symbol) {
      const std::uint32_t e = code_len_[symbol];
      out.put_more(e & 0xffff, e >> 16);
    };
    for_each_token(
        p_, n_, prev_,
        [&](const unsigned char* q, std::size_t count) {
          if (count == 8) {  // codes of 15 bits at most: three a flush
            put_symbol(q[0]), put_symbol(q[1]), put_symbol(q[2]);
            out.flush();
            put_symbol(q[3]), put_symbol(q[4]), put_symbol(q[5]);
            out.flush();
            put_symbol(q[6]), put_symbol(q[7]);
            out.flush();
            return;
          }
          for (std::size_t k = 0; k < count; ++k) {
            put_symbol(q[k]);
            out.flush();
          }
        },
        [&](unsigned r) {
          const LengthCode& c = kLengthCodes[r];
          put_symbol(c.symbol);
          out.put_more(c.extra, c.extra_bits);
          out.put_more(0, 1);  // distance 1
          out.flush();
        });
    out.put(codes_[kEndOfBlock], lengths_[kEndOfBlock]);
  }

  static void write_stored(BitWriter& out, const unsigned char* p, std::size_t n, bool final) {
    do {
      const std::size_t piece = std::min<std::size_t>(n, 65535);
      n -= piece;
      out.put(final && n == 0 ? 1 : 0, 1);
      out.put(0, 2);
      out.align();
      const auto len = static_cast<std::uint32_t>(piece);
      out.put(len | ((~len & 0xffffu) << 16), 32);
      out.bytes(p, piece);
      p += piece;
    } while (n > 0);
  }

 private:
  // The code lengths of both codes as the block sends them: in runs (16
  // repeats the length before, 17 and 18 repeat zero) coded by the code
  // length code.
  void describe_code_lengths() {
    std::array<std::uint8_t, kLitLenSymbols + 2> all{};
    const std::size_t count = litlen_count_;
    std::copy(lengths_.begin(), lengths_.begin() + static_cast<std::ptrdiff_t>(count), all.begin());
    all[count] = 1;
    all[count + 1] = 1;
    const std::size_t total = count + 2;
    std::array<std::uint32_t, kCodeLengthSymbols> freq{};
    auto emit = [&](std::uint8_t symbol, std::uint8_t extra) {
      cl_symbol_[cl_symbols_] = symbol;
      cl_extra_[cl_symbols_] = extra;
      ++cl_symbols_;
      ++freq[symbol];
    };
    for (std::size_t i = 0; i < total;) {
      const std::uint8_t v = all[i];
      std::size_t run = 1;
      while (i + run < total && all[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        while (run >= 11) {
          const std::size_t m = std::min<std::size_t>(run, 138);
          emit(18, static_cast<std::uint8_t>(m - 11));
          run -= m;
        }
        if (run >= 3) {
          emit(17, static_cast<std::uint8_t>(run - 3));
          run = 0;
        }
      } else {
        emit(v, 0);
        --run;
        while (run >= 3) {
          const std::size_t m = std::min<std::size_t>(run, 6);
          emit(16, static_cast<std::uint8_t>(m - 3));
          run -= m;
        }
      }
      for (; run > 0; --run) emit(v, 0);
    }
    huffman_lengths(freq.data(), kCodeLengthSymbols, 7, cl_lengths_.data());
    canonical_codes(cl_lengths_.data(), kCodeLengthSymbols, cl_codes_.data());
    cl_count_ = kCodeLengthSymbols;
    while (cl_count_ > 4 && cl_lengths_[kCodeLengthOrder[cl_count_ - 1]] == 0) --cl_count_;
    header_bits_ = 17 + 3 * static_cast<std::uint64_t>(cl_count_);
    for (std::size_t k = 0; k < cl_symbols_; ++k) {
      const std::uint8_t s = cl_symbol_[k];
      header_bits_ += cl_lengths_[s] + (s == 16 ? 2u : s == 17 ? 3u : s == 18 ? 7u : 0u);
    }
  }

  const unsigned char* p_;
  std::size_t n_;
  int prev_;
  std::array<std::uint8_t, kLitLenSymbols> lengths_{};
  std::array<std::uint32_t, kLitLenSymbols> codes_{};
  std::array<std::uint32_t, kLitLenSymbols> code_len_{};  // code | length << 16
  std::size_t litlen_count_ = 0;
  std::array<std::uint8_t, kLitLenSymbols + 2> cl_symbol_{};
  std::array<std::uint8_t, kLitLenSymbols + 2> cl_extra_{};
  std::size_t cl_symbols_ = 0;
  std::array<std::uint8_t, kCodeLengthSymbols> cl_lengths_{};
  std::array<std::uint32_t, kCodeLengthSymbols> cl_codes_{};
  std::size_t cl_count_ = 0;
  std::uint64_t header_bits_ = 0;
  std::uint64_t bits_ = 0;
};

int byte_before(const unsigned char* in, std::size_t plane, std::size_t plane_bytes) {
  return plane == 0 ? -1 : in[plane * plane_bytes - 1];
}

}  // namespace

namespace {

std::vector<libdeflate_compressor*> make_compressors(int level, std::size_t compressors) {
  std::vector<libdeflate_compressor*> all;
  for (std::size_t k = 0; k < compressors; ++k) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) break;
    all.push_back(c);
  }
  return all;
}

}  // namespace

CompressorPool::CompressorPool(int level, std::size_t compressors)
    : all_(make_compressors(level, compressors)), lent_(all_) {}

CompressorPool::~CompressorPool() {
  for (libdeflate_compressor* c : all_) libdeflate_free_compressor(c);
}

PlaneDeflater::PlaneDeflater(CompressorPool& pool, std::size_t max_bytes)
    : pool_(&pool),
      trial_room_(libdeflate_deflate_compress_bound(nullptr, max_bytes)),
      trial_(new unsigned char[trial_room_]) {}

PlaneDeflater::PlaneDeflater(int level, std::size_t max_bytes)
    : own_pool_(std::make_unique<CompressorPool>(level, 1)),
      pool_(own_pool_.get()),
      trial_room_(libdeflate_deflate_compress_bound(nullptr, max_bytes)),
      trial_(new unsigned char[trial_room_]) {}

PlaneDeflater::~PlaneDeflater() = default;

namespace {

// The most a split of the chunk can take: the planes coded here at most
// stored (a piece header each, and the bit writer's slack), the empty stored
// block before libdeflate's stream, and libdeflate's bound for the rest.
std::size_t room_needed(std::size_t plane_bytes, std::size_t planes, std::size_t coded_here) {
  const std::size_t here = coded_here * (plane_bytes + (plane_bytes / 65535 + 1) * 6 + 16);
  const std::size_t rest = coded_here < planes
                               ? 6 + libdeflate_deflate_compress_bound(nullptr, (planes - coded_here) * plane_bytes)
                               : 0;
  return 2 + here + rest + 4 + 16;
}

}  // namespace

std::size_t PlaneDeflater::room_for(std::size_t bytes, std::size_t planes) {
  return libdeflate_zlib_compress_bound(nullptr, bytes) + planes * 32 + 64;
}

PlanePlan PlaneDeflater::planes_to_code(const unsigned char* in, std::size_t plane_bytes, std::size_t planes) {
  PlanePlan plan;
  if (!ok()) return plan;
  // The head of each plane stands for it: a whole plane made the trial cost
  // as much as deflating the chunk, which a table of one or two groups of
  // rows pays in full.
  constexpr std::size_t kTrialBytes = 2048;
  const std::size_t sample = std::min(plane_bytes, kTrialBytes);
  for (std::size_t j = 0; j < planes && j < 32; ++j) {
    const unsigned char* plane = in + j * plane_bytes;
    const PlaneBlock block(plane, sample, byte_before(in, j, plane_bytes));
    // Codes that save under 1/64 are not worth counting each time.
    const bool stored = block.coded_bits() + block.coded_bits() / 64 >= block.stored_bits();
    const std::uint64_t here = (stored ? block.stored_bits() : block.coded_bits()) / 8;
    const std::size_t matched = [&] {
      const auto lease = pool_->lend();
      return libdeflate_deflate_compress(lease.get(), plane, sample, trial_.get(), trial_room_);
    }();
    // Runs and codes lose to matches here by more than a few per cent.
    if (matched != 0 && here > matched + matched / 32 + 32) break;
    if (stored) plan.stored |= 1u << j;
    plan.coded_here = j + 1;
  }
  return plan;
}

std::size_t PlaneDeflater::encode(const unsigned char* in, std::size_t plane_bytes, std::size_t planes,
                                  PlanePlan plan, unsigned char* out, std::size_t room) {
  if (!ok()) return 0;
  const std::size_t bytes = plane_bytes * planes;
  std::size_t coded_here = std::min({plan.coded_here, planes, std::size_t{32}});
  // Short of room for the worst a split can take, libdeflate takes it all.
  if (coded_here > 0 && room_needed(plane_bytes, planes, coded_here) > room) coded_here = 0;
  if (coded_here == 0) {
    const auto lease = pool_->lend();
    return libdeflate_zlib_compress(lease.get(), in, bytes, out, room);
  }
  out[0] = 0x78;  // deflate with a 32 KB window, the fastest level
  out[1] = 0x01;
  BitWriter bits(out + 2);
  // Room for a block: what it takes, the bits held back and the writer's slack.
  auto fits = [&](std::size_t bytes_more) { return static_cast<std::size_t>(bits.at() - out) + 4 + bytes_more + 8 <= room; };
  for (std::size_t j = 0; j < coded_here; ++j) {
    const unsigned char* plane = in + j * plane_bytes;
    const bool final = j + 1 == planes;
    if (plan.stored & (1u << j)) {
      if (!fits(PlaneBlock::stored_bits(plane_bytes) / 8 + 2)) return 0;
      PlaneBlock::write_stored(bits, plane, plane_bytes, final);
      continue;
    }
    const PlaneBlock block(plane, plane_bytes, byte_before(in, j, plane_bytes));
    if (!fits(block.max_bytes())) return 0;
    block.write(bits, final);
  }
  unsigned char* end = nullptr;
  if (coded_here < planes) {
    // An empty stored block brings libdeflate's stream onto a byte.
    if (!fits(6)) return 0;
    PlaneBlock::write_stored(bits, nullptr, 0, false);
    end = bits.align();
    const std::size_t used = static_cast<std::size_t>(end - out);
    if (used + 4 >= room) return 0;
    const auto lease = pool_->lend();
    const std::size_t rest = libdeflate_deflate_compress(lease.get(), in + coded_here * plane_bytes,
                                                         bytes - coded_here * plane_bytes, end, room - used - 4);
    if (rest == 0) return 0;
    end += rest;
  } else {
    end = bits.align();
  }
  if (static_cast<std::size_t>(end - out) + 4 > room) return 0;
  const std::uint32_t check = libdeflate_adler32(1, in, bytes);
  for (int k = 3; k >= 0; --k) *end++ = static_cast<unsigned char>(check >> (8 * k));
  const std::size_t size = static_cast<std::size_t>(end - out);
  // The first chunk and every eighth after it, inflated by another coder.
  if (verifies_chunks() && chunks_encoded_++ % 8 == 0 && !inflates_to(out, size, in, bytes)) {
    std::fprintf(stderr, "veskaron: a deflated chunk of %zu bytes (%zu planes, %zu coded here) "
                         "does not inflate to its rows\n", bytes, planes, coded_here);
    std::abort();
  }
  return size;
}

bool PlaneDeflater::verifies_chunks() { return VESKARON_VERIFY_CHUNKS != 0; }

bool PlaneDeflater::inflates_to(const unsigned char* z, std::size_t z_size, const unsigned char* raw,
                                std::size_t bytes) {
#if VESKARON_VERIFY_CHUNKS
  std::unique_ptr<unsigned char[]> back(new unsigned char[bytes + 1]);
  uLongf got = static_cast<uLongf>(bytes + 1);
  return ::uncompress(back.get(), &got, z, static_cast<uLong>(z_size)) == Z_OK && got == bytes &&
         std::memcmp(back.get(), raw, bytes) == 0;
#else
  (void)z;
  (void)z_size;
  (void)raw;
  (void)bytes;
  return true;
#endif
}

}  // namespace veskaron
