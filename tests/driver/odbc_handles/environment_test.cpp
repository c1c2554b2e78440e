/*
 * Runs environment attribute calls through the driver's handle lookup and checks the return code,
 * the diagnostic record and the value read back. The fixture allocates one environment per test
 * and frees it in its destructor unless the test has already done so. One test walks a table of
 * attribute changes in a fixed order; the other follows two connections from allocation until
 * their handles stop resolving.
 */
#include "driver/odbc_handles/environment_handle.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"

namespace {

SQLPOINTER EnvironmentAttrValue(intptr_t number) { return reinterpret_cast<SQLPOINTER>(number); }

class EnvironmentTest : public ::testing::Test {
 protected:
  ~EnvironmentTest() override {
    // A test that frees the environment itself sets env_ to null, which keeps this from freeing it
    // a second time.
    if (env_ != nullptr) env_->DeallocateSelf();
  }
  SQLRETURN Set(SQLINTEGER attribute, intptr_t value) {
    return Driver::GetInstance().call(
        [&](Environment* env) { return env->SetEnvAttributes(attribute, EnvironmentAttrValue(value), 0); },
        SQL_HANDLE_ENV, env_->GetHandle(), true);
  }
  SQLRETURN Get(SQLINTEGER attribute, SQLINTEGER* value) {
    return Driver::GetInstance().call(
        [&](Environment* env) { return env->GetEnvAttributes(attribute, value, 0, nullptr); },
        SQL_HANDLE_ENV, env_->GetHandle(), true);
  }
  // Gives "none" for any count but one, so a success step after a failed one also shows that the
  // earlier record was cleared.
  std::string State() { return env_->GetRecordCount() == 1 ? env_->GetRecord(0).sqlstate : "none"; }

  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
};

TEST_F(EnvironmentTest, AttributesFollowTheVersionRules) {
  // The steps share one environment, so their order matters. Pooling and OUTPUT_NTS give HY010
  // while no version is set, and the same attributes are accepted once version 3 is in force. A
  // refused version leaves the last good one: 300 fails after 380, and the read still gives 380.
  const struct {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    const char* sqlstate;
    SQLINTEGER reads;  // the attribute's value afterwards
  } steps[] = {
      {SQL_ATTR_CONNECTION_POOLING, 1, SQL_ERROR, "HY010", 0},
      {SQL_ATTR_OUTPUT_NTS, 5, SQL_ERROR, "HY010", 1},
      {SQL_ATTR_ODBC_VERSION, 1, SQL_ERROR, "HY024", 0},
      {SQL_ATTR_ODBC_VERSION, 2, SQL_SUCCESS, "none", 2},
      {SQL_ATTR_ODBC_VERSION, 380, SQL_SUCCESS, "none", 380},
      {SQL_ATTR_ODBC_VERSION, 300, SQL_ERROR, "HY024", 380},
      {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, "HY024", 380},
      {SQL_ATTR_ODBC_VERSION, 3, SQL_SUCCESS, "none", 3},
      {SQL_ATTR_OUTPUT_NTS, 0, SQL_ERROR, "HYC00", 1},
      {SQL_ATTR_OUTPUT_NTS, 5, SQL_SUCCESS, "none", 5},
      {SQL_ATTR_CONNECTION_POOLING, 12345, SQL_SUCCESS, "none", 12345},
      {SQL_ATTR_CP_MATCH, 1, SQL_SUCCESS, "none", 1},
      {1, 1, SQL_ERROR, "HY092", 0},
  };
  SQLINTEGER value = -1;
  ASSERT_EQ(Get(SQL_ATTR_ODBC_VERSION, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  for (const auto& s : steps) {
    EXPECT_EQ(Set(s.attribute, s.value), s.rc) << s.attribute << "=" << s.value;
    EXPECT_EQ(State(), s.sqlstate) << s.attribute << "=" << s.value;
    // Attribute 1 is unknown, so reading it back would fail too; that read is checked after the
    // loop.
    if (s.attribute == 1) continue;
    // Reset so that a read which succeeds without writing cannot pass on the previous step's
    // value.
    value = -1;
    ASSERT_EQ(Get(s.attribute, &value), SQL_SUCCESS);
    EXPECT_EQ(value, s.reads) << s.attribute << "=" << s.value;
  }
  // A failed read must leave the caller's buffer alone, so 77 has to survive it.
  value = 77;
  EXPECT_EQ(Get(1, &value), SQL_ERROR);
  EXPECT_EQ(State(), "HY092");
  EXPECT_EQ(value, 77);
  EXPECT_EQ(Get(SQL_ATTR_ODBC_VERSION, nullptr), SQL_SUCCESS);
}

TEST_F(EnvironmentTest, ConnectionsKeepTheirVersionAndEndWithTheEnvironment) {
  ASSERT_EQ(Set(SQL_ATTR_ODBC_VERSION, 380), SQL_SUCCESS);
  // Allocated while the version is 380. The later change to 2 must reach only connections
  // allocated after it.
  Connection* first = env_->allocateConnection();
  ASSERT_EQ(Set(SQL_ATTR_ODBC_VERSION, 2), SQL_SUCCESS);
  Connection* second = env_->allocateConnection();
  EXPECT_EQ(first->GetSettings().GetOdbcVersion(), 380);
  EXPECT_EQ(second->GetSettings().GetOdbcVersion(), 2);

  // Handles are copied now because the objects cannot be asked for them once freed; looking up a
  // stale handle must give null.
  const SQLHANDLE first_handle = first->GetHandle();
  const SQLHANDLE second_handle = second->GetHandle();
  Driver& driver = Driver::GetInstance();
  EXPECT_EQ(driver.FindHandle<Connection>(first_handle), first);
  env_->deallocateConnection(&driver);  // not a connection of this environment
  EXPECT_EQ(driver.FindHandle<Connection>(first_handle), first);

  first->DeallocateSelf();
  EXPECT_EQ(driver.FindHandle<Connection>(first_handle), nullptr);
  const SQLHANDLE env_handle = env_->GetHandle();
  // The second connection is still allocated here, so its handle can only disappear together with
  // the environment.
  env_->DeallocateSelf();
  env_ = nullptr;
  EXPECT_EQ(driver.FindHandle<Environment>(env_handle), nullptr);
  EXPECT_EQ(driver.FindHandle<Connection>(second_handle), nullptr);
}

}  // namespace
