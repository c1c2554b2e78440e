// The whole-record side of a descriptor: the record accessors behind SQLGetDescRec and
// SQLSetDescRec, the record list with its count, and SQLCopyDesc.

#include <sqlext.h>

#include <cstdint>
#include <mutex>

#include "driver/odbc_handles/descriptor_handle.h"

SQLRETURN Descriptor::GetAppDescRecord(GetDescRecordRequest& request) {
  const AttributeMap& fields =
      GetRecordUnlocked(static_cast<uint64_t>(request.recordNumber)).Fields();
  request.length = fields.GetAttribute<SQLLEN>(SQL_DESC_OCTET_LENGTH);
  request.precision = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION);
  request.scale = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_SCALE);
  request.type = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_TYPE);
  request.subtype = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_DATETIME_INTERVAL_CODE);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::GetImpDescRecord(GetDescRecordRequest& request) {
  // Bookmarks are never on: there is no record 0.
  if (request.recordNumber == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  const AttributeMap& fields =
      GetRecordUnlocked(static_cast<uint64_t>(request.recordNumber)).Fields();
  request.nullable = fields.GetAttribute<SQLSMALLINT>(SQL_DESC_NULLABLE);
  request.name = fields.GetAttribute<std::string>(SQL_DESC_NAME);
  return GetAppDescRecord(request);
}

namespace {

// The type SQLSetDescRec names: SQL_DATETIME with a date, time or timestamp sub-code is that type
// (the C and SQL codes of the three are the same), whose interval code then always matches it.
SQLSMALLINT NamedType(const SetDescRecordRequest& request) {
  if (request.type == SQL_DATETIME && request.subtype >= SQL_CODE_DATE &&
      request.subtype <= SQL_CODE_TIMESTAMP) {
    return static_cast<SQLSMALLINT>(SQL_TYPE_DATE + request.subtype - SQL_CODE_DATE);
  }
  return request.type;
}

}  // namespace

template <class Fill>
DescriptorRecord& Descriptor::WriteRecord(uint64_t n, const SetDescRecordRequest& request,
                                          Fill fill) {
  AttributeMap scratch;
  if (n < records_.size()) {
    scratch.CopyFrom(records_[n].Fields());
  } else {
    std::lock_guard<std::mutex> lock(scratch.Mutex());
    SetRecordDefaults(scratch);
  }
  fill(scratch);
  scratch.SetAttribute(SQL_DESC_PRECISION, request.precision);
  scratch.SetAttribute(SQL_DESC_SCALE, request.scale);
  scratch.SetAttribute(SQL_DESC_OCTET_LENGTH, request.length);
  if (CheckRecordConsistency(scratch) != 0) {
    THROW_SQL_EXCEPTION("Inconsistent descriptor information", "HY021");
  }
  DescriptorRecord& record = GetRecordUnlocked(n);
  record.Fields().CopyFrom(scratch);
  return record;
}

SQLRETURN Descriptor::SetAppDescRecord(const SetDescRecordRequest& request) {
  const auto n = static_cast<uint64_t>(request.recordNumber);
  // Bookmarks are never on, so there is no record 0 to write.
  if (n == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  DescriptorRecord& record = WriteRecord(n, request, [&request](AttributeMap& fields) {
    SetRecordCType(fields, NamedType(request));
    fields.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR,
                        static_cast<SQLPOINTER>(request.stringLengthPointer));
    fields.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<SQLPOINTER>(request.indicatorPointer));
    fields.SetAttribute(SQL_DESC_DATA_PTR, request.dataPointer);
  });
  MarkApplicationRecordBound(record);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetImpDescRecord(const SetDescRecordRequest& request) {
  if (kind_ == kDescriptorKindIrd) {
    THROW_SQL_EXCEPTION("Cannot modify an implementation row descriptor", "HY016");
  }
  const auto n = static_cast<uint64_t>(request.recordNumber);
  if (n == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  // A parameter's record: its SQL type, sizes and digits. The pointers are the application
  // descriptor's; a parameter record has none to keep.
  const SQLSMALLINT type = NamedType(request);
  if (!IsRecordSqlType(type)) THROW_SQL_EXCEPTION("Inconsistent descriptor information", "HY021");
  WriteRecord(n, request, [type](AttributeMap& fields) {
    SetRecordSqlType(fields, type);
  }).SetBound(true);
  return SQL_SUCCESS;
}

AttributeMap& Descriptor::GetHeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  return header_;
}

DescriptorRecord& Descriptor::GetRecord(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetRecordUnlocked(n);
}

DescriptorRecord& Descriptor::GetRecordUnlocked(uint64_t n) {
  LOG_MSG("Index", n);
  if (n > static_cast<uint64_t>(kMaxDescriptorRecord)) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  while (records_.size() <= n) {
    records_.emplace_back(&changes_);
    ResetDescriptorRecord(records_.back());
  }
  if (static_cast<int64_t>(n) > GetCountUnlocked()) {
    header_.SetAttribute(SQL_DESC_COUNT, static_cast<SQLSMALLINT>(n));
  }
  return records_[n];
}

SQLSMALLINT Descriptor::GetCountUnlocked() const {
  return header_.GetAttribute<SQLSMALLINT>(SQL_DESC_COUNT);
}

SQLSMALLINT Descriptor::GetRecordCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetCountUnlocked();
}

SQLRETURN Descriptor::SetRecordCount(int64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  return UpdateDescCount(count);
}

SQLRETURN Descriptor::UpdateDescCount(int64_t count) {
  LOG_MSG("Index", count);
  if (count < 0 || count > kMaxDescriptorRecord) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  if (count < GetCountUnlocked()) {
    UnbindRecords(count);
  } else {
    GetRecordUnlocked(static_cast<uint64_t>(count));
  }
  return SQL_SUCCESS;
}

void Descriptor::UnbindRecords(int64_t count) {
  LOG_MSG("Index", count);
  const SQLSMALLINT old = GetCountUnlocked();
  if (count >= old) return;
  for (int64_t i = count + 1; i <= old; ++i) ResetDescriptorRecord(records_[i]);
  header_.SetAttribute(SQL_DESC_COUNT, static_cast<SQLSMALLINT>(count));
}

void Descriptor::DecreaseDescCount(uint64_t c) {
  LOG_MSG("Index", c);
  std::lock_guard<std::mutex> lock(mutex_);
  if (c != static_cast<uint64_t>(GetCountUnlocked())) return;
  SQLSMALLINT highest = 0;
  for (uint64_t i = c; i-- > 0;) {
    const AttributeMap& fields = GetRecordUnlocked(i).Fields();
    if (fields.GetAttribute<SQLPOINTER>(SQL_DESC_DATA_PTR) != nullptr ||
        fields.GetAttribute<SQLPOINTER>(SQL_DESC_OCTET_LENGTH_PTR) != nullptr ||
        fields.GetAttribute<SQLPOINTER>(SQL_DESC_INDICATOR_PTR) != nullptr) {
      highest = static_cast<SQLSMALLINT>(i);
      break;
    }
  }
  header_.SetAttribute(SQL_DESC_COUNT, highest);
}

SQLRETURN Descriptor::CopyDescriptor(Descriptor& target) {
  // Both descriptors' locks are taken together (std::lock backs off and retries), so two copies
  // in opposite directions cannot deadlock.
  std::unique_lock<std::mutex> sourceLock(mutex_, std::defer_lock);
  std::unique_lock<std::mutex> targetLock(target.mutex_, std::defer_lock);
  if (&target == this) {
    sourceLock.lock();
  } else {
    std::lock(sourceLock, targetLock);
  }
  LOG_MSG("target_type:", target.kind_);
  if (target.kind_ == kDescriptorKindIrd) {
    THROW_SQL_EXCEPTION("Cannot modify an implementation row descriptor", "HY016");
  }
  if (kind_ == kDescriptorKindIrd && !statementPrepared_) {
    THROW_SQL_EXCEPTION("Associated statement is not prepared", "HY007");
  }
  if (&target == this) return SQL_SUCCESS;

  // The allocation type belongs to the target's handle, not to its contents.
  const auto allocType = target.header_.GetAttribute<SQLSMALLINT>(SQL_DESC_ALLOC_TYPE);
  target.header_.CopyFrom(header_);
  target.header_.SetAttribute(SQL_DESC_ALLOC_TYPE, allocType);

  // Records are copied in place, never destroyed, so references held by the target's statement
  // stay valid; the target's records past the source's list are beyond the copied count and are
  // reset.
  for (size_t i = 0; i < records_.size(); ++i) {
    if (i == target.records_.size()) target.records_.emplace_back(&target.changes_);
    target.records_[i].CopyFrom(records_[i]);
  }
  for (size_t i = records_.size(); i < target.records_.size(); ++i) {
    ResetDescriptorRecord(target.records_[i]);
  }
  target.statementPrepared_ = statementPrepared_;
  return SQL_SUCCESS;
}
