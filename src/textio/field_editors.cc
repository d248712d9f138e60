#include "textio/field_editors.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace veskaron {

namespace {

using field_detail::edit_int;
using field_detail::edit_real;

struct RealShape {
  int w, d;
  RealEditor editor;
};

// The shapes of the table's columns.
constexpr RealShape kRealShapes[] = {
    {5, 2, &edit_real<5, 2>},   {7, 0, &edit_real<7, 0>},   {7, 1, &edit_real<7, 1>},
    {7, 2, &edit_real<7, 2>},   {7, 3, &edit_real<7, 3>},   {8, 0, &edit_real<8, 0>},
    {8, 1, &edit_real<8, 1>},   {8, 2, &edit_real<8, 2>},   {9, 2, &edit_real<9, 2>},
    {9, 5, &edit_real<9, 5>},   {10, 2, &edit_real<10, 2>}, {10, 5, &edit_real<10, 5>},
    {11, 2, &edit_real<11, 2>}, {12, 2, &edit_real<12, 2>}, {16, 5, &edit_real<16, 5>},
};

struct IntegerShape {
  int w;
  IntegerEditor editor;
};

constexpr IntegerShape kIntegerShapes[] = {
    {2, &edit_int<2>}, {3, &edit_int<3>}, {4, &edit_int<4>},
    {6, &edit_int<6>}, {7, &edit_int<7>}, {11, &edit_int<11>},
};

}  // namespace

RealEditor real_editor(int w, int d) {
  for (const RealShape& shape : kRealShapes) {
    if (shape.w == w && shape.d == d) return shape.editor;
  }
  return nullptr;
}

IntegerEditor integer_editor(int w) {
  for (const IntegerShape& shape : kIntegerShapes) {
    if (shape.w == w) return shape.editor;
  }
  return nullptr;
}

char* edit_fixed_trimmed(char* out, double x, int d) {
  // Spelled as the readers of separated tables take them for numbers
  // that are none, so that no field is ever empty.
  if (!std::isfinite(x)) {
    const std::string_view text = std::isnan(x) ? "NaN" : x > 0 ? "inf" : "-inf";
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  constexpr int kWidest = static_cast<int>(trimmed_real_room(5));
  char field[kWidest];
  const int w = static_cast<int>(trimmed_real_room(d));
  edit_fixed(field, x, w, d);
  int b = 0;
  while (field[b] == ' ') ++b;
  // The widest value has far more integer digits than a point needs.
  char* p = out;
  if (field[b] == '-') *p++ = field[b++];
  if (field[b] == '.') *p++ = '0';
  const auto n = static_cast<std::size_t>(w - b);
  std::memcpy(p, field + b, n);
  return p + n;
}

}  // namespace veskaron
