#ifndef VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_SHUFFLE_H_
#define VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_SHUFFLE_H_

// The netCDF module's byte shuffling, as the files' shuffle filter does it.

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskaron::netcdf_module {

// How a column's dataset stores its chunks, as the file's filter pipeline
// says: shuffle (first) and deflate are the only filters it may hold.
struct Pipeline {
  bool shuffle = false;
  int deflate = 0;  // the level; 0 when the chunks are stored as they are
};

#if defined(__SSE2__)
// Splits the 32 bytes of a then b into those at even places (into a) and
// those at odd places (into b).
inline void split_even_odd(__m128i& a, __m128i& b) {
  const __m128i low = _mm_set1_epi16(0x00ff);
  const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  b = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  a = even;
}
#endif

// Regroups the bytes of values as the shuffle filter does: the first byte of
// every value, then every second byte, and so on. Sixteen values at a time
// in Size vectors: splitting pairs of vectors 1, 2, 4 apart into their even
// and odd bytes leaves byte k of the sixteen values in vector k.
template <std::size_t Size>
void shuffle_bytes(const unsigned char* in, std::size_t values, unsigned char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= values; i += 16) {
    __m128i v[Size];
    for (std::size_t k = 0; k < Size; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * Size + 16 * k));
    }
    for (std::size_t apart = 1; apart < Size; apart *= 2) {
      for (std::size_t k = 0; k < Size; ++k) {
        if ((k & apart) == 0) split_even_odd(v[k], v[k + apart]);
      }
    }
    for (std::size_t k = 0; k < Size; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * values + i), v[k]);
  }
#endif
  for (std::size_t j = 0; j < Size; ++j) {
    unsigned char* to = out + j * values;
    const unsigned char* from = in + j;
    for (std::size_t r = i; r < values; ++r) to[r] = from[r * Size];
  }
}

inline void shuffle_bytes(const unsigned char* in, std::size_t size, std::size_t values,
                          unsigned char* out) {
  switch (size) {
    case 2: shuffle_bytes<2>(in, values, out); break;
    case 4: shuffle_bytes<4>(in, values, out); break;
    case 8: shuffle_bytes<8>(in, values, out); break;
    default: std::memcpy(out, in, size * values); break;
  }
}

}  // namespace veskaron::netcdf_module

#endif  // VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_SHUFFLE_H_
