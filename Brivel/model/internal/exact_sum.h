// ExactSum: a sum of doubles kept exactly, read as the double nearest to it.
//
// What it promises: value() is the exact real sum of every double added minus every double
// taken out, rounded once to the nearest double (ties to even), whatever the order of the adds
// and take-outs. So a sum brought up to date one change at a time (a cost taken out, the new
// one added) is bit for bit the sum made afresh from the values it holds now, and it is at
// least as close to the true sum as any order of plain additions. An exact zero reads +0.0.
// Infinities and NaNs are counted apart: any NaN, or both infinities, read NaN; one infinity
// reads as that infinity; a finite sum beyond the largest double reads as an infinity.
//
// What it assumes: fewer than 2^30 adds and take-outs between two reads (it settles its
// digits itself before they could overflow, so only the count of values held matters, up
// to 2^31).
//
//   ExactSum sum;
//   sum.add(1e16); sum.add(1.0); sum.add(-1e16);
//   sum.value();        // 1.0, where (1e16 + 1.0) + -1e16 is 0.0
//   sum.subtract(1.0);  // 0.0
//
// A value type of about half a kilobyte; adding costs a few instructions. Any thread, one at a
// time.
#pragma once

#include <array>
#include <cstdint>

namespace brivel::model_internal {

class ExactSum {
 public:
  void add(double value) { put(value, 1); }
  void subtract(double value) { put(value, -1); }
  // Adds `value` when `sign` is 1, takes it out when -1.
  void put(double value, int sign);
  // Adds every value `other` holds, as if each had been added here.
  void add(const ExactSum& other);
  double value() const;

 private:
  // The sum is the sum of digits_[i] * 2^(32 i - 1074): digit 0 holds the smallest step a
  // double has (2^-1074), the highest digits the room for many of the largest doubles.
  static constexpr std::size_t kDigits = 68;
  // Carries every digit's excess into the next, leaving each in [0, 2^32) but the last.
  static void settle(std::array<std::int64_t, kDigits>& digits);

  std::array<std::int64_t, kDigits> digits_{};
  std::int64_t positiveInfinities_ = 0;
  std::int64_t negativeInfinities_ = 0;
  std::int64_t nans_ = 0;
  std::uint32_t unsettled_ = 0;  // adds and take-outs since the digits were settled
};

}  // namespace brivel::model_internal
