#include "core/numeric.h"

#include <limits>

namespace core {

double Fmod(double x, double y) {
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return std::numeric_limits<double>::quiet_NaN();
  double r = std::fabs(x);
  const double d = std::fabs(y);
  if (r < d) return x;  // also for an infinite y
  // Long division in binary: subtract d * 2^k for falling k. Each step takes
  // t <= r < 2t, so the difference is exact (Sterbenz); doubling and
  // halving t are exact, as t never falls below d.
  double t = d;
  while (t * 2 <= r) t *= 2;  // an overflow to infinity ends the loop
  for (;;) {
    if (r >= t) r -= t;
    if (t == d) break;
    t /= 2;
  }
  return std::copysign(r, x);
}

}  // namespace core
