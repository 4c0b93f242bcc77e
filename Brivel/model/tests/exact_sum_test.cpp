/*
 * Checks that ExactSum gives the exactly rounded sum of the values it holds. A table of cases
 * covers cancellation, ties rounded to even, subnormals, overflow, infinities and NaN. Random
 * pairs are compared with one hardware addition. Random values are added, some are subtracted, and
 * the rest are summed again in shuffled order, and the results must match bit for bit.
 */
#include "Brivel/model/internal/exact_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

namespace brivel::model_internal {
namespace {

// A fresh ExactSum per call, so each case starts from zero.
double sumOf(const std::vector<double>& values) {
  ExactSum sum;
  for (double value : values) sum.add(value);
  return sum.value();
}

// Comparing bits tells +0 from -0, which == on doubles would not.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST(ExactSumTest, RoundsTheExactSumOnce) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double max = std::numeric_limits<double>::max();
  constexpr double tiny = std::numeric_limits<double>::denorm_min();
  const double halfUlp = std::ldexp(1.0, -53);  // half the step of doubles just above 1.0
  struct Case {
    const char* what;
    std::vector<double> values;
    double expected;
  };
  // A zero sum comes out as +0, even from -0 alone. In the upward tie, 1+2h has an odd last bit,
  // so adding h rounds to 1+4h. Past a tie, 2^-80 tips the rounding up, which only a sum kept
  // exact until one rounding shows.
  const Case cases[] = {
      {"nothing", {}, 0.0},
      {"a negative zero", {-0.0}, 0.0},
      {"a cost cancelled", {2.5, -2.5}, 0.0},
      {"a small cost beside two large ones", {1e16, 1.0, -1e16}, 1.0},
      {"tenths", {0.3, 0.1, 0.2}, 0.6},
      {"a tie, to even (down)", {1.0, halfUlp}, 1.0},
      {"a tie, to even (up)", {1.0 + 2 * halfUlp, halfUlp}, 1.0 + 4 * halfUlp},
      {"just past a tie", {1.0, halfUlp, std::ldexp(1.0, -80)}, 1.0 + 2 * halfUlp},
      {"negative, past a tie", {-1.0, -halfUlp, -std::ldexp(1.0, -80)}, -1.0 - 2 * halfUlp},
      {"subnormals", {tiny, tiny, tiny}, 3 * tiny},
      {"the largest cancelled, the smallest left", {max, tiny, -max}, tiny},
      {"past the largest double", {max, max}, inf},
      {"back below the largest double", {max, max, -max}, max},
      {"an infinity", {1.0, inf}, inf},
      {"a negative infinity", {-inf, 1e300}, -inf},
  };
  for (const Case& c : cases) {
    const double sum = sumOf(c.values);
    EXPECT_EQ(bitsOf(sum), bitsOf(c.expected)) << c.what << ": " << sum;
  }
  EXPECT_TRUE(std::isnan(sumOf({inf, -inf})));
  EXPECT_TRUE(std::isnan(sumOf({1.0, std::numeric_limits<double>::quiet_NaN()})));
  // A NaN that is added and then subtracted no longer counts: the expected value is 3.0.
  ExactSum unNaNed;
  unNaNed.add(std::numeric_limits<double>::quiet_NaN());
  unNaNed.add(3.0);
  unNaNed.subtract(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(unNaNed.value(), 3.0);
}

// Two doubles' sum rounded once is what the hardware's addition gives: any bit patterns,
// signs, subnormals and far-apart exponents included.
TEST(ExactSumTest, TwoValuesSumAsOneAdditionDoes) {
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 200000; ++i) {
    double a = std::bit_cast<double>(random());
    double b = std::bit_cast<double>(random());
    // Every third pair puts b near a in size, 2^-60 to 2^59 times a with either sign, so exact
    // cancellation (b = -a) and long carries occur.
    if (i % 3 == 0) b = std::ldexp(a, static_cast<int>(random() % 120) - 60) * (random() % 2 ? -1 : 1);
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    const double sum = sumOf({a, b});
    const double expected = a + b;
    // Hardware gives -0 for (-0) + (-0), while ExactSum gives +0, so a zero expected value is
    // taken as +0.
    ASSERT_EQ(bitsOf(sum), bitsOf(expected == 0.0 ? 0.0 : expected)) << a << " + " << b;
  }
}

// Values added and taken out in any order leave the sum that the values held make afresh.
TEST(ExactSumTest, TakingOutAndReorderingLeaveTheSameBits) {
  std::mt19937_64 random(73);
  std::uniform_real_distribution<double> cost(0.0, 1.0);
  for (int round = 0; round < 50; ++round) {
    std::vector<double> values;
    for (int i = 0; i < 400; ++i) {
      // Costs far apart in size: plain additions in another order come out different.
      values.push_back(std::ldexp(cost(random), static_cast<int>(random() % 100) - 40) * (random() % 5 ? 1 : -1));
    }
    ExactSum kept;
    for (double value : values) kept.add(value);
    std::vector<double> held;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Which third is taken out shifts with the round, so each index residue is removed in some
      // round.
      if (i % 3 == static_cast<std::size_t>(round % 3)) {
        kept.subtract(values[i]);
      } else {
        held.push_back(values[i]);
      }
    }
    std::shuffle(held.begin(), held.end(), random);
    EXPECT_EQ(bitsOf(kept.value()), bitsOf(sumOf(held))) << "round " << round;
  }
}

}  // namespace
}  // namespace brivel::model_internal
