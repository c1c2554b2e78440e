#pragma once
// One descriptor record (a result column or a parameter) and the rules that set its type fields
// and judge whether its types fit together.

#include <sql.h>

#include "driver/odbc_handles/attribute_map.h"

class DescriptorRecord {
 public:
  // A new record has no entries; ResetDescriptorRecord gives it its defaults.
  DescriptorRecord() = default;
  // Its changes count in the descriptor's (see AttributeMap).
  explicit DescriptorRecord(std::atomic<uint64_t>* changes) : fields_(changes) {}
  DescriptorRecord(const DescriptorRecord&) = delete;
  DescriptorRecord& operator=(const DescriptorRecord&) = delete;

  AttributeMap& Fields() { return fields_; }
  const AttributeMap& Fields() const { return fields_; }

  // Set by column and parameter binding and by the result set-up; guarded by the fields' lock.
  bool IsBound() const;
  void SetBound(bool bound);

  // Every field and the bound flag become the source's; the two records' locks are taken
  // together.
  void CopyFrom(const DescriptorRecord& source);

 private:
  AttributeMap fields_;
  bool bound_ = false;
};

// The record's defaults, replacing every entry (a label or other value stored since is gone), and
// a cleared bound flag.
void ResetDescriptorRecord(DescriptorRecord& record);
// An application record is bound while it has a data or an indicator pointer (a NULL parameter
// needs no data), however the pointers were set: by binding or through the descriptor.
void MarkApplicationRecordBound(DescriptorRecord& record);
// The defaults of a fresh record, for a record that does not exist yet.
void SetRecordDefaults(AttributeMap& fields);

// Set the type of an application record (a C type) or of a parameter record (an SQL type), with
// the fields that follow from it: verbose type, interval code, length, radix, octet length,
// precision, scale, and a cleared data pointer. Each holds the record's lock for all of them.
SQLRETURN SetRecordCType(AttributeMap& fields, SQLSMALLINT cType);
SQLRETURN SetRecordSqlType(AttributeMap& fields, SQLSMALLINT sqlType);

// The types a record may be given through its type fields: an application record a C type or
// SQL_C_DEFAULT, a parameter record an SQL type.
bool IsRecordCType(SQLSMALLINT type);
bool IsRecordSqlType(SQLSMALLINT type);

// 0 when SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE and SQL_DESC_DATETIME_INTERVAL_CODE describe a type
// a binding may have, -1 otherwise. Takes the record's lock.
SQLRETURN CheckRecordConsistency(const AttributeMap& fields);
