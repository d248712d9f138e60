// The areodetic latitude of a shot: atan(tan(lat) * factor), the tangent
// and arc tangent of the C library, and a cheaper route to the same digits
// for tables that show the value as text.

#ifndef VESKARON_RECORD_AREODETIC_H_
#define VESKARON_RECORD_AREODETIC_H_

#include <cmath>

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

}  // namespace veskaron

#endif  // VESKARON_RECORD_AREODETIC_H_
