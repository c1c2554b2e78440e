// Reading result files from object storage over HTTP against the local test service: the
// ResultFetcher rows "Brelk" and "auto" over the connection's clients, the ranges on the wire, the
// block read ahead, and the service's faults on ranges, lengths and connections. Every row comes
// exactly once and in order, or the read fails with HY000 after the rows already delivered.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/brelk_result_set.h"
#include "driver/result_set_fetcher/fetcher_builders.h"
#include "driver/result_set_fetcher/listing_lines.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/zyl_api.h"

namespace {

using BrelkRows = std::vector<std::vector<std::string>>;

// A cell as comparable bytes: its text, or the image of its fixed-size value; "<NULL>" for NULL.
std::string BrelkCellImage(const DataColumn& cell) {
  if (!cell.hasValue) return "<NULL>";
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_trivially_copyable_v<T>) {
          return std::string(reinterpret_cast<const char*>(&value), sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, DecimalText>) {
          return "decimal " + value.text;
        } else {
          return "bytes " + value.bytes;
        }
      },
      cell.value);
}

class BrelkFetchTest : public ::testing::Test {
 protected:
  BrelkFetchTest() : service_(quarlo_local::LocalServiceOptions()) {
    service_.Start();
    Zyl::InitAPI(options_);
    settings_.SetDefaults();
    settings_.Set("ZylRegion", service_.Options().region);
    settings_.Set("EndpointOverride", service_.BaseUrl());
    settings_.Set("StreamingEndpointOverride", service_.BaseUrl());
    settings_.Set("BrelkEndpointOverride", service_.BaseUrl());
    settings_.Set("BrelkResultBlockSize", "1");  // the smallest block, 10 MiB
    const auto& credentials = service_.Options().credentials;
    provider_ = std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
        Zyl::Auth::ZYLCredentials(credentials.access_key_id, credentials.secret_key));
    client_ = std::make_unique<QuarloServiceClient>(settings_, provider_);
  }
  ~BrelkFetchTest() override {
    env_->DeallocateSelf();
    client_.reset();
    Zyl::ShutdownAPI(options_);
    service_.Stop();
  }

  void Run(const std::string& query, const std::string& workgroup = "primary") {
    settings_.Set("Workgroup", workgroup);
    context_ = QueryContext();
    context_.query = query;
    client_->ExecuteQuery(context_);
  }

  std::unique_ptr<ResultSetFetcherBase> Build(const std::string& resultFetcher) {
    const ResultFetcherRow* row = FindResultFetcher(ResultFetcherTable(), resultFetcher);
    auto fetcher = row->build(ResultFetcherInputs{*client_, provider_, settings_, context_});
    stmt_->DescribeResult(*fetcher);
    return fetcher;
  }

  // The rows until the end, or until a failure, whose SQLSTATE and message go to `failure`.
  static BrelkRows ReadAll(ResultSetFetcherBase& fetcher, std::string* failure = nullptr) {
    BrelkRows rows;
    try {
      while (fetcher.FetchNextRow() == SQL_SUCCESS) {
        std::vector<std::string> row;
        for (const DataColumn& cell : fetcher.DataColumns()) row.push_back(BrelkCellImage(cell));
        rows.push_back(std::move(row));
      }
    } catch (const SqlException& e) {
      if (failure == nullptr) throw;
      *failure = e.GetSqlState() + " " + e.what();
    }
    return rows;
  }

  int Count(const std::string& operation) { return service_.Requests().Counts()[operation]; }
  std::vector<std::string> Ranges() {
    std::vector<std::string> ranges;
    for (const auto& entry : service_.Requests().Entries()) {
      if (entry.operation != "GetObject") continue;
      for (const auto& [name, value] : entry.headers) {
        if (name == "Range" || name == "range") ranges.push_back(value);
      }
    }
    return ranges;
  }

  // Replaces the finished query's result file (two columns, integer and text) by `rows` CSV
  // rows of about 1 KB after the header; returns the rows as the fetcher gives them, and the
  // file's length through `fileLength`.
  BrelkRows ReplaceResultFile(int rows, uint64_t* fileLength = nullptr) {
    const std::string location = context_.outputLocation;
    const size_t slash = location.find('/', 8);
    std::string file = "\"n\",\"name\"\n";
    BrelkRows expected;
    const std::string padding(1000, 'x');
    for (int i = 1; i <= rows; ++i) {
      const std::string text = "row " + std::to_string(i) + (i % 5 == 0 ? "\n\"," : ",") + padding;
      std::string quoted;
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      file += "\"" + std::to_string(i) + "\",\"" + quoted + "\"\n";
      const int32_t n = i;
      expected.push_back({std::string(reinterpret_cast<const char*>(&n), sizeof n), text});
    }
    service_.PutObject(location.substr(8, slash - 8), location.substr(slash + 1), file);
    if (fileLength != nullptr) *fileLength = file.size();
    return expected;
  }

  quarlo_local::LocalService service_;
  Zyl::StartupOptions options_;
  ConnectionSettings settings_;
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider_;
  std::unique_ptr<QuarloServiceClient> client_;
  QueryContext context_;
  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
  Statement* stmt_ = env_->allocateConnection()->allocateStatement();
};

TEST_F(BrelkFetchTest, TheResultFileGivesTheStreamedRows) {
  for (const char* query : {"SELECT * FROM all_types ORDER BY id",
                            "SELECT n, square, root, name FROM numbers ORDER BY n"}) {
    Run(query);
    ASSERT_FALSE(context_.outputLocation.empty());
    const BrelkRows streamed = ReadAll(*Build("GetQueryResultsStream"));
    const BrelkRows fromFile = ReadAll(*Build("Brelk"));
    EXPECT_EQ(fromFile, streamed) << query;
    EXPECT_FALSE(fromFile.empty());
  }
  // A statement without rows asks object storage nothing.
  const int heads = Count("HeadObject");
  Run("CREATE TABLE brelk_copy (n INTEGER)");
  Run("INSERT INTO brelk_copy SELECT n FROM numbers");
  auto insert = Build("Brelk");
  EXPECT_FALSE(insert->HasResultSet());
  EXPECT_EQ(insert->GetRowCount(), 100);
  EXPECT_EQ(Count("HeadObject"), heads);
}

// A result file of any form under any kind that reports rows (a listing's of the tab-separated
// forms its kind is written in): a query's line is read as CSV first, as tab-separated when CSV
// refuses it, and only the kind's header line is dropped; the file gives the rows the paged and
// the streamed results give.
TEST_F(BrelkFetchTest, EveryFormOfResultFileUnderEveryKindGivesTheServicesRows) {
  struct Form {
    const char* name;
    bool tabs;
    const char* lineEnd;
    bool lastLineEnd;
    // The header's first name holds a tab and a line break (quoted, so CSV in any form).
    bool oddHeader;
  };
  const Form forms[] = {
      {"csv", false, "\n", true, false},
      {"csv, a header name with a tab and a line break", false, "\n", true, true},
      {"csv, crlf", false, "\r\n", true, false},
      {"csv, no line end after the last line", false, "\n", false, false},
      {"tab-separated", true, "\n", true, false},
      {"tab-separated, a header name with a tab and a line break", true, "\n", true, true},
      {"tab-separated, crlf", true, "\r\n", true, false},
      {"tab-separated, no line end after the last line", true, "\n", false, false},
  };
  struct Source {
    const char* query;
    std::vector<const char*> kinds;
    bool header;
    bool listing;
  };
  const Source sources[] = {
      {"SELECT 'x' AS a, 'y z' AS b UNION ALL SELECT 'q,r', 'say \"hi\"' UNION ALL "
       "SELECT '3', 'w'",
       {"SELECT", "EXPLAIN", "EXECUTE"},
       true,
       false},
      {"SHOW TABLES", {"SHOW_FUNCTIONS"}, false, false},
      {"SHOW TABLES",
       {"SHOW_TABLES", "DESCRIBE_TABLE", "SHOW_COLUMNS", "SHOW_CREATE_TABLE", "SHOW_DATABASES",
        "DESC_VIEW"},
       false,
       true},
  };
  for (const Source& run : sources) {
    Run(run.query);
    const std::string location = context_.outputLocation;
    const size_t slash = location.find('/', 8);
    for (const char* kind : run.kinds) {
      context_.statementType = kind;
      const BrelkRows paged = ReadAll(*Build("GetQueryResults"));
      ASSERT_FALSE(paged.empty()) << kind;
      EXPECT_EQ(ReadAll(*Build("GetQueryResultsStream")), paged) << kind;
      for (const Form& form : forms) {
        if (run.listing && !form.tabs) continue;
        SCOPED_TRACE(std::string(kind) + ", " + form.name);
        const auto value = [&](const std::string& text) {
          if (form.tabs) return text;
          std::string quoted = "\"";
          for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
          return quoted + "\"";
        };
        std::string file;
        if (run.header) {
          file += form.oddHeader ? "\"a\tA\nB\"" : form.tabs ? "a" : "\"a\"";
          for (size_t i = 1; i < paged[0].size(); ++i) file += form.tabs ? "\tb" : ",\"b\"";
          file += form.lineEnd;
        }
        for (size_t r = 0; r < paged.size(); ++r) {
          for (size_t i = 0; i < paged[r].size(); ++i) {
            file += (i > 0 ? (form.tabs ? "\t" : ",") : "") + value(paged[r][i]);
          }
          if (r + 1 < paged.size() || form.lastLineEnd) file += form.lineEnd;
        }
        service_.PutObject(location.substr(8, slash - 8), location.substr(slash + 1), file);
        std::string failure;
        EXPECT_EQ(ReadAll(*Build("Brelk"), &failure), paged) << file;
        EXPECT_EQ(failure, "");
      }
    }
  }
}

// Every listing the service writes gives each line as one row through every fetcher: SHOW
// TABLES over tables named as the lines, and SHOW COLUMNS, DESCRIBE and SHOW CREATE TABLE over a
// table of hostile column names. The result file holds exactly the lines.
TEST_F(BrelkFetchTest, EveryFetcherGivesEachListingLineAsOneRow) {
  settings_.Set("MinQueryExecutionPollingInterval", "5");
  const auto quoted = [](const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) out += c == quote ? std::string(2, c) : std::string(1, c);
    return out + quote;
  };
  // The listed tables of every case at once: each SHOW TABLES names only its own.
  std::set<std::string> named;
  for (const ListingLines& listing : ListingLinesTable()) {
    if (listing.tablesNamedAsLines) named.insert(listing.lines.begin(), listing.lines.end());
  }
  for (const std::string& name : named) {
    Run("CREATE TABLE " + quoted(name, '"') + " (x INTEGER)");
    ASSERT_EQ(context_.statementType, "CREATE_TABLE") << name;
  }
  bool described = false;
  for (const ListingLines& listing : ListingLinesTable()) {
    if (!listing.tablesNamedAsLines && listing.statement.empty()) continue;
    SCOPED_TRACE(listing.name);
    std::string statement = listing.statement;
    if (listing.tablesNamedAsLines) {
      std::string pattern;
      for (size_t i = 0; i < listing.lines.size(); ++i) {
        pattern += (i > 0 ? "|" : "") + listing.lines[i];
      }
      statement = "SHOW TABLES LIKE " + quoted(pattern, '\'');
    } else if (!described) {
      Run(listing.table);
      described = true;
    }
    Run(statement);
    EXPECT_EQ(context_.statementType, listing.kind);
    const auto stored =
        service_.Executions().ResultObject(context_.outputLocation.substr(std::strlen("brelk://")));
    ASSERT_TRUE(stored.has_value());
    std::ifstream file(*stored, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), {}), ListingFile(listing.lines));
    for (const char* fetcher : {"GetQueryResults", "GetQueryResultsStream", "Brelk"}) {
      EXPECT_EQ(ReadListingRows(*Build(fetcher)), listing.rows) << fetcher;
    }
  }
  EXPECT_TRUE(described);
}

// A result file in a directory bucket, at its top or below folders: the download's HEAD and GET
// go out signed with the keys of one session, which the static keys opened; the service's own
// verifier accepts nothing else.
TEST_F(BrelkFetchTest, AResultFileInADirectoryBucketIsReadAfterOneCreateSession) {
  Run("SELECT n, name FROM numbers ORDER BY n");
  const BrelkRows streamed = ReadAll(*Build("GetQueryResultsStream"));
  const std::string location = context_.outputLocation;
  const auto stored = service_.Executions().ResultObject(location.substr(std::strlen("brelk://")));
  ASSERT_TRUE(stored.has_value());
  std::ifstream file(*stored, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(bytes.empty());
  struct DirectoryBucketFile {
    const char* bucket;
    const char* key;
  };
  for (const DirectoryBucketFile& placed :
       {DirectoryBucketFile{"top--use1-az1--x-brelk", "q.csv"},
        DirectoryBucketFile{"below--use1-az1--x-brelk", "results/2024/q.csv"}}) {
    const std::string bucket = placed.bucket;
    SCOPED_TRACE(placed.key);
    service_.PutObject(bucket, placed.key, bytes);
    context_.outputLocation = "brelk://" + bucket + "/" + placed.key;
    service_.Requests().Clear();

    EXPECT_EQ(ReadAll(*Build("Brelk")), streamed);
    EXPECT_EQ(service_.DirectoryBucketSessions().SessionsCreated(bucket), 1);
    std::vector<std::string> operations;
    for (const auto& entry : service_.Requests().Entries()) {
      if (entry.path.find(bucket) == std::string::npos) continue;
      operations.push_back(entry.operation);
      SCOPED_TRACE(entry.operation);
      EXPECT_EQ(entry.status / 100, 2);
      std::string authorization;
      for (const auto& [name, value] : entry.headers) {
        if (name == "authorization" || name == "Authorization") authorization = value;
      }
      EXPECT_NE(authorization.find("/brelkexpress/"), std::string::npos) << authorization;
      const bool sessionKeys =
          authorization.find(service_.Options().credentials.access_key_id) == std::string::npos;
      EXPECT_EQ(sessionKeys, entry.operation != "CreateSession") << authorization;
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"CreateSession", "HeadObject", "GetObject"}));
  }
}

TEST_F(BrelkFetchTest, AutoReadsTheFileWhereThereIsOneAndFallsBackWhenItIsRefused) {
  Run("SELECT n, name FROM numbers ORDER BY n");
  const BrelkRows streamed = ReadAll(*Build("GetQueryResultsStream"));
  EXPECT_EQ(ReadAll(*Build("auto")), streamed);
  EXPECT_EQ(Count("HeadObject"), 1);
  // Refused: "auto" streams from the first row on, "Brelk" fails with HY000.
  quarlo_local::FaultRule denied;
  denied.operation = "HeadObject";
  denied.status = 403;
  denied.error_name = "AccessDenied";
  denied.times = 2;
  service_.Faults().Add(denied);
  EXPECT_EQ(ReadAll(*Build("auto")), streamed);
  try {
    Build("Brelk");
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_NE(std::string(e.what()).find("ErrorType: 15,"), std::string::npos) << e.what();
  }
  // The streaming work group has no result file.
  const int heads = Count("HeadObject");
  Run("SELECT n, name FROM numbers ORDER BY n", "streaming");
  EXPECT_EQ(ReadAll(*Build("auto")), streamed);
  EXPECT_EQ(Count("HeadObject"), heads);
  try {
    Build("Brelk");
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(), "Couldn't fetch the result from empty location");
  }
}

TEST_F(BrelkFetchTest, RangesFollowEachOtherAndTheNextBlockIsAskedAhead) {
  Run("SELECT n, name FROM numbers ORDER BY n");
  const BrelkRows expected = ReplaceResultFile(12000);
  auto fetcher = Build("Brelk");
  // Block 1 is on the wire before the application reads a row.
  EXPECT_EQ(service_.Requests().WaitForCount("GetObject", 2, std::chrono::seconds(60)), 2);
  EXPECT_EQ(ReadAll(*fetcher), expected);
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
  // Each range ends BrelkResultBlockSize bytes after its start, the next one a byte later.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"bytes=0-10485760", "bytes=10485761-20971521"}));
  // An empty result file: its length, and no GET.
  service_.Requests().Clear();
  const std::string location = context_.outputLocation;
  const size_t slash = location.find('/', 8);
  service_.PutObject(location.substr(8, slash - 8), location.substr(slash + 1), "");
  EXPECT_TRUE(ReadAll(*Build("Brelk")).empty());
  EXPECT_EQ(Count("HeadObject"), 1);
  EXPECT_EQ(Count("GetObject"), 0);
}

// At the real threshold: a block of 100,000,000 bytes read in four concurrent parts of a
// quarter each, then the rest of the file in one range, every row once and in order.
TEST_F(BrelkFetchTest, HeavyFourPartsAtTheThreshold) {
  settings_.Set("UseMultipleBrelkThreads", "1");
  settings_.Set("BrelkResultBlockSize", "100000000");
  Run("SELECT n, name FROM numbers ORDER BY n");
  uint64_t length = 0;
  const BrelkRows expected = ReplaceResultFile(100000, &length);
  ASSERT_GT(length, 100000000u);  // a second block after the four parts
  auto fetcher = Build("Brelk");
  size_t row = 0;
  while (fetcher->FetchNextRow() == SQL_SUCCESS) {
    ASSERT_LT(row, expected.size());
    const auto& cells = fetcher->DataColumns();
    ASSERT_EQ(cells.size(), 2u);
    ASSERT_EQ(BrelkCellImage(cells[0]), expected[row][0]) << row;
    ASSERT_EQ(BrelkCellImage(cells[1]), expected[row][1]) << row;
    ++row;
  }
  EXPECT_EQ(row, expected.size());
  std::vector<std::string> ranges = Ranges();
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::string> asked = {"bytes=0-24999999", "bytes=25000000-49999999",
                                    "bytes=50000000-74999999", "bytes=75000000-99999999",
                                    "bytes=100000000-200000000"};
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(ranges, asked);
}

TEST_F(BrelkFetchTest, FaultsGiveEveryRowOnceOrAnErrorAfterTheRowsDelivered) {
  using quarlo_local::FaultKind;
  struct Case {
    const char* name;
    const char* operation;
    FaultKind kind;
    int skip;
    int64_t bytes;
    std::string header;  // kHeaders: the Content-Range sent
    int times;
    bool complete;       // every row, or HY000 after some
  };
  const std::vector<Case> cases = {
      {"cut body", "GetObject", FaultKind::kTruncate, 1, -1, "", 1, true},
      {"reset mid-range", "GetObject", FaultKind::kReset, 1, -1, "", 1, true},
      {"SlowDown twice", "GetObject", FaultKind::kThrottle, 1, -1, "", 2, true},
      {"Content-Length longer than the body", "GetObject", FaultKind::kLength, 1, 100, "", 1, true},
      {"Content-Length shorter than the body", "GetObject", FaultKind::kLength, 1, -100, "", 1,
       false},
      {"Range ignored", "GetObject", FaultKind::kIgnoreRange, 1, -1, "", 0, false},
      {"wrong Content-Range start", "GetObject", FaultKind::kHeaders, 1, -1,
       "bytes 10485762-20971522/20971523", 1, false},
      {"object longer than HeadObject said", "HeadObject", FaultKind::kLength, 0, -5, "", 1, false},
      {"object shorter than HeadObject said", "HeadObject", FaultKind::kLength, 0, 5, "", 1, false},
  };
  Run("SELECT n, name FROM numbers ORDER BY n");
  const BrelkRows expected = ReplaceResultFile(12000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Faults().Clear();
    quarlo_local::FaultRule rule;
    rule.operation = c.operation;
    rule.kind = c.kind;
    rule.skip = c.skip;
    rule.bytes = c.bytes;
    rule.times = c.times;
    if (c.kind == FaultKind::kThrottle) {
      rule.status = 503;
      rule.error_name = "SlowDown";
    }
    if (!c.header.empty()) rule.headers = {{"Content-Range", c.header}};
    service_.Faults().Add(rule);
    std::string failure;
    BrelkRows rows;
    try {
      rows = ReadAll(*Build("Brelk"), &failure);
    } catch (const SqlException& e) {
      failure = e.GetSqlState() + " " + e.what();
    }
    EXPECT_GT(service_.Faults().Rules().at(0).fired, 0);
    if (c.complete) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(rows, expected);
    } else {
      EXPECT_EQ(failure.substr(0, 6), "HY000 ") << failure;
      ASSERT_LT(rows.size(), expected.size());
      EXPECT_EQ(rows, BrelkRows(expected.begin(), expected.begin() + rows.size()));
    }
  }
  // A 200 holding the whole object answers a range that covers it.
  Run("SELECT n, name FROM numbers ORDER BY n");
  const BrelkRows small = ReplaceResultFile(20);
  service_.Faults().Clear();
  quarlo_local::FaultRule whole;
  whole.operation = "GetObject";
  whole.kind = FaultKind::kIgnoreRange;
  service_.Faults().Add(whole);
  EXPECT_EQ(ReadAll(*Build("Brelk")), small);
}

TEST_F(BrelkFetchTest, ClosingWhileABlockIsInFlightStopsTheTransfer) {
  Run("SELECT n, name FROM numbers ORDER BY n");
  ReplaceResultFile(12000);
  // The second block's answer would come only after two minutes.
  quarlo_local::FaultRule stall;
  stall.operation = "GetObject";
  stall.kind = quarlo_local::FaultKind::kDelay;
  stall.delay_ms = 120000;
  stall.skip = 1;
  service_.Faults().Add(stall);
  auto fetcher = Build("Brelk");
  ASSERT_EQ(service_.Requests().WaitForCount("GetObject", 2, std::chrono::seconds(60)), 2);
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  const auto before = std::chrono::steady_clock::now();
  fetcher.reset();
  // A generous ceiling: the transfer ends with the fetcher, not when the service answers.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
}

}  // namespace
