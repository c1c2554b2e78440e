// Every result source read every way an application reads, through the driver manager against
// the local test service: each case produces one source on a statement of its own connection,
// reads it one way, and compares every cell with the reference read of the same source (a fresh
// statement on a connection with the paged fetcher, one row per SQLFetch, SQLGetData as text).
// A case runs per source and read, so a read that ends the process hides no other.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_service_test_base.h"
#include "result_reads.h"
#include "result_sources.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

struct MatrixCase {
  size_t source;
  size_t read;
};

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (size_t s = 0; s < ResultSources().size(); ++s) {
    for (size_t r = 0; r < ResultReads().size(); ++r) {
      if (ResultSources()[s].large && !ResultReads()[r].forLarge) continue;
      cases.push_back({s, r});
    }
  }
  return cases;
}

// Enough findings to tell the fault; the rest of a broken read repeats it.
constexpr size_t kFindingsShown = 12;

class ResultMatrixTest : public LocalServiceTest, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  void SetUp() override {
    WriteMatrixDatabases(data_.path());
    quarlo_local::LocalServiceOptions options;
    options.data_folder = data_.path();
    StartService(options);
  }
  void TearDown() override {
    if (referenceStmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, referenceStmt_);
    if (referenceDbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(referenceDbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, referenceDbc_);
    }
  }

  // The reference's own connection, on the paged fetcher whatever the source's fetcher is.
  void ConnectReference() {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &referenceDbc_), SQL_SUCCESS);
    const std::string text = ConnectionString("ResultFetcher=GetQueryResults;");
    const SQLRETURN rc = SQLDriverConnect(
        referenceDbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, referenceDbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, referenceDbc_, &referenceStmt_), SQL_SUCCESS);
  }

  TempDir data_;
  SQLHDBC referenceDbc_ = SQL_NULL_HDBC;
  SQLHSTMT referenceStmt_ = SQL_NULL_HSTMT;
};

TEST_P(ResultMatrixTest, EveryCellReadsAsTheReference) {
  const ResultSource& source = ResultSources()[GetParam().source];
  const ResultRead& read = ResultReads()[GetParam().read];
  ASSERT_NO_FATAL_FAILURE(Connect(source.connection));
  ASSERT_NO_FATAL_FAILURE(ConnectReference());
  Findings findings;
  const ReferenceResult reference = ReadReference(referenceStmt_, source, findings);
  if (findings.empty()) read.read(stmt_, source, reference, findings);
  for (size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
    ADD_FAILURE() << source.name << " / " << read.name << ": " << findings[i];
  }
  if (findings.size() > kFindingsShown) {
    ADD_FAILURE() << source.name << " / " << read.name << ": " << findings.size() - kFindingsShown
                  << " findings more";
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, ResultMatrixTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return ResultSources()[info.param.source].name + "_" +
                                  ResultReads()[info.param.read].name;
                         });

}  // namespace
}  // namespace quarlo::testing
