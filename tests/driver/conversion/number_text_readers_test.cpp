/*
 * Pins down how number text is read: where reading stops, which SQLSTATE a refusal carries, and
 * when a lost fraction is only a warning. Failures are thrown, and SqlStateOf turns them into a
 * state string that is empty when nothing was thrown. Warnings travel separately, in the
 * ConversionContext handed to the reader, so a case that checks for one starts from a context
 * without an older warning.
 */
#include "driver/conversion/number_text_readers.h"

#include <gtest/gtest.h>
#include <sql.h>

#include <cstdint>

#include "conversion_test_support.h"
#include "driver/conversion/data_types_utils.h"

namespace {

TEST(ConversionWrapperTest, TranslatesTheLibrarysFailures) {
  std::size_t end = 0;
  // The end offset counts from the start of the text, skipped blank included: one space plus "-12"
  // is 4.
  EXPECT_EQ(ConversionWrapper<std::int64_t>(" -12xyz", &end), -12);
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<std::int64_t>("abc", nullptr); }), "22018");
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<std::int64_t>("-", nullptr); }), "22018");
  // Twenty nines pass the largest 64-bit signed value, which has 19 digits.
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<std::int64_t>(std::string(20, '9'), nullptr); }),
            "22003");
  // 2^64, one more than the type holds.
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<std::uint64_t>("18446744073709551616", nullptr); }),
            "22003");
  // Too small even for a subnormal double, whose least value is about 4.9e-324, so the state is
  // the range one and not a silent 0.
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<double>("1e-400", nullptr); }), "22003");
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<float>("1e-50", nullptr); }), "22003");
  // Floating text: the value and the end the C library gives, in the "C" locale; a subnormal
  // value is no underflow.
  EXPECT_EQ(ConversionWrapper<double>("1e-310", nullptr), 1e-310);
  EXPECT_EQ(ConversionWrapper<float>("-1e-40", nullptr), -1e-40f);
  EXPECT_EQ(SqlStateOf([] { ConversionWrapper<double>("+-1", nullptr); }), "22018");
  // One space, the sign and "2.5e1" make 7 characters; the x stops the reading.
  EXPECT_EQ(ConversionWrapper<double>(" +2.5e1x", &end), 25.0);
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(ConversionWrapper<double>("0x1p3", &end), 8.0);
  EXPECT_EQ(end, 5u);
  // An exponent mark without digits is not part of the number, so reading ends after the 1.
  EXPECT_EQ(ConversionWrapper<double>("1e", &end), 1.0);
  EXPECT_EQ(end, 1u);
  // The smallest normal double, right at the edge of the subnormal range, must not count as
  // underflow either.
  EXPECT_EQ(ConversionWrapper<double>("2.2250738585072014e-308", nullptr), 2.2250738585072014e-308);
  EXPECT_EQ(ConversionWrapper<float>("0.1", nullptr), 0.1f);
}

struct TolerantCase {
  const char* text;
  std::int32_t value;  // when state is empty
  const char* state;   // failure SQLSTATE, or ""
  bool warning;
};

TEST(StringToIntegralProxyUnsafeTest, ReadsTextCellsAsIntegers) {
  // An exponent is taken after a decimal point ("1.5e2") but refused without one ("1e2"). "1.25e1"
  // is 12.5, so it gives 12 and a warning, while the zeros lost from "-7.000" give none.
  const TolerantCase cases[] = {
      {" 42 ", 42, "", false},      {"1.5e2", 150, "", false},
      {"1.0E+2", 100, "", false},   {"4.2", 4, "", true},
      {"+7", 7, "", false},         {"-7.000", -7, "", false},
      {"1.25e1", 12, "", true},     {"1e2", 0, "22018", false},
      {"1 2", 0, "22018", false},   {"12a", 0, "22018", false},
      {"1.2.3", 0, "22018", false}, {"", 0, "22018", false},
      {"-", 0, "22018", false},     {"1.0e5e1", 0, "22018", false},
      {"5-", 0, "22018", false},    {"3000000000", 0, "22003", false},
      {"3.0e9", 0, "22003", false},
  };
  for (const TolerantCase& c : cases) {
    // A new context for each case, or a warning left by one text would show up in the next.
    ConversionContext context;
    std::int32_t value = 0;
    const std::string state =
        SqlStateOf([&] { StringToIntegralProxyUnsafe(std::string(c.text), value, context); });
    EXPECT_EQ(state, c.state) << c.text;
    if (state.empty()) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(context.warningPending, c.warning) << c.text;
    }
  }

  ConversionContext context;
  std::uint32_t unsignedValue = 0;
  // A start value other than 0 proves that "-0" really wrote its result.
  unsignedValue = 7;
  EXPECT_EQ(
      SqlStateOf([&] { StringToIntegralProxyUnsafe(std::string("-0"), unsignedValue, context); }),
      "");
  EXPECT_EQ(unsignedValue, 0u);
  EXPECT_FALSE(context.warningPending);
  EXPECT_EQ(
      SqlStateOf([&] { StringToIntegralProxyUnsafe(std::string("-1"), unsignedValue, context); }),
      "22003");
}

TEST(StringToIntegralProxyTest, ARangeFailureDropsAnEarlierWarning) {
  ConversionContext context;
  context.SetWarning("earlier", "01S07");
  std::int8_t value = 0;
  // 300.5 both loses a fraction and exceeds 127; the range failure wins, and no warning stays
  // pending beside it.
  EXPECT_EQ(SqlStateOf([&] { StringToIntegralProxy(std::string("300.5"), value, context); }),
            "22003");
  EXPECT_FALSE(context.warningPending);
}

TEST(NumberTextHelpersTest, FractionDigitsIntervalSignAndChecks) {
  EXPECT_EQ(GetStringFractionDigits("1.250"), 3u);
  EXPECT_EQ(GetStringFractionDigits("12"), 0u);
  EXPECT_EQ(GetStringFractionDigits(""), 0u);
  EXPECT_EQ(GetStringFractionDigits("1."), 0u);
  for (const char* bad : {"1.2x", "1..5", "1.-5"}) {
    try {
      GetStringFractionDigits(bad);
      // Reached only if the bad text was accepted.
      ADD_FAILURE() << bad;
    } catch (const SqlException& error) {
      // An error ends the call, so its state is of the error class.
      EXPECT_EQ(error.GetSqlState(), "22018") << bad;
      EXPECT_STREQ(error.what(), "Failed to parse numeric string.");
      EXPECT_EQ(error.GetReturnCode(), SQL_ERROR);
    }
  }

  EXPECT_TRUE(IsNegativeInterval("  -1 02:00:00"));
  // The hyphen after the first digit separates years from months and is no sign.
  EXPECT_FALSE(IsNegativeInterval("\t1-2"));
  EXPECT_EQ(SqlStateOf([] { IsNegativeInterval(" \t"); }), "22018");

  ConversionContext context;
  CheckBooleanAndThrow(1, context);
  context.SetWarning("earlier", "01S07");
  EXPECT_EQ(SqlStateOf([&] { CheckBooleanAndThrow(2, context); }), "22003");
  EXPECT_FALSE(context.warningPending);

  // 99 has two digits and just fits; 100 below needs three.
  VerifyLeadingPrecisionAndThrow(99, 2);
  VerifyLeadingPrecisionAndThrow(4294967295u, -1);  // a negative allowance lets all pass
  EXPECT_EQ(SqlStateOf([] { VerifyLeadingPrecisionAndThrow(100, 2); }), "22015");
  // Zero still takes one digit, so an allowance of 0 refuses it too.
  EXPECT_EQ(SqlStateOf([] { VerifyLeadingPrecisionAndThrow(0, 0); }), "22015");
}

}  // namespace
