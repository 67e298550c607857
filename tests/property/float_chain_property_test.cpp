// The energy's float sum in raster order against the terms added one after
// another: the same bits for terms of every kind, including those that make
// the sum leave its binade, tie, overflow or turn NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/costs.h"

namespace {

float one_after_another(const std::vector<float>& terms, float energy) {
  for (const float term : terms) energy += term;
  return energy;
}

std::uint32_t bits_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Terms as sweeps make them, and as they rarely do: costs spread over many
// binades, whole numbers and halves (which tie once the sum's spacing is
// 1 or 2), values near the sum itself, and a few that are negative, NaN,
// infinite or the cost of a pixel no class won.
float random_term(std::mt19937& random, int kind, float energy) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (kind) {
    case 0:
      return std::ldexp(unit(random), int(random() % 40) - 20);
    case 1:
      return float(random() % 64) / (1 + random() % 2);
    case 2:
      return std::fabs(energy) * unit(random);
    default: {
      const float odd[] = {-unit(random),
                           -0.0f,
                           0.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           core::cost_ceiling,
                           std::numeric_limits<float>::denorm_min(),
                           100 + 30 * unit(random)};
      return odd[random() % 8];
    }
  }
}

TEST(FloatChain, SameBitsAsAddingTheTermsOneAfterAnother) {
  std::mt19937 random(20261211);
  const float starts[] = {
      0.0f, 1e-40f, 3.0f, 1e6f, 16777215.0f, 8388608.0f * 1024, 3e38f, -5.0f, std::numeric_limits<float>::infinity()};
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t count = random() % 3000;
    const float energy = trial % 3 == 0 ? starts[random() % 9] : std::ldexp(1.0f, int(random() % 60)) * 0.999f;
    // Mostly one kind, so that long stretches take the side-by-side path.
    const int main_kind = int(random() % 3), odd_in = 1 + int(random() % 4000);
    std::vector<float> terms(count);
    for (float& term : terms) term = random_term(random, random() % std::uint32_t(odd_in) == 0 ? 3 : main_kind, energy);
    const float want = one_after_another(terms, energy), got = core::sum_in_raster_order(terms.data(), count, energy);
    ASSERT_EQ(bits_of(got), bits_of(want)) << "trial " << trial << ", " << count << " terms from " << energy;
  }
}

TEST(FloatChain, SumsThatReachTheNextBinade) {
  // A few spacings below a power of two, terms of about a spacing: the sum
  // steps onto the power of two, where the spacing doubles, or just past it.
  std::mt19937 random(2);
  std::uniform_real_distribution<float> spacings(0.0f, 2.5f);
  for (int trial = 0; trial < 20000; ++trial) {
    const int exponent = int(random() % 60) - 20;
    const float spacing = std::ldexp(1.0f, exponent - 24),
                energy = std::ldexp(1.0f, exponent) - spacing * (1 + random() % 8);
    std::vector<float> terms(1 + random() % 12);
    for (float& term : terms) term = spacing * spacings(random);
    ASSERT_EQ(bits_of(core::sum_in_raster_order(terms.data(), terms.size(), energy)),
              bits_of(one_after_another(terms, energy)))
        << "trial " << trial;
  }
}

TEST(FloatChain, LongChainsOfSweepCosts) {
  // A volume's worth of costs near 100, the sum crossing a binade every
  // doubling and its spacing growing past the terms, so that most add 0.
  std::mt19937 random(7);
  std::normal_distribution<float> cost(100.0f, 30.0f);
  std::vector<float> terms(1 << 22);
  for (float& term : terms) term = std::fabs(cost(random));
  for (std::size_t i = 0; i < terms.size(); i += 1 + random() % 100000) terms[i] = core::cost_ceiling;
  for (const float start : {0.0f, 12345.678f}) {
    const float want = one_after_another(terms, start);
    EXPECT_EQ(bits_of(core::sum_in_raster_order(terms.data(), terms.size(), start)), bits_of(want));
  }
}

}  // namespace
