// The libm functions that code from system archives references, for a
// program that loads no libm (CMakeLists.txt). The link renames those
// references to __wrap_ names (--wrap):
//
// - fmod: pugixml's XPath `mod` operator, which the program never
//   evaluates but links, goes to core::Fmod below.
// - fegetround and fesetround: libstdc++'s floating-point to_chars and
//   from_chars reference them only on paths the link drops; they have no
//   __wrap_ function, so that a change that kept such a path would fail to
//   link instead of quietly loading libm again.
#include "core/numeric.h"

extern "C" double __wrap_fmod(double x, double y) { return core::Fmod(x, y); }
