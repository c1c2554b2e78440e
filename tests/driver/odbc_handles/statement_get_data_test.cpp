#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_handles/statement_test_support.h"
#include "platform/utf16.h"

namespace {

// One SQLGetData call as the application sees it.
struct Piece {
  SQLRETURN rc;
  std::string state;
  std::string text;
  SQLLEN length;
};

class StatementGetDataTest : public StatementTest {
 protected:
  void InstallRow(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns,
                  std::vector<Cell> row) {
    Install(columns, {std::move(row)});
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
  }
  Piece ReadChar(SQLUSMALLINT column, SQLLEN size) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
    SQLLEN length = 12345;
    const SQLRETURN rc = GetData(column, SQL_C_CHAR, buffer.data(), size, &length);
    // A call that delivered nothing leaves the buffer unterminated.
    return {rc, StateOf(rc), SQL_SUCCEEDED(rc) ? std::string(buffer.data()) : "", length};
  }
  Piece ReadWide(SQLUSMALLINT column, SQLLEN bytes) {
    std::vector<char16_t> buffer(static_cast<size_t>(bytes) / 2 + 1, u'#');
    SQLLEN length = 12345;
    const SQLRETURN rc = GetData(column, SQL_C_WCHAR, buffer.data(), bytes, &length);
    return {rc, StateOf(rc),
            SQL_SUCCEEDED(rc) ? quarlo::platform::Utf16ToUtf8(std::u16string(buffer.data())) : "",
            length};
  }
  std::string StateOf(SQLRETURN rc) const {
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA ? "" : Outcome(rc);
  }
};

void ExpectPieces(const std::vector<Piece>& actual, const std::vector<Piece>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(actual[i].rc, expected[i].rc);
    EXPECT_EQ(actual[i].state, expected[i].state);
    EXPECT_EQ(actual[i].text, expected[i].text);
    if (expected[i].rc != SQL_NO_DATA) {
      EXPECT_EQ(actual[i].length, expected[i].length);
    }
  }
}

const std::string kText = "abcdefghijklmnopqrstuvwxy";  // 25 characters

TEST_F(StatementGetDataTest, CharacterDataInParts) {
  InstallRow({ResultColumn("s", "varchar")}, {kText});
  std::vector<Piece> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(ReadChar(1, 10));
  ExpectPieces(pieces, {{1, "01004", "abcdefghi", 25},
                        {1, "01004", "jklmnopqr", 16},
                        {0, "", "stuvwxy", 7},
                        {SQL_NO_DATA, "", "", 0}});
}

TEST_F(StatementGetDataTest, WideDataInParts) {
  InstallRow({ResultColumn("s", "varchar")}, {kText});
  std::vector<Piece> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(ReadWide(1, 20));
  ExpectPieces(pieces, {{1, "01004", "abcdefghi", 50},
                        {1, "01004", "jklmnopqr", 32},
                        {0, "", "stuvwxy", 14},
                        {SQL_NO_DATA, "", "", 0}});
}

TEST_F(StatementGetDataTest, BinaryDataInParts) {
  InstallRow({ResultColumn("b", "varbinary")}, {"00010203040506"});
  unsigned char bytes[4] = {};
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_BINARY, bytes, 4, &length)), "01004");
  EXPECT_EQ(bytes[3], 3);
  EXPECT_EQ(Outcome(GetData(1, SQL_C_BINARY, bytes, 4, &length)), "ok");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[2], 6);
  EXPECT_EQ(Outcome(GetData(1, SQL_C_BINARY, bytes, 4, &length)), "no data");
}

TEST_F(StatementGetDataTest, PartsStateFollowsTheColumn) {
  InstallRow({ResultColumn("n", "integer"), ResultColumn("s", "varchar"),
              ResultColumn("t", "varchar"), ResultColumn("e", "varchar")},
             {"42", kText, "xyz", ""});
  ASSERT_EQ(ReadChar(2, 10).text, "abcdefghi");
  ASSERT_EQ(ReadChar(3, 10).text, "xyz");
  // Back to column 2: its value starts again.
  EXPECT_EQ(ReadChar(2, 10).text, "abcdefghi");
  char16_t wide[4] = {};
  EXPECT_EQ(Outcome(GetData(2, SQL_C_WCHAR, wide, sizeof wide, nullptr)), "HY000");
  EXPECT_EQ(Message(), "Data type was changed.");
  EXPECT_EQ(ReadChar(2, 10).text, "jklmnopqr");
  // An empty value is whole at once; an integer is whole in the first call, and the next call
  // for it has no more, until another column was read.
  ExpectPieces({ReadChar(4, 10), ReadChar(4, 10)}, {{0, "", "", 0}, {SQL_NO_DATA, "", "", 0}});
  SQLINTEGER n = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_DEFAULT, &n, 0, nullptr)), "ok");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(Outcome(GetData(1, SQL_C_DEFAULT, &n, 0, nullptr)), "no data");
  ASSERT_EQ(ReadChar(3, 10).text, "xyz");
  n = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_DEFAULT, &n, 0, nullptr)), "ok");
  EXPECT_EQ(n, 42);
}

// The parts read belongs to the column the last call asked for, whatever that call answered: a
// failed read of another column ends the first column's, which then starts again in any type.
// Within a parts read the type stays, a fixed one too (sqlgetdata-function.md).
TEST_F(StatementGetDataTest, APartsReadEndsWithAnyCallOnAnotherColumn) {
  InstallRow({ResultColumn("s", "varchar"), ResultColumn("n", "integer"),
              ResultColumn("t", "varchar")},
             {kText, "300", "12345"});
  ASSERT_EQ(ReadChar(1, 4).state, "01004");
  unsigned char tiny = 0;
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(2, SQL_C_UTINYINT, &tiny, 0, &length)), "22003");
  char16_t wide[4] = {};
  EXPECT_EQ(Outcome(GetData(1, SQL_C_WCHAR, wide, sizeof wide, &length)), "01004");
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(length, 50);

  ExpectPieces({ReadChar(3, 3)}, {{SQL_SUCCESS_WITH_INFO, "01004", "12", 5}});
  SQLINTEGER n = 0;
  EXPECT_EQ(Outcome(GetData(3, SQL_C_SLONG, &n, 0, &length)), "HY000");
  EXPECT_EQ(Message(), "Data type was changed.");
  EXPECT_EQ(n, 0);
  ExpectPieces({ReadChar(3, 10)}, {{SQL_SUCCESS, "", "345", 3}});
}

TEST_F(StatementGetDataTest, NullsColumnNumbersAndCursorState) {
  char buffer[8];
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, &length)), "HY010");
  InstallRow({ResultColumn("s", "varchar"), ResultColumn("n", "integer")}, {Cell(), "1"});
  // A NULL is answered once; then the column has no more, whatever the C type.
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, &length)), "ok");
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, &length)), "no data");
  EXPECT_EQ(Outcome(GetData(1, SQL_C_SLONG, buffer, 8, &length)), "no data");
  // Another column read in between starts it again.
  EXPECT_EQ(Outcome(GetData(2, SQL_C_CHAR, buffer, 8, &length)), "ok");
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, nullptr)), "22002");
  EXPECT_EQ(Message(), "Indicator variable required but not supplied");
  for (SQLUSMALLINT column : {0, 3, 40000}) {
    EXPECT_EQ(Outcome(GetData(column, SQL_C_CHAR, buffer, 8, &length)), "07009") << column;
  }
  ASSERT_EQ(Call([](Statement& s) { return s.MoveToNextResult(); }), SQL_NO_DATA);
  EXPECT_EQ(Outcome(GetData(2, SQL_C_CHAR, buffer, 8, &length)), "HY010");
}

// Only a one-row cursor has a current row to read from: a block's rows come through bindings.
TEST_F(StatementGetDataTest, BlockCursorsRefuseGetData) {
  Install({ResultColumn("n", "integer")}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}});
  SQLINTEGER bound[4] = {};
  SQLLEN lengths[4] = {};
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 4), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, bound, sizeof(SQLINTEGER), lengths), SQL_SUCCESS);
  ASSERT_EQ(Fetch(), SQL_SUCCESS);
  EXPECT_EQ(bound[3], 4);
  SQLINTEGER n = 0;
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_SLONG, &n, 0, &length)), "HYC00");
  EXPECT_EQ(n, 0);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
  ASSERT_EQ(Fetch(), SQL_SUCCESS);
  EXPECT_EQ(Outcome(GetData(1, SQL_C_SLONG, &n, 0, &length)), "ok");
  EXPECT_EQ(n, 5);
}

// A call without a data pointer is HY009, as the driver manager answers it
// (sqlgetdata-function.md): it is no length query and delivers nothing, so a read with a buffer
// still gets the whole value.
TEST_F(StatementGetDataTest, NoDataPointerIsRefusedAndTheValueStays) {
  const struct {
    SQLSMALLINT type;
    const char* value;
    SQLLEN length;  // of the whole value in that C type
  } cases[] = {
      {SQL_C_CHAR, "hello", 5},
      {SQL_C_WCHAR, "hello", 10},
      {SQL_C_BINARY, "hello", 5},
      {SQL_C_SLONG, "42", sizeof(SQLINTEGER)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    InstallRow({ResultColumn("v", "varchar")}, {c.value});
    SQLLEN length = 12345;
    EXPECT_EQ(Outcome(GetData(1, c.type, nullptr, 64, &length)), "HY009");
    EXPECT_EQ(length, 12345) << "nothing written";
    char buffer[64] = {};
    EXPECT_EQ(Outcome(GetData(1, c.type, buffer, sizeof buffer, &length)), "ok");
    EXPECT_EQ(length, c.length);
    if (c.type == SQL_C_SLONG) {
      SQLINTEGER n = 0;
      std::memcpy(&n, buffer, sizeof n);
      EXPECT_EQ(n, 42);
    } else if (c.type == SQL_C_WCHAR) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"hello");
    } else {
      EXPECT_EQ(std::string(buffer, 5), "hello");
    }
    EXPECT_EQ(Outcome(GetData(1, c.type, buffer, sizeof buffer, &length)), "no data");
  }
}

// Nor does it move a parts read: neither on the column being read nor on another one.
TEST_F(StatementGetDataTest, NoDataPointerLeavesAPartsReadWhereItWas) {
  InstallRow({ResultColumn("s", "varchar"), ResultColumn("t", "varchar")}, {kText, "xyz"});
  ASSERT_EQ(ReadChar(1, 10).text, "abcdefghi");
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, nullptr, 10, &length)), "HY009");
  EXPECT_EQ(Outcome(GetData(2, SQL_C_CHAR, nullptr, 10, &length)), "HY009");
  EXPECT_EQ(Outcome(GetData(1, SQL_C_WCHAR, nullptr, 10, &length)), "HY009");
  ExpectPieces({ReadChar(1, 10), ReadChar(1, 10)},
               {{1, "01004", "jklmnopqr", 16}, {0, "", "stuvwxy", 7}});
}

// Reads that change the C type of a column, call after call and row after row: each must convert
// as the first read of that type would, whatever was read before. A value that is not text is
// whole in one call: read again straight away it has no more, so another column comes between.
TEST_F(StatementGetDataTest, ColumnsReadAsChangingCTypes) {
  Install(
      {ResultColumn("n", "integer"), ResultColumn("s", "varchar"), ResultColumn("t", "varchar")},
      {{"42", "7.5", "z"}, {Cell(), "-3", "z"}});
  struct Step {
    bool fetch;
    // Binds the column as this C type first, for SQL_ARD_TYPE (0: no binding).
    SQLSMALLINT bindAs;
    SQLUSMALLINT column;
    SQLSMALLINT type;
    const char* outcome;
    std::string value;
  };
  const std::vector<Step> steps = {
      {true, 0, 1, SQL_C_SLONG, "ok", "42"},
      {false, 0, 1, SQL_C_CHAR, "no data", ""},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 1, SQL_C_CHAR, "ok", "42"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      // A failed read returned nothing: the next is still the first.
      {false, 0, 1, SQL_C_TYPE_DATE, "07006", ""},
      {false, 0, 1, SQL_C_SLONG, "ok", "42"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 1, SQL_C_DOUBLE, "ok", "42.000000"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 1, SQL_C_DEFAULT, "ok", "42"},
      // Text is read in parts: another text column between its reads lets its C type change.
      {false, 0, 2, SQL_C_SLONG, "01S07", "7"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 2, SQL_C_DOUBLE, "ok", "7.500000"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 2, SQL_C_CHAR, "ok", "7.5"},
      {true, 0, 1, SQL_C_SLONG, "ok", "NULL"},
      {false, 0, 1, SQL_C_CHAR, "no data", ""},
      {false, 0, 2, SQL_C_CHAR, "ok", "-3"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, 0, 2, SQL_C_SLONG, "ok", "-3"},
      {false, 0, 1, SQL_C_DOUBLE, "ok", "NULL"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, SQL_C_DOUBLE, 2, SQL_ARD_TYPE, "ok", "-3.000000"},
      {false, 0, 3, SQL_C_CHAR, "ok", "z"},
      {false, SQL_C_CHAR, 2, SQL_ARD_TYPE, "ok", "-3"},
  };
  char bound[16];
  SQLLEN boundLength = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.fetch) {
      ASSERT_EQ(Fetch(), SQL_SUCCESS);
    }
    if (step.bindAs != 0) {
      ASSERT_EQ(Outcome(Bind(step.column, step.bindAs, bound, sizeof bound, &boundLength)), "ok");
    }
    union {
      char text[16];
      SQLINTEGER integer;
      double real;
      DATE_STRUCT date;
    } buffer{};
    SQLLEN length = 0;
    const SQLRETURN rc = GetData(step.column, step.type, &buffer, sizeof buffer, &length);
    EXPECT_EQ(Outcome(rc), step.outcome);
    if (rc == SQL_ERROR || rc == SQL_NO_DATA) continue;
    std::string value;
    if (length == SQL_NULL_DATA) {
      value = "NULL";
    } else if (step.type == SQL_C_CHAR || step.bindAs == SQL_C_CHAR) {
      value = buffer.text;
    } else if (step.type == SQL_C_DOUBLE || step.bindAs == SQL_C_DOUBLE) {
      value = std::to_string(buffer.real);
    } else {
      value = std::to_string(buffer.integer);
    }
    EXPECT_EQ(value, step.value);
  }
}

using StatementDescriptionTest = StatementTest;

TEST_F(StatementDescriptionTest, NewStatementDescribesNothing) {
  SQLSMALLINT count = 7;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&count); })), "HY010");
  EXPECT_EQ(count, 7);
  SQLCHAR name[8];
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(1, name, 8, nullptr, nullptr, nullptr, nullptr, nullptr);
            })),
            "07005");
}

TEST_F(StatementDescriptionTest, DescribeColumnNames) {
  Install({ResultColumn("amount", "integer"), ResultColumn("label", "varchar")}, {});
  SQLSMALLINT count = 0;
  ASSERT_EQ(Call([&](Statement& s) { return s.GetColumnsCount(&count); }), SQL_SUCCESS);
  EXPECT_EQ(count, 2);

  SQLCHAR name[4];
  SQLSMALLINT nameLength = 0, type = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(1, name, 4, &nameLength, &type, nullptr, nullptr, nullptr);
            })),
            "01004");
  EXPECT_STREQ(reinterpret_cast<char*>(name), "amo");
  EXPECT_EQ(nameLength, 6);
  EXPECT_EQ(type, SQL_INTEGER);

  SQLWCHAR wide[8];
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(2, wide, 8, &nameLength, &type, nullptr, nullptr, nullptr);
            })),
            "ok");
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"label");
  EXPECT_EQ(nameLength, 5);
  // Only the length asked for: nothing is cut.
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(2, static_cast<SQLCHAR*>(nullptr), 0, &nameLength, nullptr,
                                      nullptr, nullptr, nullptr);
            })),
            "ok");
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(2, name, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            })),
            "HY090");
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(3, name, 4, nullptr, nullptr, nullptr, nullptr, nullptr);
            })),
            "07009");
}

TEST_F(StatementDescriptionTest, ColumnAttributePastTheLastColumn) {
  Install({ResultColumn("amount", "integer")}, {});
  GetDescFieldRequest request{1, SQL_DESC_NAME, {}};
  ASSERT_EQ(Call([&](Statement& s) { return s.GetColumnAttribute(request); }), SQL_SUCCESS);
  EXPECT_EQ(std::get<std::string>(request.value), "amount");
  for (SQLSMALLINT column : {SQLSMALLINT{2}, static_cast<SQLSMALLINT>(40000)}) {
    GetDescFieldRequest past{column, SQL_DESC_NAME, {}};
    EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnAttribute(past); })), "07009");
  }
}

// SQLDescribeCol and SQLColAttribute's concise type (ODBC 2's SQL_COLUMN_TYPE) name the datetime
// types by the codes of the application's ODBC version; the IRD keeps the ODBC 3 codes.
TEST_F(StatementDescriptionTest, DatetimeTypesFollowTheOdbcVersion) {
  const struct {
    SQLINTEGER version;
    std::vector<SQLSMALLINT> types;  // of "date", "time", "timestamp", "integer"
  } cases[] = {
      {SQL_OV_ODBC3, {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_INTEGER}},
      {SQL_OV_ODBC3_80, {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_INTEGER}},
      {SQL_OV_ODBC2, {SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_INTEGER}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    connection_->GetSettings().SetOdbcVersion(c.version);
    Install({ResultColumn("d", "date"), ResultColumn("t", "time"), ResultColumn("ts", "timestamp"),
             ResultColumn("n", "integer")},
            {});
    for (SQLUSMALLINT column = 1; column <= 4; ++column) {
      SQLSMALLINT described = 0;
      ASSERT_EQ(Outcome(Call([&](Statement& s) {
                  return s.DescribeColumn(column, static_cast<SQLCHAR*>(nullptr), 0, nullptr,
                                          &described, nullptr, nullptr, nullptr);
                })),
                "ok");
      GetDescFieldRequest concise{static_cast<SQLSMALLINT>(column), SQL_DESC_CONCISE_TYPE, {}};
      ASSERT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnAttribute(concise); })), "ok");
      GetDescFieldRequest verbose{static_cast<SQLSMALLINT>(column), SQL_DESC_TYPE, {}};
      ASSERT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnAttribute(verbose); })), "ok");
      const SQLSMALLINT expected = c.types[column - 1];
      EXPECT_EQ(described, expected) << column;
      EXPECT_EQ(std::get<SQLSMALLINT>(concise.value), expected) << column;
      EXPECT_EQ(std::get<SQLSMALLINT>(verbose.value),
                column < 4 ? SQLSMALLINT{SQL_DATETIME} : SQLSMALLINT{SQL_INTEGER});
      std::lock_guard<std::mutex> lock(stmt_->Mutex());
      EXPECT_EQ(stmt_->GetDescriptor(kDescriptorKindIrd)
                    ->GetRecord(column)
                    .Fields()
                    .GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE),
                cases[0].types[column - 1]);
    }
  }
}

TEST(StatementOdbc2Test, ColumnAttributePastTheLastColumnIsS1002) {
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  ASSERT_EQ(
      env->SetEnvAttributes(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
      SQL_SUCCESS);
  Statement* stmt = env->allocateConnection()->allocateStatement();
  GetDescFieldRequest past{1, SQL_DESC_NAME, {}};
  EXPECT_EQ(Driver::GetInstance().call(
                [&](Statement* s) -> SQLRETURN { return s->GetColumnAttribute(past); },
                SQL_HANDLE_STMT, stmt->GetHandle(), true),
            SQL_ERROR);
  ASSERT_EQ(stmt->GetRecordCount(), 1);
  EXPECT_EQ(stmt->GetRecords()[0].sqlstate, "S1002");
  env->DeallocateSelf();
}

}  // namespace
