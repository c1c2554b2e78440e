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

#include "local_service.h"
#include "result_reads.h"
#include "result_sources.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"
#include "support/temp_dir.h"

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

// A handle freed (and a connection disconnected) when the case leaves, however it leaves.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (SQLAllocHandle(type, parent, &handle_) != SQL_SUCCESS) handle_ = nullptr;
  }
  ~Handle() {
    if (handle_ == nullptr) return;
    if (type_ == SQL_HANDLE_DBC && connected_) SQLDisconnect(handle_);
    SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  void MarkConnected() { connected_ = true; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = nullptr;
  bool connected_ = false;
};

// The service, its fixture databases and the driver's registration, shared by every case of the
// program: starting them is most of what a small case would cost.
class ResultMatrixTest : public ::testing::TestWithParam<MatrixCase> {
 protected:
  static void SetUpTestSuite() {
    config_ = new OdbcConfigFixture(DriverLibrary::DefaultPath());
    data_ = new TempDir();
    WriteMatrixDatabases(data_->path());
    quarlo_local::LocalServiceOptions options;
    options.data_folder = data_->path();
    service_ = new quarlo_local::LocalService(std::move(options));
    service_->Start();
  }
  static void TearDownTestSuite() {
    service_->Stop();
    delete service_;
    delete data_;
    delete config_;
    service_ = nullptr;
    data_ = nullptr;
    config_ = nullptr;
  }

  void SetUp() override {
    env_ = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
    ASSERT_NE(env_->get(), nullptr);
    SQLSetEnvAttr(env_->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
  }

  // A connection to the service with its own keys, then `extra`.
  std::unique_ptr<Handle> Connect(const std::string& extra) {
    auto dbc = std::make_unique<Handle>(SQL_HANDLE_DBC, env_->get());
    const quarlo_local::LocalServiceOptions& options = service_->Options();
    const std::string text =
        std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};ZylRegion=" +
        options.region + ";EndpointOverride=" + service_->BaseUrl() +
        ";StreamingEndpointOverride=" + service_->BaseUrl() +
        ";BrelkEndpointOverride=" + service_->BaseUrl() +
        ";UID=" + options.credentials.access_key_id + ";PWD=" + options.credentials.secret_key +
        ";" + extra;
    const SQLRETURN rc = SQLDriverConnect(
        dbc->get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      ADD_FAILURE() << "connecting with \"" << extra << "\": "
                    << Joined(ConnectionRecords(dbc->get()));
      return nullptr;
    }
    dbc->MarkConnected();
    return dbc;
  }

  static std::vector<std::string> ConnectionRecords(SQLHDBC dbc) {
    std::vector<std::string> records;
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message,
                                    sizeof message, &length))) {
      records.push_back(std::string(reinterpret_cast<char*>(state)) + " " +
                        reinterpret_cast<char*>(message));
    }
    return records;
  }

  static std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out.empty() ? "no record" : out;
  }

  static void Report(const std::string& what, const Findings& findings) {
    for (size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
      ADD_FAILURE() << what << ": " << findings[i];
    }
    if (findings.size() > kFindingsShown) {
      ADD_FAILURE() << what << ": " << findings.size() - kFindingsShown << " findings more";
    }
  }

  static OdbcConfigFixture* config_;
  static TempDir* data_;
  static quarlo_local::LocalService* service_;
  std::unique_ptr<Handle> env_;
};

OdbcConfigFixture* ResultMatrixTest::config_ = nullptr;
TempDir* ResultMatrixTest::data_ = nullptr;
quarlo_local::LocalService* ResultMatrixTest::service_ = nullptr;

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
