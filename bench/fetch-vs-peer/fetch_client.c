/* One fetch of the benchmark table through the ODBC C API, the same program for every driver:
 * connects with the connection string in FETCH_BENCH_CONNECT (the environment, so that a password
 * is not on the command line), runs the query, reads every row either as bound
 * rowsets (column-wise arrays of --array rows) or row by row with SQLGetData, and prints one JSON
 * object: rows, the wall time of the execute and of the fetch, the process's CPU over both, its
 * peak resident memory, and per-column checksums of the values so that runs against different
 * drivers prove they read the same data.
 *
 *   FETCH_BENCH_CONNECT="DRIVER=...;..." fetch_client --query "SELECT ..." --mode bound|getdata
 *                [--array 1000]
 *
 * The query's ten columns are, in order: BIGINT, INTEGER, VARCHAR, DECIMAL(12,2), DOUBLE,
 * BOOLEAN, DATE, TIMESTAMP, CHAR(8), VARCHAR (with NULLs). They are read as the C types an
 * application would pick for them; the decimal as text. */
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kColumns = 10, kTextSize = 64 };

typedef struct {
  uint64_t sum[kColumns];
  uint64_t nulls[kColumns];
} Checksums;

/* Per-value hashes are added, so the checksum does not depend on the order of the rows. */
static uint64_t HashText(const char* text, SQLLEN length) {
  uint64_t hash = 1469598103934665603ull;
  for (SQLLEN i = 0; i < length; ++i) {
    hash = (hash ^ (unsigned char)text[i]) * 1099511628211ull;
  }
  return hash;
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void Fail(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SQLCHAR state[6] = "";
  SQLCHAR message[1024] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle != SQL_NULL_HANDLE) {
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  }
  fprintf(stderr, "fetch_client: %s failed: %s %s\n", what, (char*)state, (char*)message);
  exit(1);
}

#define CHECK(call, type, handle, what)               \
  do {                                                \
    if (!SQL_SUCCEEDED(call)) Fail(type, handle, what); \
  } while (0)

/* The C type each column is read as. */
static const SQLSMALLINT kCTypes[kColumns] = {
    SQL_C_SBIGINT, SQL_C_SLONG, SQL_C_CHAR, SQL_C_CHAR, SQL_C_DOUBLE,
    SQL_C_BIT, SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR, SQL_C_CHAR};

static SQLLEN ValueSize(int column) {
  switch (kCTypes[column]) {
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_BIT: return sizeof(SQLCHAR);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return kTextSize;
  }
}

/* Adds one value to its column's checksum. Numbers are reduced to integers (the decimal to cents,
 * the double to thousandths) so that drivers printing them differently still agree. */
static void Add(Checksums* sums, int column, const void* value, SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) {
    ++sums->nulls[column];
    return;
  }
  uint64_t add = 0;
  switch (kCTypes[column]) {
    case SQL_C_SBIGINT: add = (uint64_t)*(const SQLBIGINT*)value; break;
    case SQL_C_SLONG: add = (uint64_t)(int64_t)*(const SQLINTEGER*)value; break;
    case SQL_C_DOUBLE: add = (uint64_t)llround(*(const SQLDOUBLE*)value * 1000.0); break;
    case SQL_C_BIT: add = *(const SQLCHAR*)value; break;
    case SQL_C_TYPE_DATE: {
      const SQL_DATE_STRUCT* d = value;
      add = (uint64_t)d->year * 10000u + d->month * 100u + d->day;
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT* t = value;
      add = ((uint64_t)t->year * 10000u + t->month * 100u + t->day) * 1000000u +
            t->hour * 10000u + t->minute * 100u + t->second + t->fraction / 1000000u;
      break;
    }
    default:
      if (column == 3) {
        add = (uint64_t)llround(strtod(value, NULL) * 100.0);
      } else {
        add = HashText(value, indicator < kTextSize ? indicator : kTextSize - 1);
      }
  }
  sums->sum[column] += add;
}

static int64_t FetchBound(SQLHSTMT stmt, SQLULEN array_size, Checksums* sums) {
  void* values[kColumns];
  SQLLEN* indicators[kColumns];
  SQLULEN fetched = 0;
  CHECK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0),
        SQL_HANDLE_STMT, stmt, "SQL_ATTR_ROW_BIND_TYPE");
  CHECK(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)array_size, 0),
        SQL_HANDLE_STMT, stmt, "SQL_ATTR_ROW_ARRAY_SIZE");
  CHECK(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt,
        "SQL_ATTR_ROWS_FETCHED_PTR");
  for (int c = 0; c < kColumns; ++c) {
    values[c] = calloc(array_size, (size_t)ValueSize(c));
    indicators[c] = calloc(array_size, sizeof(SQLLEN));
    if (values[c] == NULL || indicators[c] == NULL) Fail(0, SQL_NULL_HANDLE, "calloc");
    CHECK(SQLBindCol(stmt, (SQLUSMALLINT)(c + 1), kCTypes[c], values[c], ValueSize(c),
                     indicators[c]),
          SQL_HANDLE_STMT, stmt, "SQLBindCol");
  }
  int64_t rows = 0;
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    CHECK(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    for (int c = 0; c < kColumns; ++c) {
      const char* base = values[c];
      for (SQLULEN r = 0; r < fetched; ++r) {
        Add(sums, c, base + r * (size_t)ValueSize(c), indicators[c][r]);
      }
    }
    rows += (int64_t)fetched;
  }
  for (int c = 0; c < kColumns; ++c) {
    free(values[c]);
    free(indicators[c]);
  }
  return rows;
}

static int64_t FetchGetData(SQLHSTMT stmt, Checksums* sums) {
  union {
    char text[kTextSize];
    SQL_TIMESTAMP_STRUCT timestamp;
    SQLBIGINT bigint;
  } value;
  int64_t rows = 0;
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    CHECK(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    for (int c = 0; c < kColumns; ++c) {
      SQLLEN indicator = 0;
      CHECK(SQLGetData(stmt, (SQLUSMALLINT)(c + 1), kCTypes[c], &value, ValueSize(c), &indicator),
            SQL_HANDLE_STMT, stmt, "SQLGetData");
      Add(sums, c, &value, indicator);
    }
    ++rows;
  }
  return rows;
}

static double CpuSeconds(const struct rusage* usage, int user) {
  const struct timeval* t = user ? &usage->ru_utime : &usage->ru_stime;
  return (double)t->tv_sec + (double)t->tv_usec / 1e6;
}

int main(int argc, char** argv) {
  const char* connect = getenv("FETCH_BENCH_CONNECT");
  const char* query = NULL;
  const char* mode = "bound";
  long array_size = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--query") == 0) query = argv[i + 1];
    else if (strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    else if (strcmp(argv[i], "--array") == 0) array_size = strtol(argv[i + 1], NULL, 10);
  }
  const int bound = strcmp(mode, "bound") == 0;
  if (connect == NULL || query == NULL || (!bound && strcmp(mode, "getdata") != 0) ||
      array_size < 1 || array_size > 1000000) {
    fprintf(stderr, "usage: FETCH_BENCH_CONNECT=STRING fetch_client --query SQL --mode bound|getdata "
                    "[--array N]\n");
    return 2;
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), 0, SQL_NULL_HANDLE, "env");
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "dbc");
  CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR*)connect, SQL_NTS, NULL, 0, NULL,
                         SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "stmt");

  Checksums sums;
  memset(&sums, 0, sizeof sums);
  struct rusage before;
  struct rusage after;
  getrusage(RUSAGE_SELF, &before);
  const double start = Now();
  CHECK(SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
  const double executed = Now();
  const int64_t rows = bound ? FetchBound(stmt, (SQLULEN)array_size, &sums)
                             : FetchGetData(stmt, &sums);
  const double fetched = Now();
  getrusage(RUSAGE_SELF, &after);

  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);

  printf("{\"rows\": %" PRId64 ", \"columns\": %d, \"execute_s\": %.6f, \"fetch_s\": %.6f, "
         "\"cpu_user_s\": %.6f, \"cpu_system_s\": %.6f, \"max_rss_kb\": %ld, \"checksums\": [",
         rows, kColumns, executed - start, fetched - executed,
         CpuSeconds(&after, 1) - CpuSeconds(&before, 1),
         CpuSeconds(&after, 0) - CpuSeconds(&before, 0), after.ru_maxrss);
  for (int c = 0; c < kColumns; ++c) {
    printf("%s\"%016" PRIx64 "/%" PRIu64 "\"", c == 0 ? "" : ", ", sums.sum[c], sums.nulls[c]);
  }
  printf("]}\n");
  return 0;
}
