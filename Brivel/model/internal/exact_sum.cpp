#include "Brivel/model/internal/exact_sum.h"

#include <bit>
#include <cmath>
#include <limits>

namespace brivel::model_internal {

namespace {

__extension__ typedef unsigned __int128 Wide;  // a 53-bit mantissa shifted, three digits

constexpr std::uint64_t kLow32 = 0xffffffffu;
constexpr int kSmallestExponent = -1074;  // the place of digit 0's lowest bit

}  // namespace

void ExactSum::put(double value, int sign) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  const bool negative = (bits >> 63) != 0;
  if (exponent == 0x7ff) {
    if (mantissa != 0) {
      nans_ += sign;
    } else if (negative) {
      negativeInfinities_ += sign;
    } else {
      positiveInfinities_ += sign;
    }
    return;
  }
  // value = mantissa * 2^(place - 1074): a subnormal's lowest bit is at place 0.
  int place = 0;
  if (exponent != 0) {
    mantissa |= std::uint64_t{1} << 52;
    place = exponent - 1;
  }
  if (mantissa == 0) return;
  if (++unsettled_ >= (1u << 30)) {
    settle(digits_);
    unsettled_ = 0;
  }
  const auto shifted = static_cast<Wide>(mantissa) << (place % 32);
  const std::size_t digit = static_cast<std::size_t>(place / 32);
  const std::int64_t step = negative ? -sign : sign;
  digits_[digit] += step * static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted) & kLow32);
  digits_[digit + 1] += step * static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted >> 32) & kLow32);
  digits_[digit + 2] += step * static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted >> 64));
}

void ExactSum::add(const ExactSum& other) {
  // Both settled first: each digit then below 2^32 (the last aside), so their sum cannot overflow.
  std::array<std::int64_t, kDigits> theirs = other.digits_;
  settle(theirs);
  settle(digits_);
  for (std::size_t i = 0; i < kDigits; ++i) digits_[i] += theirs[i];
  unsettled_ = 1;
  positiveInfinities_ += other.positiveInfinities_;
  negativeInfinities_ += other.negativeInfinities_;
  nans_ += other.nans_;
}

void ExactSum::settle(std::array<std::int64_t, kDigits>& digits) {
  for (std::size_t i = 0; i + 1 < kDigits; ++i) {
    const std::int64_t carry = digits[i] >> 32;  // rounds down, so the digit left is in [0, 2^32)
    digits[i] -= carry * (std::int64_t{1} << 32);
    digits[i + 1] += carry;
  }
}

double ExactSum::value() const {
  if (nans_ != 0 || (positiveInfinities_ != 0 && negativeInfinities_ != 0)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (positiveInfinities_ != 0) return std::numeric_limits<double>::infinity();
  if (negativeInfinities_ != 0) return -std::numeric_limits<double>::infinity();
  std::array<std::int64_t, kDigits> digits = digits_;
  settle(digits);
  const bool negative = digits[kDigits - 1] < 0;
  if (negative) {
    for (std::int64_t& digit : digits) digit = -digit;
    settle(digits);
  }
  std::size_t top = kDigits;
  while (top > 0 && digits[top - 1] == 0) --top;
  if (top == 0) return 0.0;
  const std::size_t high = top - 1;
  // The three highest digits hold at least 65 significant bits once the sum needs rounding;
  // the digits below them only say whether anything is left beneath.
  const std::size_t low = high >= 2 ? high - 2 : 0;
  Wide head = 0;
  for (std::size_t i = high + 1; i-- > low;) head = (head << 32) | static_cast<std::uint64_t>(digits[i]);
  bool below = false;
  for (std::size_t i = 0; i < low; ++i) below = below || digits[i] != 0;
  const int width = 128 - (static_cast<std::uint64_t>(head >> 64) != 0
                               ? std::countl_zero(static_cast<std::uint64_t>(head >> 64))
                               : 64 + std::countl_zero(static_cast<std::uint64_t>(head)));
  int scale = static_cast<int>(32 * low) + kSmallestExponent;
  std::uint64_t mantissa = 0;
  if (width <= 53) {
    // Exact in a double (nothing lies beneath: the highest digit is one of the lowest two).
    mantissa = static_cast<std::uint64_t>(head);
  } else {
    const int drop = width - 53;
    mantissa = static_cast<std::uint64_t>(head >> drop);
    const Wide rest = head & ((static_cast<Wide>(1) << drop) - 1);
    const Wide half = static_cast<Wide>(1) << (drop - 1);
    if (rest > half || (rest == half && (below || (mantissa & 1) != 0))) ++mantissa;
    scale += drop;
    if (mantissa == (std::uint64_t{1} << 53)) {
      mantissa >>= 1;
      ++scale;
    }
  }
  // A 53-bit mantissa scaled: exact for a normal result, an infinity past the largest double;
  // a subnormal result has no bit below 2^-1074 and so came here whole.
  const double magnitude = std::ldexp(static_cast<double>(mantissa), scale);
  return negative ? -magnitude : magnitude;
}

}  // namespace brivel::model_internal
