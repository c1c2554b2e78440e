/*
 * Covers descriptor records as units: their reset values, the record count, reading and writing
 * several fields in one call, copies between descriptors and the lifetime of descriptor handles.
 * Calls whose return code or diagnostics matter mostly go through the driver's dispatch, while
 * stored values are read straight from the records. Such a direct read is not neutral, because
 * GetRecord creates a missing record and raises the count to its number. A count therefore has to
 * be checked before a record beyond it is looked at.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <string>
#include <thread>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/descriptor_test_support.h"

namespace {

class DescriptorRecordTest : public DescriptorTest {
 protected:
  SQLRETURN GetRec(Descriptor& d, SQLSMALLINT record, GetDescRecordRequest& out) {
    // The request carries the record number in and the fields out, and tests reuse one object for
    // several calls. Its fields are worth checking just after a success, since an earlier call may
    // have filled them.
    out.recordNumber = record;
    return Call(d, [&](Descriptor& x) { return x.GetDescRecord(out); });
  }
  SQLRETURN SetRec(Descriptor& d, const SetDescRecordRequest& request) {
    return Call(d, [&](Descriptor& x) { return x.SetDescRecord(request); });
  }
  // Compares a few telling fields, among them the precision of 38 that goes with SQL_C_DEFAULT. It
  // reads through GetRecord, so asking about a record past the count creates that record.
  static bool IsReset(Descriptor& d, uint64_t record) {
    return Small(d, record, SQL_DESC_CONCISE_TYPE) == SQL_C_DEFAULT &&
           Small(d, record, SQL_DESC_PRECISION) == 38 &&
           Field<SQLPOINTER>(d, record, SQL_DESC_DATA_PTR) == nullptr &&
           !d.GetRecord(record).IsBound();
  }
  // Binds record n as SQLBindCol does.
  static void Bind(Descriptor& d, uint64_t n, SQLPOINTER buffer) {
    DescriptorRecord& record = d.GetRecord(n);
    SetRecordCType(record.Fields(), SQL_C_LONG);
    record.Fields().SetAttribute(SQL_DESC_DATA_PTR, buffer);
    // The bound flag belongs to the record and not to its attribute map, so storing the buffer
    // pointer has to be followed by this call.
    record.SetBound(true);
  }
};

TEST_F(DescriptorRecordTest, FreshRecordsHoldTheResetValues) {
  std::shared_ptr<Descriptor> ipd = Make(kDescriptorKindIpd);
  // Asking for the record is enough to create it, which is why the count is 1 at the end of the
  // test.
  DescriptorRecord& record = ipd->GetRecord(1);
  const AttributeMap& f = record.Fields();
  EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_TYPE), SQL_C_DEFAULT);
  EXPECT_EQ(f.GetAttribute<SQLINTEGER>(SQL_DESC_DATETIME_INTERVAL_PRECISION), 2);
  EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
  EXPECT_EQ(f.GetAttribute<SQLULEN>(SQL_DESC_LENGTH), 0u);
  EXPECT_EQ(f.GetAttribute<SQLLEN>(SQL_DESC_DISPLAY_SIZE), 0);
  EXPECT_EQ(f.GetAttribute<SQLINTEGER>(SQL_DESC_AUTO_UNIQUE_VALUE), 0);
  EXPECT_EQ(f.GetAttribute<std::string>(SQL_DESC_BASE_TABLE_NAME), "");
  // The label is absent, not empty, unlike the base table name above, so readers have to test for
  // it first.
  EXPECT_FALSE(f.Contains(SQL_DESC_LABEL));
  EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_ROWVER), SQL_FALSE);
  EXPECT_FALSE(record.IsBound());
  EXPECT_EQ(ipd->GetRecordCount(), 1);
}

TEST_F(DescriptorRecordTest, CountGrowsAndShrinksWithResetRecords) {
  std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
  int buffer = 0;
  Bind(*ard, 1, &buffer);
  Bind(*ard, 2, &buffer);
  // The count is a header field, so it is written with record number 0, and the integer travels
  // inside the pointer argument.
  ASSERT_EQ(Set(*ard, 0, SQL_DESC_COUNT, Value(5)), SQL_SUCCESS);
  EXPECT_EQ(ard->GetRecordCount(), 5);
  for (uint64_t n = 3; n <= 5; ++n) EXPECT_TRUE(IsReset(*ard, n)) << n;
  // Binding record 4 leaves something behind for the shrink to clear: when the count is back at 5,
  // the record must come up reset.
  Bind(*ard, 4, &buffer);

  ASSERT_EQ(Set(*ard, 0, SQL_DESC_COUNT, Value(1)), SQL_SUCCESS);
  EXPECT_EQ(ard->GetRecordCount(), 1);
  EXPECT_TRUE(ard->GetRecord(1).IsBound());
  EXPECT_EQ(ard->GetRecordCount(), 1);  // reading record 1 leaves the count alone
  ASSERT_EQ(Set(*ard, 0, SQL_DESC_COUNT, Value(3)), SQL_SUCCESS);
  EXPECT_TRUE(IsReset(*ard, 2));
  EXPECT_TRUE(IsReset(*ard, 3));
  ASSERT_EQ(Set(*ard, 0, SQL_DESC_COUNT, Value(5)), SQL_SUCCESS);
  EXPECT_TRUE(IsReset(*ard, 4));

  // Counts a 16-bit field cannot hold never wrap.
  for (const intptr_t count : {intptr_t{32768}, intptr_t{-1}, intptr_t{1} << 40}) {
    // Cut to 16 bits, 32768 would become -32768 and 1 << 40 would become 0, which would pass for a
    // valid request to drop all records. The full value is checked first, and a refusal leaves the
    // count at 5.
    EXPECT_EQ(SetOutcome(*ard, 0, SQL_DESC_COUNT, Value(count)), "07009") << count;
    EXPECT_EQ(ard->GetRecordCount(), 5);
  }
  // Direct calls do not pass through the dispatch, so the exception itself arrives instead of a
  // return code.
  EXPECT_THROW(ard->GetRecord(32768), SqlException);
  EXPECT_THROW(ard->SetRecordCount(-2), SqlException);
  ASSERT_EQ(ard->SetRecordCount(32767), SQL_SUCCESS);
  EXPECT_EQ(ard->GetRecordCount(), 32767);
  ASSERT_EQ(ard->SetRecordCount(0), SQL_SUCCESS);
  // Record 1 has been bound since the start of the test. With the count at 0 this read creates it
  // anew, and the old binding must be gone.
  EXPECT_TRUE(IsReset(*ard, 1));
}

TEST_F(DescriptorRecordTest, UnbindingTheHighestColumnLowersTheCount) {
  int buffer = 0;
  const struct {
    // Zeros pad the shorter list and are skipped when binding.
    uint64_t bound[3];
    uint64_t unbound;
    SQLSMALLINT count;
  } cases[] = {
      {{1, 2, 4}, 4, 2},
      {{1, 2, 4}, 2, 4},
      {{3, 0, 0}, 3, 0},
  };
  for (const auto& c : cases) {
    std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
    for (uint64_t n : c.bound) {
      if (n != 0) Bind(*ard, n, &buffer);
    }
    // An unbind is two steps: reset the record, then let the count fall to the highest record
    // still bound. Of 1, 2 and 4, unbinding 4 gives 2, since record 3 was never bound; unbinding 2
    // leaves 4; unbinding a lone record 3 gives 0.
    ResetDescriptorRecord(ard->GetRecord(c.unbound));
    ard->DecreaseDescCount(c.unbound);
    EXPECT_EQ(ard->GetRecordCount(), c.count) << c.unbound;
  }
}

TEST_F(DescriptorRecordTest, GetDescRecReadsWholeRecords) {
  std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
  GetDescRecordRequest out;
  // Record 0 of an application descriptor is the bookmark record. It can be read while the count
  // is 0, and reading it does not raise the count.
  ASSERT_EQ(GetRec(*ard, 0, out), SQL_SUCCESS);
  EXPECT_EQ(out.type, SQL_C_DEFAULT);
  EXPECT_EQ(out.subtype, 0);
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.precision, 38);
  EXPECT_EQ(out.scale, 0);
  EXPECT_EQ(ard->GetRecordCount(), 0);
  // A number past the count is the normal end of a loop over records, so it gives no data, while a
  // negative number is an error.
  EXPECT_EQ(GetRec(*ard, 1, out), SQL_NO_DATA);
  EXPECT_EQ(Outcome(GetRec(*ard, -1, out), *ard), "07009");

  std::shared_ptr<Descriptor> ird = MakeIrd({Column("when", "timestamp")});
  ASSERT_EQ(GetRec(*ird, 1, out), SQL_SUCCESS);
  EXPECT_EQ(out.name, "when");
  EXPECT_EQ(out.type, SQL_DATETIME);
  EXPECT_EQ(out.subtype, SQL_CODE_TIMESTAMP);
  // The column was built without precision or scale, so the 3 comes from the timestamp type
  // itself.
  EXPECT_EQ(out.scale, 3);
  EXPECT_EQ(out.nullable, SQL_NULLABLE);
  EXPECT_EQ(GetRec(*ird, 2, out), SQL_NO_DATA);
  // An IRD that no result has described answers no data here, not the HY007 that a field read
  // gives.
  EXPECT_EQ(GetRec(*Make(kDescriptorKindIrd), 1, out), SQL_NO_DATA);
  // Bookmarks are off: an implementation descriptor has no record 0.
  EXPECT_EQ(Outcome(GetRec(*ird, 0, out), *ird), "07009");

  // An application's own descriptor reads as an application descriptor before any statement.
  std::shared_ptr<Descriptor> fresh = Make(kDescriptorKindNone);
  ASSERT_EQ(Outcome(GetRec(*fresh, 0, out), *fresh), "ok");
  EXPECT_EQ(out.precision, 38);
}

TEST_F(DescriptorRecordTest, WrittenRecordOutputsWarnWhenTheNameIsCut) {
  GetDescRecordRequest request;
  request.name = "column_name";
  request.type = SQL_INTEGER;
  request.length = 4;
  request.nullable = SQL_NULLABLE;
  // Five bytes hold four characters and the terminator, so "column_name" is cut to "colu" while
  // the reported length stays the full 11.
  SQLCHAR name[5];
  SQLSMALLINT nameLength = 0, type = 0, nullable = 0;
  SQLLEN length = 0;
  OutputStringBuffer<SQLSMALLINT> buffer{name, sizeof(name), &nameLength, 0, false};
  try {
    // Null output pointers are skipped. The warning is thrown as an exception, yet the outputs
    // checked below are filled, so the cut name does not cost the caller the other values.
    WriteDescRecordOutputs(request, buffer, &type, nullptr, &length, nullptr, nullptr, &nullable);
    ADD_FAILURE() << "no warning";
  } catch (const SqlException& warning) {
    EXPECT_EQ(warning.GetSqlState(), "01004");
    EXPECT_EQ(warning.GetReturnCode(), SQL_SUCCESS_WITH_INFO);
  }
  EXPECT_STREQ(reinterpret_cast<char*>(name), "colu");
  EXPECT_EQ(nameLength, 11);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(nullable, SQL_NULLABLE);

  // Without a name buffer only the length is wanted: nothing to warn about.
  OutputStringBuffer<SQLSMALLINT> lengthOnly{nullptr, 0, &nameLength, 1, true};
  // Cleared so that the 11 below can come from this call alone.
  nameLength = 0;
  EXPECT_EQ(WriteDescRecordOutputs(request, lengthOnly, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(nameLength, 11);
}

TEST_F(DescriptorRecordTest, SetDescRecWritesConsistentRecordsOnly) {
  int data = 0;
  SQLLEN stringLength = 0, indicator = 0;
  // A timestamp can be given by its concise type or as SQL_DATETIME with a subtype, and both end
  // as verbose 9, concise 93 and code 3. For a type that is not a date or time the subtype is
  // ignored: the GUID row passes 7 and stores 0.
  const struct {
    SQLSMALLINT type, subtype;
    const char* outcome;
    SQLSMALLINT verbose, concise, code;
  } cases[] = {
      {SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, "ok", 9, 93, 3},
      {SQL_DATETIME, SQL_CODE_TIMESTAMP, "ok", 9, 93, 3},
      {SQL_DATETIME, SQL_CODE_TIME, "ok", 9, 92, 2},
      {SQL_C_BINARY, 0, "ok", -2, -2, 0},
      {SQL_C_GUID, 7, "ok", -11, -11, 0},
      {SQL_C_SLONG, 0, "ok", -16, -16, 0},
      {1234, 0, "HY021", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
    SetDescRecordRequest request{2, c.type, c.subtype, 16, 0, 0, &data, &stringLength, &indicator};
    EXPECT_EQ(Outcome(SetRec(*ard, request), *ard), c.outcome);
    if (std::string(c.outcome) != "ok") {
      // A refused record changes nothing, not even the count.
      EXPECT_EQ(ard->GetRecordCount(), 0);
      // This has to follow the count check, because the read itself creates record 2.
      EXPECT_EQ(Field<SQLPOINTER>(*ard, 2, SQL_DESC_DATA_PTR), nullptr);
      continue;
    }
    EXPECT_EQ(ard->GetRecordCount(), 2);
    EXPECT_EQ(Small(*ard, 2, SQL_DESC_TYPE), c.verbose);
    EXPECT_EQ(Small(*ard, 2, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(Small(*ard, 2, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    EXPECT_EQ(Small(*ard, 2, SQL_DESC_PRECISION), 0);  // the request's, not the type's default
    // The request's length is stored as the octet length of the application buffer.
    EXPECT_EQ(Field<SQLLEN>(*ard, 2, SQL_DESC_OCTET_LENGTH), 16);
    EXPECT_EQ(Field<SQLPOINTER>(*ard, 2, SQL_DESC_DATA_PTR), &data);
    EXPECT_EQ(Field<SQLPOINTER>(*ard, 2, SQL_DESC_OCTET_LENGTH_PTR), &stringLength);
    EXPECT_EQ(Field<SQLPOINTER>(*ard, 2, SQL_DESC_INDICATOR_PTR), &indicator);
  }

  const SetDescRecordRequest request{1, SQL_INTEGER, 0, 4, 10, 0, &data, nullptr, nullptr};
  std::shared_ptr<Descriptor> ipd = Make(kDescriptorKindIpd);
  // A parameter's record takes its SQL type, sizes and digits, and is bound by them.
  EXPECT_EQ(Outcome(SetRec(*ipd, request), *ipd), "ok");
  EXPECT_EQ(ipd->GetRecordCount(), 1);
  EXPECT_EQ(Small(*ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);
  EXPECT_EQ(Small(*ipd, 1, SQL_DESC_PRECISION), 10);
  EXPECT_TRUE(ipd->GetRecord(1).IsBound());
  // SQL_C_SLONG is a C type code and no SQL type. The application descriptor above accepts it, but
  // a parameter's implementation record refuses it and the count stays at 1.
  const SetDescRecordRequest noSqlType{2, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(Outcome(SetRec(*ipd, noSqlType), *ipd), "HY021");
  EXPECT_EQ(ipd->GetRecordCount(), 1);
  std::shared_ptr<Descriptor> ird = Make(kDescriptorKindIrd);
  EXPECT_EQ(Outcome(SetRec(*ird, request), *ird), "HY016");
  EXPECT_EQ(ird->GetRecordCount(), 0);
  // Starts from a request that has already succeeded, so the record number is the one thing that
  // can fail.
  SetDescRecordRequest negative = request;
  negative.recordNumber = -1;
  EXPECT_EQ(Outcome(SetRec(*ipd, negative), *ipd), "07009");
}

TEST_F(DescriptorRecordTest, CopyDescTakesHeaderAndRecords) {
  std::shared_ptr<Descriptor> ird = MakeIrd({Column("a", "int"), Column("b", "varchar", 8)});
  std::shared_ptr<Descriptor> target = Make(kDescriptorKindNone);
  target->GetRecord(4);  // a longer list than the source's
  // The source is the object called and the target is the argument. Afterwards the target has two
  // records instead of four, so a copy replaces the list and does not merge into it.
  ASSERT_EQ(Call(*ird, [&](Descriptor& d) { return d.CopyDescriptor(*target); }), SQL_SUCCESS);
  EXPECT_EQ(target->GetRecordCount(), 2);
  EXPECT_EQ(Field<std::string>(*target, 2, SQL_DESC_NAME), "b");
  EXPECT_EQ(Field<std::string>(*target, 2, SQL_DESC_LABEL), "b_label");
  EXPECT_EQ(Field<SQLULEN>(*target, 2, SQL_DESC_LENGTH), 8u);
  EXPECT_TRUE(target->GetRecord(1).IsBound());
  EXPECT_TRUE(target->IsStatementPrepared());
  // The copy belongs to the target's handle: its allocation type and its (missing) kind stay.
  EXPECT_TRUE(target->IsAllocatedByApplication());
  EXPECT_EQ(target->GetKind(), kDescriptorKindNone);
  // Later changes stay on their side.
  ird->GetRecord(2).Fields().SetAttribute(SQL_DESC_NAME, "changed");
  EXPECT_EQ(Field<std::string>(*target, 2, SQL_DESC_NAME), "b");

  std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
  ASSERT_EQ(Set(*ard, 0, SQL_DESC_ARRAY_SIZE, Value(9)), SQL_SUCCESS);
  // The second copy comes from an empty, unprepared descriptor. It must take away the records and
  // the prepared flag left by the first one, and bring the array size of 9 along in the header.
  ASSERT_EQ(Call(*ard, [&](Descriptor& d) { return d.CopyDescriptor(*target); }), SQL_SUCCESS);
  EXPECT_EQ(target->GetRecordCount(), 0);
  EXPECT_EQ(target->GetHeader().GetAttribute<SQLULEN>(SQL_DESC_ARRAY_SIZE), 9u);
  EXPECT_TRUE(target->IsAllocatedByApplication());
  EXPECT_FALSE(target->IsStatementPrepared());

  // Source and target are the same object here, so emptying the target before reading the source
  // would lose the header checked below.
  EXPECT_EQ(Call(*ard, [&](Descriptor& d) { return d.CopyDescriptor(d); }), SQL_SUCCESS);
  EXPECT_EQ(ard->GetHeader().GetAttribute<SQLULEN>(SQL_DESC_ARRAY_SIZE), 9u);
}

TEST_F(DescriptorRecordTest, CopyDescRefusesImplementationRowDescriptors) {
  std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
  // Gives the target three records, so a refused copy (still 3) can be told from an accepted one
  // (1).
  ard->GetRecord(3);
  std::shared_ptr<Descriptor> ird = MakeIrd({Column("a", "int")});
  std::shared_ptr<Descriptor> described = Make(kDescriptorKindIrd);
  // The refusal is the target's record; the source is left without one.
  EXPECT_EQ(Outcome(DriverCopyDesc(ard->GetHandle(), ird->GetHandle()), *ird), "HY016");
  // The qualified name picks the count of diagnostics; the descriptor's own method of that name
  // counts column or parameter records.
  EXPECT_EQ(ard->DiagnosticManager::GetRecordCount(), 0);
  EXPECT_EQ(ird->GetRecordCount(), 1);
  // This source is an IRD without a described result, so there is nothing to copy. The error is
  // again recorded on the target, which keeps its records.
  EXPECT_EQ(Outcome(DriverCopyDesc(described->GetHandle(), ard->GetHandle()), *ard), "HY007");
  EXPECT_EQ(described->DiagnosticManager::GetRecordCount(), 0);
  EXPECT_EQ(ard->GetRecordCount(), 3);
  EXPECT_EQ(DriverCopyDesc(ird->GetHandle(), ard->GetHandle()), SQL_SUCCESS);
  EXPECT_EQ(ard->GetRecordCount(), 1);
  EXPECT_EQ(DriverCopyDesc(nullptr, ard->GetHandle()), SQL_INVALID_HANDLE);
}

TEST_F(DescriptorRecordTest, CopiesInOppositeDirectionsDoNotDeadlock) {
  std::shared_ptr<Descriptor> a = Make(kDescriptorKindArd);
  std::shared_ptr<Descriptor> b = Make(kDescriptorKindApd);
  a->SetRecordCount(3);
  b->SetRecordCount(2);
  std::atomic<int> failures{0};
  auto copy = [&](Descriptor& from, Descriptor& to) {
    // Many rounds make it likely that each thread wants the descriptor the other is using. A
    // deadlock would show as a test that hangs in join.
    for (int i = 0; i < 10000; ++i) {
      // Both threads count failures, so the counter is atomic, and the check waits until they have
      // joined.
      if (from.CopyDescriptor(to) != SQL_SUCCESS) ++failures;
    }
  };
  std::thread forward(copy, std::ref(*a), std::ref(*b));
  std::thread backward(copy, std::ref(*b), std::ref(*a));
  forward.join();
  backward.join();
  EXPECT_EQ(failures.load(), 0);
  // The first copy to finish makes both counts equal, and later copies in either direction keep
  // them so. Whether that is 3 or 2 depends on which thread came first, so the test compares the
  // two.
  EXPECT_EQ(a->GetRecordCount(), b->GetRecordCount());
}

TEST_F(DescriptorRecordTest, ExplicitDescriptorsLiveInTheirConnection) {
  std::shared_ptr<Descriptor> explicitOne = Make(kDescriptorKindNone);
  // The raw handle is kept because the lookups below go on after the pointer has been released.
  const SQLHANDLE handle = explicitOne->GetHandle();
  EXPECT_EQ(explicitOne->GetConnection(), connection_);
  EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(handle), explicitOne.get());
  // Freed while a user still holds it: the handle stays valid until the last reference goes.
  explicitOne->DeallocateSelf();
  EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(handle), explicitOne.get());
  explicitOne.reset();
  EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(handle), nullptr);

  // A disconnect releases the descriptors nobody else holds.
  const SQLHANDLE other = Make(kDescriptorKindNone)->GetHandle();
  connection_->DeallocateResources();
  EXPECT_EQ(Driver::GetInstance().FindHandle<Descriptor>(other), nullptr);
}

}  // namespace
