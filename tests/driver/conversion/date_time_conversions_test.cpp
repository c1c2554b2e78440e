/*
 * Checks how text and timestamps become dates, times, timestamps and GUIDs, and how text fills
 * cells of such types. The conversion functions write into a struct passed by the caller; the date
 * and time ones return 0 for a full conversion and 1 when something was cut, leaving the warning
 * in the context. Text that does not fit the target is thrown as SQLSTATE 22018, which SqlStateOf
 * turns into a string. Conversions get a context of their own, so a warning from one cannot be
 * taken for that of the next.
 */
#include "driver/conversion/date_time_conversions.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>

#include "conversion_test_support.h"
#include "driver/conversion/column.h"
#include "driver/conversion/timestamp_text_reader.h"

namespace {

// Sets the same precision, 38, that the converter tests use when a case names none.
ConversionContext TextContext() {
  ConversionContext context;
  context.precision = 38;
  return context;
}

TEST(DateTimeConversionsTest, TextIntoTime) {
  TIME_STRUCT time{};
  ConversionContext whole = TextContext();
  EXPECT_EQ(ConvertFromStringToTime("10:20:30", time, whole), 0);
  EXPECT_EQ(time.hour, 10);
  EXPECT_EQ(time.minute, 20);
  EXPECT_EQ(time.second, 30);
  ConversionContext fraction = TextContext();
  // The half second is cut, not rounded: second stays 30 and the return value 1 announces the
  // warning.
  EXPECT_EQ(ConvertFromStringToTime("10:20:30.5", time, fraction), 1);
  EXPECT_EQ(time.second, 30);
  EXPECT_STREQ(fraction.warningState, "01S07");
  // A date without a time is refused; it is not read as midnight.
  ConversionContext dateOnly = TextContext();
  EXPECT_EQ(SqlStateOf([&] { ConvertFromStringToTime("2020-01-02", time, dateOnly); }), "22018");
}

TEST(DateTimeConversionsTest, TextIntoDate) {
  DATE_STRUCT date{};
  ConversionContext plain = TextContext();
  EXPECT_EQ(ConvertFromStringToDate("2020-01-02", date, plain), 0);
  EXPECT_EQ(date.year, 2020);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 2);
  ConversionContext withTime = TextContext();
  // Dropping 10:00:00 is only a warning, and the date is still delivered.
  EXPECT_EQ(ConvertFromStringToDate("2020-01-02 10:00:00", date, withTime), 1);
  EXPECT_STREQ(withTime.warningMessage, "Fractional data truncated while performing conversion.");
  ConversionContext timeOnly = TextContext();
  EXPECT_EQ(SqlStateOf([&] { ConvertFromStringToDate("10:00:00", date, timeOnly); }), "22018");
}

// A day past the end of its month is no date, as a date or as a timestamp's date part.
TEST(DateTimeConversionsTest, DaysEachMonthHas) {
  // The February cases cover the leap year rule: 2024 divides by 4, 2000 by 400, while 1900
  // divides by 100 but not by 400 and so has no 29th.
  const struct {
    const char* text;
    bool exists;
  } cases[] = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"2024-04-30", true},
      {"2024-12-31", true},  {"2024-02-30", false}, {"2023-02-29", false},
      {"1900-02-29", false}, {"2024-04-31", false}, {"2024-11-31", false},
  };
  for (const auto& c : cases) {
    // Each day is tried alone and with a time, since both targets must accept either form. Cutting
    // the time for a date only warns, and SqlStateOf still returns "" for that.
    for (const std::string& text : {std::string(c.text), std::string(c.text) + " 10:20:30"}) {
      DATE_STRUCT date{};
      ConversionContext asDate = TextContext();
      EXPECT_EQ(SqlStateOf([&] { ConvertFromStringToDate(text, date, asDate); }),
                c.exists ? "" : "22018")
          << text;
      TIMESTAMP_STRUCT timestamp{};
      ConversionContext asTimestamp = TextContext();
      EXPECT_EQ(SqlStateOf([&] { RetrieveTimestampData(text, timestamp, asTimestamp); }),
                c.exists ? "" : "22018")
          << text;
    }
  }
}

TEST(DateTimeConversionsTest, TextIntoGuid) {
  // Spaces around the text and the case of its letters make no difference to the result.
  for (const char* text :
       {"  6F9619FF-8B86-D011-B42D-00C04FC964FF  ", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
    SQLGUID guid{};
    EXPECT_EQ(ConvertFromStringToGuid(text, guid), 0);
    EXPECT_EQ(guid.Data1, 0x6F9619FFu) << text;
    EXPECT_EQ(guid.Data2, 0x8B86) << text;
    EXPECT_EQ(guid.Data3, 0xD011) << text;
    // The last two groups, B42D and 00C04FC964FF, fill Data4 byte by byte in the order they are
    // written.
    const unsigned char data4[8] = {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guid.Data4[i], data4[i]) << text;
  }
  // Among these, one is a digit short, one has a plus sign for its last hyphen and one ends in G,
  // which is no hex digit.
  for (const char* bad :
       {"6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D+00C04FC964FF",
        "6F9619FF-8B86-D011-B42D-00C04FC964FG", ""}) {
    SQLGUID guid{};
    try {
      ConvertFromStringToGuid(bad, guid);
      ADD_FAILURE() << bad;
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "22018") << bad;
      EXPECT_STREQ(error.what(), "Invalid character value for cast specification.");
    }
  }
}

TEST(DateTimeConversionsTest, TimestampIntoDateAndTime) {
  TIMESTAMP_STRUCT midnight{2020, 1, 2, 0, 0, 0, 0};
  DATE_STRUCT date{};
  ConversionContext quiet;
  EXPECT_EQ(TimestampToDate(midnight, date, quiet), 0);
  EXPECT_EQ(date.day, 2);
  // Here the single nanosecond is lost in both targets, so both calls return 1; midnight above
  // loses nothing and returns 0.
  TIMESTAMP_STRUCT nanosecond{2020, 1, 2, 0, 0, 0, 1};
  ConversionContext warned;
  EXPECT_EQ(TimestampToDate(nanosecond, date, warned), 1);
  TIME_STRUCT time{};
  ConversionContext timeWarned;
  EXPECT_EQ(TimestampToTime(nanosecond, time, timeWarned), 1);
}

TEST(DateTimeConversionsTest, ServiceTextFillsDateTimeAndGuidCells) {
  DataColumn column;
  BuildDataColumn(column, SQL_TYPE_TIME, false);
  column.SetFromText("10:20:30.5", true);
  EXPECT_EQ(std::get<TimeValue>(column.value).second, 30);
  // The same column is rebuilt for each type, so the type must be set before the next text goes
  // in.
  BuildDataColumn(column, SQL_TYPE_DATE, false);
  column.SetFromText("2020-01-02 10:00:00", true);  // warning dropped
  EXPECT_EQ(std::get<DATE_STRUCT>(column.value).day, 2);
  BuildDataColumn(column, SQL_GUID, false);
  EXPECT_EQ(SqlStateOf([&] { column.SetFromText("not a guid", true); }), "22018");
  BuildDataColumn(column, SQL_C_NUMERIC, true);
  column.SetFromText("-42", true);
  const auto& numeric = std::get<SQL_NUMERIC_STRUCT>(column.value);
  // A sign of 0 means negative in SQL_NUMERIC_STRUCT; val holds the magnitude 42 alone.
  EXPECT_EQ(numeric.sign, 0);
  EXPECT_EQ(numeric.val[0], 42);
}

}  // namespace
