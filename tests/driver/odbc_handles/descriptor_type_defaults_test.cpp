// The fields an application record takes from its C type, whichever way the type is given, and
// what they decide when a row is read.
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "driver/odbc_handles/statement_test_support.h"

namespace {

// Gives access to record 1 of the statement's descriptors, so that the same C type can be set by
// binding a column, by writing the concise type field and by binding a parameter, and the
// resulting precision compared.
class DescriptorTypeDefaultsTest : public StatementTest {
 protected:
  template <class T>
  T Field(int32_t kind, SQLINTEGER field) {
    // The statement's descriptors are looked up and read under its mutex.
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    return stmt_->GetDescriptor(kind)->GetRecord(1).Fields().GetAttribute<T>(field);
  }
  SQLRETURN SetConciseType(int32_t kind, SQLSMALLINT type) {
    // The lock covers just the lookup. It is released before the dispatch is entered, so the
    // statement's mutex is not held during the descriptor call.
    Descriptor* descriptor = nullptr;
    {
      std::lock_guard<std::mutex> lock(stmt_->Mutex());
      descriptor = stmt_->GetDescriptor(kind);
    }
    return Driver::GetInstance().call(
        [&](Descriptor* d) {
          return d->SetDescField(SetDescFieldRequest{
              1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(intptr_t{type}), 0, false});
        },
        SQL_HANDLE_DESC, descriptor->GetHandle(), true);
  }
};

TEST_F(DescriptorTypeDefaultsTest, PrecisionFollowsTheCTypeOnEveryPathThatSetsIt) {
  const struct {
    SQLSMALLINT cType;
    SQLSMALLINT precision;
  } cases[] = {
      // Six fraction digits of the seconds, as the interval seconds precision defaults to.
      {SQL_C_INTERVAL_SECOND, 6},
      {SQL_C_INTERVAL_DAY_TO_SECOND, 6},
      {SQL_C_INTERVAL_HOUR_TO_SECOND, 6},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, 6},
      {SQL_C_TYPE_TIMESTAMP, 6},
      {SQL_C_TYPE_DATE, 0},
      {SQL_C_CHAR, 0},
      {SQL_C_DOUBLE, 53},
      {SQL_C_SLONG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("C type " + std::to_string(c.cType));
    char buffer[64];
    // The first two paths write the same application row record, one after the other, while the
    // parameter goes to the application parameter descriptor and is read from there.
    ASSERT_EQ(Bind(1, c.cType, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Field<SQLSMALLINT>(kDescriptorKindArd, SQL_DESC_PRECISION), c.precision) << "bind";
    ASSERT_EQ(SetConciseType(kDescriptorKindArd, c.cType), SQL_SUCCESS);
    EXPECT_EQ(Field<SQLSMALLINT>(kDescriptorKindArd, SQL_DESC_PRECISION), c.precision) << "field";
    SQLLEN indicator = 0;
    // The SQL type is the same varchar in each round, so the precision read below can vary with
    // the C type alone.
    ASSERT_EQ(Call([&](Statement& s) {
                return s.BindParameter(BindParameterRequest{
                    1, SQL_PARAM_INPUT, c.cType, SQL_VARCHAR, 0, 10, 0, nullptr, &indicator});
              }),
              SQL_SUCCESS);
    EXPECT_EQ(Field<SQLSMALLINT>(kDescriptorKindApd, SQL_DESC_PRECISION), c.precision) << "param";
  }
}

// With the default precision a bound interval receives the fraction of the seconds.
TEST_F(DescriptorTypeDefaultsTest, ABoundIntervalReceivesTheFraction) {
  Install({ResultColumn("d", "double")}, {{Cell("4.5")}});
  SQL_INTERVAL_STRUCT interval{};
  SQLLEN indicator = 0;
  ASSERT_EQ(Bind(1, SQL_C_INTERVAL_SECOND, &interval, sizeof interval, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(interval.intval.day_second.second, 4u);
  // The fraction counts units of the seconds precision: the .5 of 4.5 at six digits is 500000,
  // where three digits would give 500.
  EXPECT_EQ(interval.intval.day_second.fraction, 500000u);
}

}  // namespace
