/*
 * Checks the conversion of doubles to integers at the edges of each target's range and the cutting
 * of fractions. StateOf reports only thrown errors, so range checks go through it, while the
 * second test looks at the value, return code and warning directly.
 */
#include "driver/conversion/floating_to_integral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "conversion_test_support.h"

namespace {

// A dropped fraction also yields "", because its warning stays in the local context.
template <typename Integral>
std::string StateOf(double value) {
  ConversionContext context;
  Integral target{};
  return SqlStateOf([&] { FloatingToIntegral(value, target, context); });
}

// Only a whole part out of the target's range is 22003; a fraction past a bound is only
// truncated (sql-to-c-numeric.md).
TEST(FloatingToIntegralTest, TestsTheWholePartAgainstTheExactBounds) {
  EXPECT_EQ(StateOf<std::int8_t>(127.5), "");
  EXPECT_EQ(StateOf<std::int8_t>(128.0), "22003");
  EXPECT_EQ(StateOf<std::int8_t>(-128.5), "");
  EXPECT_EQ(StateOf<std::int8_t>(-129.0), "22003");
  EXPECT_EQ(StateOf<std::int8_t>(-128.0), "");
  EXPECT_EQ(StateOf<std::uint16_t>(-0.5), "");
  EXPECT_EQ(StateOf<std::uint16_t>(-1.0), "22003");
  EXPECT_EQ(StateOf<std::uint16_t>(-0.0), "");
  // This and the next three values are the powers 2^31, 2^32, 2^63 and 2^64, each one past the
  // target's maximum and exact as a double.
  EXPECT_EQ(StateOf<std::int32_t>(2147483648.0), "22003");
  EXPECT_EQ(StateOf<std::uint32_t>(4294967296.0), "22003");
  EXPECT_EQ(StateOf<std::int64_t>(9223372036854775808.0), "22003");
  EXPECT_EQ(StateOf<std::uint64_t>(18446744073709551616.0), "22003");
  EXPECT_EQ(StateOf<std::int32_t>(std::nan("")), "22003");
  EXPECT_EQ(StateOf<std::int64_t>(-std::numeric_limits<double>::infinity()), "22003");
}

TEST(FloatingToIntegralTest, TruncatesTowardZeroAndReportsADroppedFraction) {
  ConversionContext context;
  std::uint64_t large = 0;
  // 2^63 is too large for int64 but fits uint64, so it must arrive exactly.
  EXPECT_EQ(FloatingToIntegral(9223372036854775808.0, large, context), 0);
  EXPECT_EQ(large, 9223372036854775808ull);

  std::int32_t value = 0;
  EXPECT_EQ(FloatingToIntegral(-3.7, value, context), 1);
  EXPECT_EQ(value, -3);
  EXPECT_STREQ(context.warningState, "01S07");
  EXPECT_STREQ(context.warningMessage, "Fractional data truncated while performing conversion.");
}

}  // namespace
