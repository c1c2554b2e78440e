/*
 * Sets statement attributes through the test fixture's call helpers and compares the outcome, "ok"
 * or a SQLSTATE, and the value read back. Beyond plain numbers it covers attributes that live in
 * descriptor headers, cursor names, and the swapping of implicit and explicit descriptors. Tests
 * that look into a descriptor directly hold the statement's mutex while they do so. Tests that
 * free an object keep its handle value and look it up in the driver afterwards.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <variant>

#include "driver/odbc_handles/statement_test_support.h"

namespace {

// A value of another type gives all bits set, which no case expects, so a wrongly typed attribute
// fails the comparison.
SQLULEN Number(const AttributeValue& value) {
  if (const auto* n = std::get_if<SQLULEN>(&value)) return *n;
  return ~SQLULEN{0};
}

// A value that holds no pointer gives address -1, which keeps it apart from a genuine null
// pointer.
SQLPOINTER Pointer(const AttributeValue& value) {
  const auto* p = std::get_if<SQLPOINTER>(&value);
  return p != nullptr ? *p : reinterpret_cast<SQLPOINTER>(-1);
}

// A value set, the outcome of setting it, and what the attribute reads afterwards.
struct AttributeCase {
  SQLINTEGER attribute;
  SQLULEN value;
  // Either "ok" or the SQLSTATE of the call. 01S02 is a warning: the call succeeds but another
  // value is put in force, as when a static cursor reads back as forward-only.
  const char* setOutcome;
  SQLULEN readBack;
};

using StatementAttributesTest = StatementTest;

TEST_F(StatementAttributesTest, SetAndReadBack) {
  // All rows run on one statement, so a refused value must leave what an earlier row set: a row
  // array size of 0 is refused and still reads 10. Sizes keep only their low 32 bits: 2^32 + 5
  // reads back as 5, and 2^32 + 24 as 24.
  const AttributeCase cases[] = {
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, "01S02", SQL_CURSOR_FORWARD_ONLY},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, "HYC00", SQL_CONCUR_READ_ONLY},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, "ok", SQL_CONCUR_READ_ONLY},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, "HYC00", SQL_UB_OFF},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, "HYC00", SQL_NONSCROLLABLE},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_UNSPECIFIED, "ok", SQL_UNSPECIFIED},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, "ok", SQL_INSENSITIVE},
      {SQL_ROWSET_SIZE, (SQLULEN{1} << 32) + 5, "ok", 5},
      {SQL_ATTR_MAX_ROWS, 7, "ok", 7},
      // One value each is in force: no time-out, data always retrieved, no asynchronous calls.
      {SQL_ATTR_QUERY_TIMEOUT, 30, "01S02", 0},
      {SQL_ATTR_QUERY_TIMEOUT, 0, "ok", 0},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, "01S02", SQL_RD_ON},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, "ok", SQL_RD_ON},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, "01S02", SQL_ASYNC_ENABLE_OFF},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, "ok", SQL_ASYNC_ENABLE_OFF},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, "ok", SQL_TRUE},
      {SQL_ATTR_ROW_ARRAY_SIZE, 10, "ok", 10},
      // An array of no rows would never be filled.
      {SQL_ATTR_ROW_ARRAY_SIZE, 0, "HY024", 10},
      {SQL_ATTR_ROW_BIND_TYPE, (SQLULEN{1} << 32) + 24, "ok", 24},
      // Parameter arrays would lose every set but the first.
      {SQL_ATTR_PARAMSET_SIZE, 4, "HYC00", 1},
      {SQL_ATTR_PARAMSET_SIZE, 1, "ok", 1},
      {SQL_ATTR_PARAMSET_SIZE, 0, "HY024", 1},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " = " + std::to_string(c.value));
    EXPECT_EQ(Outcome(SetAttr(c.attribute, c.value)), c.setOutcome);
    // Declared inside the loop so that no case can pass on the value read by the one before.
    AttributeValue value;
    EXPECT_EQ(Outcome(GetAttr(c.attribute, &value)), "ok");
    EXPECT_EQ(Number(value), c.readBack);
  }
}

TEST_F(StatementAttributesTest, RefusedIdentifiersAndStates) {
  AttributeValue value;
  EXPECT_EQ(Outcome(SetAttr(SQL_ATTR_KEYSET_SIZE, SQLULEN{5})), "HY092");
  EXPECT_EQ(Outcome(GetAttr(SQL_ATTR_KEYSET_SIZE, &value)), "HY092");
  // The row number is read-only, so setting it gives HY092 as for an unsupported identifier.
  // Reading it is a known request that fails for another reason: no cursor is open, hence 24000.
  EXPECT_EQ(Outcome(SetAttr(SQL_ATTR_ROW_NUMBER, SQLULEN{3})), "HY092");
  EXPECT_EQ(Outcome(GetAttr(SQL_ATTR_ROW_NUMBER, &value)), "24000");
  EXPECT_EQ(Outcome(SetAttr(SQL_ATTR_IMP_ROW_DESC, SQLULEN{0})), "HY017");
  EXPECT_EQ(Outcome(SetAttr(SQL_ATTR_IMP_PARAM_DESC, SQLULEN{0})), "HY017");
}

TEST_F(StatementAttributesTest, PointerAttributesLandInTheirDescriptors) {
  SQLUSMALLINT status[4] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
  // The headers are read directly rather than through a statement call, so the test takes the
  // statement's lock itself.
  std::lock_guard<std::mutex> lock(stmt_->Mutex());
  AttributeMap& ird = stmt_->GetDescriptor(kDescriptorKindIrd)->GetHeader();
  // Both row pointers are stored in the header of the implementation row descriptor, under the
  // descriptor's own field names.
  EXPECT_EQ(ird.GetAttribute<SQLPOINTER>(SQL_DESC_ARRAY_STATUS_PTR), status);
  EXPECT_EQ(ird.GetAttribute<SQLPOINTER>(SQL_DESC_ROWS_PROCESSED_PTR), &fetched);
}

TEST_F(StatementAttributesTest, CursorNames) {
  Statement* other = connection_->allocateStatement();
  // Two statements on one connection start with the same name, and below both take "shared": names
  // are not required to be unique.
  EXPECT_EQ(stmt_->GetCursorName(), "ACURSOR");
  EXPECT_EQ(other->GetCursorName(), "ACURSOR");
  // Empty, and the driver managers' own names, are refused and change nothing.
  for (const char* refused : {"", "SQLCUR1", "SQL_CUR1"}) {
    // The lambda itself returns SQL_SUCCESS, so the 34000 can only come from SetCursorName.
    EXPECT_EQ(Outcome(Call([&](Statement& s) {
                s.SetCursorName(refused);
                return SQL_SUCCESS;
              })),
              "34000")
        << refused;
  }
  EXPECT_EQ(stmt_->GetCursorName(), "ACURSOR");
  stmt_->SetCursorName("shared");
  other->SetCursorName("shared");
  EXPECT_EQ(other->GetCursorName(), "shared");
}

TEST_F(StatementAttributesTest, ExplicitRowDescriptorUntilFreed) {
  AttributeValue value;
  ASSERT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC, &value), SQL_SUCCESS);
  // Remembered before the explicit descriptor takes over, to prove later that the very same
  // implicit one returns.
  const SQLPOINTER implicitArd = Pointer(value);

  SQLHANDLE explicitArd = connection_->allocateExplicitDescriptor()->GetHandle();
  EXPECT_EQ(Outcome(SetPtr(SQL_ATTR_APP_ROW_DESC, explicitArd)), "ok");
  ASSERT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC, &value), SQL_SUCCESS);
  EXPECT_EQ(Pointer(value), explicitArd);
  // Assigning the descriptor as the row descriptor gives it the ARD kind.
  EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(explicitArd)->GetKind(),
            kDescriptorKindArd);

  // Freed while the statement still uses it. The statement must drop it and fall back to its
  // implicit descriptor instead of keeping a dead handle.
  Driver::GetInstance().FindHandle<Descriptor>(explicitArd)->DeallocateSelf();
  ASSERT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC, &value), SQL_SUCCESS);
  EXPECT_EQ(Pointer(value), implicitArd);
  // Binding now reaches the implicit ARD.
  SQLINTEGER target = 0;
  ASSERT_EQ(Bind(1, SQL_C_SLONG, &target, 0, nullptr), SQL_SUCCESS);
  std::lock_guard<std::mutex> lock(stmt_->Mutex());
  EXPECT_EQ(stmt_->GetDescriptor(kDescriptorKindArd)->GetHandle(), implicitArd);
  EXPECT_EQ(stmt_->GetDescriptor(kDescriptorKindArd)->GetRecordCount(), 1);
}

TEST_F(StatementAttributesTest, ExplicitDescriptorsMustBeTheApplicationsOnThisConnection) {
  Statement* other = connection_->allocateStatement();
  AttributeValue value;
  ASSERT_EQ(Call(*other,
                 [&](Statement& s) {
                   StatementAttributeRequest request{SQL_ATTR_IMP_ROW_DESC, {}};
                   s.GetAttributes(request);
                   value = request.value;
                   return SQL_SUCCESS;
                 }),
            SQL_SUCCESS);
  // The other statement's implicit descriptor is a valid handle on the same connection, yet it is
  // refused with HY017 because the application did not allocate it. The refusal must also leave
  // its kind unchanged.
  const SQLPOINTER othersIrd = Pointer(value);
  EXPECT_EQ(Outcome(SetPtr(SQL_ATTR_APP_ROW_DESC, othersIrd)), "HY017");
  {
    std::lock_guard<std::mutex> lock(other->Mutex());
    EXPECT_EQ(other->GetDescriptor(kDescriptorKindIrd)->GetKind(), kDescriptorKindIrd);
  }

  // A descriptor allocated on another connection gets HY024, the same answer as an address that is
  // no handle at all.
  Connection* second = env_->allocateConnection();
  SQLHANDLE foreign = second->allocateExplicitDescriptor()->GetHandle();
  EXPECT_EQ(Outcome(SetPtr(SQL_ATTR_APP_PARAM_DESC, foreign)), "HY024");
  int notADescriptor = 0;
  EXPECT_EQ(Outcome(SetPtr(SQL_ATTR_APP_PARAM_DESC, &notADescriptor)), "HY024");

  SQLHANDLE mine = connection_->allocateExplicitDescriptor()->GetHandle();
  ASSERT_EQ(Outcome(SetPtr(SQL_ATTR_APP_PARAM_DESC, mine)), "ok");
  // A null handle detaches the explicit descriptor, after which the attribute no longer reads back
  // as that handle.
  EXPECT_EQ(Outcome(SetAttr(SQL_ATTR_APP_PARAM_DESC, SQLULEN{0})), "ok");
  ASSERT_EQ(GetAttr(SQL_ATTR_APP_PARAM_DESC, &value), SQL_SUCCESS);
  EXPECT_NE(Pointer(value), mine);
}

TEST_F(StatementAttributesTest, FreedStatementTakesItsDescriptorsAlong) {
  // Slot 0 holds the statement and slots 1 to 4 its descriptors. The loop relies on the four
  // attribute identifiers being consecutive: 10010 goes to slot 1 and 10013 to slot 4.
  SQLHANDLE handles[5] = {stmt_->GetHandle()};
  for (SQLINTEGER id = SQL_ATTR_APP_ROW_DESC; id <= SQL_ATTR_IMP_PARAM_DESC; ++id) {
    AttributeValue value;
    ASSERT_EQ(GetAttr(id, &value), SQL_SUCCESS);
    handles[id - SQL_ATTR_APP_ROW_DESC + 1] = Pointer(value);
  }
  stmt_->DeallocateSelf();
  // Only the saved handles are used from here on, since stmt_ points to a freed statement.
  EXPECT_EQ(Driver::GetInstance().FindHandle<Statement>(handles[0]), nullptr);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(handles[i]), nullptr);
  }
}

TEST_F(StatementAttributesTest, ExecutionBeforeConnectIsRefused) {
  // The fixture's connection has not been opened, so asking for the client must fail with 08003
  // rather than hand one out.
  EXPECT_EQ(Outcome(Call([](Statement& s) {
              s.GetConnectedClient();
              return SQL_SUCCESS;
            })),
            "08003");
}

}  // namespace
