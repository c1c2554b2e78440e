// The local test service over a long run: starts quarlo-local with a benchmark table, then 16
// connections of the driver (through unixODBC) read 200,000-row results until 1,000 reads are
// done, each connection with its own result fetcher, a quarter of them with result reuse. The
// service's resident size is sampled all along; at the end the program prints its peak beside
// the bound (the fixed overhead below, since kept results live on disk) and what the kept results
// hold on disk beside their limit, and fails when a read failed or the peak passed the bound.
//
//   local_service_steady_memory_bench [reads=1000] [rows=200000] [connections=16]
//                                     [kept-results-mib=6144, the service's default]
// QUARLO_LOCAL_PROGRAM names another quarlo-local to measure (an older build, say).

#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/local_service_process.h"

namespace {

constexpr const char* kAccessKey = "QBENCHKEY";
constexpr const char* kSecret = "bench-secret";
constexpr SQLULEN kRowsetSize = 1000;
// What the service holds besides results: its threads' stacks and buffers, SQLite's caches, the
// records of the finished queries it still answers for.
constexpr long kFixedOverheadMiB = 256;

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 once the process is gone.
long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

uint64_t FolderBytes(const std::filesystem::path& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  }
  return bytes;
}

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

struct Shared {
  std::atomic<int> left{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::vector<std::string> errors;
};

// One connection: reads whole results with a bound rowset until no read is left.
void Connection(Shared& shared, const std::string& connection, long long rows) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.errors.push_back(what);
  };
  if (!SQL_SUCCEEDED(SQLDriverConnect(
          dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())), SQL_NTS,
          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    fail("connect: " + Diagnostic(SQL_HANDLE_DBC, dbc));
    shared.left = 0;
  }
  const std::string query =
      "SELECT id, k, name, amount, ratio, flag, day, at, code, note FROM bench_rows WHERE id <= " +
      std::to_string(rows) + " ORDER BY id";
  std::vector<SQLBIGINT> ids(kRowsetSize);
  std::vector<SQLLEN> lengths(kRowsetSize);
  SQLULEN fetched = 0;
  while (shared.left.fetch_sub(1) > 0) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetSize), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids.data(), 0, lengths.data());
    long long read = 0;
    SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
      while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) read += static_cast<long long>(fetched);
    }
    if (rc != SQL_NO_DATA || read != rows) {
      fail("read " + std::to_string(read) + " of " + std::to_string(rows) +
           " rows: " + Diagnostic(SQL_HANDLE_STMT, stmt));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ++shared.done;
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 1000;
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 200000;
  const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
  const long kept_mib = argc > 4 ? std::atol(argv[4]) : 6144;

  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("quarlo-steady-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(state);
  const char* program = std::getenv("QUARLO_LOCAL_PROGRAM");
  if (program == nullptr || *program == '\0') program = QUARLO_LOCAL_PROGRAM;
  std::vector<std::string> arguments = {"--access-key-id",    kAccessKey, "--bench-rows",
                                        std::to_string(rows), "--state",  state.string()};
  if (argc > 4) {
    arguments.push_back("--kept-results-mib");
    arguments.push_back(std::to_string(kept_mib));
  }
  const LocalServiceProcess started_service = StartLocalService(program, kSecret, arguments);
  if (started_service.hostport.empty()) return 1;
  const pid_t service = started_service.pid;
  const std::string& host = started_service.hostport;
  const std::string endpoint = "http://" + host;
  const long start_kb = StatusKilobytes(service, "VmRSS");

  Shared shared;
  shared.left = reads;
  std::vector<std::thread> threads;
  const char* fetchers[] = {"GetQueryResults", "GetQueryResultsStream", "Brelk", "auto"};
  for (int i = 0; i < connections; ++i) {
    const std::string connection =
        // The driver by its path: unixODBC loads a library named so without any odbcinst.ini.
        "DRIVER=" QUARLO_DRIVER_LIBRARY ";ZylRegion=us-east-1;EndpointOverride=" + endpoint +
        ";StreamingEndpointOverride=" + endpoint + ";BrelkEndpointOverride=" + endpoint +
        ";UID=" + kAccessKey + ";PWD=" + kSecret + ";ResultFetcher=" + fetchers[i % 4] +
        ";RequestTimeout=120000;" + (i % 4 == 3 ? "EnableResultReuse=1;" : "");
    threads.emplace_back(Connection, std::ref(shared), connection, rows);
  }
  const auto started = std::chrono::steady_clock::now();
  long peak_kb = 0;
  int reported = 0;
  while (shared.done < reads && shared.left > -connections) {
    peak_kb = std::max(peak_kb, StatusKilobytes(service, "VmRSS"));
    if (shared.done / 100 > reported) {
      reported = shared.done / 100;
      std::printf(
          "%5d reads %7.1f s  service RSS %6.0f MiB (peak %6.0f MiB), kept on disk %6.0f MiB\n",
          shared.done.load(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
          StatusKilobytes(service, "VmRSS") / 1024.0, peak_kb / 1024.0,
          FolderBytes(state / "results") / 1048576.0);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread& thread : threads) thread.join();
  peak_kb = std::max(peak_kb, StatusKilobytes(service, "VmHWM"));
  const double kept_on_disk = FolderBytes(state / "results") / 1048576.0;
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  std::filesystem::remove_all(state);

  const long bound_mib = kFixedOverheadMiB;
  std::printf("%d reads of %lld rows over %d connections in %.1f s, %zu failed\n", reads, rows,
              connections,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              shared.errors.size());
  std::printf(
      "service peak RSS %.0f MiB (at start %.0f MiB); bound %ld MiB (fixed overhead; kept "
      "results are on disk: %.0f MiB at the end, limit %ld MiB)\n",
      peak_kb / 1024.0, start_kb / 1024.0, bound_mib, kept_on_disk, kept_mib);
  for (std::size_t i = 0; i < shared.errors.size() && i < 5; ++i) {
    std::printf("  %s\n", shared.errors[i].c_str());
  }
  return shared.errors.empty() && peak_kb / 1024 <= bound_mib ? 0 : 1;
}
