/*
 * Checks what the driver answers to SQLGetInfo requests, and the constant sets that sort
 * information types and descriptor fields. A request carries the information type in and the
 * answer out, and the answer keeps the ODBC type of its value. A type the driver does not answer
 * ends in an exception. Some texts depend on the connection settings, which are therefore passed
 * along with the request.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <variant>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/diagnostic_manager.h"
#include "driver/metadata_fetcher/metadata_utils_info.h"

namespace {

// A wrong return code is recorded without stopping, and the value is returned all the same. An
// exception is not caught here and fails the calling test. Without a second argument the settings
// are freshly constructed, with no data source or catalog set.
InfoValue Ask(SQLUSMALLINT infoType, const ConnectionSettings& settings = ConnectionSettings()) {
  InfoRequest request;
  request.infoType = infoType;
  EXPECT_EQ(PassDriverAndDataSourceInfoToUser(request, settings), SQL_SUCCESS) << infoType;
  return request.infoValue;
}

// Each expected value is written in its exact ODBC type, because the width is part of the answer:
// an application supplies 2 bytes for a SQLUSMALLINT and 4 for a SQLUINTEGER. The 255 of
// SQL_MAX_IDENTIFIER_LEN, for instance, has to come as a SQLUSMALLINT.
TEST(InfoAnswers, ValuesCarryTheirOdbcWidth) {
  const struct {
    SQLUSMALLINT infoType;
    InfoValue expected;
  } cases[] = {
      {SQL_CONVERT_VARCHAR, SQLUINTEGER{0x00A2F99D}},
      {SQL_CONVERT_INTEGER, SQLUINTEGER{0x0080719C}},
      {SQL_CONVERT_FLOAT, SQLUINTEGER{0}},
      {SQL_CONVERT_GUID, SQLUINTEGER{0x01E00F01}},
      {SQL_GETDATA_EXTENSIONS, SQLUINTEGER{0x0B}},
      {SQL_SQL92_PREDICATES, SQLUINTEGER{0x3F07}},
      {SQL_MAX_BINARY_LITERAL_LEN, SQLUINTEGER{32767}},
      {SQL_MAX_SCHEMA_NAME_LEN, SQLUSMALLINT{256}},
      {SQL_MAX_IDENTIFIER_LEN, SQLUSMALLINT{255}},
      {SQL_MAX_TABLE_NAME_LEN, SQLUSMALLINT{0}},
      {SQL_IDENTIFIER_CASE, SQLUSMALLINT{SQL_IC_MIXED}},
      {SQL_QUOTED_IDENTIFIER_CASE, SQLUSMALLINT{SQL_IC_SENSITIVE}},
      {SQL_FETCH_DIRECTION, SQLINTEGER{SQL_FD_FETCH_NEXT}},
      {SQL_STATIC_SENSITIVITY, SQLINTEGER{3}},
      {SQL_ODBC_API_CONFORMANCE, SQLSMALLINT{SQL_OAC_LEVEL2}},
      {SQL_ODBC_SQL_CONFORMANCE, SQLSMALLINT{SQL_OSC_CORE}},
      {SQL_DRIVER_NAME, std::string("Veltro Quarlo ODBC Driver")},
      {SQL_DRIVER_VER, std::string("2.0.5.0")},
      {SQL_DRIVER_ODBC_VER, std::string("03.80")},
      {SQL_SEARCH_PATTERN_ESCAPE, std::string("\\")},
      {SQL_IDENTIFIER_QUOTE_CHAR, std::string("\"")},
      {SQL_DATA_SOURCE_READ_ONLY, std::string("Y")},
      {SQL_PROCEDURES, std::string("N")},
      {SQL_KEYWORDS, std::string("")},
      {SQL_COLLATION_SEQ, std::string("UTF-8_BINARY")},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.infoType), c.expected) << c.infoType;
}

// The driver runs every call to its end on the caller's thread.
TEST(InfoAnswers, NoAsynchronousExecutionIsAdvertised) {
  EXPECT_EQ(Ask(SQL_ASYNC_MODE), InfoValue(SQLUINTEGER{SQL_AM_NONE}));
  EXPECT_EQ(Ask(SQL_ASYNC_DBC_FUNCTIONS), InfoValue(SQLUINTEGER{SQL_ASYNC_DBC_NOT_CAPABLE}));
  // In ODBC zero means no specific limit or an unknown one, so it is SQL_ASYNC_MODE above that
  // rules out asynchronous statements.
  EXPECT_EQ(Ask(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS), InfoValue(SQLUINTEGER{0}));
  // Zero is the value of SQL_ASYNC_NOTIFICATION_NOT_CAPABLE.
  EXPECT_EQ(Ask(SQL_ASYNC_NOTIFICATION), InfoValue(SQLUINTEGER{0}));
}

// Walks the sets themselves, so a type added to one of them without an answer fails here. Only the
// absence of an exception is checked, not the value.
TEST(InfoAnswers, EveryTypeOfTheSetsIsAnswered) {
  for (const auto* set :
       {&UIntInfoTypes, &USmallintInfoTypes, &StringInfoTypes, &IntInfoTypes, &SmallintInfoTypes}) {
    for (int32_t type : *set) {
      if (type == SQL_ODBC_VER) continue;  // the driver manager's own answer
      InfoRequest request;
      // The sets hold int32_t while a request takes the 16-bit type of the SQLGetInfo parameter.
      request.infoType = static_cast<SQLUSMALLINT>(type);
      EXPECT_NO_THROW(PassDriverAndDataSourceInfoToUser(request, ConnectionSettings())) << type;
    }
  }
}

TEST(InfoAnswers, UnknownInformationTypeIsInvalid) {
  for (int type : {SQL_DRIVER_HDBC, SQL_DRIVER_HDESC, SQL_CONVERT_WCHAR, SQL_CONVERT_WVARCHAR,
                   SQL_DM_VER, SQL_XOPEN_CLI_YEAR, SQL_ODBC_VER, 9999}) {
    InfoRequest request;
    request.infoType = static_cast<SQLUSMALLINT>(type);
    // Filled before the call so that any write to the answer shows: a refused request has to leave
    // it as it was.
    request.infoValue = std::string("untouched");
    try {
      PassDriverAndDataSourceInfoToUser(request, ConnectionSettings());
      // Reached only when the call did not throw; the number tells which type was wrongly
      // answered.
      ADD_FAILURE() << type;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY096");
      EXPECT_STREQ(e.what(), "Invalid information type");
    }
    EXPECT_EQ(request.infoValue, InfoValue(std::string("untouched")));
  }
}

// The same settings object is asked before and after it is filled. Unset names give empty texts
// and a missing check text gives version zero, not an error.
TEST(InfoAnswers, ConnectionDependentTexts) {
  ConnectionSettings settings;
  EXPECT_EQ(Ask(SQL_DATA_SOURCE_NAME, settings), InfoValue(std::string()));
  EXPECT_EQ(Ask(SQL_DATABASE_NAME, settings), InfoValue(std::string()));
  EXPECT_EQ(Ask(SQL_DBMS_VER, settings), InfoValue(std::string("00.00.0000")));

  settings.Set("dsn", "sales");
  settings.Set("Catalog", "ZylDataCatalog");
  // The version comes from the digit right after the prefix: "2" becomes "02.00.0000".
  settings.SetConnectionCheckText(std::string(EngineVersionPrefix) + "2");
  EXPECT_EQ(Ask(SQL_DATA_SOURCE_NAME, settings), InfoValue(std::string("sales")));
  EXPECT_EQ(Ask(SQL_DATABASE_NAME, settings), InfoValue(std::string("ZylDataCatalog")));
  EXPECT_EQ(Ask(SQL_DBMS_VER, settings), InfoValue(std::string("02.00.0000")));

  // A text without the version digit never reads past its end.
  for (const char* text : {"Quarlo engine version ", "Quarlo", "Quarlo engine version x"}) {
    // The three texts stop right where the digit would stand, stop inside the prefix, and have a
    // letter in the digit's place. Each has to fall back to version zero and not keep the 02
    // answered earlier.
    settings.SetConnectionCheckText(text);
    EXPECT_EQ(Ask(SQL_DBMS_VER, settings), InfoValue(std::string("00.00.0000"))) << text;
  }
}

// Adding a type to a set means changing its count here and the total below.
TEST(DriverConstants, InfoTypeSetsAreDisjointAndComplete) {
  const std::unordered_set<int32_t>* sets[] = {&UIntInfoTypes, &USmallintInfoTypes,
                                               &StringInfoTypes, &IntInfoTypes, &SmallintInfoTypes};
  EXPECT_EQ(UIntInfoTypes.size(), 102u);
  EXPECT_EQ(USmallintInfoTypes.size(), 28u);
  EXPECT_EQ(StringInfoTypes.size(), 37u);
  EXPECT_EQ(IntInfoTypes.size(), 5u);
  EXPECT_EQ(SmallintInfoTypes.size(), 2u);
  std::unordered_set<int32_t> all;
  for (const auto* set : sets) all.insert(set->begin(), set->end());
  // A set drops duplicates, so the union reaches 102 + 28 + 37 + 5 + 2 = 174 only if no type
  // stands in two sets. A type in two sets would have two possible widths for its answer.
  EXPECT_EQ(all.size(), 174u);
  for (int32_t absent : {3, 4, 5, 12, 76, 122, 125, 126, 135, 171, 10000}) {
    EXPECT_EQ(all.count(absent), 0u) << absent;
  }
  EXPECT_EQ(UIntInfoTypes.count(SQL_CONVERT_GUID), 1u);
  EXPECT_EQ(StringInfoTypes.count(SQL_COLLATION_SEQ), 1u);
  EXPECT_EQ(USmallintInfoTypes.count(SQL_MAX_IDENTIFIER_LEN), 1u);
  EXPECT_EQ(IntInfoTypes.count(SQL_SCROLL_CONCURRENCY), 1u);
}

// The refusals depend on the descriptor and on the direction. SQL_DESC_ALLOC_TYPE may not be set
// in an ARD header but is not refused when read, and SQL_DESC_DATA_PTR is refused when read from
// an IRD record but not when set in an IPD record. The sizes catch a field added or dropped that
// the single lookups do not name.
TEST(DriverConstants, DescriptorRefusalSetsAndTexts) {
  EXPECT_EQ(ArdRecordRefusedFields.size(), 22u);
  EXPECT_EQ(ArdRecordRefusedFields.count(SQL_DESC_NULLABLE), 1u);
  EXPECT_EQ(ArdRecordRefusedFields.count(SQL_DESC_DATA_PTR), 0u);
  EXPECT_EQ(IrdRecordGetRefusedFields.count(SQL_DESC_DATA_PTR), 1u);
  EXPECT_EQ(IpdRecordGetRefusedFields.size(), 15u);
  EXPECT_EQ(IpdRecordSetRefusedFields.size(), 21u);
  EXPECT_EQ(IpdRecordSetRefusedFields.count(SQL_DESC_DATA_PTR), 0u);
  EXPECT_EQ(IrdHeaderSetRefusedFields.count(SQL_DESC_COUNT), 1u);
  EXPECT_EQ(ArdHeaderSetRefusedFields.count(SQL_DESC_ALLOC_TYPE), 1u);
  EXPECT_EQ(ArdHeaderGetRefusedFields.count(SQL_DESC_ALLOC_TYPE), 0u);

  // The version digit is looked for right after this prefix, so its length, trailing space
  // included, decides which character is read.
  EXPECT_EQ(EngineVersionPrefix.size(), 22u);
  EXPECT_EQ(CharLiteralPrefix, "'");
  EXPECT_EQ(CharLiteralSuffix, "'");
  EXPECT_EQ(BinaryLiteralPrefix, "0x'");
  // Compared as a vector, so the order of the names counts as well.
  EXPECT_EQ(VarcharTypeNames,
            (std::vector<std::string>{"varchar", "string", "array", "map", "struct"}));
  EXPECT_EQ(TypeInfoExcludedTypes.size(), 8u);
  EXPECT_EQ(TypeInfoExcludedTypes.count(SQL_TYPE_TIME), 1u);
}

}  // namespace
