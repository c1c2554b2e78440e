// Every result source read every way an application reads, through the driver manager against
// the local test service: each case produces one source, reads it once for the reference (a
// fresh statement on a connection with the paged fetcher, one row per SQLFetch, SQLGetData as
// text), then reads it every other way, each on a fresh statement of the source's own
// connection, and compares every cell with the reference. A case runs per source (a large
// source's reads in a few groups), so a source whose read ends the process hides no other; within
// a case every read reports its own findings.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "matrix_service.h"
#include "result_reads.h"
#include "result_sources.h"

namespace quarlo::testing {
namespace {

// Enough findings to tell the fault; the rest of a broken read repeats it.
constexpr size_t kFindingsShown = 12;

// A source and the reads one case runs on it: every read of a small source; the reads of a large
// source in groups, each its own case, so that parallel runs share out its cost.
struct MatrixCase {
  size_t source;
  size_t group;   // from 1
  size_t groups;  // 1: every read in one case
};

constexpr size_t kLargeSourceGroups = 3;

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (size_t s = 0; s < ResultSources().size(); ++s) {
    const size_t groups = ResultSources()[s].large ? kLargeSourceGroups : 1;
    for (size_t g = 1; g <= groups; ++g) cases.push_back({s, g, groups});
  }
  return cases;
}

// The service, its fixture databases and the driver's registration, shared by every case of the
// program.
class ResultMatrixTest : public MatrixSuite<::testing::TestWithParam<MatrixCase>> {
 protected:
  std::unique_ptr<Handle> Connect(const std::string& extra) {
    return MatrixService::Connect(env_->get(), extra);
  }

  static void Report(const std::string& what, const Findings& findings) {
    for (size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
      ADD_FAILURE() << what << ": " << findings[i];
    }
    if (findings.size() > kFindingsShown) {
      ADD_FAILURE() << what << ": " << findings.size() - kFindingsShown << " findings more";
    }
  }
};

TEST_P(ResultMatrixTest, EveryReadGivesTheReferenceCells) {
  const MatrixCase& matrixCase = GetParam();
  const ResultSource& source = ResultSources()[matrixCase.source];
  ReferenceResult reference;
  {
    // The reference's own connection, on the paged fetcher whatever the source's fetcher is.
    const std::unique_ptr<Handle> referenceDbc = Connect("ResultFetcher=GetQueryResults;");
    ASSERT_NE(referenceDbc, nullptr);
    const Handle referenceStmt(SQL_HANDLE_STMT, referenceDbc->get());
    ASSERT_NE(referenceStmt.get(), nullptr);
    Findings findings;
    reference = ReadReference(referenceStmt.get(), source, findings);
    Report(source.name + " / reference", findings);
    if (!findings.empty()) return;
  }
  const std::unique_ptr<Handle> dbc = Connect(source.connection);
  ASSERT_NE(dbc, nullptr);
  size_t eligible = 0;
  for (const ResultRead& read : ResultReads()) {
    if (source.large && !read.forLarge) continue;
    if (eligible++ % matrixCase.groups != matrixCase.group - 1) continue;
    const std::string what = source.name + " / " + read.name;
    SCOPED_TRACE(what);
    // A statement of its own, so that no read's attributes or bindings reach the next.
    const Handle stmt(SQL_HANDLE_STMT, dbc->get());
    if (stmt.get() == nullptr) {
      ADD_FAILURE() << what << ": no statement";
      continue;
    }
    Findings findings;
    read.read(stmt.get(), source, reference, findings);
    Report(what, findings);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, ResultMatrixTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           const std::string& name = ResultSources()[info.param.source].name;
                           if (info.param.groups == 1) return name;
                           return name + "_ReadsGroup" + std::to_string(info.param.group);
                         });

}  // namespace
}  // namespace quarlo::testing
