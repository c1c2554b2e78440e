/*
 * Checks which descriptor fields can be read and written on each kind of ODBC descriptor, and what
 * each access answers. Two constexpr tables hold the expected outcome per field, and the first
 * test walks them for the ARD, APD, IPD and IRD. The later tests pin what a table cannot show:
 * values derived from a type, record numbers, aliases, truncation and text conversion. Those tests
 * work on Descriptor objects through the fixture's helpers, while the last one goes through
 * DriverGetDescField and DriverSetDescField with real buffers. Descriptors are built inside each
 * test, so tests share no descriptor state.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/descriptor_test_support.h"
#include "platform/utf16.h"

namespace {

// What each kind answers for a field: get and set on an application descriptor (ARD, and APD
// alike), an IPD and an IRD. "ok" or the SQLSTATE of the one record.
struct FieldRule {
  SQLSMALLINT id;
  const char* appGet;
  const char* appSet;
  const char* ipdGet;
  const char* ipdSet;
  const char* irdGet;
  const char* irdSet;
};

constexpr const char* ok = "ok";
constexpr const char* HY091 = "HY091";
constexpr const char* HY092 = "HY092";
constexpr const char* HY016 = "HY016";
constexpr const char* HY021 = "HY021";

// These fields are read and written at record 0. In the SQL_DESC_ARRAY_SIZE row, for example, an
// application descriptor accepts both accesses, an IPD refuses both with HY091, and an IRD refuses
// the read with HY091 but the write with HY016.
constexpr FieldRule kHeaderRules[] = {
    {SQL_COLUMN_COUNT, HY092, HY091, HY092, HY091, ok, HY091},
    {SQL_DESC_ARRAY_SIZE, ok, ok, HY091, HY091, HY091, HY016},
    {SQL_DESC_ARRAY_STATUS_PTR, ok, ok, ok, ok, ok, ok},
    {SQL_DESC_BIND_OFFSET_PTR, ok, ok, HY091, HY091, HY091, HY016},
    {SQL_DESC_BIND_TYPE, ok, ok, HY091, HY091, HY091, HY016},
    {SQL_DESC_ROWS_PROCESSED_PTR, HY091, HY091, ok, ok, ok, ok},
    {SQL_DESC_COUNT, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_ALLOC_TYPE, ok, HY091, ok, HY091, ok, HY016},
};

// Writes of the ODBC 2 aliases and of the fields the driver fills itself are refused (HY091);
// an IPD data pointer on a record without a type fails the consistency check (HY021).
constexpr FieldRule kRecordRules[] = {
    {SQL_DESC_CONCISE_TYPE, ok, ok, ok, ok, ok, HY016},
    {SQL_COLUMN_LENGTH, ok, HY091, ok, HY091, ok, HY016},
    {SQL_COLUMN_PRECISION, ok, HY091, ok, HY091, ok, HY016},
    {SQL_COLUMN_SCALE, ok, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_DISPLAY_SIZE, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_UNSIGNED, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_FIXED_PREC_SCALE, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_UPDATABLE, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_AUTO_UNIQUE_VALUE, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_CASE_SENSITIVE, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_SEARCHABLE, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_TYPE_NAME, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_TABLE_NAME, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_SCHEMA_NAME, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_CATALOG_NAME, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_LABEL, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_BASE_COLUMN_NAME, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_BASE_TABLE_NAME, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_LITERAL_PREFIX, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_LITERAL_SUFFIX, HY091, HY091, HY091, HY091, ok, HY016},
    {SQL_DESC_LOCAL_TYPE_NAME, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_NUM_PREC_RADIX, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_PARAMETER_TYPE, HY091, HY091, ok, ok, HY091, HY016},
    {SQL_DESC_ROWVER, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_TYPE, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_LENGTH, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_OCTET_LENGTH_PTR, ok, ok, HY091, HY091, HY091, HY016},
    {SQL_DESC_PRECISION, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_SCALE, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_DATETIME_INTERVAL_CODE, ok, ok, ok, ok, ok, HY016},
    {SQL_DESC_NULLABLE, HY091, HY091, ok, HY091, ok, HY016},
    {SQL_DESC_INDICATOR_PTR, ok, ok, HY091, HY091, HY091, HY016},
    {SQL_DESC_DATA_PTR, ok, ok, HY091, HY021, HY091, HY016},
    {SQL_DESC_NAME, HY091, HY091, ok, ok, ok, HY016},
    {SQL_DESC_UNNAMED, HY091, HY091, ok, ok, ok, HY016},
    {SQL_DESC_OCTET_LENGTH, ok, ok, ok, ok, ok, HY016},
};

// Identifiers that are neither header nor record fields.
constexpr SQLSMALLINT kInvalidIds[] = {1, 7, 19, 30, 31, 36, 1000, 1014, -1};

// A writable array because SQLPOINTER is a plain void*, to which a const string would not convert.
char name_text[] = "x";

// Picks a value the field can accept, so that a refusal comes from the field's rule and not from
// the value. The name needs real text, since the tests pass it with SQL_NTS. The number 4 suits
// the type fields on both sides: it is SQL_INTEGER for an IPD and SQL_C_LONG for an application
// descriptor.
SQLPOINTER ValueFor(SQLSMALLINT id) {
  return id == SQL_DESC_NAME ? static_cast<SQLPOINTER>(name_text) : Value(4);
}

// Adds descriptors that already hold a record. Reading a record above the count answers
// SQL_NO_DATA, which would hide the field's own rule.
class DescriptorFieldTest : public DescriptorTest {
 protected:
  // Descriptors with one record to read: application and parameter descriptors with a count of
  // 1, an IRD described by one column.
  std::shared_ptr<Descriptor> Readable(int32_t kind) {
    // An IRD gets its record from a described column, and before it is described even reading its
    // count fails with HY007.
    if (kind == kDescriptorKindIrd) return MakeIrd({Column("a", "varchar", 10)});
    std::shared_ptr<Descriptor> d = Make(kind);
    d->SetRecordCount(1);
    return d;
  }
};

// Runs each table row against each kind: one read on a descriptor that has a record, then one
// write on an empty one. A new row in either table is picked up without a change here.
TEST_F(DescriptorFieldTest, EveryFieldOfEveryKindAnswersAsItsRulesSay) {
  const struct {
    int32_t kind;
    // Pointers to members select the two FieldRule columns that apply to a kind, so one loop body
    // serves all four. ARD and APD point at the same pair.
    const char* FieldRule::*get;
    const char* FieldRule::*set;
  } kinds[] = {
      {kDescriptorKindArd, &FieldRule::appGet, &FieldRule::appSet},
      {kDescriptorKindApd, &FieldRule::appGet, &FieldRule::appSet},
      {kDescriptorKindIpd, &FieldRule::ipdGet, &FieldRule::ipdSet},
      {kDescriptorKindIrd, &FieldRule::irdGet, &FieldRule::irdSet},
  };
  for (const auto& kind : kinds) {
    for (const auto* rules : {&kHeaderRules[0], &kRecordRules[0]}) {
      // The loop variable is only a pointer to the first element, so the table's length is lost.
      // Comparing that address tells which table it is, and with it the size and the record number
      // to use.
      const bool header = rules == &kHeaderRules[0];
      const size_t size = header ? std::size(kHeaderRules) : std::size(kRecordRules);
      for (size_t i = 0; i < size; ++i) {
        const FieldRule& rule = rules[i];
        const SQLSMALLINT record = header ? 0 : 1;
        SCOPED_TRACE("kind " + std::to_string(kind.kind) + " field " + std::to_string(rule.id));
        std::shared_ptr<Descriptor> reader = Readable(kind.kind);
        EXPECT_EQ(GetOutcome(*reader, record, rule.id), rule.*kind.get);
        // Each write on a fresh descriptor, so no earlier write decides the outcome.
        std::shared_ptr<Descriptor> writer = Make(kind.kind);
        EXPECT_EQ(SetOutcome(*writer, record, rule.id, ValueFor(rule.id), SQL_NTS), rule.*kind.set);
        // A refused write leaves the record list as it was.
        if (std::string(rule.*kind.set) != ok) {
          // The writer starts with no records, so a refused write to record 1 that still created
          // the record would show up as a count of 1.
          EXPECT_EQ(writer->GetRecordCount(), 0);
        }
      }
    }
    // An unknown identifier answers HY091 for reads and writes on each kind. That includes writes
    // to an IRD, where the known record fields answer HY016 instead.
    std::shared_ptr<Descriptor> d = Readable(kind.kind);
    for (const SQLSMALLINT id : kInvalidIds) {
      EXPECT_EQ(GetOutcome(*d, 1, id), HY091) << id;
      EXPECT_EQ(SetOutcome(*d, 1, id, Value(1)), HY091) << id;
    }
  }
}

// Follows one descriptor of kind none through its life: it takes application fields at once, turns
// into an IPD and then into an APD. The order matters, because the last checks read values written
// before either change.
TEST_F(DescriptorFieldTest, ExplicitDescriptorIsAnApplicationDescriptorFromTheStart) {
  // An application builds its descriptor first and hands it to a statement later.
  std::shared_ptr<Descriptor> d = Make(kDescriptorKindNone);
  AttributeValue value;
  ASSERT_EQ(Get(*d, 0, SQL_DESC_COUNT, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLSMALLINT{0}));
  ASSERT_EQ(Get(*d, 0, SQL_DESC_ALLOC_TYPE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLSMALLINT{SQL_DESC_ALLOC_USER}));
  // The same read on an ARD made by the fixture gives SQL_DESC_ALLOC_AUTO, so the answer depends
  // on how the descriptor came about and is not a constant.
  ASSERT_EQ(Get(*Make(kDescriptorKindArd), 0, SQL_DESC_ALLOC_TYPE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLSMALLINT{SQL_DESC_ALLOC_AUTO}));
  // Writing to record 1 of an empty descriptor creates it, which is why the count below is 1. The
  // header writes that follow do not add to it.
  ASSERT_EQ(Set(*d, 1, SQL_DESC_CONCISE_TYPE, Value(SQL_C_SLONG)), SQL_SUCCESS);
  ASSERT_EQ(Set(*d, 0, SQL_DESC_ARRAY_SIZE, Value(7)), SQL_SUCCESS);
  EXPECT_EQ(SetOutcome(*d, 0, SQL_DESC_ROWS_PROCESSED_PTR, Value(0)), HY091);
  EXPECT_EQ(d->GetRecordCount(), 1);

  // A later association changes the rules and keeps the fields.
  d->SetAsIpdDescriptor();
  // As an IPD the descriptor refuses the field, yet the 7 written earlier is only hidden. It can
  // be read again once the descriptor is an APD.
  EXPECT_EQ(GetOutcome(*d, 0, SQL_DESC_ARRAY_SIZE), HY091);
  d->SetAsApdDescriptor();
  ASSERT_EQ(Get(*d, 0, SQL_DESC_ARRAY_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLULEN{7}));
  EXPECT_EQ(Small(*d, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
}

// Each case is a field the kind normally lets the application write, refused here for its record
// number or its value. The two rows expecting ok mark the border: SQL_C_DEFAULT is a type on the C
// side only, so an ARD takes it and an IPD does not.
TEST_F(DescriptorFieldTest, WritesThatWouldNeverWorkAreRefused) {
  const struct {
    int32_t kind;
    SQLSMALLINT record;
    SQLSMALLINT id;
    intptr_t value;
    const char* outcome;
  } cases[] = {
      // Bookmarks are off: no record 0 to write.
      {kDescriptorKindArd, 0, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, "07009"},
      {kDescriptorKindApd, 0, SQL_DESC_OCTET_LENGTH, 4, "07009"},
      {kDescriptorKindIpd, 0, SQL_DESC_TYPE, SQL_INTEGER, "07009"},
      {kDescriptorKindNone, 0, SQL_DESC_DATA_PTR, 16, "07009"},
      // A type code that is no type of the descriptor's side.
      {kDescriptorKindArd, 1, SQL_DESC_TYPE, 9999, HY021},
      {kDescriptorKindArd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER + 9000, HY021},
      {kDescriptorKindApd, 1, SQL_DESC_TYPE, SQL_ARD_TYPE, HY021},
      {kDescriptorKindIpd, 1, SQL_DESC_TYPE, 9999, HY021},
      {kDescriptorKindIpd, 1, SQL_DESC_CONCISE_TYPE, SQL_C_DEFAULT, HY021},
      {kDescriptorKindArd, 1, SQL_DESC_CONCISE_TYPE, SQL_C_DEFAULT, ok},
      {kDescriptorKindIpd, 1, SQL_DESC_TYPE, SQL_INTERVAL_HOUR_TO_MINUTE, ok},
      // A rowset of no rows.
      {kDescriptorKindArd, 0, SQL_DESC_ARRAY_SIZE, 0, "HY024"},
      {kDescriptorKindApd, 0, SQL_DESC_ARRAY_SIZE, 0, "HY024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " record " + std::to_string(c.record) + " field " +
                 std::to_string(c.id) + " = " + std::to_string(c.value));
    std::shared_ptr<Descriptor> d = Make(c.kind);
    EXPECT_EQ(SetOutcome(*d, c.record, c.id, Value(c.value)), c.outcome);
    if (std::string(c.outcome) != ok) {
      // A refused write must have no side effect: no record appears, and the array size keeps its
      // initial 1 even after an attempt to set it to 0.
      EXPECT_EQ(d->GetRecordCount(), 0);
      EXPECT_EQ(d->GetHeader().GetAttribute<SQLULEN>(SQL_DESC_ARRAY_SIZE), 1u);
    }
  }
  // Nor can an implementation descriptor's record 0 be read.
  EXPECT_EQ(GetOutcome(*Make(kDescriptorKindIpd), 0, SQL_DESC_TYPE), "07009");
  EXPECT_EQ(GetOutcome(*MakeIrd({Column("a", "int")}), 0, SQL_DESC_TYPE), "07009");
}

// Separates the ways a read can fail to give a value: 07009 for a negative record, SQL_NO_DATA
// above the count, and HY007 for an IRD whose statement is not prepared.
TEST_F(DescriptorFieldTest, RecordNumbersAndIrdStates) {
  std::shared_ptr<Descriptor> ard = Make(kDescriptorKindArd);
  EXPECT_EQ(GetOutcome(*ard, -1, SQL_DESC_TYPE), "07009");
  EXPECT_EQ(SetOutcome(*ard, -1, SQL_DESC_TYPE, Value(SQL_C_LONG)), "07009");
  // Record 0 is made on demand; a record above the count is no data.
  AttributeValue value;
  // The count is still 0 here and nothing was written, so 38 is the precision a new ARD record
  // starts with. The same record number on an IPD or IRD answers 07009.
  ASSERT_EQ(Get(*ard, 0, SQL_DESC_PRECISION, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLSMALLINT{38}));
  ard->SetRecordCount(2);
  // A marker that no descriptor field would produce, so the check after the read proves that
  // SQL_NO_DATA leaves the output alone.
  value = std::string("untouched");
  EXPECT_EQ(Get(*ard, 3, SQL_DESC_TYPE, &value), SQL_NO_DATA);
  EXPECT_EQ(value, AttributeValue(std::string("untouched")));

  std::shared_ptr<Descriptor> ird = Make(kDescriptorKindIrd);
  // Count and name depend on the statement's metadata and so fail before it is prepared. The array
  // status pointer belongs to the application and can be read in any state.
  EXPECT_EQ(GetOutcome(*ird, 0, SQL_DESC_COUNT), "HY007");
  EXPECT_EQ(GetOutcome(*ird, 1, SQL_DESC_NAME), "HY007");
  ASSERT_EQ(Get(*ird, 0, SQL_DESC_ARRAY_STATUS_PTR, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLPOINTER{nullptr}));
  // A write of a record field is refused whatever the record number, and creates nothing.
  EXPECT_EQ(SetOutcome(*ird, 9, SQL_DESC_NAME, name_text, SQL_NTS), HY016);
  // Being prepared is enough to move the answer from HY007 to SQL_NO_DATA, even though there are
  // still no columns.
  ird->SetStatementPrepared(true);
  EXPECT_EQ(Get(*ird, 0, SQL_DESC_COUNT), SQL_NO_DATA);  // metadata without columns

  ird = MakeIrd({Column("a", "int"), Column("b", "varchar", 5)});
  for (const SQLSMALLINT id : {SQL_DESC_COUNT, SQL_COLUMN_COUNT}) {
    ASSERT_EQ(Get(*ird, 0, id, &value), SQL_SUCCESS) << id;
    EXPECT_EQ(value, AttributeValue(SQLSMALLINT{2})) << id;
  }
  // The aliases read the fields they stand for.
  const struct {
    // The length aliases cross over: SQL_COLUMN_LENGTH reads SQL_DESC_OCTET_LENGTH, while
    // SQL_COLUMN_PRECISION reads SQL_DESC_LENGTH.
    SQLSMALLINT alias;
    SQLSMALLINT field;
  } aliases[] = {{SQL_COLUMN_LENGTH, SQL_DESC_OCTET_LENGTH},
                 {SQL_COLUMN_PRECISION, SQL_DESC_LENGTH},
                 {SQL_COLUMN_SCALE, SQL_DESC_SCALE},
                 {SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_NAME},
                 {SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_TYPE_NAME}};
  for (const auto& a : aliases) {
    AttributeValue alias, field;
    ASSERT_EQ(Get(*ird, 2, a.alias, &alias), SQL_SUCCESS);
    ASSERT_EQ(Get(*ird, 2, a.field, &field), SQL_SUCCESS);
    EXPECT_EQ(alias, field) << a.alias;
  }
  // The loop proves only that the alias and its field agree. This pins the actual value, the name
  // of the second column.
  ASSERT_EQ(Get(*ird, 2, SQL_DESC_BASE_COLUMN_NAME, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(std::string("b")));
}

// One write of a type field must set the whole group of dependent fields. In the first row,
// SQL_TIMESTAMP (11, the ODBC 2 code) written to SQL_DESC_TYPE is stored as type 9, concise type
// 93 and interval code 3, with precision 6, length 32, octet length 16 and radix 0.
TEST_F(DescriptorFieldTest, TypeFieldsFollowTheType) {
  const struct {
    int32_t kind;
    SQLSMALLINT id;
    SQLSMALLINT value;
    // Expected values after the write, in the order they are checked below. The application rows
    // expect an octet length of 0, while the IPD rows expect a real size, such as 40 for
    // SQL_DECIMAL. The radix is 10 for exact numbers, 2 for floating point and 0 for the other
    // types here.
    SQLSMALLINT type, concise, code, precision;
    SQLULEN length;
    SQLLEN octetLength;
    SQLINTEGER radix;
  } cases[] = {
      {kDescriptorKindIpd, SQL_DESC_TYPE, SQL_TIMESTAMP, 9, 93, 3, 6, 32, 16, 0},
      {kDescriptorKindIpd, SQL_DESC_CONCISE_TYPE, SQL_DECIMAL, 3, 3, 0, 38, 38, 40, 10},
      {kDescriptorKindIpd, SQL_DESC_TYPE, SQL_DOUBLE, 8, 8, 0, 53, 15, 8, 2},
      {kDescriptorKindIpd, SQL_DESC_TYPE, SQL_TIME, 9, 92, 2, 0, 0, 6, 0},
      {kDescriptorKindArd, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, 9, 91, 1, 0, 0, 0, 0},
      {kDescriptorKindArd, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIME, 9, 92, 2, 0, 0, 0, 0},
      {kDescriptorKindApd, SQL_DESC_TYPE, SQL_C_TYPE_TIMESTAMP, 9, 93, 3, 6, 0, 0, 0},
      {kDescriptorKindArd, SQL_DESC_CONCISE_TYPE, SQL_C_NUMERIC, 2, 2, 0, 38, 38, 0, 10},
      {kDescriptorKindArd, SQL_DESC_TYPE, SQL_C_FLOAT, 7, 7, 0, 24, 24, 0, 2},
      {kDescriptorKindArd, SQL_DESC_TYPE, SQL_C_CHAR, 1, 1, 0, 0, 1, 0, 0},
  };
  int target = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.value));
    std::shared_ptr<Descriptor> d = Make(c.kind);
    // Left-over values the type change must replace.
    d->GetRecord(1).Fields().SetAttribute(SQL_DESC_SCALE, SQLSMALLINT{4});
    // Both leftovers are put straight into the record, past the checks of a normal write. The type
    // write must reset the scale to 0 and the data pointer to null, so an application has to set
    // the type before it binds the pointer.
    d->GetRecord(1).Fields().SetAttribute(SQL_DESC_DATA_PTR, SQLPOINTER{&target});
    ASSERT_EQ(Set(*d, 1, c.id, Value(c.value)), SQL_SUCCESS);
    EXPECT_EQ(Small(*d, 1, SQL_DESC_TYPE), c.type);
    EXPECT_EQ(Small(*d, 1, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(Small(*d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    EXPECT_EQ(Small(*d, 1, SQL_DESC_PRECISION), c.precision);
    EXPECT_EQ(Small(*d, 1, SQL_DESC_SCALE), 0);
    EXPECT_EQ(Field<SQLULEN>(*d, 1, SQL_DESC_LENGTH), c.length);
    EXPECT_EQ(Field<SQLLEN>(*d, 1, SQL_DESC_OCTET_LENGTH), c.octetLength);
    EXPECT_EQ(Field<SQLINTEGER>(*d, 1, SQL_DESC_NUM_PREC_RADIX), c.radix);
    EXPECT_EQ(Field<SQLPOINTER>(*d, 1, SQL_DESC_DATA_PTR), nullptr);
  }
}

// Writing SQL_DESC_DATA_PTR makes the descriptor check the record's type. An application record
// passes with the types it starts with, but an IPD record needs a type written first. On an IPD
// the write can succeed and still store nothing, because there it only triggers the check.
TEST_F(DescriptorFieldTest, DataPointerWritesPassTheConsistencyCheck) {
  int buffer = 0;
  const struct {
    int32_t kind;
    SQLSMALLINT type;  // 0: the record keeps its reset types
    const char* outcome;
  } cases[] = {
      {kDescriptorKindArd, 0, ok},
      {kDescriptorKindArd, SQL_C_BINARY, ok},
      {kDescriptorKindArd, SQL_C_GUID, ok},
      {kDescriptorKindArd, SQL_C_WCHAR, ok},
      {kDescriptorKindArd, SQL_C_TYPE_TIME, ok},
      {kDescriptorKindArd, SQL_C_TIMESTAMP, ok},
      {kDescriptorKindArd, SQL_C_INTERVAL_DAY_TO_SECOND, ok},
      {kDescriptorKindArd, SQL_C_UBIGINT, ok},
      {kDescriptorKindArd, 1234, HY021},
      {kDescriptorKindApd, SQL_C_SSHORT, ok},
      {kDescriptorKindIpd, 0, HY021},
      {kDescriptorKindIpd, SQL_INTEGER, ok},
      {kDescriptorKindIpd, SQL_LONGVARCHAR, ok},
      {kDescriptorKindIpd, SQL_VARBINARY, ok},
      {kDescriptorKindIpd, SQL_TYPE_DATE, ok},
      {kDescriptorKindIpd, SQL_GUID, ok},
      {kDescriptorKindIpd, 1234, HY021},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " type " + std::to_string(c.type));
    std::shared_ptr<Descriptor> d = Make(c.kind);
    if (c.type == 1234) {
      // No type write accepts it; a record can still hold it, as a statement's writes could.
      d->GetRecord(1).Fields().SetAttribute(SQL_DESC_TYPE, c.type);
      d->GetRecord(1).Fields().SetAttribute(SQL_DESC_CONCISE_TYPE, c.type);
    } else if (c.type != 0) {
      // The type goes in before the pointer, since a later type write would clear the pointer
      // again.
      ASSERT_EQ(Set(*d, 1, SQL_DESC_CONCISE_TYPE, Value(c.type)), SQL_SUCCESS);
    }
    EXPECT_EQ(SetOutcome(*d, 1, SQL_DESC_DATA_PTR, &buffer), c.outcome);
    // Only an application descriptor keeps the pointer, and only when the check passed.
    const bool stored = c.kind != kDescriptorKindIpd && std::string(c.outcome) == ok;
    // The count can still be 0 for the IPD case without a type, because its refused pointer write
    // makes no record. There is then nothing to read back.
    if (d->GetRecordCount() >= 1) {
      EXPECT_EQ(Field<SQLPOINTER>(*d, 1, SQL_DESC_DATA_PTR), stored ? &buffer : nullptr);
    } else {
      // Both sides are const char*, so this compares addresses and not text. It holds because the
      // case table uses the HY021 constant itself; a separate literal with the same letters might
      // not match.
      EXPECT_EQ(c.outcome, HY021);  // refused before any record was made
    }
  }
}

// Integers arrive inside a pointer-sized argument, and each field keeps only as many bits as its
// own type has. Names arrive as narrow or wide text and are read back as UTF-8.
TEST_F(DescriptorFieldTest, NumbersAreCutToTheirFieldsAndNamesConverted) {
  std::shared_ptr<Descriptor> apd = Make(kDescriptorKindApd);
  // This is 4294967301, which needs a 64-bit SQLULEN. The bind type is 32 bits wide and keeps 5,
  // while the array size is a SQLULEN and keeps the whole number.
  const SQLULEN wide = (SQLULEN{1} << 32) + 5;
  ASSERT_EQ(Set(*apd, 0, SQL_DESC_BIND_TYPE, reinterpret_cast<SQLPOINTER>(wide)), SQL_SUCCESS);
  ASSERT_EQ(Set(*apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(wide)), SQL_SUCCESS);
  // A precision is 16 bits wide, so 0x10005 loses its top bit and reads back as 5.
  ASSERT_EQ(Set(*apd, 2, SQL_DESC_PRECISION, Value(0x10005)), SQL_SUCCESS);
  AttributeValue value;
  ASSERT_EQ(Get(*apd, 0, SQL_DESC_BIND_TYPE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLUINTEGER{5}));
  ASSERT_EQ(Get(*apd, 0, SQL_DESC_ARRAY_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, AttributeValue(SQLULEN{wide}));
  EXPECT_EQ(Small(*apd, 2, SQL_DESC_PRECISION), 5);
  EXPECT_EQ(apd->GetRecordCount(), 2);  // a write past the count raises it

  std::shared_ptr<Descriptor> ipd = Make(kDescriptorKindIpd);
  std::u16string name = u"parameter\u00e9";
  // The cast relies on SQLWCHAR being a 16-bit unit like char16_t. The string also supplies the
  // terminating zero that SQL_NTS depends on.
  SQLWCHAR* text = reinterpret_cast<SQLWCHAR*>(name.data());
  ASSERT_EQ(Set(*ipd, 1, SQL_DESC_NAME, text, SQL_NTS, true), SQL_SUCCESS);
  EXPECT_EQ(Field<std::string>(*ipd, 1, SQL_DESC_NAME), "parameter\xc3\xa9");
  ASSERT_EQ(Set(*ipd, 1, SQL_DESC_NAME, text, 10, true), SQL_SUCCESS);  // bytes: 5 units
  EXPECT_EQ(Field<std::string>(*ipd, 1, SQL_DESC_NAME), "param");
  char narrow[] = "abcdef";
  // For narrow text the length counts single characters, so 3 keeps "abc" and ignores the rest,
  // although the buffer is terminated further on.
  ASSERT_EQ(Set(*ipd, 1, SQL_DESC_NAME, narrow, 3), SQL_SUCCESS);
  EXPECT_EQ(Field<std::string>(*ipd, 1, SQL_DESC_NAME), "abc");
  // A null name is accepted and clears the stored one, which the "abc" left from the previous
  // write makes visible.
  ASSERT_EQ(Set(*ipd, 1, SQL_DESC_NAME, nullptr, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Field<std::string>(*ipd, 1, SQL_DESC_NAME), "");
}

// SQLGetDescField and SQLSetDescField as the application calls them, on every kind, narrow and
// wide: a code that is no descriptor field is refused, a header field ignores the record number,
// and nothing is written past a buffer length the application states.
TEST_F(DescriptorFieldTest, ApplicationCallsReachOnlyDescriptorFieldsAndStayInTheirBuffers) {
  const struct {
    // The first row states a buffer of 1 byte and still expects HY091, so an unknown code is
    // reported ahead of a buffer that is too short. The alias codes are readable through the Get
    // helper, as kRecordRules shows, but not through this entry point.
    SQLSMALLINT field;
    SQLSMALLINT record;
    SQLINTEGER bufferLength;
    const char* outcome;
  } gets[] = {
      // The ODBC 2 column attribute codes, which SQLColAttribute alone answers.
      {SQL_COLUMN_COUNT, 1, 1, HY091},
      {SQL_COLUMN_LENGTH, 1, 16, HY091},
      {SQL_COLUMN_PRECISION, 1, 16, HY091},
      {SQL_COLUMN_SCALE, 1, 16, HY091},
      {SQL_DESC_ARRAY_STATUS_PTR, -1, 16, ok},
      // Numbers whose stated buffer is smaller than they are.
      {SQL_DESC_ALLOC_TYPE, 0, 1, "HY090"},
      {SQL_DESC_ARRAY_STATUS_PTR, 0, 4, "HY090"},
      {SQL_DESC_TYPE, 1, 1, "HY090"},
  };
  // These outcomes hold for each kind. An IRD answers HY091 for the aliases here, where
  // kRecordRules expects HY016 from the Set helper, so the code is turned down before the IRD's
  // own write rule applies.
  const struct {
    SQLSMALLINT field;
    SQLSMALLINT record;
    const char* outcome;
  } sets[] = {
      {SQL_COLUMN_LENGTH, 1, HY091},
      {SQL_COLUMN_PRECISION, 1, HY091},
      {SQL_COLUMN_SCALE, 1, HY091},
      {SQL_DESC_ARRAY_STATUS_PTR, -1, ok},
  };
  for (const int32_t kind :
       {kDescriptorKindArd, kDescriptorKindApd, kDescriptorKindIpd, kDescriptorKindIrd}) {
    for (const bool wide : {false, true}) {
      // A record must exist, or the read of SQL_DESC_TYPE at record 1 could end in SQL_NO_DATA
      // before the buffer length matters.
      std::shared_ptr<Descriptor> d = Readable(kind);
      for (const auto& c : gets) {
        SCOPED_TRACE("kind " + std::to_string(kind) + (wide ? " wide" : "") + " get " +
                     std::to_string(c.field));
        unsigned char buffer[16];
        // Fills the buffer with a known byte, so that a stray write can be told from untouched
        // memory.
        std::memset(buffer, 0xAA, sizeof buffer);
        SQLINTEGER length = -7;
        const SQLRETURN rc = DriverGetDescField(d->GetHandle(), c.record, c.field, buffer,
                                                c.bufferLength, &length, wide);
        EXPECT_EQ(Outcome(rc, *d), c.outcome);
        // A successful read may use the stated length and nothing after it; a refused one may not
        // touch the buffer at all. With a stated length of 4 and HY090, for example, all 16 bytes
        // must still be 0xAA.
        const size_t written = std::string(c.outcome) == ok ? c.bufferLength : 0;
        EXPECT_TRUE(std::all_of(buffer + written, buffer + sizeof buffer,
                                [](unsigned char b) { return b == 0xAA; }));
      }
      for (const auto& c : sets) {
        SCOPED_TRACE("kind " + std::to_string(kind) + (wide ? " wide" : "") + " set " +
                     std::to_string(c.field));
        const SQLRETURN rc =
            DriverSetDescField(d->GetHandle(), c.record, c.field, Value(0), 0, wide);
        EXPECT_EQ(Outcome(rc, *d), c.outcome);
      }
    }
  }
}

}  // namespace
