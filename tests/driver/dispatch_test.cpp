/*
 * Tests how a driver call reaches a handle: the registry is asked for the handle under the given
 * type, the handler runs on the object found, and its result or exception becomes the return code.
 * With posting on, the handle's old records are cleared first and a failure leaves one new record.
 * Small fakes stand in for the four handle kinds. Further cases check the registry itself,
 * including what a thread remembers of its last find, and calls that have no handle at all.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "driver/call_dispatch.h"
#include "driver/handle_registry.h"

namespace {

// Joins what these tests need from a handle: diagnostics to post to, the HandleUse base and a
// handle value.
struct FakeHandle : DiagnosticManager, HandleUse {
  // The value is the object's own address. It equals &stmt or &conn as passed by the tests because
  // the derived structs add no other base or member.
  SQLHANDLE GetHandle() { return this; }
};
// Four distinct types with equal contents, so that the registry can tell the kinds apart by type.
struct FakeEnv : FakeHandle {};
struct FakeConn : FakeHandle {};
struct FakeStmt : FakeHandle {};
struct FakeDesc : FakeHandle {};
using Registry = HandleRegistry<FakeEnv, FakeConn, FakeStmt, FakeDesc>;

class DispatchTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each case, so a case may unregister a handle or leave
  // records behind without affecting the next. The handles are members of the fixture, which owns
  // them.
  DispatchTest() {
    registry.Register(&env);
    registry.Register(&conn);
    registry.Register(&stmt);
    registry.Register(&desc);
  }

  // Supplies the fixture's registry. With post_diag false, the handle's diagnostics are neither
  // cleared nor written.
  template <class Handler>
  SQLRETURN Call(Handler handler, SQLSMALLINT type, SQLHANDLE handle, bool post_diag = true) {
    return dispatch::CallOnHandle(registry, handler, type, handle, post_diag);
  }

  Registry registry;
  FakeEnv env;
  FakeConn conn;
  FakeStmt stmt;
  FakeDesc desc;
};

// A SqlException keeps its own code and state, so a warning returns 1; other exceptions give -1
// and HY000. A handler that returns SQL_ERROR without throwing still leaves a record, "General
// error", so the caller finds something to read.
TEST_F(DispatchTest, ExceptionsBecomeTheReturnCodeAndExactlyOneRecord) {
  const struct {
    const char* name;
    // One function type lets differing lambdas share the table. They spell out SQLRETURN because a
    // body that only throws would otherwise deduce void and not convert.
    std::function<SQLRETURN(FakeStmt*)> handler;
    SQLRETURN rc;
    const char* sqlstate;
    const char* message;
    const char* subclass;
  } cases[] = {
      {"warning", [](FakeStmt*) -> SQLRETURN { throw SqlException("m", "01S02", 1); }, 1, "01S02",
       "m", "ODBC 3.0"},
      {"error", [](FakeStmt*) -> SQLRETURN { throw SqlException("bad", "HY090"); }, -1, "HY090",
       "bad", "ISO 9075"},
      {"standard", [](FakeStmt*) -> SQLRETURN { throw std::runtime_error("boom"); }, -1, "HY000",
       "boom", "ISO 9075"},
      {"other", [](FakeStmt*) -> SQLRETURN { throw 42; }, -1, "HY000",
       "Unknown exception is thrown.", "ISO 9075"},
      {"error by value", [](FakeStmt*) -> SQLRETURN { return SQL_ERROR; }, -1, "HY000",
       "General error", "ISO 9075"},
  };
  for (const auto& c : cases) {
    // A stale record is planted before each call; a count of exactly 1 afterwards shows that it
    // was cleared before the new one was added.
    stmt.AddRecord("42000", "left by the previous call");
    EXPECT_EQ(Call(c.handler, SQL_HANDLE_STMT, &stmt), c.rc) << c.name;
    ASSERT_EQ(stmt.GetRecordCount(), 1) << c.name;
    EXPECT_EQ(stmt.GetRecord(0).sqlstate, c.sqlstate) << c.name;
    EXPECT_EQ(stmt.GetRecord(0).message, c.message) << c.name;
    EXPECT_EQ(stmt.GetRecord(0).subclass_origin, c.subclass) << c.name;
    EXPECT_EQ(stmt.GetReturnCode(), c.rc) << c.name;
  }
}

TEST_F(DispatchTest, SuccessClearsEarlierRecordsAndStoresTheReturnCode) {
  stmt.AddRecord("HY000", "old");
  // SQL_NO_DATA and SQL_NEED_DATA are results, not failures: they pass through unchanged and add
  // no record.
  for (const SQLRETURN rc : {SQL_SUCCESS, SQL_NO_DATA, SQL_NEED_DATA}) {
    EXPECT_EQ(Call([rc](FakeStmt*) { return rc; }, SQL_HANDLE_STMT, &stmt), rc);
    EXPECT_EQ(stmt.GetRecordCount(), 0);
    EXPECT_EQ(stmt.GetReturnCode(), rc);
  }
}

TEST_F(DispatchTest, WithoutPostDiagRecordsAndHeaderAreLeftAlone) {
  conn.AddRecord("08001", "kept");
  conn.SetReturnCode(-1);
  // The exception still decides the return code, here 1; only the posting is left out.
  EXPECT_EQ(Call([](FakeConn*) -> SQLRETURN { throw SqlException("t", "01004", 1); },
                 SQL_HANDLE_DBC, &conn, false),
            1);
  EXPECT_EQ(Call([](FakeConn*) { return SQL_SUCCESS; }, SQL_HANDLE_DBC, &conn, false), 0);
  ASSERT_EQ(conn.GetRecordCount(), 1);
  EXPECT_EQ(conn.GetRecord(0).message, "kept");
  EXPECT_EQ(conn.GetReturnCode(), -1);
}

TEST_F(DispatchTest, UnknownWrongKindNullAndFreedHandlesAreInvalidWithoutRecords) {
  bool ran = false;
  auto on_connection = [&ran](FakeConn*) {
    ran = true;
    return SQL_SUCCESS;
  };
  // Accepts a pointer to whichever class, so types 5 and 0 below are refused for their number and
  // not for a mismatch with the handler's parameter. The four valid types are 1 to 4.
  auto on_any = [&ran](auto*) {
    ran = true;
    return SQL_SUCCESS;
  };
  // A live object of the right class, so only its absence from the registry can make the call
  // fail.
  FakeConn unregistered;
  EXPECT_EQ(Call(on_connection, SQL_HANDLE_DBC, &stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Call(on_connection, SQL_HANDLE_DBC, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(Call(on_connection, SQL_HANDLE_DBC, &unregistered), SQL_INVALID_HANDLE);
  EXPECT_EQ(Call(on_any, 5, &conn), SQL_INVALID_HANDLE);
  EXPECT_EQ(Call(on_any, 0, &conn), SQL_INVALID_HANDLE);
  registry.Unregister(&conn);
  EXPECT_EQ(Call(on_connection, SQL_HANDLE_DBC, &conn), SQL_INVALID_HANDLE);
  EXPECT_FALSE(ran);
  // The casts give the braced list one element type; four different pointer types would not
  // deduce.
  for (DiagnosticManager* handle :
       {static_cast<DiagnosticManager*>(&env), static_cast<DiagnosticManager*>(&conn),
        static_cast<DiagnosticManager*>(&stmt), static_cast<DiagnosticManager*>(&desc)}) {
    EXPECT_EQ(handle->GetRecordCount(), 0);
  }
}

TEST_F(DispatchTest, AHandlerOfAnotherClassGetsAnErrorWithoutTouchingDiagnostics) {
  desc.AddRecord("HY000", "kept");
  // Handle and type agree and the handle is registered, but the handler takes a FakeStmt. That
  // gives SQL_ERROR, not SQL_INVALID_HANDLE, and the old record survives although posting is on.
  EXPECT_EQ(Call([](FakeStmt*) { return SQL_SUCCESS; }, SQL_HANDLE_DESC, &desc), SQL_ERROR);
  EXPECT_EQ(desc.GetRecordCount(), 1);
}

TEST_F(DispatchTest, RegistryKeepsTheFirstEntryAndFindsOnlyTheRegisteredKind) {
  // The cast presents conn's address as another kind. The first registration wins, so the finds
  // below still see a FakeConn and no FakeEnv.
  registry.Register(reinterpret_cast<FakeEnv*>(&conn));  // same value again: ignored
  EXPECT_EQ(registry.Find<FakeConn>(&conn), &conn);
  EXPECT_EQ(registry.Find<FakeEnv>(&conn), nullptr);
  registry.Unregister(&desc);
  registry.Unregister(&desc);  // absent: nothing happens
  EXPECT_EQ(registry.Find<FakeDesc>(&desc), nullptr);
  EXPECT_EQ(registry.Find<FakeStmt>(&stmt), &stmt);
}

// Each thread remembers its last find; no removal, on any thread or registry, may leave it valid.
TEST_F(DispatchTest, ARememberedHandleIsRefusedOnceRemovedAnywhere) {
  // This find makes the thread remember conn, so the find after Unregister would succeed if the
  // memory were not invalidated.
  ASSERT_EQ(registry.Find<FakeConn>(&conn), &conn);
  EXPECT_EQ(registry.Find<FakeEnv>(&conn), nullptr);  // the remembered entry keeps its kind
  registry.Unregister(&conn);
  EXPECT_EQ(registry.Find<FakeConn>(&conn), nullptr);

  ASSERT_EQ(registry.Find<FakeStmt>(&stmt), &stmt);
  // The removal runs on a thread other than the one that remembers stmt, so it must take effect
  // across threads; join completes it before the next find.
  std::thread([this] { registry.Unregister(&stmt); }).join();
  EXPECT_EQ(registry.Find<FakeStmt>(&stmt), nullptr);

  // A registry built where another was: the other's entries are not found in it.
  std::optional<Registry> first(std::in_place);
  first->Register(&desc);
  ASSERT_EQ(first->Find<FakeDesc>(&desc), &desc);
  // An optional keeps its value inline, so reset and emplace build the second registry at the same
  // address. A memory that recognised registries by address alone would still return desc.
  Registry* const address = &*first;
  first.reset();
  first.emplace();
  ASSERT_EQ(&*first, address);
  EXPECT_EQ(first->Find<FakeDesc>(&desc), nullptr);
  // Two live registries, alternating.
  first->Register(&env);
  EXPECT_EQ(first->Find<FakeEnv>(&env), &env);
  EXPECT_EQ(registry.Find<FakeEnv>(&env), &env);
  first->Clear();
  EXPECT_EQ(first->Find<FakeEnv>(&env), nullptr);
  EXPECT_EQ(registry.Find<FakeEnv>(&env), &env);
}

// With no handle there is nowhere to post a record, so even a warning with code 1 becomes
// SQL_ERROR, where CallOnHandle would return 1.
TEST(DispatchWithoutHandleTest, AnyThrowGivesSqlError) {
  auto returns = [] { return SQL_SUCCESS; };
  auto sql_warning = []() -> SQLRETURN { throw SqlException("w", "01004", 1); };
  auto other = []() -> SQLRETURN { throw "text"; };
  EXPECT_EQ(dispatch::CallWithoutHandle(returns), SQL_SUCCESS);
  EXPECT_EQ(dispatch::CallWithoutHandle(sql_warning), SQL_ERROR);
  EXPECT_EQ(dispatch::CallWithoutHandle(other), SQL_ERROR);
}

}  // namespace
