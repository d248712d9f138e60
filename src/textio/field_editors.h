#ifndef VESKARON_TEXTIO_FIELD_EDITORS_H_
#define VESKARON_TEXTIO_FIELD_EDITORS_H_

#include <cstdint>

namespace veskaron {

// Editors for one field shape each, F w.d or I w with w and d fixed when the
// program is built, for the table's rows: the same text as edit_fixed and
// edit_integer, with the constant widths folded in.
//
// The real editors take the common case from one double product x * 10^d.
// Rounding to nearest is monotonic and k + 1/2 is a double below 10^15, so
// the product lies on the same side of a tie as the exact value, or on it;
// the first rounding to 17 digits moves a value by less than half a unit of
// the product, so it too can only bring it onto the tie. Fractions near one
// half (with a margin) go to edit_fixed.
using RealEditor = char* (*)(char* out, double x);
using IntegerEditor = char* (*)(char* out, std::int64_t n);

// nullptr for a shape that has no editor of its own.
RealEditor real_editor(int w, int d);
IntegerEditor integer_editor(int w);

}  // namespace veskaron

#endif  // VESKARON_TEXTIO_FIELD_EDITORS_H_
