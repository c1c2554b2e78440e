// The exports called directly (the driver manager would answer some of these itself): the calls
// that answer alone, the checks made before any handle is looked up, diagnostics reading, the
// one answer of SQLGetFunctions in its three forms and the entry lines of the log.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

#include <string>

#include <gtest/gtest.h>

#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using GetDiagRecFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                                   SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
using GetInfoFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
using GetFunctionsFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
using CancelHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using EndTranFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
using DescribeParamFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*,
                                      SQLSMALLINT*);

// Calls the driver's exports through function pointers looked up by name, with no driver manager
// in between, so the return codes and records checked are the library's own. A test calls Open()
// first; library_, the pointers and both handles are null until then.
class ExportedFunctionsTest : public ::testing::Test {
 protected:
  // Leaves the test with an ODBC 3 environment and one unconnected connection in it. The settings
  // given here are those the driver runs with, so a test that reads the log passes its LogLevel
  // and LogPath at this point.
  void Open(const OdbcConfigFixture::Entries& driver_settings = {}) {
    // Written before the first handle is allocated: the entry line test expects a SQLAllocHandle
    // line in its log, and the only allocations it makes are the ones in this method.
    config_.SetDriverSettings(driver_settings);
    // Stays loaded until exit: unloading a library that started threads is not what the driver
    // manager does either.
    static DriverLibrary* const library = new DriverLibrary();
    // The instance is shared by the tests that run in this process, while the environment and the
    // connection are new for each test.
    library_ = library;
    // These three are kept because TearDown and RecordCount need them as well; other exports are
    // looked up where a test uses them.
    alloc_ = library_->Function<AllocHandleFn>("SQLAllocHandle");
    free_ = library_->Function<FreeHandleFn>("SQLFreeHandle");
    diag_ = library_->Function<GetDiagRecFn>("SQLGetDiagRec");
    // The order of the next three calls matters: ODBC wants the version set on an environment
    // before a connection is allocated in it.
    ASSERT_EQ(alloc_(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(library_->Function<SetEnvAttrFn>("SQLSetEnvAttr")(
                  env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(alloc_(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  // The null checks cover an Open() that stopped at a failed assertion before both handles
  // existed. The return codes are not looked at, since a test may have freed the connection
  // itself.
  void TearDown() override {
    // The connection first: an environment that has one is not freed.
    if (dbc_ != nullptr) free_(SQL_HANDLE_DBC, dbc_);
    if (env_ != nullptr) free_(SQL_HANDLE_ENV, env_);
  }

  // Counts by reading records 1, 2, 3 and so on until an answer other than SQL_SUCCESS. A handle
  // that is not valid therefore counts as 0, the same as one without records.
  SQLINTEGER RecordCount(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6];
    // Must hold each message whole: a message that is cut answers SQL_SUCCESS_WITH_INFO, which
    // would end the count at that record.
    SQLCHAR message[256];
    SQLSMALLINT n = 0;
    while (diag_(type, handle, static_cast<SQLSMALLINT>(n + 1), state, nullptr, message,
                 sizeof message, nullptr) == SQL_SUCCESS) {
      ++n;
    }
    return n;
  }

  // Constructed before Open() runs and destroyed after TearDown, so the configuration is in place
  // for as long as the handles are in use.
  OdbcConfigFixture config_{DriverLibrary::DefaultPath()};
  DriverLibrary* library_ = nullptr;
  AllocHandleFn alloc_ = nullptr;
  FreeHandleFn free_ = nullptr;
  GetDiagRecFn diag_ = nullptr;
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
};

TEST_F(ExportedFunctionsTest, SelfAnsweringExportsTouchNoHandle) {
  Open();
  // A look-up of the null connection could not succeed, so SQL_SUCCESS shows that the handle is
  // not examined.
  EXPECT_EQ(library_->Function<EndTranFn>("SQLEndTran")(SQL_HANDLE_DBC, nullptr, SQL_COMMIT),
            SQL_SUCCESS);
  // SQLSetPos checks its statement's state, so it needs one.
  EXPECT_EQ(library_->Function<SetPosFn>("SQLSetPos")(nullptr, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE),
            SQL_INVALID_HANDLE);
  // A failed call leaves one record; SQLDescribeParam on that handle keeps it as it was.
  SQLSMALLINT unused = 0;
  // 65000 is an information type the driver refuses with HY096. The call is a handy way to put
  // exactly one record on a connection, and other tests use it for that too.
  ASSERT_EQ(library_->Function<GetInfoFn>("SQLGetInfo")(dbc_, 65000, &unused, 2, nullptr),
            SQL_ERROR);
  // The handle is a connection where a statement belongs, and the answer is still SQL_ERROR, not
  // SQL_INVALID_HANDLE. On a live statement the same call adds an IM001 record; here the count has
  // to stay at 1.
  EXPECT_EQ(library_->Function<DescribeParamFn>("SQLDescribeParam")(dbc_, 1, nullptr, nullptr,
                                                                    nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc_), 1);
}

// A driver manager that can hand a driver either character unit asks which one the wide calls
// take, on an environment of its own before and after it sets the version.
TEST_F(ExportedFunctionsTest, TheCharacterUnitOfTheWideCallsReadsUtf16) {
  constexpr SQLINTEGER kDriverUnicodeType = 1065;
  Open();
  const auto get = library_->Function<GetEnvAttrFn>("SQLGetEnvAttr");
  const auto set = library_->Function<SetEnvAttrFn>("SQLSetEnvAttr");
  SQLHANDLE fresh = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_ENV, nullptr, &fresh), SQL_SUCCESS);
  // The first handle never had a version set, the second got its version in Open(); both have to
  // give the same answer and no record.
  for (SQLHANDLE env : {fresh, env_}) {
    // Starts at a value the driver does not answer with, so the 1 expected below must have been
    // written by the call.
    SQLINTEGER unit = -1;
    EXPECT_EQ(get(env, kDriverUnicodeType, &unit, sizeof unit, nullptr), SQL_SUCCESS);
    EXPECT_EQ(unit, 1);
    EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env), 0);
  }
  // It is the driver's to tell, not the application's to choose.
  EXPECT_EQ(set(env_, kDriverUnicodeType, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_ENV, env_), 1);
  // TearDown knows only env_, so the second environment is freed here.
  EXPECT_EQ(free_(SQL_HANDLE_ENV, fresh), SQL_SUCCESS);
}

TEST_F(ExportedFunctionsTest, AllocationAndFreeingChecksComeBeforeTheLookUp) {
  Open();
  // A marker that is compared and not dereferenced: a refused allocation must leave the caller's
  // output handle as it was.
  SQLHANDLE untouched = reinterpret_cast<SQLHANDLE>(0x1234);
  // 5 lies outside SQL_HANDLE_ENV to SQL_HANDLE_DESC (1 to 4), so the type alone decides the
  // answer.
  EXPECT_EQ(alloc_(5, dbc_, &untouched), SQL_ERROR);
  EXPECT_EQ(untouched, reinterpret_cast<SQLHANDLE>(0x1234));
  EXPECT_EQ(alloc_(SQL_HANDLE_DBC, env_, nullptr), SQL_ERROR);
  EXPECT_EQ(alloc_(SQL_HANDLE_DBC, dbc_, &untouched), SQL_INVALID_HANDLE);  // not an environment
  EXPECT_EQ(untouched, reinterpret_cast<SQLHANDLE>(0x1234));

  // Three refusals with two answers: a known type that does not fit the handle is found out by the
  // look-up (SQL_INVALID_HANDLE), while an unknown type and a null handle are turned down before
  // it (SQL_ERROR).
  EXPECT_EQ(free_(SQL_HANDLE_STMT, dbc_), SQL_INVALID_HANDLE);
  EXPECT_EQ(free_(9, dbc_), SQL_ERROR);
  EXPECT_EQ(free_(SQL_HANDLE_DBC, nullptr), SQL_ERROR);
  SQLUSMALLINT value = 0;
  // A successful call on the connection proves that none of the refused frees above released it.
  EXPECT_EQ(library_->Function<GetInfoFn>("SQLGetInfo")(dbc_, SQL_MAX_CONCURRENT_ACTIVITIES, &value,
                                                        sizeof value, nullptr),
            SQL_SUCCESS)
      << "the connection is still alive";

  SQLHANDLE desc = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  EXPECT_EQ(free_(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  // The second free of the same descriptor must be recognised as a handle that no longer exists.
  EXPECT_EQ(free_(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
  EXPECT_EQ(free_(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
}

TEST_F(ExportedFunctionsTest, CancelHandleOnAConnectionClearsItsDiagnostics) {
  Open();
  SQLSMALLINT unused = 0;
  ASSERT_EQ(library_->Function<GetInfoFn>("SQLGetInfo")(dbc_, 65000, &unused, 2, nullptr),
            SQL_ERROR);
  // Without a record to begin with, the count of 0 after the cancel would prove nothing.
  ASSERT_EQ(RecordCount(SQL_HANDLE_DBC, dbc_), 1);
  const auto cancel = library_->Function<CancelHandleFn>("SQLCancelHandle");
  EXPECT_EQ(cancel(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc_), 0);
  // A descriptor type is refused as such, with SQL_ERROR, although the handle passed is a live
  // connection.
  EXPECT_EQ(cancel(SQL_HANDLE_DESC, dbc_), SQL_ERROR);
}

TEST_F(ExportedFunctionsTest, DiagRecRecordNumbersAndTruncation) {
  Open();
  SQLCHAR state[6] = {};
  // Too short on purpose: it holds 7 characters and the terminator, so the message read below is
  // cut.
  SQLCHAR message[8] = {};
  SQLSMALLINT length = 0;
  SQLINTEGER native = -1;
  // Record numbers start at 1. Number 0 is an error whether or not the handle has records, so it
  // is tried here on an empty connection and again below once a record exists.
  EXPECT_EQ(diag_(SQL_HANDLE_DBC, dbc_, 0, state, &native, message, sizeof message, &length),
            SQL_ERROR);
  // A valid number beyond the last record is SQL_NO_DATA, not an error.
  EXPECT_EQ(diag_(SQL_HANDLE_DBC, dbc_, 1, state, &native, message, sizeof message, &length),
            SQL_NO_DATA);
  SQLSMALLINT unused = 0;
  ASSERT_EQ(library_->Function<GetInfoFn>("SQLGetInfo")(dbc_, 65000, &unused, 2, nullptr),
            SQL_ERROR);
  EXPECT_EQ(diag_(SQL_HANDLE_DBC, dbc_, 0, state, &native, message, sizeof message, &length),
            SQL_ERROR);
  // The message does not fit, so the call warns but still delivers the state, the native code and
  // the first 7 characters.
  EXPECT_EQ(diag_(SQL_HANDLE_DBC, dbc_, 1, state, &native, message, sizeof message, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY096");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message)).size(), sizeof message - 1);
  // The length reported is that of the whole message, not of the 7 characters copied, so a caller
  // can tell how large a buffer it needs.
  EXPECT_GT(length, static_cast<SQLSMALLINT>(sizeof message));
  // It was set to -1 above, so the 0 comes from the call.
  EXPECT_EQ(native, 0);
  EXPECT_EQ(RecordCount(SQL_HANDLE_DBC, dbc_), 1) << "reading adds no record";
}

TEST_F(ExportedFunctionsTest, GetFunctionsGivesOneAnswerInAllThreeForms) {
  Open();
  const auto get = library_->Function<GetFunctionsFn>("SQLGetFunctions");
  // One element per function id, indexed by the id itself, which is why the loop below compares it
  // only for ids under 100.
  SQLUSMALLINT odbc2[100] = {};
  // One bit per function id, 16 ids to a word: id >> 4 picks the word and id & 15 the bit, which
  // is how SQL_FUNC_EXISTS reads it.
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(get(dbc_, SQL_API_ALL_FUNCTIONS, odbc2), SQL_SUCCESS);
  ASSERT_EQ(get(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  // Starts at 1 because id 0 is SQL_API_ALL_FUNCTIONS, which fills a whole array and would write
  // past the single value. SQL_API_ODBC3_ALL_FUNCTIONS is skipped for the same reason.
  for (SQLUSMALLINT id = 1; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) continue;
    // 7 is neither SQL_TRUE nor SQL_FALSE, so an answer that was not written fails the comparison.
    SQLUSMALLINT single = 7;
    ASSERT_EQ(get(dbc_, id, &single), SQL_SUCCESS);
    EXPECT_EQ(single, SQL_FUNC_EXISTS(bitmap, id) ? SQL_TRUE : SQL_FALSE) << id;
    if (id < 100) {
      EXPECT_EQ(single, odbc2[id]) << id;
    }
  }
  // The loop above proves only that the three forms agree with each other; these cases pin down
  // what some of the answers are.
  struct Case {
    SQLUSMALLINT id;
    SQLUSMALLINT expected;
  };
  // Being exported is not the same as being reported: SQLDescribeParam and SQLSetPos can be called
  // in this library, yet their answer is SQL_FALSE.
  for (const Case& c :
       {Case{SQL_API_SQLALLOCHANDLE, SQL_TRUE}, Case{SQL_API_SQLALLOCENV, SQL_TRUE},
        Case{1550, SQL_TRUE}, Case{SQL_API_SQLENDTRAN, SQL_TRUE},
        Case{SQL_API_SQLDESCRIBEPARAM, SQL_FALSE}, Case{SQL_API_SQLSETPOS, SQL_FALSE},
        Case{SQL_API_SQLERROR, SQL_FALSE}, Case{SQL_API_SQLDRIVERS, SQL_FALSE}}) {
    SQLUSMALLINT answer = 7;
    get(dbc_, c.id, &answer);
    EXPECT_EQ(answer, c.expected) << c.id;
  }
  // The bitmap position of id 1550 from the cases above: 1550 / 16 is 96, with 14 left over.
  EXPECT_NE(bitmap[96] & (1u << 14), 0u) << "SQLCancelHandle";
  // A null output pointer is accepted and the call still succeeds.
  EXPECT_EQ(get(dbc_, SQL_API_SQLGETINFO, nullptr), SQL_SUCCESS) << "nothing written";
  // An environment is not taken for a connection, even though the handle itself is live.
  EXPECT_EQ(get(env_, SQL_API_SQLGETINFO, odbc2), SQL_INVALID_HANDLE);
}

using StmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using SetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetCursorNameFn = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
using FetchFn = SQLRETURN (*)(SQLHSTMT);
using FreeStmtFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);

TEST_F(ExportedFunctionsTest, StatementsAllocateKeepAttributesAndCursorNamesAndFree) {
  Open();
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  // An integer attribute travels in the pointer argument itself, so 25 is the value and not an
  // address.
  ASSERT_EQ(library_->Function<SetStmtAttrFn>("SQLSetStmtAttr")(
                stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(25), 0),
            SQL_SUCCESS);
  SQLULEN max_rows = 0;
  SQLINTEGER length = 0;
  // Set through the narrow export and read through the wide one: both must reach the same
  // attribute.
  ASSERT_EQ(library_->Function<StmtAttrFn>("SQLGetStmtAttrW")(stmt, SQL_ATTR_MAX_ROWS, &max_rows, 0,
                                                              &length),
            SQL_SUCCESS);
  EXPECT_EQ(max_rows, 25u);

  // Room for three characters and the terminator, so the driver's generated cursor name is cut to
  // "ACU".
  SQLCHAR name[4] = {};
  SQLSMALLINT name_length = 0;
  EXPECT_EQ(library_->Function<GetCursorNameFn>("SQLGetCursorName")(stmt, name, sizeof name,
                                                                    &name_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ACU");
  // The length of the whole name, not of the 3 characters that fitted.
  EXPECT_EQ(name_length, 7);
  SQLCHAR state[6] = {};
  SQLCHAR message[64] = {};
  EXPECT_EQ(diag_(SQL_HANDLE_STMT, stmt, 1, state, nullptr, message, sizeof message, nullptr),
            SQL_SUCCESS)
      << "a cut cursor name warns";
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
  EXPECT_STREQ(reinterpret_cast<char*>(message), "String data, right-truncated");
  EXPECT_EQ(RecordCount(SQL_HANDLE_STMT, stmt), 1);

  // The count below is still 1, so the failed fetch has replaced the 01004 warning instead of
  // adding to it.
  EXPECT_EQ(library_->Function<FetchFn>("SQLFetch")(stmt), SQL_ERROR) << "no result";
  EXPECT_EQ(RecordCount(SQL_HANDLE_STMT, stmt), 1);
  EXPECT_EQ(free_(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(library_->Function<FetchFn>("SQLFetch")(stmt), SQL_INVALID_HANDLE);
}

TEST_F(ExportedFunctionsTest, FreeStmtRoutesByOptionBeforeAnyLookUp) {
  Open();
  const auto free_stmt = library_->Function<FreeStmtFn>("SQLFreeStmt");
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  // The failed fetch puts the first record on the statement; the refused option below has to come
  // second.
  ASSERT_EQ(library_->Function<FetchFn>("SQLFetch")(stmt), SQL_ERROR);
  EXPECT_EQ(free_stmt(stmt, 7), SQL_ERROR);
  EXPECT_EQ(RecordCount(SQL_HANDLE_STMT, stmt), 2) << "the earlier record stays, HY092 follows";
  // With an unknown option the kind of handle plays no part, so a connection gets the same
  // SQL_ERROR as a statement.
  EXPECT_EQ(free_stmt(dbc_, 7), SQL_ERROR) << "not SQL_INVALID_HANDLE";
  EXPECT_EQ(free_stmt(nullptr, SQL_CLOSE), SQL_ERROR);
  // A known option does lead to the look-up, and only there is the connection found not to be a
  // statement.
  EXPECT_EQ(free_stmt(dbc_, SQL_RESET_PARAMS), SQL_INVALID_HANDLE);
  // None of these three options frees the statement: it has to survive each of them and the
  // SQLCancel after the loop.
  for (const SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS}) {
    EXPECT_EQ(free_stmt(stmt, option), SQL_SUCCESS) << option;
  }
  // SQLCancel takes a single statement handle as SQLFetch does, so it shares that function type.
  EXPECT_EQ(library_->Function<FetchFn>("SQLCancel")(stmt), SQL_SUCCESS);
  EXPECT_EQ(library_->Function<FetchFn>("SQLCancel")(dbc_), SQL_INVALID_HANDLE);
  // SQL_DROP is the option that frees the handle, as the SQL_INVALID_HANDLE on the next call
  // shows. The statement needs no further free.
  EXPECT_EQ(free_stmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(free_stmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
}

// The calls that fail by themselves still say why on a live statement, after what is already
// there: the earlier record stays and theirs follows.
TEST_F(ExportedFunctionsTest, SelfFailingCallsAddTheirRecordToALiveStatement) {
  Open();
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  ASSERT_EQ(library_->Function<FetchFn>("SQLFetch")(stmt), SQL_ERROR);
  // Gives the SQLSTATE of one record. The buffer is zeroed, so a record that does not exist reads
  // as an empty string and fails the comparisons below.
  const auto state = [&](SQLSMALLINT record) {
    SQLCHAR text[6] = {};
    SQLCHAR message[256];
    diag_(SQL_HANDLE_STMT, stmt, record, text, nullptr, message, sizeof message, nullptr);
    return std::string(reinterpret_cast<char*>(text));
  };
  const std::string earlier = state(1);
  // The cases run in this order on one statement and their records pile up, so moving or adding
  // one changes the record number at which the later ones are found.
  const struct {
    const char* name;
    std::function<SQLRETURN()> call;
    const char* state;
  } cases[] = {
      {"SQLDescribeParam",
       [&] {
         return library_->Function<DescribeParamFn>("SQLDescribeParam")(stmt, 1, nullptr, nullptr,
                                                                        nullptr, nullptr);
       },
       "IM001"},
      {"SQLFreeStmt", [&] { return library_->Function<FreeStmtFn>("SQLFreeStmt")(stmt, 7); },
       "HY092"},
  };
  // Begins with the record left by SQLFetch. Each case raises it by one before comparing: 2 after
  // SQLDescribeParam, 3 after SQLFreeStmt.
  SQLSMALLINT records = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), SQL_ERROR);
    ASSERT_EQ(RecordCount(SQL_HANDLE_STMT, stmt), ++records);
    EXPECT_EQ(state(1), earlier);
    // The new record is the last one, so its number equals the count.
    EXPECT_EQ(state(records), c.state);
  }
}

TEST_F(ExportedFunctionsTest, EntryLinesNameTheExportAndBarePassThroughsWriteNone) {
  Open({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
  SQLUSMALLINT answer = 0;
  // The return codes of these calls are not checked, as the test is about the lines they leave in
  // the log.
  library_->Function<GetFunctionsFn>("SQLGetFunctions")(dbc_, SQL_API_SQLGETINFO, &answer);
  library_->Function<EndTranFn>("SQLEndTran")(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  SQLUSMALLINT value = 0;
  library_->Function<GetInfoFn>("SQLGetInfoW")(dbc_, SQL_MAX_CONCURRENT_ACTIVITIES, &value,
                                               sizeof value, nullptr);
  // A null handle is enough here: the entry line is written even though the call cannot succeed,
  // and it shows the handle as 16 zeros.
  library_->Function<FetchFn>("SQLFetch")(nullptr);
  library_->Function<FetchFn>("SQLExecute")(nullptr);
  library_->Function<FreeStmtFn>("SQLFreeStmt")(nullptr, 7);
  // Read after the last call, so one text holds the lines of all of them.
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find(": SQLExecute: odbc handle 0000000000000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLFreeStmt: Log enter.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLFreeStmt: Option is not supported: 7\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLFetch: odbc handle 0000000000000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLEndTran: Not supported by Veltro Quarlo!\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLGetInfoW: Log enter.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLAllocHandle: Log enter.\n"), std::string::npos) << log;
  // The export writes nothing under its own name; the line for this call comes from
  // DriverGetFunctions, which the next check looks for.
  EXPECT_EQ(log.find(": SQLGetFunctions:"), std::string::npos) << log;
  EXPECT_NE(log.find(": DriverGetFunctions: handle"), std::string::npos) << log;
}

// Every catalog export reaches its statement (which is not connected: 08003) with the entry line
// its name calls for; four of them write none.
TEST_F(ExportedFunctionsTest, CatalogExportsReachTheStatementWithTheirEntryLines) {
  Open({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(alloc_(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  // Each name argument below is this one character with an explicit length of 1; the wide calls
  // use the UTF-16 twin.
  SQLCHAR n[] = "n";
  SQLWCHAR w[] = {u'n', 0};
  const DriverLibrary& lib = *library_;
  // The forms an entry line can take: the export's name with the statement handle, the name with
  // "Log enter.", or no line at all.
  enum Entry { kHandle, kEnter, kNone };
  // The narrow and the wide export of one function may differ in their entry line (SQLForeignKeys
  // and SQLForeignKeysW do), so each has a row of its own and one cannot be derived from the
  // other.
  const struct {
    const char* name;
    Entry entry;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"SQLTables", kHandle,
       [&] {
         // decltype takes only the signature from the ODBC header; the function called is the one
         // looked up in the driver library.
         return lib.Function<decltype(&SQLTables)>("SQLTables")(stmt, n, 1, n, 1, n, 1, n, 1);
       }},
      {"SQLTablesW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLTablesW)>("SQLTablesW")(stmt, w, 1, w, 1, w, 1, w, 1);
       }},
      {"SQLColumns", kHandle,
       [&] {
         return lib.Function<decltype(&SQLColumns)>("SQLColumns")(stmt, n, 1, n, 1, n, 1, n, 1);
       }},
      {"SQLColumnsW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLColumnsW)>("SQLColumnsW")(stmt, w, 1, w, 1, w, 1, w, 1);
       }},
      {"SQLColumnPrivileges", kHandle,
       [&] {
         return lib.Function<decltype(&SQLColumnPrivileges)>("SQLColumnPrivileges")(stmt, n, 1, n,
                                                                                    1, n, 1, n, 1);
       }},
      {"SQLColumnPrivilegesW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLColumnPrivilegesW)>("SQLColumnPrivilegesW")(
             stmt, w, 1, w, 1, w, 1, w, 1);
       }},
      {"SQLForeignKeys", kEnter,
       [&] {
         return lib.Function<decltype(&SQLForeignKeys)>("SQLForeignKeys")(stmt, n, 1, n, 1, n, 1, n,
                                                                          1, n, 1, n, 1);
       }},
      {"SQLForeignKeysW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLForeignKeysW)>("SQLForeignKeysW")(stmt, w, 1, w, 1, w, 1,
                                                                            w, 1, w, 1, w, 1);
       }},
      {"SQLPrimaryKeys", kNone,
       [&] {
         return lib.Function<decltype(&SQLPrimaryKeys)>("SQLPrimaryKeys")(stmt, n, 1, n, 1, n, 1);
       }},
      {"SQLPrimaryKeysW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLPrimaryKeysW)>("SQLPrimaryKeysW")(stmt, w, 1, w, 1, w, 1);
       }},
      {"SQLProcedureColumns", kHandle,
       [&] {
         return lib.Function<decltype(&SQLProcedureColumns)>("SQLProcedureColumns")(stmt, n, 1, n,
                                                                                    1, n, 1, n, 1);
       }},
      {"SQLProcedureColumnsW", kEnter,
       [&] {
         return lib.Function<decltype(&SQLProcedureColumnsW)>("SQLProcedureColumnsW")(
             stmt, w, 1, w, 1, w, 1, w, 1);
       }},
      {"SQLProcedures", kHandle,
       [&] {
         return lib.Function<decltype(&SQLProcedures)>("SQLProcedures")(stmt, n, 1, n, 1, n, 1);
       }},
      {"SQLProceduresW", kNone,
       [&] {
         return lib.Function<decltype(&SQLProceduresW)>("SQLProceduresW")(stmt, w, 1, w, 1, w, 1);
       }},
      {"SQLSpecialColumns", kHandle,
       [&] {
         // Besides the three names this call takes an identifier type before them and a scope and
         // nullability after them.
         return lib.Function<decltype(&SQLSpecialColumns)>("SQLSpecialColumns")(
             stmt, SQL_BEST_ROWID, n, 1, n, 1, n, 1, SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLSpecialColumnsW", kNone,
       [&] {
         return lib.Function<decltype(&SQLSpecialColumnsW)>("SQLSpecialColumnsW")(
             stmt, SQL_BEST_ROWID, w, 1, w, 1, w, 1, SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLStatistics", kHandle,
       [&] {
         return lib.Function<decltype(&SQLStatistics)>("SQLStatistics")(stmt, n, 1, n, 1, n, 1,
                                                                        SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLStatisticsW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLStatisticsW)>("SQLStatisticsW")(stmt, w, 1, w, 1, w, 1,
                                                                          SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLTablePrivileges", kHandle,
       [&] {
         return lib.Function<decltype(&SQLTablePrivileges)>("SQLTablePrivileges")(stmt, n, 1, n, 1,
                                                                                  n, 1);
       }},
      {"SQLTablePrivilegesW", kNone,
       [&] {
         return lib.Function<decltype(&SQLTablePrivilegesW)>("SQLTablePrivilegesW")(stmt, w, 1, w,
                                                                                    1, w, 1);
       }},
      {"SQLGetTypeInfo", kHandle,
       [&] {
         // The type information calls take a data type and no names, but they count as catalog
         // calls here and must fail with the same 08003.
         return lib.Function<decltype(&SQLGetTypeInfo)>("SQLGetTypeInfo")(stmt, SQL_ALL_TYPES);
       }},
      {"SQLGetTypeInfoW", kHandle,
       [&] {
         return lib.Function<decltype(&SQLGetTypeInfoW)>("SQLGetTypeInfoW")(stmt, SQL_ALL_TYPES);
       }},
  };
  // 16 hexadecimal digits and the terminator.
  char handle_text[17];
  // Must match the log's way of writing a handle: upper case and padded with zeros to 16 digits,
  // so 0x7F12AB becomes 00000000007F12AB.
  std::snprintf(handle_text, sizeof handle_text, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(stmt));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR message[256];
    EXPECT_EQ(diag_(SQL_HANDLE_STMT, stmt, 1, state, nullptr, message, sizeof message, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
    // The statement is shared by all the cases, so a count of 1 after each call shows that a
    // catalog call clears the record of the one before.
    EXPECT_EQ(RecordCount(SQL_HANDLE_STMT, stmt), 1);
  }
  const std::string log = config_.ReadDriverLogs();
  for (const auto& c : cases) {
    // The colon after the name keeps a narrow export apart from its wide twin: ": SQLPrimaryKeys:"
    // is not found in the line of SQLPrimaryKeysW, which would otherwise break the check for no
    // line.
    const std::string head = std::string(": ") + c.name + ":";
    switch (c.entry) {
      case kHandle:
        EXPECT_NE(log.find(head + " odbc handle " + handle_text + "\n"), std::string::npos)
            << c.name;
        break;
      case kEnter:
        EXPECT_NE(log.find(head + " Log enter.\n"), std::string::npos) << c.name;
        break;
      case kNone:
        // Searches for the head alone, so a line of any form under this name fails the check.
        EXPECT_EQ(log.find(head), std::string::npos) << c.name;
        break;
    }
  }
  const auto get = library_->Function<GetFunctionsFn>("SQLGetFunctions");
  for (SQLUSMALLINT id :
       {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLFOREIGNKEYS,
        SQL_API_SQLPRIMARYKEYS, SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLPROCEDURES,
        SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLSTATISTICS, SQL_API_SQLTABLEPRIVILEGES,
        SQL_API_SQLGETTYPEINFO}) {
    // Starts as SQL_FALSE, so the SQL_TRUE expected below can only come from the call.
    SQLUSMALLINT supported = SQL_FALSE;
    get(dbc_, id, &supported);
    EXPECT_EQ(supported, SQL_TRUE) << id;
  }
}

}  // namespace
}  // namespace quarlo::testing
