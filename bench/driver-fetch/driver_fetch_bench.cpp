// Reading results through the driver manager and the built driver from quarlo-local (started as
// a process of its own, so its CPU is not the client's): for each result fetcher,
//   - 100,000 rows x 10 mixed columns with SQLFetch and SQLGetData of every cell, and with a
//     column-wise bound rowset of 1,000 rows: rows per second and client CPU per cell;
//   - 1,000,000 rows read to the end with a bound rowset: the client's peak memory.
// Each measurement runs in a fresh process of this program, so its peak resident size
// (getrusage ru_maxrss) and its CPU belong to that read alone.
//
//   driver_fetch_bench [rows=100000] [large_rows=1000000]

#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/local_service_process.h"

namespace {

constexpr const char* kAccessKey = "QBENCHKEY";
constexpr const char* kSecret = "bench-secret";
constexpr int kColumns = 10;
constexpr SQLULEN kRowsetSize = 1000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char*>(state) + " " +
                           reinterpret_cast<char*>(message));
}

// One read in this process: connects, runs the query, reads every row and prints one line.
int Measure(const std::string& hostport, const std::string& fetcher, const std::string& mode,
            long long rows) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const std::string endpoint = "http://" + hostport;
  const std::string text = "DRIVER={Quarlo ODBC Driver};ZylRegion=us-east-1;EndpointOverride=" +
                           endpoint + ";StreamingEndpointOverride=" + endpoint + ";BrelkEndpointOverride=" + endpoint +
                           ";UID=" + kAccessKey + ";PWD=" + kSecret + ";ResultFetcher=" + fetcher +
                           ";RequestTimeout=60000;";
  Check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const std::string query =
      "SELECT id, k, name, amount, ratio, flag, day, at, code, note FROM bench_rows WHERE id <= " +
      std::to_string(rows) + " ORDER BY id";
  const auto wallStart = std::chrono::steady_clock::now();
  Check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS),
        SQL_HANDLE_STMT, stmt, "execute");
  // The query's run on the service is not the fetch; the reading starts here.
  const auto readStart = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  long long read = 0;
  long long checksum = 0;
  SQLRETURN rc;
  if (mode == "getdata") {
    char cell[256];
    SQLLEN length = 0;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
      for (SQLUSMALLINT c = 1; c <= kColumns; ++c) {
        Check(SQLGetData(stmt, c, SQL_C_CHAR, cell, sizeof cell, &length), SQL_HANDLE_STMT, stmt,
              "get data");
        checksum += length;
      }
      ++read;
    }
  } else {
    // Column-wise: an id, an integer, a double and texts, each into an array of the rowset.
    std::vector<SQLBIGINT> ids(kRowsetSize);
    std::vector<SQLINTEGER> ks(kRowsetSize);
    std::vector<double> ratios(kRowsetSize);
    constexpr SQLLEN kWidth = 40;
    std::vector<char> texts(kRowsetSize * kWidth * 7);
    std::vector<SQLLEN> lengths(kRowsetSize * kColumns);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetSize), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids.data(), 0, &lengths[0]);
    SQLBindCol(stmt, 2, SQL_C_SLONG, ks.data(), 0, &lengths[kRowsetSize]);
    SQLBindCol(stmt, 5, SQL_C_DOUBLE, ratios.data(), 0, &lengths[4 * kRowsetSize]);
    int text = 0;
    for (SQLUSMALLINT c : {3, 4, 6, 7, 8, 9, 10}) {
      SQLBindCol(stmt, c, SQL_C_CHAR, &texts[text++ * kRowsetSize * kWidth], kWidth,
                 &lengths[(c - 1) * kRowsetSize]);
    }
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
      for (SQLULEN r = 0; r < fetched; ++r) checksum += ids[r] + ks[r];
      read += static_cast<long long>(fetched);
    }
  }
  const double cpu = CpuSeconds() - cpuStart;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
  const double queryWall = std::chrono::duration<double>(readStart - wallStart).count();
  if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, stmt, "fetch");
  if (read != rows) {
    std::fprintf(stderr, "read %lld rows of %lld\n", read, rows);
    return 1;
  }
  std::printf(
      "%-22s %-8s %8lld rows | %9.0f rows/s | client CPU %6.2f s, %6.1f ns/cell | peak RSS "
      "%6.1f MB | query %.2f s (checksum %lld)\n",
      fetcher.c_str(), mode.c_str(), rows, rows / wall, cpu, cpu * 1e9 / (rows * kColumns),
      PeakKilobytes() / 1024.0, queryWall, checksum);
  std::fflush(stdout);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}

// Runs one measurement in a new process of this program.
int RunChild(const std::string& hostport, const char* fetcher, const char* mode, long long rows) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string rowsText = std::to_string(rows);
    execl("/proc/self/exe", "driver_fetch_bench", "--measure", hostport.c_str(), fetcher, mode,
          rowsText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
    try {
      return Measure(argv[2], argv[3], argv[4], std::atoll(argv[5]));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
  }
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const long long largeRows = argc > 2 ? std::atoll(argv[2]) : 1000000;

  // The driver registered under its name in a temporary odbcinst.ini.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quarlo-driver-fetch-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "odbcinst.ini") << "[Quarlo ODBC Driver]\nDriver=" QUARLO_DRIVER_LIBRARY
                                            "\n";
  std::ofstream(folder / "odbc.ini") << "";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (folder / "odbc.ini").c_str(), 1);

  const std::string rowsText = std::to_string(std::max(rows, largeRows));
  const LocalServiceProcess started = StartLocalService(
      QUARLO_LOCAL_PROGRAM, kSecret, {"--access-key-id", kAccessKey, "--bench-rows", rowsText});
  if (started.hostport.empty()) return 1;
  const pid_t service = started.pid;
  const std::string host = started.hostport;

  int status = 0;
  // "Brelk" reads the result file the primary work group's query leaves in object storage.
  for (const char* fetcher : {"GetQueryResults", "GetQueryResultsStream", "Brelk"}) {
    for (const char* mode : {"getdata", "rowset"}) status |= RunChild(host, fetcher, mode, rows);
  }
  for (const char* fetcher : {"GetQueryResults", "GetQueryResultsStream", "Brelk"}) {
    status |= RunChild(host, fetcher, "rowset", largeRows);
  }
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  std::filesystem::remove_all(folder);
  return status;
}
