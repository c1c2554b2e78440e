#include <gtest/gtest.h>
#include <sqlext.h>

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
    return {rc, StateOf(rc), rc == SQL_NO_DATA ? "" : std::string(buffer.data()), length};
  }
  Piece ReadWide(SQLUSMALLINT column, SQLLEN bytes) {
    std::vector<char16_t> buffer(static_cast<size_t>(bytes) / 2 + 1, u'#');
    SQLLEN length = 12345;
    const SQLRETURN rc = GetData(column, SQL_C_WCHAR, buffer.data(), bytes, &length);
    return {rc, StateOf(rc),
            rc == SQL_NO_DATA ? "" : quarlo::platform::Utf16ToUtf8(std::u16string(buffer.data())),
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
  ExpectPieces(pieces, {{1, "01004", "abcdefghi", SQL_NO_TOTAL},
                        {1, "01004", "jklmnopqr", SQL_NO_TOTAL},
                        {0, "", "stuvwxy", 7},
                        {SQL_NO_DATA, "", "", 0}});
}

TEST_F(StatementGetDataTest, WideDataInParts) {
  InstallRow({ResultColumn("s", "varchar")}, {kText});
  std::vector<Piece> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(ReadWide(1, 20));
  ExpectPieces(pieces, {{1, "01004", "abcdefghi", SQL_NO_TOTAL},
                        {1, "01004", "jklmnopqr", SQL_NO_TOTAL},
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
  EXPECT_EQ(Outcome(GetData(2, SQL_C_WCHAR, nullptr, 0, nullptr)), "HY000");
  EXPECT_EQ(Message(), "Data type was changed.");
  EXPECT_EQ(ReadChar(2, 10).text, "jklmnopqr");
  // An empty value is whole at once; an integer never runs out.
  ExpectPieces({ReadChar(4, 10), ReadChar(4, 10)}, {{0, "", "", 0}, {SQL_NO_DATA, "", "", 0}});
  for (int i = 0; i < 2; ++i) {
    SQLINTEGER n = 0;
    EXPECT_EQ(Outcome(GetData(1, SQL_C_DEFAULT, &n, 0, nullptr)), "ok");
    EXPECT_EQ(n, 42);
  }
}

TEST_F(StatementGetDataTest, NullsColumnNumbersAndCursorState) {
  char buffer[8];
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, &length)), "HY109");
  InstallRow({ResultColumn("s", "varchar"), ResultColumn("n", "integer")}, {Cell(), "1"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, &length)), "ok");
    EXPECT_EQ(length, SQL_NULL_DATA);
  }
  EXPECT_EQ(Outcome(GetData(1, SQL_C_CHAR, buffer, 8, nullptr)), "HY000");
  EXPECT_EQ(Message(), "Indicator pointer is null");
  for (SQLUSMALLINT column : {0, 3, 40000}) {
    EXPECT_EQ(Outcome(GetData(column, SQL_C_CHAR, buffer, 8, &length)), "07009") << column;
  }
  ASSERT_EQ(Call([](Statement& s) { return s.MoveToNextResult(); }), SQL_NO_DATA);
  EXPECT_EQ(Outcome(GetData(2, SQL_C_CHAR, buffer, 8, &length)), "HY109");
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
            "no data");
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
