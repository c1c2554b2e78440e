/*
 * Checks conversions among integers, floating values, decimal text and SQL_NUMERIC_STRUCT, then
 * the DecimalNumber steps of parsing, fitting to precision and scale, and packing into 128 bits.
 * The converters return 0 for an exact result and 1 when a fraction was cut, which also leaves a
 * 01S07 warning in the context where one is passed. Values out of range are thrown as 22003.
 * Contexts are reused only where an older warning cannot disturb a later check.
 */
#include "driver/conversion/numeric_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/decimal_number.h"

namespace {

// Precision and scale describe the numeric target: total digits, and digits after the point.
ConversionContext NumericContext(std::int16_t precision, std::int16_t scale) {
  ConversionContext context;
  context.precision = precision;
  context.scale = scale;
  return context;
}

// Builds magnitude / 10^scale. A sign byte of 1 means positive and 0 negative.
SQL_NUMERIC_STRUCT MagnitudeNumeric(std::uint64_t magnitude, int scale = 0, bool negative = false,
                           int precision = 38) {
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = static_cast<SQLCHAR>(precision);
  numeric.scale = static_cast<SQLSCHAR>(scale);
  numeric.sign = negative ? 0 : 1;
  // The magnitude is stored lowest byte first: 1250 is 0x04E2, so val[0] is 0xE2 and val[1] is
  // 0x04. The upper eight bytes stay 0 from the initializer.
  for (int i = 0; i < 8; ++i) numeric.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return numeric;
}

// Reads back only the low eight bytes, highest first. A value past 64 bits needs its own look at
// val[8] and above, as the 10^20 case does.
std::uint64_t LowMagnitude(const SQL_NUMERIC_STRUCT& numeric) {
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i) magnitude = magnitude << 8 | numeric.val[i];
  return magnitude;
}

TEST(NumericConversionsTest, IntegralRanges) {
  std::int8_t tiny = 0;
  std::uint8_t utiny = 0;
  std::int32_t slong = 0;
  std::uint64_t ubig = 0;
  EXPECT_EQ(SqlStateOf([&] { IntegralToIntegral(std::int16_t{300}, tiny); }), "22003");
  EXPECT_EQ(SqlStateOf([&] { IntegralToIntegral(std::int16_t{-1}, utiny); }), "22003");
  // One above INT32_MAX; a plain cast would turn it into a negative number.
  EXPECT_EQ(SqlStateOf([&] { IntegralToIntegral(std::uint32_t{2147483648u}, slong); }), "22003");
  EXPECT_EQ(SqlStateOf([&] { IntegralToIntegral(std::int64_t{-1}, ubig); }), "22003");
  // The lower limit itself still fits.
  EXPECT_EQ(IntegralToIntegral(std::int64_t{INT32_MIN}, slong), 0);
  EXPECT_EQ(slong, INT32_MIN);
  EXPECT_EQ(IntegralToIntegral(std::uint64_t{255}, utiny), 0);
  EXPECT_EQ(utiny, 255);
}

TEST(NumericConversionsTest, FloatingIntoIntegralAndFloat) {
  ConversionContext context;
  std::int32_t slong = 0;
  EXPECT_EQ(FloatingToIntegral(3.7, slong, context), 1);
  EXPECT_EQ(slong, 3);
  EXPECT_STREQ(context.warningState, "01S07");
  EXPECT_STREQ(context.warningMessage, "Fractional data truncated while performing conversion.");
  // The first context already holds a warning, so the failures get one of their own.
  ConversionContext fresh;
  std::uint16_t ushort = 0;
  std::uint64_t ubig = 0;
  EXPECT_EQ(SqlStateOf([&] { FloatingToIntegral(-1.0, ushort, fresh); }), "22003");
  EXPECT_EQ(SqlStateOf([&] { FloatingToIntegral(2147483648.0, slong, fresh); }), "22003");
  // Exactly 2^64. UINT64_MAX rounds to this same double, so a simple "not greater than the
  // maximum" test would let it through.
  EXPECT_EQ(SqlStateOf([&] { FloatingToIntegral(18446744073709551616.0, ubig, fresh); }), "22003");

  float single = 0;
  // The largest float is about 3.4e38, so 1e39 has no finite form while 1e38 does.
  EXPECT_EQ(SqlStateOf([&] { DoubleToFloat(1e39, single); }), "22003");
  EXPECT_EQ(DoubleToFloat(1e38, single), 0);
  EXPECT_FLOAT_EQ(single, 1e38f);
}

TEST(NumericConversionsTest, DecimalTextIntoIntegral) {
  struct Case {
    const char* text;
    std::int16_t result;
    std::int32_t value;
    const char* state;
  };
  // Only a lost digit other than 0 counts as truncation: "12.50" returns 1, "12.000" returns 0,
  // and "1.5e2" is the whole number 150.
  const Case cases[] = {
      {"12.000", 0, 12, ""}, {"12.50", 1, 12, ""},   {" 42 ", 0, 42, ""},
      {"1.5e2", 0, 150, ""}, {"abc", 0, 0, "22018"}, {"2147483648", 0, 0, "22003"},
  };
  for (const Case& c : cases) {
    ConversionContext context;
    std::int32_t value = 0;
    // Starts at a value no case expects, so a result of 0 must come from the call.
    std::int16_t result = -1;
    EXPECT_EQ(SqlStateOf([&] { result = DecimalTextToIntegral(c.text, value, context); }), c.state)
        << c.text;
    if (*c.state == '\0') {
      EXPECT_EQ(result, c.result) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The structure's scale and sign count; its precision byte does not limit the value.
TEST(NumericConversionsTest, NumericStructIntoIntegral) {
  ConversionContext context;
  std::int32_t slong = 0;
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(5, 0, true), slong, context), 0);
  EXPECT_EQ(slong, -5);
  // 1250 with scale 2 is 12.50: the 12 is kept and the half is reported.
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(1250, 2), slong, context), 1);
  EXPECT_EQ(slong, 12);
  EXPECT_STREQ(context.warningState, "01S07");
  ConversionContext exact;
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(1200, 2), slong, exact), 0);
  EXPECT_EQ(slong, 12);
  // A negative scale multiplies: 7 with scale -2 is 7 * 10^2.
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(7, -2), slong, exact), 0);
  EXPECT_EQ(slong, 700);
  // 2^31 fits only with the minus sign, so the sign has to be part of the range check.
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(2147483648ull, 0, true), slong, exact), 0);
  EXPECT_EQ(slong, INT32_MIN);

  std::int8_t tiny = 0;
  std::uint8_t utiny = 0;
  std::uint32_t ulong = 0;
  std::int64_t sbig = 0;
  EXPECT_EQ(SqlStateOf([&] { NumericToIntegral(MagnitudeNumeric(200), tiny, exact); }), "22003");
  // 200 is too much for the signed byte above but fits the unsigned one.
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(200, 0, false, 10), utiny, exact), 0);
  EXPECT_EQ(utiny, 200);
  EXPECT_EQ(SqlStateOf([&] { NumericToIntegral(MagnitudeNumeric(5, 0, true), ulong, exact); }), "22003");
  // -0.5 loses only its fraction.
  ConversionContext fraction;
  // Preset so that the 0 expected below must have been written.
  ulong = 9;
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(5, 1, true), ulong, fraction), 1);
  EXPECT_EQ(ulong, 0u);
  EXPECT_STREQ(fraction.warningState, "01S07");
  // -1.5 cuts to -1, which an unsigned target cannot hold. The range is thus judged on the whole
  // part, after the fraction is gone.
  EXPECT_EQ(SqlStateOf([&] { NumericToIntegral(MagnitudeNumeric(15, 1, true), ulong, exact); }),
            "22003");
  EXPECT_EQ(NumericToIntegral(MagnitudeNumeric(5, 0, false, 20), sbig, exact), 0);
  EXPECT_EQ(sbig, 5);
  SQL_NUMERIC_STRUCT huge = MagnitudeNumeric(0);
  // The low eight bytes stay 0 here, so a reader that looked at them alone would return 0 instead
  // of failing.
  huge.val[9] = 1;  // 2^72
  EXPECT_EQ(SqlStateOf([&] { NumericToIntegral(huge, sbig, exact); }), "22003");
}

TEST(NumericConversionsTest, IntegralAndFloatingIntoNumericStruct) {
  SQL_NUMERIC_STRUCT numeric{};
  ConversionContext context = NumericContext(38, 0);
  EXPECT_EQ(IntegralToNumeric(std::int64_t{-12345}, numeric, context), 0);
  EXPECT_EQ(numeric.precision, 38);
  EXPECT_EQ(numeric.scale, 0);
  EXPECT_EQ(numeric.sign, 0);
  EXPECT_EQ(LowMagnitude(numeric), 12345u);

  // 12345 has five digits, one more than this precision allows.
  ConversionContext narrow = NumericContext(4, 0);
  EXPECT_EQ(SqlStateOf([&] { IntegralToNumeric(std::int64_t{-12345}, numeric, narrow); }), "22003");
  // With precision 0 there is no room for a single digit, so even 0 is refused.
  ConversionContext none = NumericContext(0, 0);
  EXPECT_EQ(SqlStateOf([&] { IntegralToNumeric(std::int64_t{0}, numeric, none); }), "22003");

  numeric = {};
  ConversionContext scaled = NumericContext(38, 2);
  // The magnitude is scaled up to match: 12345 * 10^2 = 1234500 with scale 2 is still 12345.
  EXPECT_EQ(IntegralToNumeric(std::int64_t{-12345}, numeric, scaled), 0);
  EXPECT_EQ(numeric.scale, 2);
  EXPECT_EQ(LowMagnitude(numeric), 1234500u);

  numeric = {};
  // The magnitude 2^63 does not fit a signed 64-bit integer, so negating the value in its own type
  // would overflow.
  EXPECT_EQ(IntegralToNumeric(std::int64_t{INT64_MIN}, numeric, context), 0);
  EXPECT_EQ(LowMagnitude(numeric), 9223372036854775808ull);

  numeric = {};
  ConversionContext floating = NumericContext(38, 0);
  // At scale 0 nothing of 0.1 is left, so the stored value is 0 and the cut is reported.
  EXPECT_EQ(FloatingToNumeric(0.1f, numeric, floating), 1);
  EXPECT_EQ(LowMagnitude(numeric), 0u);
  EXPECT_STREQ(floating.warningMessage, "Data converted with truncation of fractional digits.");
  numeric = {};
  ConversionContext twoDigits = NumericContext(38, 2);
  // 0.1f is really about 0.1000000015, yet ten hundredths count as exact: the digits beyond a
  // float's accuracy must not raise a truncation warning.
  EXPECT_EQ(FloatingToNumeric(0.1f, numeric, twoDigits), 0);
  EXPECT_EQ(LowMagnitude(numeric), 10u);
  numeric = {};
  // 10^20 needs more than 64 bits, so its top digit 5 lands in val[8] and is checked apart from
  // the low bytes.
  EXPECT_EQ(FloatingToNumeric(1e20f, numeric, context), 0);
  EXPECT_EQ(numeric.val[8], 0x05);  // 10^20 = 0x56BC75E2D63100000
  EXPECT_EQ(LowMagnitude(numeric), 0x6BC75E2D63100000ull);
  EXPECT_EQ(SqlStateOf([&] { FloatingToNumeric(std::nan(""), numeric, context); }), "22003");
}

TEST(NumericConversionsTest, NumericStructIntoFloating) {
  double value = 0;
  EXPECT_EQ(NumericToFloating(MagnitudeNumeric(1250, 2, true), value), 0);
  EXPECT_DOUBLE_EQ(value, -12.5);
}

TEST(DecimalNumberTest, ParsesDecimalText) {
  struct Case {
    const char* text;
    int sign;
    const char* digits;
    int precision;
    int scale;
  };
  // Leading zeros of the whole part go, those after the point stay: "0.05" gives "05". Trailing
  // zeros stay too. A negative exponent moves the point: "1.5e-3" is 0.0015, digits "15" with
  // scale 4, and precision is raised to 4 to cover the scale. A positive one appends zeros, so
  // "1e3" becomes "1000" with scale 0.
  const Case cases[] = {
      {"  -0012.3400 ", 0, "123400", 6, 4}, {"0.05", 1, "05", 2, 2},   {"1.5e-3", 1, "15", 4, 4},
      {"123e-1", 1, "123", 3, 1},           {"1e+3", 1, "1000", 4, 0}, {"1e3", 1, "1000", 4, 0},
  };
  for (const Case& c : cases) {
    DecimalNumber number;
    ParseDecimalText(c.text, number);
    EXPECT_EQ(number.sign, c.sign) << c.text;
    EXPECT_EQ(number.digits, c.digits) << c.text;
    EXPECT_EQ(number.precision, c.precision) << c.text;
    EXPECT_EQ(number.scale, c.scale) << c.text;
  }
  // Outer spaces are allowed, but a tab is not. The last text is one past the largest exponent
  // taken, which the next check reads.
  for (const char* bad : {"12\t", "1,5", "1.2.3", "1e2e3", "+-1", "", "   ", "1e1001"}) {
    DecimalNumber number;
    EXPECT_EQ(SqlStateOf([&] { ParseDecimalText(bad, number); }), "22018") << bad;
  }
  DecimalNumber large;
  ParseDecimalText("1e1000", large);
  // The exponent is written out in full: a 1 and 1000 zeros.
  EXPECT_EQ(large.digits.size(), 1001u);
}

TEST(DecimalNumberTest, FitsPrecisionAndScale) {
  DecimalNumber number("123.45");
  ConversionContext oneDigit = NumericContext(38, 1);
  // Cuts and does not round: 123.45 at scale 1 becomes 123.4.
  AdjustPrecisionAndScale(number, oneDigit);
  EXPECT_EQ(number.digits, "1234");
  EXPECT_STREQ(oneDigit.warningMessage, "Data converted with truncation of fractional digits.");

  DecimalNumber padded("123.45");
  ConversionContext fourDigits = NumericContext(38, 4);
  // Two zeros fill the scale from 2 to 4, and precision grows with them from 5 to 7.
  AdjustPrecisionAndScale(padded, fourDigits);
  EXPECT_EQ(padded.digits, "1234500");
  EXPECT_EQ(padded.precision, 7);
  EXPECT_FALSE(fourDigits.warningPending);

  DecimalNumber tooWide("123.45");
  ConversionContext narrow = NumericContext(4, 2);
  // Five digits at scale 2 do not fit precision 4, and no fraction is given up to make room.
  EXPECT_EQ(SqlStateOf([&] { AdjustPrecisionAndScale(tooWide, narrow); }), "22003");
  DecimalNumber fraction("0.123");
  ConversionContext fractionOnly = NumericContext(2, 3);
  // Three fraction digits under a precision of 2 still pass, as the value has no whole part; the
  // test asks only that nothing is thrown.
  AdjustPrecisionAndScale(fraction, fractionOnly);
  DecimalNumber zeros("123.40");
  ConversionContext quiet = NumericContext(38, 1);
  // The digit dropped is a 0, so the value is unchanged and no warning is due.
  AdjustPrecisionAndScale(zeros, quiet);
  EXPECT_FALSE(quiet.warningPending);
}

TEST(DecimalNumberTest, MagnitudeLimitOf128Bits) {
  SQL_NUMERIC_STRUCT numeric{};
  // 2^128 - 1, the largest magnitude sixteen bytes can hold, sets every one of them to 0xFF.
  TransformToNumeric128(DecimalNumber("340282366920938463463374607431768211455"), numeric);
  for (const SQLCHAR byte : numeric.val) EXPECT_EQ(byte, 0xFF);
  SQL_NUMERIC_STRUCT over{};
  EXPECT_EQ(SqlStateOf([&] {
              // One more than the limit has the same 39 digits, so counting digits alone would not
              // catch it.
              TransformToNumeric128(DecimalNumber("340282366920938463463374607431768211456"), over);
            }),
            "22003");
  SQL_NUMERIC_STRUCT forty{};
  // Forty digits exceed the limit whatever they are.
  EXPECT_EQ(SqlStateOf([&] { TransformToNumeric128(DecimalNumber(std::string(40, '1')), forty); }),
            "22003");
}

}  // namespace
