/*
 * Fetches rows from in-memory results into buffers bound by the application and checks values,
 * lengths, row statuses and fetched counts. A test sets attributes and bindings, installs a
 * result, calls Fetch and then looks at its own memory; because bindings hold addresses, the
 * buffers must outlive the fetch. The tests of fixed-length types first fetch rows one at a time
 * to learn the expected bytes, then compare arrays bound in several ways against them. Others
 * change bindings or attributes between two fetches, or hand over awkward buffers such as none at
 * all, one of a huge claimed length or one at an odd address.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/odbc_handles/statement_test_support.h"
#include "platform/utf16.h"

namespace {

// Row k holds the number k, so a fetched value also tells which row of the result it came from.
Rows Numbers(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back({std::to_string(i)});
  return rows;
}

const std::vector<Zyl::Quarlo::Model::ColumnInfo> kIntColumn = {ResultColumn("n", "integer")};

// Keeps the ten-element buffers as members, so that bindings made by BindArray stay valid for the
// whole test.
class StatementFetchTest : public StatementTest {
 protected:
  // Binds column 1 as an array of ten integers with indicators, and the rowset outputs.
  void BindArray() {
    // The rowset size is the length of the member arrays. A larger one would let a fetch write
    // past their ends.
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{10}), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status_), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched_), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, values_, 0, indicators_), SQL_SUCCESS);
  }
  std::vector<SQLUSMALLINT> Status() const { return {status_, status_ + 10}; }

  SQLINTEGER values_[10] = {};
  SQLLEN indicators_[10] = {};
  SQLUSMALLINT status_[10] = {};
  // Starts at a count that no test expects, so a fetch that does not write it is noticed.
  SQLULEN fetched_ = 99;
};

// The fetch direction is checked before the state of the statement: with no result, a plain fetch
// gives HY010 but a backward one gives HY106.
TEST_F(StatementFetchTest, PreconditionsOfAFetch) {
  EXPECT_EQ(Outcome(Fetch()), "HY010");
  EXPECT_EQ(Outcome(Fetch(SQL_FETCH_PRIOR)), "HY106");
  MemoryFetcher& rows = Install(kIntColumn, Numbers(2));
  EXPECT_EQ(Outcome(Fetch(SQL_FETCH_PRIOR)), "HY106");
  // The refused fetch took no row, so the cursor still stands before the first one.
  EXPECT_EQ(rows.consumed(), 0u);

  // A result without columns and with an update count of 4. It is there, so the error is 24000 (no
  // cursor) and not HY010, and its row count can still be read.
  Install({}, {}, false, 4);
  EXPECT_EQ(Outcome(Fetch()), "24000");
  SQLLEN count = 0;
  EXPECT_EQ(Call([&](Statement& s) { return s.GetRowCount(&count); }), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
}

// With a limit of 3 and a rowset of 10, the first fetch fills three rows and marks the other seven
// 3, which is SQL_ROW_NOROW.
TEST_F(StatementFetchTest, MaxRowsLimitsTheResult) {
  BindArray();
  ASSERT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, SQLULEN{3}), SQL_SUCCESS);
  MemoryFetcher& rows = Install(kIntColumn, Numbers(20));
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 3u);
  EXPECT_EQ(Status(), (std::vector<SQLUSMALLINT>{0, 0, 0, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(values_[2], 3);
  EXPECT_EQ(Outcome(Fetch()), "no data");
  // The fetch that finds no data still writes the count, as 0.
  EXPECT_EQ(fetched_, 0u);
  // Reading stops at the limit. A fourth row is not taken from the source, not even to find out
  // that the limit was reached.
  EXPECT_EQ(rows.consumed(), 3u);
  // A new result counts from its own first row.
  Install(kIntColumn, Numbers(20));
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 3u);
}

// Seventeen rows in rowsets of ten come as 10 and then 7. The last row, 17, is element 6 of the
// second rowset, and the three elements after it are marked as having no row.
TEST_F(StatementFetchTest, ShortFinalRowsetAndRowNumbers) {
  BindArray();
  Install(kIntColumn, Numbers(17));
  AttributeValue rowNumber;
  ASSERT_EQ(Outcome(Fetch()), "ok");
  ASSERT_EQ(GetAttr(SQL_ATTR_ROW_NUMBER, &rowNumber), SQL_SUCCESS);
  // The number is that of the first row of the rowset, counted from 1.
  EXPECT_EQ(std::get<SQLULEN>(rowNumber), 1u);
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 7u);
  EXPECT_EQ(Status(), (std::vector<SQLUSMALLINT>{0, 0, 0, 0, 0, 0, 0, 3, 3, 3}));
  EXPECT_EQ(values_[6], 17);
  // The rowset was short: the row number is not answered.
  EXPECT_EQ(Outcome(GetAttr(SQL_ATTR_ROW_NUMBER, &rowNumber)), "24000");
  EXPECT_EQ(Outcome(Fetch()), "no data");
}

// The row-wise layout is chosen by giving the structure's size as the bind type. Only the
// addresses in rows[0] are bound; row k is found k * sizeof(Row) bytes further, for the values and
// the lengths alike.
TEST_F(StatementFetchTest, RowWiseBindingAtAStride) {
  struct Row {
    SQLINTEGER number;
    SQLLEN numberLength;
    char text[8];
    SQLLEN textLength;
  } rows[3] = {};
  SQLLEN offset = 0;
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_BIND_TYPE, SQLULEN{sizeof(Row)}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, &rows[0].number, 0, &rows[0].numberLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, rows[0].text, 8, &rows[0].textLength), SQL_SUCCESS);
  Install({ResultColumn("n", "integer"), ResultColumn("s", "varchar")},
          {{"1", "one"}, {"2", Cell()}, {"3", "three"}, {"4", "four"}});
  ASSERT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(rows[1].number, 2);
  // An empty Cell is a NULL, reported through the length buffer.
  EXPECT_EQ(rows[1].textLength, SQL_NULL_DATA);
  EXPECT_STREQ(rows[2].text, "three");
  EXPECT_EQ(rows[2].textLength, 5);
  // The offset moves the whole binding: the next rowset lands one row further.
  offset = sizeof(Row);
  // Cleared so that a zero in rows[0] below proves that the second fetch skipped it.
  std::memset(rows, 0, sizeof(rows));
  ASSERT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(rows[0].number, 0);
  // Only row 4 is left. It is the first row of its rowset and would land in rows[0]; the offset of
  // one structure moves it to rows[1].
  EXPECT_EQ(rows[1].number, 4);
  EXPECT_STREQ(rows[1].text, "four");
}

TEST_F(StatementFetchTest, ColumnWiseBindingHonoursTheBindOffset) {
  SQLINTEGER values[6] = {};
  SQLLEN indicators[6] = {};
  // The offset is counted in bytes, here 8, and not in rows. Added to the value address it skips
  // two 4-byte integers, so rows 1 and 2 land in values[2] and values[3].
  SQLLEN offset = 2 * sizeof(SQLINTEGER);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, indicators), SQL_SUCCESS);
  Install(kIntColumn, Numbers(2));
  ASSERT_EQ(Outcome(Fetch()), "ok");
  // Indicators sit at the same byte offset: 8 bytes is one indicator further.
  EXPECT_EQ((std::vector<SQLINTEGER>{values, values + 6}),
            (std::vector<SQLINTEGER>{0, 0, 1, 2, 0, 0}));
  // Eight bytes are one SQLLEN on a 64-bit platform, so the indicators for the two rows are
  // elements 1 and 2, not 2 and 3.
  EXPECT_EQ(indicators[1], 4);
  EXPECT_EQ(indicators[2], 4);
}

// A fixed-length C type, a result column it is read from and three rows of that column.
struct FixedCType {
  SQLSMALLINT cType;
  // The distance between elements in a column-wise array. The driver has to know it from the type,
  // since the tests bind with a length of 0, a wrong one or none.
  size_t size;
  const char* column;
  std::array<const char*, 3> rows;
};

constexpr const char* kYears = "interval year to month";
constexpr const char* kDays = "interval day to second";
const std::array<const char*, 3> kWholeNumbers = {"1", "2", "3"};
// Whole years and, below, whole days convert to each interval type in the table without losing a
// field: "2-0" is 2 years or 24 months. The fetches can therefore expect a plain "ok".
const std::array<const char*, 3> kYearRows = {"1-0", "2-0", "3-0"};
const std::array<const char*, 3> kDayRows = {"1 00:00:00", "2 00:00:00", "3 00:00:00"};

// Neighbouring rows differ in each entry, even for SQL_C_BIT with 1, 0, 1. An element written at
// the wrong distance, or twice, then does not match the expected bytes.
const FixedCType kFixedCTypes[] = {
    {SQL_C_BIT, 1, "integer", {"1", "0", "1"}},
    {SQL_C_TINYINT, 1, "integer", kWholeNumbers},
    {SQL_C_STINYINT, 1, "integer", kWholeNumbers},
    {SQL_C_UTINYINT, 1, "integer", kWholeNumbers},
    {SQL_C_SHORT, 2, "integer", kWholeNumbers},
    {SQL_C_SSHORT, 2, "integer", kWholeNumbers},
    {SQL_C_USHORT, 2, "integer", kWholeNumbers},
    {SQL_C_LONG, 4, "integer", kWholeNumbers},
    {SQL_C_SLONG, 4, "integer", kWholeNumbers},
    {SQL_C_ULONG, 4, "integer", kWholeNumbers},
    {SQL_C_SBIGINT, 8, "bigint", kWholeNumbers},
    {SQL_C_UBIGINT, 8, "bigint", kWholeNumbers},
    {SQL_C_FLOAT, 4, "double", {"1.5", "2.5", "3.5"}},
    {SQL_C_DOUBLE, 8, "double", {"1.5", "2.5", "3.5"}},
    {SQL_C_NUMERIC, 19, "decimal", {"12", "34", "56"}},
    {SQL_C_DATE, 6, "date", {"2024-01-01", "2024-02-02", "2024-03-03"}},
    {SQL_C_TYPE_DATE, 6, "date", {"2024-01-01", "2024-02-02", "2024-03-03"}},
    {SQL_C_TIME, 6, "time", {"01:02:03", "04:05:06", "07:08:09"}},
    {SQL_C_TYPE_TIME, 6, "time", {"01:02:03", "04:05:06", "07:08:09"}},
    {SQL_C_TIMESTAMP,
     16,
     "timestamp",
     {"2024-01-01 01:02:03", "2024-02-02 04:05:06", "2024-03-03 07:08:09"}},
    {SQL_C_TYPE_TIMESTAMP,
     16,
     "timestamp",
     {"2024-01-01 01:02:03", "2024-02-02 04:05:06", "2024-03-03 07:08:09"}},
    {SQL_C_GUID,
     16,
     "varchar",
     {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "00000000-0000-0000-0000-000000000001",
      "ffffffff-ffff-ffff-ffff-fffffffffffe"}},
    {SQL_C_INTERVAL_YEAR, 28, kYears, kYearRows},
    {SQL_C_INTERVAL_MONTH, 28, kYears, kYearRows},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, 28, kYears, kYearRows},
    {SQL_C_INTERVAL_DAY, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_HOUR, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_MINUTE, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_SECOND, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_DAY_TO_HOUR, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_DAY_TO_SECOND, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, 28, kDays, kDayRows},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, 28, kDays, kDayRows},
};

// The ways an application binds a column: SQLBindCol, SQLSetDescRec with a length longer than
// the element or with none, and SQLSetDescField without an octet length.
enum class BindingForm { kBindCol, kDescRecLong, kDescRecZero, kDescFields };

// SingleRows supplies the expected bytes and BindInForm binds the array under test. Both kinds of
// buffer are filled with kFill beforehand, so bytes a conversion leaves alone are equal on both
// sides and whole elements can be compared.
class FixedArrayTest : public StatementFetchTest {
 protected:
  using Bytes = std::vector<unsigned char>;
  // Longer than the largest element in the table, 28 bytes, so an element written just past the
  // array lands in memory the test owns and checks.
  static constexpr size_t kGuard = 64;
  static constexpr unsigned char kFill = 0xAB;

  // Runs f through Driver::call with the handle of the statement's row descriptor, the way a
  // descriptor function called by an application comes in, instead of inside a statement call.
  template <class F>
  SQLRETURN OnArd(F&& f) {
    Descriptor& ard = *stmt_->GetDescriptor(kDescriptorKindArd);
    return Driver::GetInstance().call([&](Descriptor* d) -> SQLRETURN { return f(*d); },
                                      SQL_HANDLE_DESC, ard.GetHandle(), true);
  }
  SQLRETURN SetField(SQLSMALLINT id, SQLPOINTER value) {
    // The leading 1 is the record number: the fields are set for column 1.
    return OnArd([&](Descriptor& d) { return d.SetDescField({1, id, value, 0, false}); });
  }

  // Returns void because the ASSERT macros need that. A failed assertion leaves only this
  // function, so the caller carries on and its own checks fail as well.
  void BindInForm(BindingForm form, SQLSMALLINT cType, void* data, SQLLEN* indicators) {
    switch (form) {
      case BindingForm::kBindCol:
        ASSERT_EQ(Outcome(Bind(1, cType, data, 0, indicators)), "ok");
        return;
      case BindingForm::kDescRecLong:
      case BindingForm::kDescRecZero: {
        // Neither length may become the distance between elements: 64 is more than any element in
        // the table has, and 0 would put the three rows on top of each other.
        const SQLLEN length = form == BindingForm::kDescRecLong ? 64 : 0;
        // The precision SQLBindCol gives the type, so both forms convert alike.
        const SQLSMALLINT precision = cType == SQL_C_NUMERIC ? 38 : 0;
        SetDescRecordRequest request;
        request.recordNumber = 1;
        request.type = cType;
        request.length = length;
        request.precision = precision;
        request.dataPointer = data;
        request.stringLengthPointer = indicators;
        request.indicatorPointer = indicators;
        ASSERT_EQ(OnArd([&](Descriptor& d) { return d.SetDescRecord(request); }), SQL_SUCCESS);
        return;
      }
      case BindingForm::kDescFields:
        // The type first: setting it clears the data pointer.
        ASSERT_EQ(SetField(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(cType)),
                  SQL_SUCCESS);
        // The indicator and data pointers are set one by one and the octet length is left out, so
        // the element size can come only from the type.
        ASSERT_EQ(SetField(SQL_DESC_INDICATOR_PTR, indicators), SQL_SUCCESS);
        ASSERT_EQ(SetField(SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
        return;
    }
  }

  // Each row on its own, fetched into a single element: what element k of an array must hold.
  std::vector<Bytes> SingleRows(const FixedCType& type) {
    std::vector<Bytes> rows;
    Bytes element(type.size);
    // EXPECT is used in this function because ASSERT cannot be used where a value is returned.
    EXPECT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
    EXPECT_EQ(Bind(1, type.cType, element.data(), 0, nullptr), SQL_SUCCESS);
    Install({ResultColumn("v", type.column)}, RowsOf(type));
    for (int k = 0; k < 3; ++k) {
      // Filled again before each row, so bytes left over from the previous row cannot pass for
      // part of this one.
      std::fill(element.begin(), element.end(), kFill);
      EXPECT_EQ(Outcome(Fetch()), "ok");
      rows.push_back(element);
    }
    // A null data pointer with a null indicator unbinds the column. The element buffer goes away
    // on return, and a later fetch would otherwise write into freed memory.
    EXPECT_EQ(Bind(1, SQL_C_DEFAULT, nullptr, 0, nullptr), SQL_SUCCESS);
    return rows;
  }
  static Rows RowsOf(const FixedCType& type) {
    return {{type.rows[0]}, {type.rows[1]}, {type.rows[2]}};
  }
  static Bytes Element(const Bytes& data, size_t k, size_t size) {
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(k * size);
    return {begin, begin + static_cast<std::ptrdiff_t>(size)};
  }
  // The last kGuard bytes, so a buffer passed here must have been allocated with the guard at its
  // end.
  static Bytes Guard(const Bytes& data) { return {data.end() - kGuard, data.end()}; }
};

TEST_F(FixedArrayTest, ColumnWiseArraysOfFixedTypesStepByTheTypeSize) {
  for (const FixedCType& type : kFixedCTypes) {
    SCOPED_TRACE("C type " + std::to_string(type.cType));
    const std::vector<Bytes> expected = SingleRows(type);
    // Makes sure that the single-row fetch wrote something. If neither fetch wrote, the
    // comparisons below would pass on the fill bytes alone.
    ASSERT_NE(expected[1], Bytes(type.size, kFill));
    for (BindingForm form : {BindingForm::kBindCol, BindingForm::kDescRecLong,
                             BindingForm::kDescRecZero, BindingForm::kDescFields}) {
      SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)));
      // Exactly the array and its guard, so a write beyond either is seen.
      Bytes data(3 * type.size + kGuard, kFill);
      // The start value of -99 is neither a type size nor SQL_NULL_DATA, so an indicator left
      // unwritten is seen.
      std::vector<SQLLEN> indicators(3, -99);
      ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
      BindInForm(form, type.cType, data.data(), indicators.data());
      Install({ResultColumn("v", type.column)}, RowsOf(type));
      ASSERT_EQ(Outcome(Fetch()), "ok");
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Element(data, k, type.size), expected[k]) << "row " << k;
        // A fixed-length type reports its own size as the length, whatever length the binding
        // gave.
        EXPECT_EQ(indicators[k], static_cast<SQLLEN>(type.size)) << "row " << k;
      }
      EXPECT_EQ(Guard(data), Bytes(kGuard, kFill));
      // Unbinds before data and indicators go out of scope at the end of this round.
      EXPECT_EQ(Bind(1, SQL_C_DEFAULT, nullptr, 0, nullptr), SQL_SUCCESS);
    }
    // A bind offset moves the whole array by its bytes, here one element.
    Bytes data(4 * type.size + kGuard, kFill);
    // One element in bytes. The buffer has room for four elements: the one that is skipped and the
    // three rows behind it.
    SQLLEN offset = static_cast<SQLLEN>(type.size);
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, type.cType, data.data(), 0, nullptr), SQL_SUCCESS);
    Install({ResultColumn("v", type.column)}, RowsOf(type));
    ASSERT_EQ(Outcome(Fetch()), "ok");
    // The skipped element still holds the fill bytes, so nothing was written at the bound address
    // itself.
    EXPECT_EQ(Element(data, 0, type.size), Bytes(type.size, kFill));
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(Element(data, k + 1, type.size), expected[k]) << "offset row " << k;
    }
    EXPECT_EQ(Guard(data), Bytes(kGuard, kFill));
    // The offset variable dies with this round. If its address stayed set, the single-row fetches
    // for the next type would read it.
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Bind(1, SQL_C_DEFAULT, nullptr, 0, nullptr), SQL_SUCCESS);
  }
}

TEST_F(StatementFetchTest, TheWholeBufferLengthCounts) {
  // Lengths whose low 32 bits are negative or short; the value fits the real buffer.
  for (const SQLLEN claimed : {SQLLEN{1} << 31, (SQLLEN{1} << 32) + 16}) {
    SCOPED_TRACE(std::to_string(claimed));
    char text[64] = {};
    SQLLEN length = 0;
    ASSERT_EQ(Bind(1, SQL_C_CHAR, text, claimed, &length), SQL_SUCCESS);
    Install({ResultColumn("s", "varchar")}, {{"twenty-four characters.."}});
    EXPECT_EQ(Outcome(Fetch()), "ok");
    EXPECT_STREQ(text, "twenty-four characters..");
    EXPECT_EQ(length, 24);
  }
}

// The checks come before the change: after four refused attempts, column 1 is still bound to
// number, and the text buffers from those attempts stay untouched.
TEST_F(StatementFetchTest, ARefusedBindingLeavesTheOldOne) {
  SQLINTEGER number = 0;
  SQLLEN numberLength = 0;
  char text[8] = {};
  SQLLEN textLength = 0;
  ASSERT_EQ(Bind(1, SQL_C_SLONG, &number, 0, &numberLength), SQL_SUCCESS);
  for (const SQLSMALLINT invalid :
       {SQLSMALLINT{9999}, SQLSMALLINT{SQL_ARD_TYPE}, SQLSMALLINT{SQL_VARBINARY}}) {
    // 9999 is no type at all, and SQL_VARBINARY is an SQL type and not a C type; both are refused
    // with HY003.
    EXPECT_EQ(Outcome(Bind(1, invalid, text, sizeof(text), &textLength)), "HY003") << invalid;
  }
  EXPECT_EQ(Outcome(Bind(1, SQL_C_CHAR, text, -1, &textLength)), "HY090");
  Install(kIntColumn, Numbers(1));
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(number, 1);
  EXPECT_EQ(numberLength, 4);
  EXPECT_EQ(textLength, 0);
}

TEST_F(StatementFetchTest, DefaultAndMultiFieldIntervalTargets) {
  SQLINTEGER numbers[2] = {};
  SQLLEN numberLengths[2] = {};
  char texts[2][8] = {};
  SQLLEN textLengths[2] = {};
  SQL_INTERVAL_STRUCT intervals[2] = {};
  SQLLEN intervalLengths[2] = {};
  SQLUSMALLINT status[2] = {};
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 2), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  // SQL_C_DEFAULT is each column's own C type, for the element size too.
  ASSERT_EQ(Outcome(Bind(1, SQL_C_DEFAULT, numbers, 0, numberLengths)), "ok");
  ASSERT_EQ(Outcome(Bind(2, SQL_C_DEFAULT, texts, sizeof(texts[0]), textLengths)), "ok");
  ASSERT_EQ(Outcome(Bind(3, SQL_C_INTERVAL_HOUR_TO_MINUTE, intervals, 0, intervalLengths)), "ok");
  Install({ResultColumn("n", "integer"), ResultColumn("s", "varchar"), ResultColumn("i", kDays)},
          {{"7", "seven", "1 02:03:00"}, {"8", "eight", "0 10:20:30"}});
  // The second row's seconds do not fit hours to minutes.
  EXPECT_EQ(Outcome(Fetch()), "01S07");
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  // The warning belongs to the second row only, and its value is still delivered: 10:20:30 arrives
  // as 10 hours and 20 minutes.
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ((std::vector<SQLINTEGER>{numbers, numbers + 2}), (std::vector<SQLINTEGER>{7, 8}));
  EXPECT_EQ(numberLengths[1], 4);
  EXPECT_STREQ(texts[1], "eight");
  EXPECT_EQ(textLengths[1], 5);
  EXPECT_EQ(intervals[0].interval_type, SQL_IS_HOUR_TO_MINUTE);
  // The leading field takes up the days: 1 day and 2 hours are 24 + 2 = 26 hours.
  EXPECT_EQ(intervals[0].intval.day_second.hour, 26u);
  EXPECT_EQ(intervals[0].intval.day_second.minute, 3u);
  EXPECT_EQ(intervals[1].intval.day_second.hour, 10u);
  EXPECT_EQ(intervals[1].intval.day_second.minute, 20u);
}

// The array size and the binding are put into a descriptor that belongs to no statement yet. They
// must take effect once the statement adopts it as its row descriptor.
TEST_F(StatementFetchTest, AnExplicitDescriptorSetUpBeforeItsStatement) {
  std::shared_ptr<Descriptor> explicitArd = connection_->allocateExplicitDescriptor();
  SQLINTEGER numbers[2] = {};
  SQLLEN lengths[2] = {};
  auto onDescriptor = [&](auto f) {
    return Driver::GetInstance().call([&](Descriptor* d) -> SQLRETURN { return f(*d); },
                                      SQL_HANDLE_DESC, explicitArd->GetHandle(), true);
  };
  ASSERT_EQ(
      onDescriptor([](Descriptor& d) {
        // Record 0 is the descriptor's header, which is where the array size of 2 goes.
        return d.SetDescField({0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0, false});
      }),
      SQL_SUCCESS);
  // The same array is given for the length and for the indicator, as SQLBindCol does with its
  // single pointer.
  const SetDescRecordRequest record{1, SQL_C_SLONG, 0, 0, 0, 0, numbers, lengths, lengths};
  ASSERT_EQ(onDescriptor([&](Descriptor& d) { return d.SetDescRecord(record); }), SQL_SUCCESS);
  // From here on the statement fetches by this descriptor. The rowset size of 2 comes from its
  // header; no rowset attribute is set on the statement.
  ASSERT_EQ(SetPtr(SQL_ATTR_APP_ROW_DESC, explicitArd->GetHandle()), SQL_SUCCESS);
  Install(kIntColumn, Numbers(3));
  ASSERT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ((std::vector<SQLINTEGER>{numbers, numbers + 2}), (std::vector<SQLINTEGER>{1, 2}));
  EXPECT_EQ(lengths[1], 4);
}

// A fetch keeps what it read of the descriptors and attributes until one of them changes: every
// change between two fetches of one result counts from the next fetch, as does a new value behind
// the bind offset pointer, which no call announces.
TEST_F(StatementFetchTest, ChangesBetweenFetchesOfOneResultCountFromTheNextFetch) {
  // A new set for each case, starting from zeros. The arrays first and second lie in one object,
  // so the distance between them can serve as a bind offset.
  struct Buffers {
    SQLINTEGER first[2] = {};
    SQLINTEGER second[2] = {};
    SQLLEN offset = 0;
    SQLULEN fetched = 99;
    SQLULEN otherFetched = 99;
  };
  const struct {
    const char* name;
    // Runs between the first and the second fetch. An ASSERT in it leaves only the lambda, so the
    // comparisons after the second fetch still run.
    std::function<void(Buffers&)> change;
    // first[0..1] and second[0..1] after the second fetch, and the other rows-fetched buffer.
    std::vector<SQLINTEGER> values;
    SQLULEN otherFetched;
  } cases[] = {
      {"nothing", [](Buffers&) {}, {2, 0, 0, 0}, 99},
      {"rebound",
       [this](Buffers& b) { ASSERT_EQ(Bind(1, SQL_C_SLONG, b.second, 0, nullptr), SQL_SUCCESS); },
       {1, 0, 2, 0},
       99},
      {"unbound",
       [this](Buffers&) {
         ASSERT_EQ(Call([](Statement& s) { return s.UnbindParameters(SQL_UNBIND); }), SQL_SUCCESS);
       },
       {1, 0, 0, 0},
       99},
      {"record's data pointer set in the descriptor",
       [this](Buffers& b) {
         ASSERT_EQ(Call([&](Statement& s) {
                     // Changes the binding through the descriptor, without a bind call, and has to
                     // be noticed just the same.
                     return s.GetDescriptor(kDescriptorKindArd)
                         ->SetDescField({1, SQL_DESC_DATA_PTR, b.second, 0, false});
                   }),
                   SQL_SUCCESS);
       },
       {1, 0, 2, 0},
       99},
      {"rowset size and rows-fetched pointer",
       [this](Buffers& b) {
         // The second fetch now takes rows 2 and 3 into first, and writes its count of 2 to the
         // new pointer instead of the old one.
         ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
         ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &b.otherFetched), SQL_SUCCESS);
       },
       {2, 3, 0, 0},
       2},
      {"offset moved behind its pointer",
       [](Buffers& b) {
         // The distance from first to second is two 4-byte integers, 8 bytes. With it, the column
         // bound to first writes row 2 into second[0].
         b.offset = static_cast<SQLLEN>(reinterpret_cast<char*>(b.second) -
                                        reinterpret_cast<char*>(b.first));
       },
       {1, 0, 2, 0},
       99},
      {"row limit reached",
       [this](Buffers&) { ASSERT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, SQLULEN{1}), SQL_SUCCESS); },
       {1, 0, 0, 0},
       99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffers b;
    // Attributes stay on the statement from one case to the next. An earlier case leaves a rowset
    // size of 2, and the pointers set below would still refer to the Buffers of the previous
    // round.
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{1}), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, SQLULEN{0}), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &b.offset), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, b.first, 0, nullptr), SQL_SUCCESS);
    Install(kIntColumn, Numbers(5));
    ASSERT_EQ(Outcome(Fetch()), "ok");
    ASSERT_EQ(b.first[0], 1);
    c.change(b);
    const SQLRETURN rc = Fetch();
    // The row-limit case ends in SQL_NO_DATA; the others fetch a row.
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << rc;
    EXPECT_EQ((std::vector<SQLINTEGER>{b.first[0], b.first[1], b.second[0], b.second[1]}),
              c.values);
    EXPECT_EQ(b.otherFetched, c.otherFetched);
  }
}

// A NULL needs an indicator to be reported, and none is bound, so its row fails. In the first
// rowset the 5 still gets through and the call only warns; in the second both rows are NULL and
// the call fails with 22002.
TEST_F(StatementFetchTest, CellFailuresMarkTheirRows) {
  SQLINTEGER values[2] = {};
  SQLUSMALLINT status[2] = {};
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
  Install(kIntColumn, {{Cell()}, {"5"}, {Cell()}, {Cell()}});
  EXPECT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stmt_->GetRecordCount(), 1);
  EXPECT_EQ(Message(), "Indicator variable required but not supplied");
  EXPECT_EQ(status[0], SQL_ROW_ERROR);
  // The failure of row one does not stop the rowset: the second row is still converted.
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
  // Every row failing fails the call, with one record.
  EXPECT_EQ(Outcome(Fetch()), "22002");
  EXPECT_EQ(Message(), "Indicator variable required but not supplied");
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
}

TEST_F(StatementFetchTest, TruncatedBoundTextWarns) {
  char text[4];
  SQLLEN length = 0;
  // The value 9 is not a row status, so a status left unwritten cannot be mistaken for a result.
  SQLUSMALLINT status = 9;
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, &status), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_CHAR, text, sizeof(text), &length), SQL_SUCCESS);
  // A column bound beyond the result is never written.
  SQLINTEGER beyond = 77;
  SQLLEN beyondLength = 77;
  ASSERT_EQ(Bind(3, SQL_C_SLONG, &beyond, 0, &beyondLength), SQL_SUCCESS);
  Install({ResultColumn("s", "varchar")}, {{"abcdef"}});
  EXPECT_EQ(Outcome(Fetch()), "01004");
  // Four bytes hold three characters and the terminator; the rest of "abcdef" is cut, which is
  // what 01004 warns about.
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(status, SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(beyond, 77);
  EXPECT_EQ(beyondLength, 77);
}

// ExtendedFetch takes its rowset size from SQL_ROWSET_SIZE, not from SQL_ATTR_ROW_ARRAY_SIZE, and
// its count and status array from its arguments. Four rows in rowsets of three come as 3 and then
// 1.
TEST_F(StatementFetchTest, ExtendedFetchUsesRowsetSize) {
  SQLINTEGER values[3] = {};
  SQLLEN indicators[3] = {};
  SQLUSMALLINT status[3] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SetAttr(SQL_ROWSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, indicators), SQL_SUCCESS);
  Install(kIntColumn, Numbers(4));
  auto extended = [&] {
    return Call([&](Statement& s) { return s.ExtendedFetch(SQL_FETCH_NEXT, 0, &fetched, status); });
  };
  EXPECT_EQ(Outcome(extended()), "ok");
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(Outcome(extended()), "ok");
  EXPECT_EQ(fetched, 1u);
  // Row 4 is the first of its rowset and overwrites element 0; the two elements after it are
  // marked as having no row.
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
}

TEST_F(StatementFetchTest, CloseAndMoreResults) {
  SQLLEN count = 0;
  // With no result there is no row count to give, while closing a result that is not there
  // succeeds quietly.
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "HY010");
  EXPECT_EQ(Outcome(Call([](Statement& s) {
              s.CloseResult();
              return SQL_SUCCESS;
            })),
            "ok");
  Install(kIntColumn, Numbers(2));
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "ok");
  // A result with rows has no update count, which is reported as -1.
  EXPECT_EQ(count, -1);
  // There is one result only, so moving on finds no data and also closes the current one. The
  // fetch below then fails with HY010 and the column count drops to 0.
  EXPECT_EQ(Outcome(Call([](Statement& s) { return s.MoveToNextResult(); })), "no data");
  EXPECT_EQ(Outcome(Fetch()), "HY010");
  SQLSMALLINT columns = 9;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&columns); })), "ok");
  EXPECT_EQ(columns, 0);
}

// The descriptor's record count is the number of its highest bound column. Binding 2 and 5 and
// then unbinding 5 lowers it to 2, not to 4, since 3 and 4 were never bound. With 5 bound again,
// unbinding 2 leaves it at 5.
TEST_F(StatementFetchTest, UnbindingLowersTheCountOnlyFromTheTop) {
  SQLINTEGER a = 0, b = 0;
  auto count = [&] {
    // The descriptor is read directly and not through a driver call, so the lambda takes the
    // statement's mutex itself.
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    return stmt_->GetDescriptor(kDescriptorKindArd)->GetRecordCount();
  };
  EXPECT_EQ(Outcome(Bind(0, SQL_C_SLONG, &a, 0, nullptr)), "07009");
  // 40000 fits the unsigned column argument but is above 32767, the highest record number a signed
  // 16-bit field can hold.
  EXPECT_EQ(Outcome(Bind(40000, SQL_C_SLONG, &a, 0, nullptr)), "07009");
  EXPECT_EQ(Outcome(Bind(1, SQL_C_CHAR, &a, -1, nullptr)), "HY090");
  ASSERT_EQ(Bind(2, SQL_C_SLONG, &a, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, &b, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count(), 2);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, &b, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count(), 5);
}

}  // namespace

// A binding without a data buffer keeps its length/indicator buffer: each fetch writes the
// value's length in the C type, or SQL_NULL_DATA, and converts nothing, so a text no number
// reads neither fails nor warns (sqlbindcol-function.md).
TEST_F(StatementFetchTest, ABindingWithoutADataBufferGetsOnlyTheLength) {
  // The ten characters of "plain text" are 10 bytes as text or binary and 20 as UTF-16. The
  // numeric types report their own size, although this text could not be converted to a number.
  const struct {
    SQLSMALLINT type;
    SQLLEN length;
  } cases[] = {
      {SQL_C_CHAR, 10}, {SQL_C_WCHAR, 20}, {SQL_C_BINARY, 10}, {SQL_C_SLONG, sizeof(SQLINTEGER)},
      {SQL_C_DOUBLE, sizeof(double)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The value -7 is neither an expected length nor SQL_NULL_DATA, so an indicator that was not
    // written is noticed.
    SQLLEN indicators[2] = {-7, -7};
    SQLUSMALLINT status[2] = {};
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, c.type, nullptr, 0, indicators), SQL_SUCCESS);
    Install({ResultColumn("s", "varchar")}, {{"plain text"}, {Cell()}});
    EXPECT_EQ(Outcome(Fetch()), "ok");
    EXPECT_EQ(indicators[0], c.length);
    EXPECT_EQ(indicators[1], SQL_NULL_DATA);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
  }
}

// Some clients hand a row status array at an odd address: it is written bytewise, as the
// rows-fetched count is.
TEST_F(StatementFetchTest, ARowStatusArrayAtAnOddAddress) {
  // The alignment is forced so that room + 1 is certain to be an odd address. One extra byte makes
  // up for the shift.
  alignas(8) unsigned char room[1 + 3 * sizeof(SQLUSMALLINT)] = {};
  auto* status = reinterpret_cast<SQLUSMALLINT*>(room + 1);
  SQLINTEGER values[3] = {};
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  // No indicator: the NULL row fails.
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
  // Two rows for three elements give one status of each kind: success, an error for the NULL, and
  // no row.
  Install(kIntColumn, {{"1"}, {Cell()}});
  EXPECT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO);
  // Copied out bytewise, because reading through the misaligned status pointer would be undefined
  // behaviour in the test itself.
  SQLUSMALLINT written[3] = {};
  std::memcpy(written, room + 1, sizeof written);
  EXPECT_EQ(written[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(written[1], SQL_ROW_ERROR);
  EXPECT_EQ(written[2], SQL_ROW_NOROW);
}

// An octet length is the most bytes a value of the column takes in the C type's encoding: a
// buffer sized by it (and its terminator) holds the longest value, narrow or wide, whatever
// bytes or UTF-16 units its characters take (SQL_DESC_OCTET_LENGTH in sqlbindcol-function.md).
TEST_F(StatementFetchTest, ABufferSizedByTheOctetLengthHoldsTheLongestValue) {
  for (const char* wide : {"0", "1"}) {
    connection_->GetSettings().Set("UseWCharForStringTypes", wide);
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8. The last one also takes two UTF-16
    // units, so 255 of them need 1020 bytes in either encoding.
    for (const std::string character : {"a", "\xC3\xA9", "\xE4\xB8\x96", "\xF0\x9F\x98\x80"}) {
      SCOPED_TRACE(std::string(wide) + " " + character);
      std::string value;
      for (int i = 0; i < 255; ++i) value += character;
      Zyl::Quarlo::Model::ColumnInfo column = ResultColumn("s", "varchar");
      // The precision counts characters, so the value built above is exactly the longest one the
      // column allows.
      column.SetPrecision(255);
      // The same value twice, one row for the narrow read and one for the wide read, so each
      // GetData starts on an unread column.
      Install({column}, {{value}, {value}});
      const SQLLEN octets = stmt_->GetDescriptor(kDescriptorKindIrd)
                                ->GetRecord(1)
                                .Fields()
                                .GetAttribute<SQLLEN>(SQL_DESC_OCTET_LENGTH);
      // Two bytes more than the octet length, enough for the wide terminator. The narrow read
      // below claims only one of them.
      std::vector<char> buffer(static_cast<size_t>(octets) + 2);
      SQLLEN length = 0;
      ASSERT_EQ(Fetch(), SQL_SUCCESS);
      // The outcome must be "ok" and not the truncation warning 01004: the octet length plus one
      // terminator has to be enough.
      EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer.data(), octets + 1, &length)), "ok");
      EXPECT_EQ(length, static_cast<SQLLEN>(value.size()));
      ASSERT_EQ(Fetch(), SQL_SUCCESS);
      EXPECT_EQ(Outcome(GetData(1, SQL_C_WCHAR, buffer.data(), octets + 2, &length)), "ok");
      // Two bytes for each UTF-16 unit, terminator not counted. For the two-byte character that is
      // 255 * 2 = 510.
      EXPECT_EQ(length, static_cast<SQLLEN>(2 * quarlo::platform::Utf8ToUtf16(value).size()));
    }
  }
}
