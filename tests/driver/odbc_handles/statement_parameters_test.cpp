/*
 * Tests how a statement records parameter bindings and turns them into the cells and conversion
 * contexts that an execution uses. BindParam writes the application's side of a binding to the APD
 * and the SQL side to the IPD; Collect then reads both against the marker count that Prepared has
 * set. Calls run through the dispatch, so a failure arrives as a diagnostic record, which Outcome
 * and Message read back. Prepared has to come before Collect, and again after a parameter reset,
 * because it sizes the cells.
 */
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <utility>

#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/statement_test_support.h"

namespace {

// Prepared, Collect and Field lock the statement's mutex themselves, and std::mutex is not
// recursive, so a test must not hold it when calling them.
class StatementParametersTest : public StatementTest {
 protected:
  SQLRETURN BindParam(SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, void* value,
                      SQLLEN* indicator, SQLULEN columnSize = 0, SQLSMALLINT digits = 0) {
    return Call([&](Statement& s) {
      // The request takes digits before columnSize, the reverse of this helper's own order. Value
      // and indicator go in as addresses, so both variables must live until the last Collect.
      return s.BindParameter(BindParameterRequest{number, SQL_PARAM_INPUT, cType, sqlType, digits,
                                                  columnSize, 0, value, indicator});
    });
  }
  // A query with this many markers, as preparing it would leave the statement.
  void Prepared(uint64_t markers) {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    stmt_->Context().parameters = markers;
    stmt_->Context().prepared = true;
    // Without this there are no cells to collect into: ResetParamsDropsApdBindingsAndCells binds
    // again after a reset, skips this step and gets HY000.
    stmt_->ResizeParameters(markers);
  }
  SQLRETURN Collect() {
    return Call([](Statement& s) {
      std::lock_guard<std::mutex> lock(s.Mutex());
      s.BuildConversionContextForParameters();
      // Success is returned whatever the collection did, so a failure shows in the diagnostic
      // record and tests must go through Outcome.
      return SQL_SUCCESS;
    });
  }
  template <class T>
  T Field(int32_t kind, uint64_t record, SQLINTEGER field) {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    // T has to fit the field: SQLSMALLINT for type codes, precision and scale, SQLULEN for the
    // length, std::string for the type name.
    return stmt_->GetDescriptor(kind)->GetRecord(record).Fields().GetAttribute<T>(field);
  }
  SQLSMALLINT NumParams() {
    // No real count is negative, so a call that succeeds without writing its output is noticed.
    SQLSMALLINT count = -7;
    EXPECT_EQ(SQL_SUCCESS, Call([&](Statement& s) { return s.GetParamsCount(&count); }));
    return count;
  }
};

TEST_F(StatementParametersTest, ParameterZeroIsAnInvalidIndex) {
  SQLINTEGER value = 1;
  EXPECT_EQ("07009", Outcome(BindParam(0, SQL_C_LONG, SQL_INTEGER, &value, nullptr)));
}

TEST_F(StatementParametersTest, NumParamsNeedsPreparedQueryAndCountsBindingsBeyondMarkers) {
  SQLSMALLINT count = 0;
  EXPECT_EQ("HY010", Outcome(Call([&](Statement& s) { return s.GetParamsCount(&count); })));
  Prepared(3);
  {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    // Raised by hand, so the count reads 3 while nothing is bound.
    stmt_->GetDescriptor(kDescriptorKindIpd)->SetRecordCount(3);
  }
  EXPECT_EQ(3, NumParams());
  SQLINTEGER value = 1;
  // One binding, numbered 5, lifts the count from 3 to 5: the result follows the highest record,
  // not the 3 markers or the single binding.
  ASSERT_EQ(SQL_SUCCESS, BindParam(5, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  EXPECT_EQ(5, NumParams());
}

TEST_F(StatementParametersTest, BindingFillsTheApdAndIpdRecords) {
  char buffer[8] = {};
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_DEFAULT, SQL_INTEGER, buffer, nullptr));
  // SQL_C_DEFAULT is resolved while binding, so the APD never shows it. The check after this one
  // keeps the test honest should the lookup itself return SQL_C_DEFAULT.
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_INTEGER),
            Field<SQLSMALLINT>(kDescriptorKindApd, 1, SQL_DESC_CONCISE_TYPE));
  EXPECT_NE(SQL_C_DEFAULT, Field<SQLSMALLINT>(kDescriptorKindApd, 1, SQL_DESC_CONCISE_TYPE));
  EXPECT_EQ(SQL_FALSE, Field<SQLSMALLINT>(kDescriptorKindIpd, 1, SQL_DESC_UNSIGNED));

  ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, buffer, nullptr, 29, 3));
  EXPECT_EQ(SQL_DATETIME, Field<SQLSMALLINT>(kDescriptorKindIpd, 2, SQL_DESC_TYPE));
  EXPECT_EQ(SQL_TYPE_TIMESTAMP, Field<SQLSMALLINT>(kDescriptorKindIpd, 2, SQL_DESC_CONCISE_TYPE));
  // For a timestamp the precision comes from the digits argument (3), not from the column size
  // (29).
  EXPECT_EQ(3, Field<SQLSMALLINT>(kDescriptorKindIpd, 2, SQL_DESC_PRECISION));

  ASSERT_EQ(SQL_SUCCESS, BindParam(3, SQL_C_CHAR, SQL_TYPE_TIME, buffer, nullptr, 8, 0));
  EXPECT_EQ(SQL_DATETIME, Field<SQLSMALLINT>(kDescriptorKindIpd, 3, SQL_DESC_TYPE));

  ASSERT_EQ(SQL_SUCCESS, BindParam(4, SQL_C_CHAR, SQL_VARCHAR, buffer, nullptr, 300));
  EXPECT_EQ(300u, Field<SQLULEN>(kDescriptorKindIpd, 4, SQL_DESC_LENGTH));
  // A type the service takes no literal of is refused, and nothing of it is stored.
  const SQLULEN binaryBefore = Field<SQLULEN>(kDescriptorKindIpd, 5, SQL_DESC_LENGTH);
  // The length 300 would show up in record 5 if the refused call had stored anything before
  // failing.
  ASSERT_EQ(SQL_ERROR, BindParam(5, SQL_C_BINARY, SQL_BINARY, buffer, nullptr, 300));
  EXPECT_EQ(binaryBefore, Field<SQLULEN>(kDescriptorKindIpd, 5, SQL_DESC_LENGTH));
  EXPECT_NE(SQL_BINARY, Field<SQLSMALLINT>(kDescriptorKindIpd, 5, SQL_DESC_CONCISE_TYPE));

  // The precision field has 16 bits, so 65536 + 12 = 65548 keeps only its low part, 12.
  ASSERT_EQ(SQL_SUCCESS, BindParam(6, SQL_C_CHAR, SQL_DECIMAL, buffer, nullptr, 65536 + 12, 4));
  EXPECT_EQ(12, Field<SQLSMALLINT>(kDescriptorKindIpd, 6, SQL_DESC_PRECISION));
  EXPECT_EQ(4, Field<SQLSMALLINT>(kDescriptorKindIpd, 6, SQL_DESC_SCALE));
  // Looks back at record 4, the SQL_VARCHAR one: a type without a sign counts as unsigned, unlike
  // the SQL_INTEGER of record 1.
  EXPECT_EQ(SQL_TRUE, Field<SQLSMALLINT>(kDescriptorKindIpd, 4, SQL_DESC_UNSIGNED));
}

// Every date, time and timestamp code, ODBC 2's and ODBC 3's, C and SQL: SQL_DATETIME with its
// subcode, and the IPD's type name is the concise type's.
TEST_F(StatementParametersTest, DatetimeParametersAreDescribedByTheirKind) {
  const struct {
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLSMALLINT subcode;
    const char* typeName;
  } cases[] = {
      {SQL_C_TYPE_DATE, SQL_TYPE_DATE, SQL_CODE_DATE, "DATE"},
      {SQL_C_DATE, SQL_DATE, SQL_CODE_DATE, "DATE"},
      {SQL_C_TYPE_TIME, SQL_TYPE_TIME, SQL_CODE_TIME, "TIME"},
      {SQL_C_TIME, SQL_TIME, SQL_CODE_TIME, "TIME"},
      {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, "TIMESTAMP"},
      {SQL_C_TIMESTAMP, SQL_TIMESTAMP, SQL_CODE_TIMESTAMP, "TIMESTAMP"},
  };
  TIMESTAMP_STRUCT buffer{};
  SQLUSMALLINT number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlType);
    // Each case gets a record of its own, so values left by an earlier case cannot satisfy the
    // checks.
    ASSERT_EQ(SQL_SUCCESS, BindParam(++number, c.cType, c.sqlType, &buffer, nullptr, 23, 3));
    for (const auto& [kind, concise] :
         {std::pair{kDescriptorKindApd, c.cType}, std::pair{kDescriptorKindIpd, c.sqlType}}) {
      EXPECT_EQ(SQL_DATETIME, Field<SQLSMALLINT>(kind, number, SQL_DESC_TYPE));
      // The concise code stays as the application passed it: SQL_DATE is not turned into
      // SQL_TYPE_DATE, although both share a subcode and type name.
      EXPECT_EQ(concise, Field<SQLSMALLINT>(kind, number, SQL_DESC_CONCISE_TYPE));
      EXPECT_EQ(c.subcode, Field<SQLSMALLINT>(kind, number, SQL_DESC_DATETIME_INTERVAL_CODE));
    }
    EXPECT_EQ(c.typeName, Field<std::string>(kDescriptorKindIpd, number, SQL_DESC_TYPE_NAME));
  }
}

TEST_F(StatementParametersTest, CollectionFailures) {
  struct Case {
    const char* name;
    bool bindFirst;
    bool bindSecond;
    void* buffer;
    SQLLEN indicator;
    const char* state;
    const char* message;
  };
  SQLINTEGER value = 7;
  // The first two rows share a SQLSTATE and differ only in the message: with parameter 2 bound
  // alone, record 1 is a gap rather than a missing end. A length of 0 does not excuse a null
  // buffer.
  const Case cases[] = {
      {"nothing bound", false, false, &value, 0, "07002",
       "Expected descriptor record does not exist during query execution."},
      {"gap before 2", false, true, &value, 0, "07002", "COUNT field incorrect."},
      {"null buffer with a length", true, true, nullptr, 4, "HY009", "Invalid use of null pointer"},
      {"null buffer with 0", true, true, nullptr, 0, "HY009", "Invalid use of null pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one statement, so bindings of the previous case must go first. The reset
    // also empties the cells, which is why Prepared follows it.
    ASSERT_EQ(SQL_SUCCESS, Call([](Statement& s) { return s.UnbindParameters(SQL_RESET_PARAMS); }));
    Prepared(2);
    SQLLEN indicator = c.indicator;
    if (c.bindFirst) BindParam(1, SQL_C_LONG, SQL_INTEGER, c.buffer, &indicator);
    if (c.bindSecond) BindParam(2, SQL_C_LONG, SQL_INTEGER, c.buffer, &indicator);
    EXPECT_EQ(c.state, Outcome(Collect()));
    EXPECT_EQ(c.message, Message());
  }
}

TEST_F(StatementParametersTest, CollectsValuesNullsAndSkipsDataAtExecution) {
  Prepared(3);
  SQLINTEGER value = 42;
  SQLLEN nullIndicator = SQL_NULL_DATA;
  // The macro gives -4 - 100 = -104, a negative length that marks the value as sent later, so the
  // null buffer of parameter 3 is no error.
  SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(4);
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_LONG, SQL_INTEGER, nullptr, &nullIndicator));
  ASSERT_EQ(SQL_SUCCESS, BindParam(3, SQL_C_CHAR, SQL_VARCHAR, nullptr, &atExecution, 10));
  ASSERT_EQ("ok", Outcome(Collect()));
  // Cells and contexts count from 0 while parameters count from 1: cells[0] belongs to parameter
  // 1.
  const auto& cells = stmt_->ParameterValues();
  const auto& contexts = stmt_->ParameterContexts();
  EXPECT_TRUE(cells[0].hasValue);
  // Parameters convert from the application to the service, so the source is the C type and the
  // target the SQL type.
  EXPECT_EQ(SQL_INTEGER, contexts[0].targetType);
  EXPECT_EQ(SQL_C_LONG, contexts[0].sourceType);
  EXPECT_FALSE(cells[1].hasValue);
  EXPECT_EQ(&nullIndicator, contexts[1].lengthIndicator);
  // Left for the pieces the application sends.
  EXPECT_EQ(nullptr, contexts[2].lengthIndicator);

  // Values are read again at each execution.
  value = 43;
  nullIndicator = 0;
  SQLINTEGER second = 5;
  // Binding again replaces parameter 2, and its cell has to change from null to a value without
  // another Prepared.
  ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_LONG, SQL_INTEGER, &second, &nullIndicator));
  ASSERT_EQ("ok", Outcome(Collect()));
  EXPECT_TRUE(stmt_->ParameterValues()[1].hasValue);
}

TEST_F(StatementParametersTest, BindOffsetMovesDataAndIndicator) {
  Prepared(1);
  // Values as wide as the indicators, so one offset moves both to their second element.
  SQLLEN indicators[2] = {SQL_NULL_DATA, 0};
  SQLLEN wideValues[2] = {0, 9};
  // The offset is in bytes and is added to both addresses. Element 0 of the indicators says NULL,
  // so a cell with a value proves that element 1 was read.
  SQLLEN offset = sizeof(SQLLEN);
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_SBIGINT, SQL_BIGINT, wideValues, indicators));
  ASSERT_EQ(SQL_SUCCESS, SetPtr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset));
  ASSERT_EQ("ok", Outcome(Collect()));
  EXPECT_EQ(&indicators[1], stmt_->ParameterContexts()[0].lengthIndicator);
  EXPECT_EQ(&wideValues[1], stmt_->ParameterContexts()[0].buffer);
  EXPECT_TRUE(stmt_->ParameterValues()[0].hasValue);
}

TEST_F(StatementParametersTest, ResetParamsDropsApdBindingsAndCells) {
  Prepared(1);
  SQLINTEGER value = 1;
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  ASSERT_EQ(SQL_SUCCESS, Call([](Statement& s) { return s.UnbindParameters(SQL_RESET_PARAMS); }));
  // The record count travels back as the return code; the expected 0 equals SQL_SUCCESS.
  EXPECT_EQ(0, Call([](Statement& s) {
              std::lock_guard<std::mutex> lock(s.Mutex());
              return static_cast<SQLRETURN>(s.GetDescriptor(kDescriptorKindApd)->GetRecordCount());
            }));
  // The IPD record outlives the reset, so the count is still 1 although the APD is empty.
  EXPECT_EQ(1, NumParams());
  EXPECT_TRUE(stmt_->ParameterValues().empty());
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  EXPECT_EQ("HY000", Outcome(Collect()));
  EXPECT_EQ("Index value out of range.", Message());
}

TEST_F(StatementParametersTest, UnbindDropsColumnBindingsOnly) {
  SQLINTEGER value = 1;
  ASSERT_EQ(SQL_SUCCESS, Bind(1, SQL_C_LONG, &value, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  ASSERT_EQ(SQL_SUCCESS, Call([](Statement& s) { return s.UnbindParameters(SQL_UNBIND); }));
  // The descriptors are read here outside the dispatch, so the test takes the lock itself.
  std::lock_guard<std::mutex> lock(stmt_->Mutex());
  EXPECT_EQ(0, stmt_->GetDescriptor(kDescriptorKindArd)->GetRecordCount());
  EXPECT_EQ(1, stmt_->GetDescriptor(kDescriptorKindApd)->GetRecordCount());
}

}  // namespace
