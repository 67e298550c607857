// The float sum of a sweep's energy terms in raster order, with the bits of
// adding them one after another, most of them formed side by side.
//
// While the running sum E stays in one binade [2^e, 2^(e+1)), its floats are
// the whole multiples of the spacing u = 2^(e-23), E = N u. Adding a term
// t >= 0 gives the float nearest to (N + t/u) u, which, while the exact sum
// stays below 2^(e+1) (where the next binade's floats begin, 2^(e+1)
// itself being N u for N = 2^24), is (N + m) u with m the whole number
// nearest to t/u: the rounding depends on t alone. Only a tie (t/u halfway
// between two whole numbers) goes to the even one of N + m and N + m + 1,
// which depends on N. So for a block of terms, each t >= 0 with no tie, and
// N + (the sum of the m) still below 2^24, the chain ends at
// (N + sum of m) u: a sum of whole numbers, exact in any order. Any other
// block (a term negative, infinite, NaN or tied, a binade crossed, an E below
// 2^-100, negative or not finite) is added one term after another. All of it
// holds in the rounding to nearest that every computation here assumes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "costs.h"
#include "vectors.h"

namespace core {
namespace {

// Terms a block holds: a block that crosses a binade is added one term
// after another, which a short block keeps cheap.
constexpr std::size_t chain_block = 512;
static_assert(chain_block <= 2048, "a block's steps, each below 2^20, fit an int");

// The m of each term (t / u rounded to the nearest whole number, u = 1 /
// scale), summed into `steps`; false where any term is negative, not a
// number, tied, or so large against u (2^20 of them) that its block would
// leave the binade anyway. t * scale is exact in float, or below the least
// normal float, far below 1/2, where its m is 0 however it rounds; the m are
// whole numbers, summed as ints (at most chain_block * 2^20), so the loop
// runs on vectors of floats.
struct chain_steps {
  static VECTOR_INLINE bool run(const float* terms, std::size_t count, float scale, long long& steps) {
    // x + 2^23 - 2^23 rounds 0 <= x < 2^22 to the nearest whole number, ties
    // to even, in float's own rounding.
    constexpr float shift = 8388608.0f, largest_step = 1048576.0f;  // 2^23, 2^20
    int total = 0;
    int plain = 1;
    for (std::size_t i = 0; i < count; ++i) {
      const float x = terms[i] * scale;
      const float whole = (x + shift) - shift;
      const int usable = int(x >= 0.0f) & int(x < largest_step) & int(std::fabs(x - whole) != 0.5f);
      total += int(usable ? whole : 0.0f);
      plain &= usable;
    }
    steps = total;
    return plain != 0;
  }
};

}  // namespace

float sum_in_raster_order(const float* terms, std::size_t count, float energy) {
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = i + std::min(chain_block, count - i);
    // From 2^-100 on, 1 / u is a float too.
    if (energy >= 0x1p-100f && energy <= FLT_MAX) {
      int exponent = 0;
      std::frexp(energy, &exponent);  // E in [2^(exponent-1), 2^exponent)
      const float scale = std::ldexp(1.0f, 24 - exponent);
      const double units = double(energy) * double(scale);
      long long steps = 0;
      if (on_widest_vectors<chain_steps>(terms + i, end - i, scale, steps) && units + double(steps) < 16777216.0) {
        energy = float((units + double(steps)) / double(scale));  // a float of E's binade: exact
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) energy += terms[i];
  }
  return energy;
}

}  // namespace core
