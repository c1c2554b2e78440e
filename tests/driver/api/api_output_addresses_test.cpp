// Every number a call hands back (lengths, counts, type codes, indicators, attribute and field
// values), and every wide text, lands at whatever address the application gave, aligned for its
// type or not: some clients pass outputs inside packed structures. Under UBSan a store typed at
// an odd address stops the run; here each output is written at an odd address, and must come out
// as it does at an aligned one, in its own width, touching no byte around it.
#include <gtest/gtest.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/executing_statement_support.h"

namespace {

// Room for the largest output (the bitmap of SQLGetFunctions) and a guard on each side.
constexpr size_t kGuard = 16;
// The bitmap has 250 two-byte elements, so the room is 32 + 500 = 532 bytes. Written at offset 17,
// the bitmap ends at 517 and still leaves 15 guard bytes behind it.
constexpr size_t kRoom = 2 * kGuard + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT);

// What one run leaves behind, copied out of the room so that an aligned run and an odd one can be
// compared after their buffers are gone.
struct Written {
  SQLRETURN rc = 0;
  // Exactly the bytes of the output, from its first address on, without the guards.
  std::vector<unsigned char> image;
  bool guardsKept = true;
};

class ApiOutputAddressesTest : public ExecutingStatementTest {
 protected:
  // One row of the test's table. The size must match what the call writes: too small and the
  // surplus counts as a damaged guard, too large and the untouched tail differs between the fills.
  struct Output {
    const char* label;
    size_t size;  // of the argument's type (or of the whole array)
    // Gets the bare address and does its own preparation, because it runs three times for each
    // row: once aligned and twice at the odd address.
    std::function<SQLRETURN(void*)> call;
    // Where ODBC or the fixture fixes the value (read as a signed number of `size` bytes).
    std::optional<int64_t> expected;
  };

  void SetUp() override {
    Connect();
    // Most fixed values in the table follow from this result: one column, a name of 12 characters,
    // an integer type of 4 bytes, and a first cell whose text has 5 characters.
    result_ = Result{{ResultColumn("first_column", "integer")}, {{Cell("12345")}, {Cell("7")}}};
  }

  SQLHSTMT Stmt() const { return stmt_->GetHandle(); }
  SQLHDBC Dbc() const { return connection_->GetHandle(); }
  SQLHDESC Ird() const { return stmt_->GetDescriptor(kDescriptorKindIrd)->GetHandle(); }
  static SQLCHAR* Text(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
  }
  // The result above, described and open, nothing fetched.
  void Selected() {
    // The previous run may have left a cursor open, which would make the execution fail. The
    // return code is ignored, since there may be nothing to close.
    DriverCloseStatementResult(Stmt());
    // A failed ASSERT leaves only this helper, not the lambda that called it, which then goes on
    // to its own call.
    ASSERT_EQ(DriverExecDirect(Stmt(), Text("SELECT first_column FROM t"), SQL_NTS), SQL_SUCCESS);
  }
  // One record on the statement: 07009 from a column past the last.
  void Failed() {
    Selected();
    // The cast is needed to pick the narrow overload, as a bare nullptr fits the wide one equally
    // well. All outputs are null, so the failure leaves nothing but its diagnostic record.
    ASSERT_EQ(DriverDescribeCol(Stmt(), 99, static_cast<SQLCHAR*>(nullptr), 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              SQL_ERROR);
  }
  // A connection of its own for the calls that connect; freed when the test ends.
  SQLHDBC FreshConnection() {
    SQLHANDLE dbc = nullptr;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(DriverAllocHandle(SQL_HANDLE_DBC, env_->GetHandle(), &dbc), SQL_SUCCESS);
    // Recorded at once, so the handle is freed even if the connect that follows fails.
    fresh_.push_back(dbc);
    return dbc;
  }
  void TearDown() override {
    for (SQLHANDLE dbc : fresh_) {
      // ODBC doesn't free a connection that is still connected, so the disconnect comes first. Its
      // return code doesn't matter, as a connect under test may have failed.
      DriverDisconnect(dbc);
      DriverFreeHandle(SQL_HANDLE_DBC, dbc);
    }
  }

  // Runs the call with its output at `offset` in a room filled with `fill`.
  static Written Run(const Output& output, size_t offset, unsigned char fill) {
    // The alignment of the array makes offset 16 aligned for the types used here and offset 17 odd
    // for certain.
    alignas(16) unsigned char room[kRoom];
    std::memset(room, fill, sizeof room);
    Written written;
    written.rc = output.call(room + offset);
    written.image.assign(room + offset, room + offset + output.size);
    // Checks the whole room and not just the 16 bytes on either side. For a two-byte output at
    // offset 17, every byte but 17 and 18 must still hold the fill.
    for (size_t i = 0; i < sizeof room; ++i) {
      if ((i < offset || i >= offset + output.size) && room[i] != fill) written.guardsKept = false;
    }
    return written;
  }

  // The image's size picks the width, and the signed types extend the sign: the two bytes FF FF
  // read as -1, which is what lets SQL_RETURNCODE values be compared with SQL_ERROR. The copy by
  // memcpy needs no alignment of the source.
  static int64_t AsNumber(const std::vector<unsigned char>& image) {
    switch (image.size()) {
      case 2: {
        int16_t value;
        std::memcpy(&value, image.data(), sizeof value);
        return value;
      }
      case 4: {
        int32_t value;
        std::memcpy(&value, image.data(), sizeof value);
        return value;
      }
      // Takes eight bytes for granted. It is reached only by rows with an expected value whose
      // size is neither 2 nor 4, which are the SQLLEN and pointer ones on a 64-bit platform.
      default: {
        int64_t value;
        std::memcpy(&value, image.data(), sizeof value);
        return value;
      }
    }
  }

  std::vector<SQLHANDLE> fresh_;
  // Points at itself, which gives a value that is unlike any count or length and easy to recognise
  // when SQLParamData hands it back.
  SQLPOINTER token_ = &token_;
  // Bound by address as the parameter's indicator and read at execution, so it lives in the
  // fixture and not in a temporary.
  SQLLEN atExecution_ = SQL_DATA_AT_EXEC;
  // Targets for the outputs a row is not testing. Both hold 64 characters, and the wide one takes
  // 128 bytes, hence the 64 or 128 in the calls depending on whether the function counts
  // characters or bytes.
  SQLCHAR narrow_[64];
  SQLWCHAR wide_[64];
};

// ASCII text as a terminated wide argument.
std::vector<SQLWCHAR> Wide(const std::string& ascii) {
  // Each char becomes one unit, which is a correct conversion for ASCII only.
  std::vector<SQLWCHAR> units(ascii.begin(), ascii.end());
  // The calls pass SQL_NTS, so the length is found by looking for this zero.
  units.push_back(0);
  return units;
}

// The bytes of a wide text of `units` characters, its terminator counted.
constexpr size_t Units(size_t units) { return units * sizeof(SQLWCHAR); }

// Changes the pointer's type only. The tests hand the result to the driver and never read or write
// through it themselves.
template <class T>
T* At(void* address) {
  return static_cast<T*>(address);
}

// Builds a table of outputs, then runs each at an aligned address as the reference and twice at an
// odd one. The rows share one statement and one connection, so a row that changes an attribute or
// binding puts it back before it returns.
TEST_F(ApiOutputAddressesTest, EveryOutputLandsAtAnOddAddress) {
  const SQLHSTMT stmt = Stmt();
  const SQLHDBC dbc = Dbc();
  // The vectors own the wide texts and must outlive the table, since the lambdas keep plain
  // pointers into them.
  std::vector<SQLWCHAR> sqlText = Wide("SELECT 1");
  std::vector<SQLWCHAR> cursorName = Wide("my_cursor");
  std::vector<SQLWCHAR> connectionString = Wide("ZylRegion=r1");
  SQLWCHAR* wideSql = sqlText.data();
  SQLWCHAR* wideCursor = cursorName.data();
  SQLWCHAR* wideConnect = connectionString.data();
  // Sizes in bytes of the three common output types: 2, 4, and 8 on a 64-bit platform.
  constexpr SQLSMALLINT kSmall = sizeof(SQLSMALLINT);
  constexpr SQLSMALLINT kInteger = sizeof(SQLINTEGER);
  constexpr SQLSMALLINT kLen = sizeof(SQLLEN);
  // Takes one real address and nulls for the rest, so a row sees just the output it is about.
  const auto describe = [&](SQLSMALLINT* length, SQLSMALLINT* type, SQLULEN* size,
                            SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Selected();
    return DriverDescribeCol(stmt, 1, narrow_, 64, length, type, size, digits, nullable);
  };
  // The same scheme for the descriptor record: it reads record 1 of the row descriptor, which ODBC
  // fills from the open result.
  const auto descRec = [&](SQLSMALLINT* length, SQLSMALLINT* type, SQLSMALLINT* subtype,
                           SQLLEN* octets, SQLSMALLINT* precision, SQLSMALLINT* scale,
                           SQLSMALLINT* nullable) {
    Selected();
    return DriverGetDescRec(Ird(), 1, narrow_, 64, length, type, subtype, octets, precision, scale,
                            nullable);
  };
  // Record 0 is the diagnostic header and record 1 the first error. The failure is produced anew
  // on each run, because any other call on the statement replaces its diagnostics.
  const auto diagField = [&](SQLSMALLINT record, SQLSMALLINT field, void* out, bool wide) {
    Failed();
    return DriverGetDiagField(SQL_HANDLE_STMT, stmt, record, field, out, 0, nullptr, wide);
  };
  const auto diagLength = [&](SQLSMALLINT field, bool wide, SQLSMALLINT* length) {
    Failed();
    // The size passed is 64 bytes in both forms, which stays within the wide buffer too and is
    // ample for a five-character SQLSTATE.
    return DriverGetDiagField(SQL_HANDLE_STMT, stmt, 1, field,
                              wide ? static_cast<void*>(wide_) : static_cast<void*>(narrow_),
                              sizeof narrow_, length, wide);
  };

  // An empty last member means that the value isn't fixed, and then only the comparison of odd
  // with aligned counts.
  const std::vector<Output> outputs = {
      // Connection.
      {"SQLGetInfo length", kSmall,
       [&](void* p) {
         // The version text "03.80" has 5 characters; the terminator isn't counted.
         return DriverGetInfo(dbc, SQL_DRIVER_ODBC_VER, narrow_, 64, At<SQLSMALLINT>(p), false);
       },
       5},
      {"SQLGetInfoW length (bytes)", kSmall,
       [&](void* p) {
         // The wide form counts bytes: 5 characters of 2 bytes make 10, and the buffer size is
         // given as 128 bytes.
         return DriverGetInfo(dbc, SQL_DRIVER_ODBC_VER, wide_, 128, At<SQLSMALLINT>(p), true);
       },
       10},
      {"SQLGetInfo SQLUSMALLINT value",
       kSmall,
       [&](void* p) {
         return DriverGetInfo(dbc, SQL_MAX_CONCURRENT_ACTIVITIES, p, 0, nullptr, false);
       },
       {}},
      {"SQLGetInfo SQLUINTEGER value",
       kInteger,
       [&](void* p) { return DriverGetInfo(dbc, SQL_GETDATA_EXTENSIONS, p, 0, nullptr, false); },
       {}},
      {"SQLGetInfo length of a number",
       kSmall,
       [&](void* p) {
         // The number goes to an aligned local, so the length is the one output at the address
         // under test.
         SQLUINTEGER value = 0;
         return DriverGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &value, 0, At<SQLSMALLINT>(p), false);
       },
       {}},
      {"SQLGetConnectAttr value", kInteger,
       [&](void* p) {
         // Set to true first, so that the value read is not just a zero that could be the default.
         DriverSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0,
                              false);
         const SQLRETURN rc = DriverGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, p, 0, nullptr, false);
         // Set back, since the connection serves all the rows that follow.
         DriverSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, SQL_FALSE, 0, false);
         return rc;
       },
       SQL_TRUE},
      {"SQLGetConnectAttr length",
       kInteger,
       [&](void* p) {
         return DriverGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, narrow_, 64, At<SQLINTEGER>(p),
                                     false);
       },
       {}},
      {"SQLGetConnectAttrW length",
       kInteger,
       [&](void* p) {
         return DriverGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, wide_, 128, At<SQLINTEGER>(p),
                                     true);
       },
       {}},
      {"SQLNativeSql length", kInteger,
       [&](void* p) {
         return DriverNativeSql(dbc, Text("SELECT 1"), SQL_NTS, narrow_, 64, At<SQLINTEGER>(p));
       },
       8},
      {"SQLNativeSqlW length", kInteger,
       [&](void* p) {
         // Still 8 in the wide form: this function counts characters, where SQLGetInfoW counts
         // bytes.
         return DriverNativeSql(dbc, wideSql, SQL_NTS, wide_, 64, At<SQLINTEGER>(p));
       },
       8},
      {"SQLGetFunctions one", kSmall,
       [&](void* p) { return DriverGetFunctions(dbc, SQL_API_SQLFETCH, At<SQLUSMALLINT>(p)); },
       SQL_TRUE},
      {"SQLGetFunctions ODBC 2 array",
       100 * kSmall,
       [&](void* p) { return DriverGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, At<SQLUSMALLINT>(p)); },
       {}},
      {"SQLGetFunctions ODBC 3 bitmap",
       SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * kSmall,
       [&](void* p) {
         return DriverGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, At<SQLUSMALLINT>(p));
       },
       {}},
      {"SQLDriverConnect length",
       kSmall,
       [&](void* p) {
         // A connection can't be connected twice, so each of the three runs takes a new one.
         return DriverDriverConnect(FreshConnection(), nullptr, Text("ZylRegion=r1"), SQL_NTS,
                                    narrow_, 64, At<SQLSMALLINT>(p), SQL_DRIVER_NOPROMPT);
       },
       {}},
      {"SQLDriverConnectW length",
       kSmall,
       [&](void* p) {
         return DriverDriverConnect(FreshConnection(), nullptr, wideConnect, SQL_NTS, wide_, 64,
                                    At<SQLSMALLINT>(p), SQL_DRIVER_NOPROMPT);
       },
       {}},
      {"SQLBrowseConnect length",
       kSmall,
       [&](void* p) {
         return DriverBrowseConnect(FreshConnection(), Text("ZylRegion=r1"), SQL_NTS, narrow_, 64,
                                    At<SQLSMALLINT>(p));
       },
       {}},
      {"SQLBrowseConnectW length",
       kSmall,
       [&](void* p) {
         return DriverBrowseConnect(FreshConnection(), wideConnect, SQL_NTS, wide_, 64,
                                    At<SQLSMALLINT>(p));
       },
       {}},
      // Environment.
      {"SQLGetEnvAttr value",
       kInteger,
       [&](void* p) {
         return DriverGetEnvAttr(env_->GetHandle(), SQL_ATTR_ODBC_VERSION, p, 0, nullptr);
       },
       {}},
      // Statement.
      {"SQLGetStmtAttr value", kLen,
       [&](void* p) {
         // An integer attribute travels in the pointer argument itself. Three is chosen to differ
         // from the usual rowset size of 1.
         DriverSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
         const SQLRETURN rc = DriverGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, p, 0, nullptr);
         // Later rows depend on this reset. With three rows in a rowset, the status and row-count
         // outputs would no longer be the single values they expect.
         DriverSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
         return rc;
       },
       3},
      {"SQLGetStmtAttr length",
       kInteger,
       [&](void* p) {
         SQLULEN value = 0;
         return DriverGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, At<SQLINTEGER>(p));
       },
       {}},
      {"SQLGetCursorName length", kSmall,
       [&](void* p) {
         DriverSetCursorName(stmt, Text("my_cursor"), SQL_NTS);
         return DriverGetCursorName(stmt, narrow_, 64, At<SQLSMALLINT>(p));
       },
       9},
      {"SQLGetCursorNameW length", kSmall,
       [&](void* p) {
         DriverSetCursorName(stmt, wideCursor, SQL_NTS);
         return DriverGetCursorName(stmt, wide_, 64, At<SQLSMALLINT>(p));
       },
       9},
      {"SQLNumParams", kSmall,
       [&](void* p) {
         DriverCloseStatementResult(stmt);
         // Two markers give the expected 2; NumParams needs only the prepared statement, not an
         // execution.
         DriverPrepare(stmt, Text("SELECT first_column FROM t WHERE a = ? OR b = ?"), SQL_NTS);
         return DriverNumParams(stmt, At<SQLSMALLINT>(p));
       },
       2},
      {"SQLNumResultCols", kSmall,
       [&](void* p) {
         Selected();
         return DriverNumResultCols(stmt, At<SQLSMALLINT>(p));
       },
       1},
      {"SQLRowCount",
       kLen,
       [&](void* p) {
         Selected();
         return DriverRowCount(stmt, At<SQLLEN>(p));
       },
       {}},
      {"SQLDescribeCol NameLength", kSmall,
       [&](void* p) { return describe(At<SQLSMALLINT>(p), nullptr, nullptr, nullptr, nullptr); },
       12},
      {"SQLDescribeCol DataType", kSmall,
       [&](void* p) { return describe(nullptr, At<SQLSMALLINT>(p), nullptr, nullptr, nullptr); },
       SQL_INTEGER},
      {"SQLDescribeCol ColumnSize", kLen,
       [&](void* p) { return describe(nullptr, nullptr, At<SQLULEN>(p), nullptr, nullptr); }, 10},
      {"SQLDescribeCol DecimalDigits", kSmall,
       [&](void* p) { return describe(nullptr, nullptr, nullptr, At<SQLSMALLINT>(p), nullptr); },
       0},
      {"SQLDescribeCol Nullable",
       kSmall,
       [&](void* p) { return describe(nullptr, nullptr, nullptr, nullptr, At<SQLSMALLINT>(p)); },
       {}},
      {"SQLDescribeColW NameLength", kSmall,
       [&](void* p) {
         Selected();
         // The name length is 12 in characters here, whereas SQLColAttributeW below reports the
         // same name as 24 bytes.
         return DriverDescribeCol(stmt, 1, wide_, 64, At<SQLSMALLINT>(p), nullptr, nullptr, nullptr,
                                  nullptr);
       },
       12},
      {"SQLColAttribute StringLength", kSmall,
       [&](void* p) {
         Selected();
         return DriverColAttribute(stmt, 1, SQL_DESC_NAME, narrow_, 64, At<SQLSMALLINT>(p), nullptr,
                                   false);
       },
       12},
      {"SQLColAttributeW StringLength (bytes)", kSmall,
       [&](void* p) {
         Selected();
         return DriverColAttribute(stmt, 1, SQL_DESC_NAME, wide_, 128, At<SQLSMALLINT>(p), nullptr,
                                   true);
       },
       24},
      {"SQLColAttribute NumericAttribute", kLen,
       [&](void* p) {
         Selected();
         // The attribute is numeric, so the text buffer is null and the value, the 4 bytes of an
         // integer, comes back through the last pointer.
         return DriverColAttribute(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr,
                                   At<SQLLEN>(p), false);
       },
       4},
      {"SQLColAttribute StringLength of a number",
       kSmall,
       [&](void* p) {
         Selected();
         SQLLEN number = 0;
         return DriverColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, At<SQLSMALLINT>(p), &number,
                                   false);
       },
       {}},
      {"SQLGetData StrLen_or_Ind", kLen,
       [&](void* p) {
         Selected();
         DriverFetch(stmt);
         // The first cell, "12345", fetched as text: the indicator is its length of 5 without the
         // terminator.
         return DriverGetData(stmt, 1, SQL_C_CHAR, narrow_, 64, At<SQLLEN>(p));
       },
       5},
      {"SQLGetData value", kInteger,
       [&](void* p) {
         Selected();
         DriverFetch(stmt);
         // The same cell converted to a 4-byte integer and written straight to the odd address.
         // The buffer length of 0 is fine because ODBC ignores it for fixed-size types.
         return DriverGetData(stmt, 1, SQL_C_SLONG, p, 0, nullptr);
       },
       12345},
      {"SQLExtendedFetch RowCount", kLen,
       [&](void* p) {
         Selected();
         SQLUSMALLINT status = 0;
         // The rowset size is 1, so one row is reported although the result has two, and a single
         // status element is enough.
         return DriverExtendedFetch(stmt, SQL_FETCH_NEXT, 0, At<SQLULEN>(p), &status);
       },
       1},
      {"SQLExtendedFetch RowStatusArray", kSmall,
       [&](void* p) {
         Selected();
         return DriverExtendedFetch(stmt, SQL_FETCH_NEXT, 0, nullptr, At<SQLUSMALLINT>(p));
       },
       SQL_ROW_SUCCESS},
      {"SQLFetch rows fetched", kLen,
       [&](void* p) {
         Selected();
         // The statement keeps this address and writes the count through it at each fetch, so it
         // is set just before the one fetch meant to use it.
         DriverSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, p, 0);
         const SQLRETURN rc = DriverFetch(stmt);
         // The room is a local of Run and is gone once the call returns. Left in place, the
         // pointer would have a later fetch write into dead stack memory.
         DriverSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
         return rc;
       },
       1},
      {"SQLParamData value", kLen,
       [&](void* p) -> SQLRETURN {
         DriverCloseStatementResult(stmt);
         DriverPrepare(stmt, Text("INSERT INTO t VALUES (?)"), SQL_NTS);
         // The indicator asks for the data at execution, so the token stands in the place of a
         // buffer address and is never read as text.
         DriverBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token_, 0,
                             &atExecution_);
         // Without the wait for data there is no token to ask for. The error code makes the loop's
         // first assertion report the row.
         if (DriverExecute(stmt) != SQL_NEED_DATA) return SQL_ERROR;
         // Returns SQL_NEED_DATA along with the token, which is why the loop accepts that code
         // beside success.
         const SQLRETURN rc = DriverParamData(stmt, At<SQLPOINTER>(p));
         // Ends the wait for data, during which the statement would refuse other work; the reset
         // then drops the binding, so no later execution meets it.
         DriverCancel(stmt);
         DriverFreeStmt(stmt, SQL_RESET_PARAMS);
         return rc;
       },
       reinterpret_cast<intptr_t>(token_)},
      // Descriptor.
      {"SQLGetDescField value", kSmall,
       [&](void* p) {
         Selected();
         // Record 0 is the descriptor's header, where the count of columns is kept: 1 for this
         // result.
         return DriverGetDescField(Ird(), 0, SQL_DESC_COUNT, p, 0, nullptr, false);
       },
       1},
      {"SQLGetDescField SQLLEN value", kLen,
       [&](void* p) {
         Selected();
         return DriverGetDescField(Ird(), 1, SQL_DESC_OCTET_LENGTH, p, 0, nullptr, false);
       },
       4},
      {"SQLGetDescField length", kInteger,
       [&](void* p) {
         Selected();
         // This length is a 4-byte SQLINTEGER, while the same name's length from SQLGetDescRec is
         // a 2-byte SQLSMALLINT.
         return DriverGetDescField(Ird(), 1, SQL_DESC_NAME, narrow_, 64, At<SQLINTEGER>(p), false);
       },
       12},
      {"SQLGetDescFieldW length (bytes)", kInteger,
       [&](void* p) {
         Selected();
         return DriverGetDescField(Ird(), 1, SQL_DESC_NAME, wide_, 128, At<SQLINTEGER>(p), true);
       },
       24},
      {"SQLGetDescRec StringLength", kSmall,
       [&](void* p) {
         return descRec(At<SQLSMALLINT>(p), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       12},
      {"SQLGetDescRecW StringLength", kSmall,
       [&](void* p) {
         Selected();
         return DriverGetDescRec(Ird(), 1, wide_, 64, At<SQLSMALLINT>(p), nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
       },
       12},
      {"SQLGetDescRec Type", kSmall,
       [&](void* p) {
         return descRec(nullptr, At<SQLSMALLINT>(p), nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       SQL_INTEGER},
      {"SQLGetDescRec SubType",
       kSmall,
       [&](void* p) {
         return descRec(nullptr, nullptr, At<SQLSMALLINT>(p), nullptr, nullptr, nullptr, nullptr);
       },
       {}},
      {"SQLGetDescRec Length", kLen,
       [&](void* p) {
         return descRec(nullptr, nullptr, nullptr, At<SQLLEN>(p), nullptr, nullptr, nullptr);
       },
       4},
      {"SQLGetDescRec Precision",
       kSmall,
       [&](void* p) {
         return descRec(nullptr, nullptr, nullptr, nullptr, At<SQLSMALLINT>(p), nullptr, nullptr);
       },
       {}},
      {"SQLGetDescRec Scale", kSmall,
       [&](void* p) {
         return descRec(nullptr, nullptr, nullptr, nullptr, nullptr, At<SQLSMALLINT>(p), nullptr);
       },
       0},
      {"SQLGetDescRec Nullable",
       kSmall,
       [&](void* p) {
         return descRec(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, At<SQLSMALLINT>(p));
       },
       {}},
      // Diagnostics.
      {"SQLGetDiagRec NativeError",
       kInteger,
       [&](void* p) {
         Failed();
         // One buffer serves both texts: the SQLSTATE takes 6 characters with its terminator, and
         // the message starts at 8 and may use 32, which ends at 40 of 64.
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, narrow_, At<SQLINTEGER>(p), narrow_ + 8,
                                 32, nullptr);
       },
       {}},
      {"SQLGetDiagRec TextLength",
       kSmall,
       [&](void* p) {
         Failed();
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, narrow_, nullptr, narrow_ + 8, 32,
                                 At<SQLSMALLINT>(p));
       },
       {}},
      {"SQLGetDiagRecW NativeError",
       kInteger,
       [&](void* p) {
         Failed();
         // The same split in the wide buffer; the offset and the size of 32 both count characters
         // here.
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, wide_, At<SQLINTEGER>(p), wide_ + 8, 32,
                                 nullptr);
       },
       {}},
      {"SQLGetDiagRecW TextLength",
       kSmall,
       [&](void* p) {
         Failed();
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, wide_, nullptr, wide_ + 8, 32,
                                 At<SQLSMALLINT>(p));
       },
       {}},
      {"SQLGetDiagField SQL_DIAG_NUMBER", kInteger,
       [&](void* p) { return diagField(0, SQL_DIAG_NUMBER, p, false); }, 1},
      {"SQLGetDiagField SQL_DIAG_RETURNCODE", kSmall,
       [&](void* p) { return diagField(0, SQL_DIAG_RETURNCODE, p, false); }, SQL_ERROR},
      {"SQLGetDiagField SQL_DIAG_ROW_COUNT",
       kLen,
       [&](void* p) { return diagField(0, SQL_DIAG_ROW_COUNT, p, false); },
       {}},
      {"SQLGetDiagField SQL_DIAG_NATIVE",
       kInteger,
       [&](void* p) { return diagField(1, SQL_DIAG_NATIVE, p, false); },
       {}},
      {"SQLGetDiagField SQL_DIAG_ROW_NUMBER",
       kLen,
       [&](void* p) { return diagField(1, SQL_DIAG_ROW_NUMBER, p, false); },
       {}},
      {"SQLGetDiagField SQL_DIAG_COLUMN_NUMBER",
       kInteger,
       [&](void* p) { return diagField(1, SQL_DIAG_COLUMN_NUMBER, p, false); },
       {}},
      {"SQLGetDiagField length", kSmall,
       [&](void* p) { return diagLength(SQL_DIAG_SQLSTATE, false, At<SQLSMALLINT>(p)); }, 5},
      {"SQLGetDiagFieldW length (bytes)", kSmall,
       [&](void* p) { return diagLength(SQL_DIAG_SQLSTATE, true, At<SQLSMALLINT>(p)); }, 10},
      // Wide text: its units and terminator, whole or cut (a buffer of four characters).
      {"SQLGetInfoW text",
       Units(6),
       [&](void* p) {
         // Five characters and the terminator make the 6 units compared. Texts carry no expected
         // value, as AsNumber reads integers only.
         return DriverGetInfo(dbc, SQL_DRIVER_ODBC_VER, p, 128, nullptr, true);  // "03.80"
       },
       {}},
      {"SQLGetInfoW text cut",
       Units(4),
       [&](void* p) { return DriverGetInfo(dbc, SQL_DRIVER_ODBC_VER, p, 8, nullptr, true); },
       {}},
      {"SQLGetConnectAttrW text cut",
       Units(4),
       [&](void* p) {
         // Eight bytes are four units, so a longer text is cut to three characters and a
         // terminator. The success-with-info code that goes with a cut passes the loop's check.
         return DriverGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, p, 8, nullptr, true);
       },
       {}},
      {"SQLNativeSqlW text",
       Units(9),
       [&](void* p) {
         // "SELECT 1" is 8 characters, 9 units with the terminator.
         return DriverNativeSql(dbc, wideSql, SQL_NTS, At<SQLWCHAR>(p), 64, nullptr);
       },
       {}},
      {"SQLDriverConnectW text cut",
       Units(4),
       [&](void* p) {
         return DriverDriverConnect(FreshConnection(), nullptr, wideConnect, SQL_NTS,
                                    At<SQLWCHAR>(p), 4, nullptr, SQL_DRIVER_NOPROMPT);
       },
       {}},
      {"SQLBrowseConnectW text cut",
       Units(4),
       [&](void* p) {
         return DriverBrowseConnect(FreshConnection(), wideConnect, SQL_NTS, At<SQLWCHAR>(p), 4,
                                    nullptr);
       },
       {}},
      {"SQLGetCursorNameW text",
       Units(10),
       [&](void* p) {
         DriverSetCursorName(stmt, wideCursor, SQL_NTS);
         return DriverGetCursorName(stmt, At<SQLWCHAR>(p), 64, nullptr);
       },
       {}},
      {"SQLDescribeColW text",
       Units(13),
       [&](void* p) {
         Selected();
         // The 12 characters of "first_column" and the terminator give 13 units, as in the three
         // rows that follow.
         return DriverDescribeCol(stmt, 1, At<SQLWCHAR>(p), 64, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
       },
       {}},
      {"SQLColAttributeW text",
       Units(13),
       [&](void* p) {
         Selected();
         return DriverColAttribute(stmt, 1, SQL_DESC_NAME, p, 128, nullptr, nullptr, true);
       },
       {}},
      {"SQLGetDescFieldW text",
       Units(13),
       [&](void* p) {
         Selected();
         return DriverGetDescField(Ird(), 1, SQL_DESC_NAME, p, 128, nullptr, true);
       },
       {}},
      {"SQLGetDescRecW text",
       Units(13),
       [&](void* p) {
         Selected();
         return DriverGetDescRec(Ird(), 1, At<SQLWCHAR>(p), 64, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
       },
       {}},
      {"SQLGetDiagFieldW text",
       Units(6),
       [&](void* p) {
         Failed();
         return DriverGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, p, 64, nullptr,
                                   true);
       },
       {}},
      {"SQLGetDiagRecW Sqlstate",
       Units(6),
       [&](void* p) {
         Failed();
         // The SQLSTATE always takes 6 units and has no length argument of its own, so its buffer
         // must be at least that large; the message goes to the scratch buffer.
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, At<SQLWCHAR>(p), nullptr, wide_, 64,
                                 nullptr);
       },
       {}},
      {"SQLGetDiagRecW text cut",
       Units(4),
       [&](void* p) {
         Failed();
         return DriverGetDiagRec(SQL_HANDLE_STMT, stmt, 1, wide_, nullptr, At<SQLWCHAR>(p), 4,
                                 nullptr);
       },
       {}},
  };
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.label);
    // The reference for the other two runs. An ASSERT follows, since there is nothing to compare
    // with if the call fails even at an aligned address.
    const Written aligned = Run(output, kGuard, 0xA5);
    ASSERT_TRUE(SQL_SUCCEEDED(aligned.rc) || aligned.rc == SQL_NEED_DATA) << aligned.rc;
    // One fill alone could hide a mistake: a stray write of A5 beside the output can't be seen
    // against a fill of A5, but shows against 5A.
    for (const unsigned char fill : {0xA5, 0x5A}) {
      // Offset 17 is misaligned for each type wider than a byte.
      const Written odd = Run(output, kGuard + 1, fill);
      EXPECT_EQ(odd.rc, aligned.rc);
      // Equal under both fills: the call wrote every byte of it.
      EXPECT_EQ(odd.image, aligned.image);
      EXPECT_TRUE(odd.guardsKept) << "a byte around the output changed";
    }
    if (output.expected) {
      // The aligned image is enough here, as both odd images have just been compared with it.
      EXPECT_EQ(AsNumber(aligned.image), *output.expected);
    }
  }
}

// A new handle too: the value read back from the odd address is the handle, which frees.
TEST_F(ApiOutputAddressesTest, AHandleIsAllocatedIntoAnOddAddress) {
  // Each type with the parent it is allocated from: none for an environment, the environment for a
  // connection, and the connected handle for statements and descriptors.
  const struct {
    SQLSMALLINT type;
    SQLHANDLE input;
  } cases[] = {
      {SQL_HANDLE_ENV, nullptr},
      {SQL_HANDLE_DBC, env_->GetHandle()},
      {SQL_HANDLE_STMT, Dbc()},
      {SQL_HANDLE_DESC, Dbc()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    alignas(16) unsigned char room[kRoom];
    std::memset(room, 0xA5, sizeof room);
    unsigned char* odd = room + kGuard + 1;
    ASSERT_EQ(DriverAllocHandle(c.type, c.input, At<SQLHANDLE>(odd)), SQL_SUCCESS);
    SQLHANDLE handle = nullptr;
    // The handle is copied out byte by byte, since reading it through a typed pointer at the odd
    // address would be the very access the test forbids.
    std::memcpy(&handle, odd, sizeof handle);
    for (size_t i = 0; i < sizeof room; ++i) {
      // An 8-byte handle at offset 17 occupies bytes 17 to 24; all others must be as they were
      // filled.
      if (room + i < odd || room + i >= odd + sizeof handle) {
        ASSERT_EQ(room[i], 0xA5) << i;
      }
    }
    // Freeing is the proof that the bytes form the whole handle, and it also keeps the test from
    // leaking it.
    EXPECT_EQ(DriverFreeHandle(c.type, handle), SQL_SUCCESS);
  }
}

}  // namespace
