// The areodetic latitude of a shot: atan(tan(lat) * factor), the tangent
// and arc tangent of the C library, and a cheaper route to the same digits
// for tables that show the value as text.

#ifndef VESKARON_RECORD_AREODETIC_H_
#define VESKARON_RECORD_AREODETIC_H_

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskaron {

// The decimals of the text tables' areod_lat field (F10.5).
inline constexpr int kAreodeticTextDecimals = 5;

// degrees of lat_North -> degrees, as the C library computes it.
inline double areodetic_latitude(double lat_North, double latitude_factor) {
  return std::atan(std::tan(lat_North * 0.017453292519943295) * latitude_factor) *
         57.29577951308232;
}

namespace areodetic_detail {

// areodetic_latitude's value to within 1e-13 degrees, or false where that
// bound is not known to hold. With phi = lat in radians and k the factor,
// atan(k tan phi) = phi + d, tan d = (k - 1) s c / (1 + (k - 1) s^2)
// (s, c: sine and cosine of phi). For |phi| <= pi/2 and k within 0.1 of 1,
// |tan d| < 0.053, so that d needs s and c to 1e-15 only: the sine and
// cosine of phi / 2 (at most pi/4) by their series to h^15 and h^16 leave
// less than 1e-16, and the arc tangent of tan d by its series to the 11th
// power less than 1e-17. The rest is a few roundings, against the
// library's own error of a few units in the last place. The series are
// summed in pairs of terms so that they do not wait on one another.
inline bool near_areodetic_latitude(double lat_North, double k, double& degrees) {
  const double phi = lat_North * 0.017453292519943295;
  if (!(std::fabs(phi) <= 1.5707963267948966) || !(k >= 0.9 && k <= 1.1)) return false;
  const double h = 0.5 * phi;
  const double h2 = h * h;
  const double h4 = h2 * h2;
  const double h8 = h4 * h4;
  // sin h = h (1 + a1 h2 + ... + a7 h2^7), cos h = 1 + b1 h2 + ... + b8 h2^8.
  const double sin_lo = (1.0 + h2 * (-1.0 / 6)) + h4 * (1.0 / 120 + h2 * (-1.0 / 5040));
  const double sin_hi = (1.0 / 362880 + h2 * (-1.0 / 39916800)) +
                        h4 * (1.0 / 6227020800 + h2 * (-1.0 / 1307674368000));
  const double sh = h * (sin_lo + h8 * sin_hi);
  const double cos_lo = (1.0 + h2 * (-1.0 / 2)) + h4 * (1.0 / 24 + h2 * (-1.0 / 720));
  const double cos_hi = (1.0 / 40320 + h2 * (-1.0 / 3628800)) +
                        h4 * (1.0 / 479001600 + h2 * (-1.0 / 87178291200));
  const double ch = cos_lo + h8 * (cos_hi + h8 * (1.0 / 20922789888000));
  const double s = 2.0 * sh * ch;
  const double c = 1.0 - 2.0 * sh * sh;
  const double m = k - 1.0;
  const double t = m * s * c / (1.0 + m * s * s);
  const double t2 = t * t;
  const double t4 = t2 * t2;
  const double d = t * ((1.0 + t2 * (-1.0 / 3)) + t4 * ((1.0 / 5 + t2 * (-1.0 / 7)) +
                                                         t4 * (1.0 / 9 + t2 * (-1.0 / 11))));
  degrees = (phi + d) * 57.29577951308232;
  return true;
}

}  // namespace areodetic_detail

// areodetic_latitude, or a value that every text field of
// kAreodeticTextDecimals decimals shows the same: the series where the
// value lies well clear of every rounding tie of that field (1e-10
// degrees, a thousand times the two routes' distance), so that both round
// to the same digits, and the library elsewhere.
inline double areodetic_latitude_for_text(double lat_North, double latitude_factor) {
  double degrees;
  if (areodetic_detail::near_areodetic_latitude(lat_North, latitude_factor, degrees)) {
    static_assert(kAreodeticTextDecimals == 5, "the tie test counts units of 1e-5");
    const double units = std::fabs(degrees) * 1e5;  // below 2^51: 0x1p52 rounds it
    const double off = std::fabs(units - ((units + 0x1p52) - 0x1p52));
    if (off < 0.5 - 1e-5) return degrees;
  }
  return areodetic_latitude(lat_North, latitude_factor);
}

// areodetic_latitude_for_text of lat[0] to lat[n - 1] into out. With SSE2
// two series at a time, each lane through the very operations, in the
// same order, that near_areodetic_latitude takes, so the same doubles.
inline void areodetic_latitudes_for_text(const double* lat, int n, double latitude_factor,
                                         double* out) {
  int i = 0;
#if defined(__SSE2__)
  const double k = latitude_factor;
  if (k >= 0.9 && k <= 1.1) {
    const auto set = [](double v) { return _mm_set1_pd(v); };
    const auto add = [](__m128d a, __m128d b) { return _mm_add_pd(a, b); };
    const auto mul = [](__m128d a, __m128d b) { return _mm_mul_pd(a, b); };
    const __m128d sign = set(-0.0);
    const __m128d m = set(k - 1.0);
    for (; i + 2 <= n; i += 2) {
      const __m128d phi = mul(_mm_loadu_pd(lat + i), set(0.017453292519943295));
      const __m128d h = mul(set(0.5), phi);
      const __m128d h2 = mul(h, h);
      const __m128d h4 = mul(h2, h2);
      const __m128d h8 = mul(h4, h4);
      const __m128d sin_lo = add(add(set(1.0), mul(h2, set(-1.0 / 6))),
                                 mul(h4, add(set(1.0 / 120), mul(h2, set(-1.0 / 5040)))));
      const __m128d sin_hi =
          add(add(set(1.0 / 362880), mul(h2, set(-1.0 / 39916800))),
              mul(h4, add(set(1.0 / 6227020800), mul(h2, set(-1.0 / 1307674368000)))));
      const __m128d sh = mul(h, add(sin_lo, mul(h8, sin_hi)));
      const __m128d cos_lo = add(add(set(1.0), mul(h2, set(-1.0 / 2))),
                                 mul(h4, add(set(1.0 / 24), mul(h2, set(-1.0 / 720)))));
      const __m128d cos_hi =
          add(add(set(1.0 / 40320), mul(h2, set(-1.0 / 3628800))),
              mul(h4, add(set(1.0 / 479001600), mul(h2, set(-1.0 / 87178291200)))));
      const __m128d ch = add(cos_lo, mul(h8, add(cos_hi, mul(h8, set(1.0 / 20922789888000)))));
      const __m128d sv = mul(mul(set(2.0), sh), ch);
      const __m128d cv = _mm_sub_pd(set(1.0), mul(mul(set(2.0), sh), sh));
      const __m128d t = _mm_div_pd(mul(mul(m, sv), cv), add(set(1.0), mul(mul(m, sv), sv)));
      const __m128d t2 = mul(t, t);
      const __m128d t4 = mul(t2, t2);
      const __m128d d = mul(
          t, add(add(set(1.0), mul(t2, set(-1.0 / 3))),
                 mul(t4, add(add(set(1.0 / 5), mul(t2, set(-1.0 / 7))),
                             mul(t4, add(set(1.0 / 9), mul(t2, set(-1.0 / 11))))))));
      const __m128d degrees = mul(add(phi, d), set(57.29577951308232));
      // The series' bounds and the tie test of areodetic_latitude_for_text;
      // a lane that fails either takes the library.
      const __m128d in_range = _mm_cmple_pd(_mm_andnot_pd(sign, phi), set(1.5707963267948966));
      const __m128d units = mul(_mm_andnot_pd(sign, degrees), set(1e5));
      const __m128d off = _mm_andnot_pd(
          sign, _mm_sub_pd(units, _mm_sub_pd(add(units, set(0x1p52)), set(0x1p52))));
      const __m128d clear = _mm_cmplt_pd(off, set(0.5 - 1e-5));
      _mm_storeu_pd(out + i, degrees);
      const int good = _mm_movemask_pd(_mm_and_pd(in_range, clear));
      if (good != 3) [[unlikely]] {
        if (!(good & 1)) out[i] = areodetic_latitude(lat[i], k);
        if (!(good & 2)) out[i + 1] = areodetic_latitude(lat[i + 1], k);
      }
    }
  }
#endif
  for (; i < n; ++i) out[i] = areodetic_latitude_for_text(lat[i], latitude_factor);
}

}  // namespace veskaron

#endif  // VESKARON_RECORD_AREODETIC_H_
