// Random sequences of ODBC calls from three threads on shared handles, straight into the driver's
// exports, against the local service: allocating and freeing, connecting and disconnecting,
// preparing, executing, the catalog functions (with bound columns too), fetching, reading data
// (a column read until it ends must end within its length divided by the buffer plus two calls),
// binding, attributes, diagnostics, cancels, closing cursors and the application's own
// descriptors (made a statement's ARD or APD, their fields written and read, copied), with
// arguments of the right types. Every call must return one
// of ODBC's codes and nothing may touch freed memory (the sanitizers judge that).
//
// Each seed is printed before it runs; QUARLO_API_SEQUENCE_SEEDS="7" replays seed 7 alone (the
// threads' interleaving differs, their call sequences do not). QUARLO_API_SEQUENCE_STEPS sets the
// calls per thread; QUARLO_API_SEQUENCE_SECONDS runs seeds one after another for that long
// (scripts/fuzz --api-sequence).
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "odbc_api_table.h"

namespace quarlo::testing {
namespace {

constexpr int kThreads = 3;
constexpr int kConnections = 2;
constexpr int kStatements = 4;
constexpr int kDescriptors = 2;
constexpr int kRowset = 4;
constexpr int kWidth = 32;

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// Bound buffers outlive every statement: a fetch on another thread may write them until the end.
struct Bindings {
  std::array<char, kRowset * kWidth> text{};
  std::array<SQLINTEGER, kRowset> number{};
  std::array<SQLLEN, kRowset * 2> lengths{};
  SQLULEN fetched = 0;
  std::array<SQLUSMALLINT, kRowset> status{};
  // Column 3 of a catalog result: TABLE_NAME of most of them, COLUMN_SIZE of SQLGetTypeInfo.
  std::array<char, kRowset * kWidth> catalogText{};
  std::array<SQLLEN, kRowset> catalogLengths{};
};

// What an application's descriptor points at: any fixed-size C type of a rowset fits in `cells`,
// and so does a character column of kWidth.
struct DescriptorBuffers {
  alignas(16) std::array<char, kRowset * kWidth> cells{};
  std::array<SQLLEN, kRowset> lengths{};
};

// The handles the threads share. A slot holds a live handle, null, or one just freed: the driver
// must refuse a freed value (SQL_INVALID_HANDLE) without touching it.
struct Handles {
  std::atomic<SQLHANDLE> env{nullptr};
  std::array<std::atomic<SQLHANDLE>, kConnections> dbc{};
  std::array<std::atomic<SQLHANDLE>, kStatements> stmt{};
  std::array<Bindings, kStatements> bound{};
  std::array<std::atomic<SQLHANDLE>, kDescriptors> desc{};
  std::array<DescriptorBuffers, kDescriptors> described{};
};

const char* const kQueries[] = {
    "SELECT n, name FROM numbers",
    "SELECT a.n, b.name FROM numbers a, numbers b",
    "SELECT n, name FROM numbers WHERE n < 3",
    "SELECT name, n FROM numbers WHERE n = ?",
    "SELEC nothing",
    "SELECT n, name FROM no_such_table",
};

class ApiSequenceTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    api_ = OdbcApiTable::For(ApiKind::kExports);
    StartService();
    connection_ = ConnectionString("");
  }

  using Rng = std::mt19937_64;
  using Operation = std::function<SQLRETURN(Rng&)>;

  template <class T>
  static T Pick(Rng& rng, T low, T high) {
    return static_cast<T>(std::uniform_int_distribution<long>(low, high)(rng));
  }
  SQLHANDLE Env() { return handles_.env.load(); }
  SQLHANDLE Dbc(Rng& rng) { return handles_.dbc[Pick(rng, 0, kConnections - 1)].load(); }
  int StmtSlot(Rng& rng) { return Pick(rng, 0, kStatements - 1); }
  SQLHANDLE Stmt(Rng& rng) { return handles_.stmt[StmtSlot(rng)].load(); }
  int DescSlot(Rng& rng) { return Pick(rng, 0, kDescriptors - 1); }
  // One of the application's descriptors, or one of a statement's four.
  SQLHANDLE AnyDesc(Rng& rng) {
    if (Pick(rng, 0, 1) == 0) return handles_.desc[DescSlot(rng)].load();
    const SQLINTEGER roles[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
                                SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC};
    SQLHANDLE desc = nullptr;
    api_.GetStmtAttr(Stmt(rng), roles[Pick(rng, 0, 3)], &desc, 0, nullptr);
    return desc;
  }

  // One of the catalog functions, with names that match something, nothing, or everything.
  SQLRETURN Catalog(Rng& rng, SQLHANDLE stmt) {
    const char* const names[] = {nullptr, "%", "", "default", "numbers", "n%", "TABLE"};
    const auto name = [&] {
      return reinterpret_cast<SQLCHAR*>(
          const_cast<char*>(names[Pick<size_t>(rng, 0, std::size(names) - 1)]));
    };
    const auto length = [](SQLCHAR* text) -> SQLSMALLINT { return text == nullptr ? 0 : SQL_NTS; };
    SQLCHAR* a = name();
    SQLCHAR* b = name();
    SQLCHAR* c = name();
    SQLCHAR* d = name();
    switch (Pick(rng, 0, 10)) {
      case 0:
        return api_.Tables(stmt, a, length(a), b, length(b), c, length(c), d, length(d));
      case 1:
        return api_.Columns(stmt, a, length(a), b, length(b), c, length(c), d, length(d));
      case 2:
        return api_.PrimaryKeys(stmt, a, length(a), b, length(b), c, length(c));
      case 3:
        return api_.ForeignKeys(stmt, a, length(a), b, length(b), c, length(c), nullptr, 0, d,
                                length(d), nullptr, 0);
      case 4:
        return api_.Statistics(stmt, a, length(a), b, length(b), c, length(c), SQL_INDEX_ALL,
                               SQL_QUICK);
      case 5:
        return api_.SpecialColumns(stmt, SQL_BEST_ROWID, a, length(a), b, length(b), c, length(c),
                                   SQL_SCOPE_SESSION, SQL_NULLABLE);
      case 6:
        return api_.Procedures(stmt, a, length(a), b, length(b), c, length(c));
      case 7:
        return api_.ProcedureColumns(stmt, a, length(a), b, length(b), c, length(c), d, length(d));
      case 8:
        return api_.TablePrivileges(stmt, a, length(a), b, length(b), c, length(c));
      case 9:
        return api_.ColumnPrivileges(stmt, a, length(a), b, length(b), c, length(c), d, length(d));
      default: {
        const SQLSMALLINT types[] = {SQL_ALL_TYPES, SQL_VARCHAR, SQL_INTEGER, SQL_TYPE_TIMESTAMP};
        return api_.GetTypeInfo(stmt, types[Pick(rng, 0, 3)]);
      }
    }
  }

  // Each column of a fetched row read by SQLGetData until it stops answering with data, on a
  // statement of the call's own, so that no other thread moves its cursor mid-read (another may
  // still end its connection, which ends the loop too). However the value converts, the loop
  // ends within the value's length divided by the buffer's room, plus two calls: the last part
  // and SQL_NO_DATA (a NULL or a fixed-length value: the value and SQL_NO_DATA).
  SQLRETURN GetDataLoop(Rng& rng) {
    SQLHANDLE stmt = nullptr;
    SQLRETURN rc = api_.AllocHandle(SQL_HANDLE_STMT, Dbc(rng), &stmt);
    if (rc != SQL_SUCCESS) return rc;
    const char* query =
        "SELECT n, name, CASE WHEN n % 2 = 0 THEN NULL ELSE name || name END, "
        "CAST(n AS VARCHAR(10)) FROM numbers";
    rc = api_.ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = api_.Fetch(stmt);
    for (int row = Pick(rng, 0, 2); SQL_SUCCEEDED(rc) && row > 0; --row) rc = api_.Fetch(stmt);
    for (SQLUSMALLINT column = 1; SQL_SUCCEEDED(rc) && column <= 4; ++column) {
      const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_SLONG,
                                   SQL_C_DOUBLE};
      const SQLSMALLINT type = types[Pick(rng, 0, 4)];
      const SQLLEN unit = type == SQL_C_WCHAR ? 2 : 1;
      const SQLLEN terminator = type == SQL_C_BINARY ? 0 : unit;
      const SQLLEN room = unit * Pick<SQLLEN>(rng, 1, 16);
      const bool fixed = type == SQL_C_SLONG || type == SQL_C_DOUBLE;
      alignas(8) char data[64];
      SQLLEN length = 0;
      SQLLEN first = 0;
      long calls = 0;
      long limit = 2;
      do {
        rc = api_.GetData(stmt, column, type, data, room + terminator, &length);
        if (++calls == 1) first = length;
        if (calls == 1 && SQL_SUCCEEDED(rc) && !fixed && length >= 0) {
          limit = static_cast<long>(length / room) + 2;
        } else if (calls == 1 && length == SQL_NO_TOTAL) {
          limit = 100000;  // no length to bound it by: only an end at all is asked for
        }
      } while (SQL_SUCCEEDED(rc) && calls <= limit);
      if (calls > limit) {
        std::fprintf(stderr,
                     "SQLGetData of column %u as C type %d with a room of %ld bytes: %ld "
                     "calls and no end (the first gave the length %ld)\n",
                     column, type, static_cast<long>(room), calls, static_cast<long>(first));
        endless_ = true;
      }
      // A column that fails to convert leaves the row to the next column.
      if (rc == SQL_ERROR || rc == SQL_NO_DATA) rc = SQL_SUCCESS;
    }
    api_.FreeHandle(SQL_HANDLE_STMT, stmt);
    return rc;
  }

  // The table of calls; each picks its handles and arguments from the thread's generator.
  std::vector<std::pair<const char*, Operation>> Operations() {
    std::vector<std::pair<const char*, Operation>> table;
    table.emplace_back("alloc dbc", [this](Rng& rng) {
      SQLHANDLE dbc = nullptr;
      const SQLRETURN rc = api_.AllocHandle(SQL_HANDLE_DBC, Env(), &dbc);
      if (rc == SQL_SUCCESS) {
        SQLHANDLE old = handles_.dbc[Pick(rng, 0, kConnections - 1)].exchange(dbc);
        if (old != nullptr) api_.FreeHandle(SQL_HANDLE_DBC, old);
      }
      return rc;
    });
    table.emplace_back("free dbc",
                       [this](Rng& rng) { return api_.FreeHandle(SQL_HANDLE_DBC, Dbc(rng)); });
    table.emplace_back("connect", [this](Rng& rng) {
      return api_.DriverConnect(Dbc(rng), nullptr,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_.c_str())),
                                SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    });
    table.emplace_back("disconnect", [this](Rng& rng) { return api_.Disconnect(Dbc(rng)); });
    table.emplace_back("alloc stmt", [this](Rng& rng) {
      SQLHANDLE stmt = nullptr;
      const SQLRETURN rc = api_.AllocHandle(SQL_HANDLE_STMT, Dbc(rng), &stmt);
      if (rc == SQL_SUCCESS) {
        SQLHANDLE old = handles_.stmt[StmtSlot(rng)].exchange(stmt);
        if (old != nullptr) api_.FreeHandle(SQL_HANDLE_STMT, old);
      }
      return rc;
    });
    table.emplace_back("free stmt",
                       [this](Rng& rng) { return api_.FreeHandle(SQL_HANDLE_STMT, Stmt(rng)); });
    table.emplace_back("prepare", [this](Rng& rng) {
      const char* query = kQueries[Pick<size_t>(rng, 0, std::size(kQueries) - 1)];
      return api_.Prepare(Stmt(rng), reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS);
    });
    table.emplace_back("execute", [this](Rng& rng) { return api_.Execute(Stmt(rng)); });
    table.emplace_back("exec direct", [this](Rng& rng) {
      const char* query = kQueries[Pick<size_t>(rng, 0, std::size(kQueries) - 1)];
      return api_.ExecDirect(Stmt(rng), reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)),
                             SQL_NTS);
    });
    table.emplace_back("bind parameter", [this](Rng& rng) {
      static SQLINTEGER value = 2;
      static SQLLEN length = 0;
      return api_.BindParameter(Stmt(rng), Pick<SQLUSMALLINT>(rng, 1, 2), SQL_PARAM_INPUT,
                                SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &length);
    });
    for (int i = 0; i < 3; ++i) {
      table.emplace_back("fetch", [this](Rng& rng) { return api_.Fetch(Stmt(rng)); });
    }
    table.emplace_back("get data", [this](Rng& rng) {
      const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_DOUBLE,
                                   SQL_C_BINARY};
      alignas(8) char buffer[64];
      SQLLEN length = 0;
      return api_.GetData(Stmt(rng), Pick<SQLUSMALLINT>(rng, 0, 3), types[Pick(rng, 0, 4)], buffer,
                          Pick<SQLLEN>(rng, 0, sizeof buffer), &length);
    });
    table.emplace_back("get data loop", [this](Rng& rng) { return GetDataLoop(rng); });
    table.emplace_back("bind col", [this](Rng& rng) {
      const int slot = StmtSlot(rng);
      Bindings& bound = handles_.bound[slot];
      const SQLHANDLE stmt = handles_.stmt[slot].load();
      if (Pick(rng, 0, 3) == 0) {
        return api_.BindCol(stmt, Pick<SQLUSMALLINT>(rng, 1, 2), SQL_C_CHAR, nullptr, 0, nullptr);
      }
      if (Pick(rng, 0, 1) == 0) {
        return api_.BindCol(stmt, 1, SQL_C_SLONG, bound.number.data(), 0, &bound.lengths[0]);
      }
      return api_.BindCol(stmt, 2, SQL_C_CHAR, bound.text.data(), kWidth, &bound.lengths[kRowset]);
    });
    table.emplace_back("catalog", [this](Rng& rng) { return Catalog(rng, Stmt(rng)); });
    table.emplace_back("catalog bound", [this](Rng& rng) {
      // A catalog result read through bound columns, as a query's is: the fetch calls that follow
      // convert each row of the catalog's own cells into these buffers.
      const int slot = StmtSlot(rng);
      Bindings& bound = handles_.bound[slot];
      const SQLHANDLE stmt = handles_.stmt[slot].load();
      api_.BindCol(stmt, 3, SQL_C_CHAR, bound.catalogText.data(), kWidth,
                   bound.catalogLengths.data());
      if (Pick(rng, 0, 1) == 0) {
        api_.BindCol(stmt, 2, SQL_C_CHAR, bound.text.data(), kWidth, &bound.lengths[kRowset]);
      }
      return Catalog(rng, stmt);
    });
    table.emplace_back("set stmt attr", [this](Rng& rng) {
      const int slot = StmtSlot(rng);
      Bindings& bound = handles_.bound[slot];
      const SQLHANDLE stmt = handles_.stmt[slot].load();
      switch (Pick(rng, 0, 3)) {
        case 0:
          return api_.SetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                  reinterpret_cast<SQLPOINTER>(Pick<SQLULEN>(rng, 0, kRowset)), 0);
        case 1:
          return api_.SetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &bound.fetched, 0);
        case 2:
          return api_.SetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, bound.status.data(), 0);
        default:
          return api_.SetStmtAttr(stmt, SQL_ATTR_MAX_ROWS,
                                  reinterpret_cast<SQLPOINTER>(Pick<SQLULEN>(rng, 0, 50)), 0);
      }
    });
    table.emplace_back("set connect attr", [this](Rng& rng) {
      const SQLINTEGER attributes[] = {SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT,
                                       SQL_ATTR_ACCESS_MODE, SQL_ATTR_AUTOCOMMIT};
      return api_.SetConnectAttr(Dbc(rng), attributes[Pick(rng, 0, 3)],
                                 reinterpret_cast<SQLPOINTER>(Pick<SQLULEN>(rng, 0, 1)), 0);
    });
    table.emplace_back("get diag rec", [this](Rng& rng) {
      const SQLSMALLINT type = Pick<SQLSMALLINT>(rng, SQL_HANDLE_ENV, SQL_HANDLE_STMT);
      const SQLHANDLE handle = type == SQL_HANDLE_ENV   ? Env()
                               : type == SQL_HANDLE_DBC ? Dbc(rng)
                                                        : Stmt(rng);
      SQLCHAR state[6];
      SQLCHAR message[64];
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      return api_.GetDiagRec(type, handle, Pick<SQLSMALLINT>(rng, 0, 3), state, &native, message,
                             Pick<SQLSMALLINT>(rng, 0, sizeof message), &length);
    });
    table.emplace_back("get diag field", [this](Rng& rng) {
      const SQLSMALLINT fields[] = {SQL_DIAG_NUMBER, SQL_DIAG_RETURNCODE, SQL_DIAG_SQLSTATE,
                                    SQL_DIAG_MESSAGE_TEXT, SQL_DIAG_ROW_COUNT};
      alignas(8) char value[64];
      SQLSMALLINT length = 0;
      return api_.GetDiagField(SQL_HANDLE_STMT, Stmt(rng), Pick<SQLSMALLINT>(rng, 0, 2),
                               fields[Pick(rng, 0, 4)], value, sizeof value, &length);
    });
    table.emplace_back("alloc desc", [this](Rng& rng) {
      SQLHANDLE desc = nullptr;
      const SQLRETURN rc = api_.AllocHandle(SQL_HANDLE_DESC, Dbc(rng), &desc);
      if (rc == SQL_SUCCESS) {
        SQLHANDLE old = handles_.desc[DescSlot(rng)].exchange(desc);
        if (old != nullptr) api_.FreeHandle(SQL_HANDLE_DESC, old);
      }
      return rc;
    });
    table.emplace_back("free desc", [this](Rng& rng) {
      return api_.FreeHandle(SQL_HANDLE_DESC, handles_.desc[DescSlot(rng)].load());
    });
    for (int i = 0; i < 2; ++i) {
      table.emplace_back("set app desc", [this](Rng& rng) {
        const SQLHANDLE desc =
            Pick(rng, 0, 4) == 0 ? SQL_NULL_HDESC : handles_.desc[DescSlot(rng)].load();
        return api_.SetStmtAttr(
            Stmt(rng), Pick(rng, 0, 1) == 0 ? SQL_ATTR_APP_ROW_DESC : SQL_ATTR_APP_PARAM_DESC, desc,
            0);
      });
    }
    table.emplace_back("set desc rec", [this](Rng& rng) {
      // A bound record: a fixed-size type over the slot's cells, or characters of kWidth.
      const int slot = DescSlot(rng);
      DescriptorBuffers& buffers = handles_.described[slot];
      const SQLSMALLINT types[] = {SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR};
      const SQLSMALLINT type = types[Pick(rng, 0, 3)];
      return api_.SetDescRec(handles_.desc[slot].load(), Pick<SQLSMALLINT>(rng, 1, 2), type, 0,
                             type == SQL_C_CHAR ? kWidth : 0, 0, 0, buffers.cells.data(),
                             buffers.lengths.data(), buffers.lengths.data());
    });
    table.emplace_back("set desc field", [this](Rng& rng) {
      const SQLHANDLE desc = handles_.desc[DescSlot(rng)].load();
      switch (Pick(rng, 0, 3)) {
        case 0: {
          // A wide descriptor keeps a fetch or execution reading it for a while.
          const SQLLEN counts[] = {0, 1, 2, 1000};
          return api_.SetDescField(desc, 0, SQL_DESC_COUNT,
                                   reinterpret_cast<SQLPOINTER>(counts[Pick(rng, 0, 3)]), 0);
        }
        case 1:
          return api_.SetDescField(desc, 0, SQL_DESC_ARRAY_SIZE,
                                   reinterpret_cast<SQLPOINTER>(Pick<SQLULEN>(rng, 1, kRowset)), 0);
        case 2:
          // A type no wider than any the record may be bound with.
          return api_.SetDescField(desc, Pick<SQLSMALLINT>(rng, 1, 2), SQL_DESC_CONCISE_TYPE,
                                   reinterpret_cast<SQLPOINTER>(SQL_C_SSHORT), 0);
        default:
          return api_.SetDescField(desc, Pick<SQLSMALLINT>(rng, 1, 2), SQL_DESC_DATA_PTR, nullptr,
                                   0);
      }
    });
    table.emplace_back("get desc field", [this](Rng& rng) {
      const SQLSMALLINT fields[] = {
          SQL_DESC_COUNT,        SQL_DESC_ARRAY_SIZE, SQL_DESC_ALLOC_TYPE, SQL_DESC_CONCISE_TYPE,
          SQL_DESC_OCTET_LENGTH, SQL_DESC_NAME,       SQL_DESC_DATA_PTR,   SQL_DESC_INDICATOR_PTR};
      alignas(8) char value[64];
      SQLINTEGER length = 0;
      return api_.GetDescField(AnyDesc(rng), Pick<SQLSMALLINT>(rng, 0, 2),
                               fields[Pick<size_t>(rng, 0, std::size(fields) - 1)], value,
                               sizeof value, &length);
    });
    table.emplace_back("copy desc", [this](Rng& rng) {
      const SQLHANDLE source = AnyDesc(rng);
      return api_.CopyDesc(source, AnyDesc(rng));
    });
    table.emplace_back("cancel", [this](Rng& rng) { return api_.Cancel(Stmt(rng)); });
    table.emplace_back("close cursor", [this](Rng& rng) { return api_.CloseCursor(Stmt(rng)); });
    return table;
  }

  // One seed: a fresh environment, the threads' sequences, then the connections left and the
  // environment freed with whatever else is left in them.
  void RunSeed(uint64_t seed, long steps) {
    std::fprintf(stderr, "api sequence seed %llu (%ld steps per thread)\n",
                 static_cast<unsigned long long>(seed), steps);
    std::fflush(stderr);
    SQLHANDLE env = nullptr;
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    api_.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    handles_.env = env;
    for (auto& dbc : handles_.dbc) {
      SQLHANDLE handle = nullptr;
      ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_DBC, env, &handle), SQL_SUCCESS);
      dbc = handle;
    }
    const auto operations = Operations();
    // The calls that end what the others work on are drawn a third as often, so a connection
    // lives long enough to run queries and fetch from them.
    std::vector<size_t> draws;
    for (size_t i = 0; i < operations.size(); ++i) {
      const std::string name = operations[i].first;
      const bool ending =
          name == "alloc dbc" || name == "free dbc" || name == "disconnect" || name == "free stmt";
      draws.insert(draws.end(), ending ? 1 : 3, i);
    }
    std::atomic<bool> odd{false};
    std::atomic<long> answered{0};  // calls that found a live handle
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Rng rng(seed * kThreads + static_cast<uint64_t>(t));
        for (long step = 0; step < steps; ++step) {
          const auto& [name, operation] = operations[draws[Pick<size_t>(rng, 0, draws.size() - 1)]];
          const SQLRETURN rc = operation(rng);
          if (rc != SQL_INVALID_HANDLE) ++answered;
          const bool known = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR ||
                             rc == SQL_INVALID_HANDLE || rc == SQL_NO_DATA || rc == SQL_NEED_DATA;
          if (!known) {
            std::fprintf(stderr, "seed %llu thread %d step %ld: %s returned %d\n",
                         static_cast<unsigned long long>(seed), t, step, name, rc);
            odd = true;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::fprintf(stderr, "  %ld of %ld calls found a live handle\n", answered.load(),
                 steps * kThreads);
    EXPECT_FALSE(odd) << "seed " << seed;
    EXPECT_FALSE(endless_.exchange(false)) << "seed " << seed << ": a SQLGetData loop did not end";
    // An environment with a connection left is not freed: every connection goes first (those a
    // thread freed already answer SQL_INVALID_HANDLE).
    for (auto& dbc : handles_.dbc) {
      api_.Disconnect(dbc.load());
      api_.FreeHandle(SQL_HANDLE_DBC, dbc.load());
    }
    EXPECT_EQ(api_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS) << "seed " << seed;
    handles_.env = nullptr;
    for (auto& dbc : handles_.dbc) dbc = nullptr;
    for (auto& stmt : handles_.stmt) stmt = nullptr;
    for (auto& desc : handles_.desc) desc = nullptr;
  }

  OdbcApiTable api_;
  std::string connection_;
  Handles handles_;
  std::atomic<bool> endless_{false};
};

TEST_F(ApiSequenceTest, RandomCallsOnSharedHandlesFromThreeThreads) {
  const long steps = EnvNumber("QUARLO_API_SEQUENCE_STEPS", 300);
  const long seconds = EnvNumber("QUARLO_API_SEQUENCE_SECONDS", 0);
  if (seconds > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long runs = 0;
    for (uint64_t seed = static_cast<uint64_t>(EnvNumber("QUARLO_API_SEQUENCE_FIRST_SEED", 1000));
         std::chrono::steady_clock::now() < end && !HasFailure(); ++seed, ++runs) {
      RunSeed(seed, steps);
    }
    std::fprintf(stderr, "api sequence: %ld seeds, %ld calls\n", runs, runs * steps * kThreads);
    return;
  }
  const char* listed = std::getenv("QUARLO_API_SEQUENCE_SEEDS");
  std::istringstream seeds(listed != nullptr && *listed != '\0' ? listed : "1,2,3");
  for (std::string seed; std::getline(seeds, seed, ',') && !HasFailure();) {
    RunSeed(std::stoull(seed), steps);
  }
}

}  // namespace
}  // namespace quarlo::testing
