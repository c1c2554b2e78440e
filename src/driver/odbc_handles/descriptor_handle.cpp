/*
 * Answers reads and writes of a descriptor's header fields and records, with rules that depend on
 * its kind. A public call takes mutex_, sorts the identifier into header or record, and goes
 * through the installed Accessors table to the kind's method. That method refuses the fields its
 * kind does not support and passes the rest to the shared methods that work on header_ and
 * records_. A table must be installed, by a SetAs method or MarkAllocatedByApplication, before the
 * first field call. The methods behind the public calls rely on mutex_ being held and must not
 * take it again.
 */
#include "driver/odbc_handles/descriptor_handle.h"

#include <sqlext.h>

#include <cstdint>
#include <string>
#include <unordered_set>

#include "driver/common/driver_constants.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/string_converter.h"

// The behaviour of one kind as a set of member function pointers. The tables below are filled by
// position, and members such as setHeaderField and setRecordField have the same type, so two
// entries in the wrong order would still compile and send calls to the wrong method.
struct Descriptor::Accessors {
  SQLRETURN (Descriptor::*setHeaderField)(const SetDescFieldRequest&);
  SQLRETURN (Descriptor::*getHeaderField)(GetDescFieldRequest&);
  SQLRETURN (Descriptor::*setRecordField)(const SetDescFieldRequest&);
  SQLRETURN (Descriptor::*getRecordField)(GetDescFieldRequest&);
  SQLRETURN (Descriptor::*setRecord)(const SetDescRecordRequest&);
  SQLRETURN (Descriptor::*getRecord)(GetDescRecordRequest&);
};

const Descriptor::Accessors Descriptor::kArdAccessors = {
    &Descriptor::SetArdDescHeaderField, &Descriptor::GetArdDescHeaderField,
    &Descriptor::SetArdDescRecordField, &Descriptor::GetArdDescRecordField,
    &Descriptor::SetAppDescRecord,      &Descriptor::GetAppDescRecord};
const Descriptor::Accessors Descriptor::kApdAccessors = {
    &Descriptor::SetApdDescHeaderField, &Descriptor::GetApdDescHeaderField,
    &Descriptor::SetApdDescRecordField, &Descriptor::GetApdDescRecordField,
    &Descriptor::SetAppDescRecord,      &Descriptor::GetAppDescRecord};
// Whole-record calls are split by side only: IRD and IPD share the Imp pair here, as ARD and APD
// share the App pair, while each kind has its own four field methods.
const Descriptor::Accessors Descriptor::kIrdAccessors = {
    &Descriptor::SetIrdDescHeaderField, &Descriptor::GetIrdDescHeaderField,
    &Descriptor::SetIrdDescRecordField, &Descriptor::GetIrdDescRecordField,
    &Descriptor::SetImpDescRecord,      &Descriptor::GetImpDescRecord};
const Descriptor::Accessors Descriptor::kIpdAccessors = {
    &Descriptor::SetIpdDescHeaderField, &Descriptor::GetIpdDescHeaderField,
    &Descriptor::SetIpdDescRecordField, &Descriptor::GetIpdDescRecordField,
    &Descriptor::SetImpDescRecord,      &Descriptor::GetImpDescRecord};

namespace {

constexpr const char* kIrdWriteMessage = "Cannot modify an implementation row descriptor";

// Besides the ODBC 3 header fields this accepts SQL_COLUMN_COUNT, which GetIrdDescHeaderField
// turns into SQL_DESC_COUNT.
bool IsHeaderField(SQLSMALLINT id) {
  switch (id) {
    case SQL_COLUMN_COUNT:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

bool IsRecordField(SQLSMALLINT id) {
  // The range runs from 1002 to 1013, so it leaves out SQL_DESC_COUNT (1001) and
  // SQL_DESC_ALLOC_TYPE (1099), which belong to the header.
  if (id >= SQL_DESC_TYPE && id <= SQL_DESC_OCTET_LENGTH) return true;
  switch (id) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_COLUMN_LENGTH:
    case SQL_COLUMN_PRECISION:
    case SQL_COLUMN_SCALE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_ROWVER:
      return true;
    default:
      // 8 to 18 and 26 to 29.
      return (id >= SQL_DESC_UNSIGNED && id <= SQL_DESC_LABEL) ||
             (id >= SQL_DESC_DATETIME_INTERVAL_PRECISION && id <= SQL_DESC_LOCAL_TYPE_NAME);
  }
}

// The identifiers that are read as another field.
SQLSMALLINT StoredFieldOf(SQLSMALLINT id) {
  // Applied to reads only: a read of SQL_COLUMN_PRECISION returns what is stored under
  // SQL_DESC_LENGTH, while SetDescRecordField has no case for the ODBC 2 aliases and refuses them.
  switch (id) {
    case SQL_COLUMN_LENGTH:
      return SQL_DESC_OCTET_LENGTH;
    case SQL_COLUMN_PRECISION:
      return SQL_DESC_LENGTH;
    case SQL_COLUMN_SCALE:
      return SQL_DESC_SCALE;
    case SQL_DESC_LOCAL_TYPE_NAME:
      return SQL_DESC_TYPE_NAME;
    case SQL_DESC_BASE_COLUMN_NAME:
      return SQL_DESC_NAME;
    default:
      return id;
  }
}

// The sets list what is refused, so an identifier missing from them passes and the shared method
// behind the caller decides. A write to an IRD gets HY016, because there the descriptor is
// read-only rather than the identifier unknown.
void ThrowOnUnsupportedField(const std::unordered_set<int32_t>& refused, SQLSMALLINT id,
                             bool implementationRowWrite) {
  if (refused.count(id) == 0) return;
  LOG_MSG("Unsupported field:", id);
  if (implementationRowWrite) THROW_SQL_EXCEPTION(kIrdWriteMessage, "HY016");
  THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
}

// Integer fields arrive inside the pointer argument itself, which is not dereferenced. The
// narrower helpers keep the low bits only, so Low16 of 65537 is 1.
intptr_t AsNumber(SQLPOINTER value) { return reinterpret_cast<intptr_t>(value); }
SQLSMALLINT Low16(SQLPOINTER value) { return static_cast<SQLSMALLINT>(AsNumber(value)); }
SQLINTEGER Low32(SQLPOINTER value) { return static_cast<SQLINTEGER>(AsNumber(value)); }

}  // namespace

Descriptor::Descriptor(Connection* connection, ConnectionSettings* settings)
    : connection_(connection), settings_(settings) {
  // A new descriptor has no records, describes one row and binds by column. The array size, the
  // bind type and the pointers are stored with the same C types that SetDescHeaderField writes
  // later, so a reader finds one type per field.
  header_.SetAttribute(SQL_DESC_COUNT, SQLSMALLINT{0});
  header_.SetAttribute(SQL_DESC_ALLOC_TYPE, SQLSMALLINT{SQL_DESC_ALLOC_AUTO});
  header_.SetAttribute(SQL_DESC_ARRAY_SIZE, SQLULEN{1});
  header_.SetAttribute(SQL_DESC_ARRAY_STATUS_PTR, SQLPOINTER{nullptr});
  header_.SetAttribute(SQL_DESC_BIND_OFFSET_PTR, SQLPOINTER{nullptr});
  header_.SetAttribute(SQL_DESC_BIND_TYPE, SQLUINTEGER{SQL_BIND_BY_COLUMN});
  header_.SetAttribute(SQL_DESC_ROWS_PROCESSED_PTR, SQLPOINTER{nullptr});
  LOG_MSG("Log enter.");
  // Registered last, so the header already has its defaults when the handle becomes known to the
  // driver.
  Driver::GetInstance().RegisterHandle(this);
}

Descriptor::~Descriptor() {
  LOG_MSG("Log enter.");
  // Taking the mutex waits for a call that still holds it. A destructor is noexcept, so an
  // exception leaving it would end the process; it is logged instead.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    Driver::GetInstance().UnregisterHandle(this);
  } catch (...) {
    LOG_ERROR("Exception happened while unregistering the descriptor.");
  }
}

// Call this without holding mutex_: the connection's descriptor lock comes before it in the lock
// order, and the destructor, which may run inside this call, locks mutex_ itself.
void Descriptor::DeallocateSelf() {
  LOG_MSG("Log enter.");
  // May destroy this object: nothing of it is used afterwards.
  connection_->deallocateDescriptor(GetHandle());
}

OdbcHandle* Descriptor::Owner() const { return connection_; }

// Moves the map's reference to the caller, so the descriptor lives at least until the caller lets
// go of the result.
std::shared_ptr<void> Descriptor::DetachFromOwner() {
  return connection_->detachDescriptor(GetHandle());
}

// Both members change under one lock, because a field call uses accessors_ to choose the method
// and kind_ for the checks inside it; a mixed pair would apply the rules of two kinds.
void Descriptor::SetKind(int32_t kind, const Accessors* accessors) {
  std::lock_guard<std::mutex> lock(mutex_);
  kind_ = kind;
  accessors_ = accessors;
}

void Descriptor::SetAsArdDescriptor() {
  LOG_MSG("Log enter.");
  SetKind(kDescriptorKindArd, &kArdAccessors);
}

void Descriptor::SetAsApdDescriptor() {
  LOG_MSG("Log enter.");
  SetKind(kDescriptorKindApd, &kApdAccessors);
}

void Descriptor::SetAsIrdDescriptor() {
  LOG_MSG("Log enter.");
  SetKind(kDescriptorKindIrd, &kIrdAccessors);
}

void Descriptor::SetAsIpdDescriptor() {
  LOG_MSG("Log enter.");
  SetKind(kDescriptorKindIpd, &kIpdAccessors);
}

// For callers outside the lock. Methods that already hold mutex_ read kind_ directly, since
// std::mutex is not recursive and calling this from them would deadlock.
int32_t Descriptor::GetKind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kind_;
}

// Leaves kind_ alone and installs only the rules; a later SetAsArdDescriptor or SetAsApdDescriptor
// sets the kind and replaces the table.
void Descriptor::MarkAllocatedByApplication() {
  header_.SetAttribute(SQL_DESC_ALLOC_TYPE, SQLSMALLINT{SQL_DESC_ALLOC_USER});
  // Only an ARD or an APD can be made by the application, and both follow one set of rules, so
  // it can be set up before a statement uses it.
  std::lock_guard<std::mutex> lock(mutex_);
  accessors_ = &kArdAccessors;
}

bool Descriptor::IsAllocatedByApplication() const {
  return header_.GetAttribute<SQLSMALLINT>(SQL_DESC_ALLOC_TYPE) == SQL_DESC_ALLOC_USER;
}

// The caller holds mutex_. The reference is to one of the static tables, so it does not depend on
// the life of this descriptor.
const Descriptor::Accessors& Descriptor::InstalledAccessors() const {
  // Every descriptor receives its rules as it is made.
  if (accessors_ == nullptr) THROW_SQL_EXCEPTION("bad function call", "HY000");
  return *accessors_;
}

SQLRETURN Descriptor::GetDescField(GetDescFieldRequest& request) {
  LOG_MSG("column:", request.recordNumber, "field:", request.fieldIdentifier);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the field is sorted, so a negative number is refused even for header fields,
  // which otherwise do not use the record number.
  if (request.recordNumber < 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  if (IsHeaderField(request.fieldIdentifier)) {
    return (this->*InstalledAccessors().getHeaderField)(request);
  }
  if (IsRecordField(request.fieldIdentifier)) {
    return (this->*InstalledAccessors().getRecordField)(request);
  }
  THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
}

SQLRETURN Descriptor::SetDescField(const SetDescFieldRequest& request) {
  LOG_MSG("column:", request.recordNumber, "field:", request.fieldIdentifier);
  std::lock_guard<std::mutex> lock(mutex_);
  if (request.recordNumber < 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  if (IsHeaderField(request.fieldIdentifier)) {
    return (this->*InstalledAccessors().setHeaderField)(request);
  }
  if (IsRecordField(request.fieldIdentifier)) {
    return (this->*InstalledAccessors().setRecordField)(request);
  }
  THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
}

SQLRETURN Descriptor::GetDescRecord(GetDescRecordRequest& request) {
  if (request.recordNumber < 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  std::lock_guard<std::mutex> lock(mutex_);
  // With a count of 2, record 3 ends here with SQL_NO_DATA, while records 0 to 2 go on to the
  // kind's own method.
  if (request.recordNumber > GetCountUnlocked()) return SQL_NO_DATA;
  return (this->*InstalledAccessors().getRecord)(request);
}

SQLRETURN Descriptor::SetDescRecord(const SetDescRecordRequest& request) {
  if (request.recordNumber < 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  std::lock_guard<std::mutex> lock(mutex_);
  // The number is not compared with the count as in GetDescRecord, since a write may name a record
  // that does not exist yet.
  return (this->*InstalledAccessors().setRecord)(request);
}

SQLRETURN Descriptor::GetArdDescHeaderField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(ArdHeaderGetRefusedFields, request.fieldIdentifier, false);
  return GetDescHeaderField(request);
}

// Reads and writes of ARD records share one refusal set, unlike the header, which has a set for
// each direction.
SQLRETURN Descriptor::GetArdDescRecordField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(ArdRecordRefusedFields, request.fieldIdentifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::SetArdDescHeaderField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(ArdHeaderSetRefusedFields, request.fieldIdentifier, false);
  return SetDescHeaderField(request);
}

SQLRETURN Descriptor::SetArdDescRecordField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(ArdRecordRefusedFields, request.fieldIdentifier, false);
  return SetDescRecordField(request);
}

// The four APD methods forward to their ARD counterparts, so a change to the ARD refusal sets
// changes parameter descriptors too.
SQLRETURN Descriptor::GetApdDescHeaderField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  return GetArdDescHeaderField(request);
}

SQLRETURN Descriptor::GetApdDescRecordField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  return GetArdDescRecordField(request);
}

SQLRETURN Descriptor::SetApdDescHeaderField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  return SetArdDescHeaderField(request);
}

SQLRETURN Descriptor::SetApdDescRecordField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  return SetArdDescRecordField(request);
}

SQLRETURN Descriptor::GetIpdDescHeaderField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(IpdHeaderGetRefusedFields, request.fieldIdentifier, false);
  return GetDescHeaderField(request);
}

SQLRETURN Descriptor::GetIpdDescRecordField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(IpdRecordGetRefusedFields, request.fieldIdentifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::SetIpdDescHeaderField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(IpdHeaderSetRefusedFields, request.fieldIdentifier, false);
  return SetDescHeaderField(request);
}

SQLRETURN Descriptor::SetIpdDescRecordField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  ThrowOnUnsupportedField(IpdRecordSetRefusedFields, request.fieldIdentifier, false);
  return SetDescRecordField(request);
}

SQLRETURN Descriptor::GetIrdDescHeaderField(GetDescFieldRequest& request) {
  const SQLSMALLINT id = request.fieldIdentifier;
  if (id == SQL_DESC_COUNT || id == SQL_COLUMN_COUNT) {
    // Only the count depends on the prepared state; other header fields can be read before it.
    // Once prepared, a statement without result columns gives SQL_NO_DATA and not a count of 0.
    if (!statementPrepared_) THROW_SQL_EXCEPTION("Associated statement is not prepared", "HY007");
    if (GetCountUnlocked() == 0) return SQL_NO_DATA;
    // The ODBC 2 column count is the record count.
    request.fieldIdentifier = SQL_DESC_COUNT;
    const SQLRETURN rc = GetIpdDescHeaderField(request);
    // The caller gets the request back with the identifier it sent, although the value was looked
    // up under SQL_DESC_COUNT.
    request.fieldIdentifier = id;
    return rc;
  }
  return GetIpdDescHeaderField(request);
}

SQLRETURN Descriptor::GetIrdDescRecordField(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  // Comes before the field check, so an unsupported field on an unprepared statement reports HY007
  // and not HY091.
  if (!statementPrepared_) THROW_SQL_EXCEPTION("Associated statement is not prepared", "HY007");
  ThrowOnUnsupportedField(IrdRecordGetRefusedFields, request.fieldIdentifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::SetIrdDescHeaderField(const SetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  // Header fields outside the refusal set stay writable on an IRD and are stored by the same code
  // as for the other kinds.
  ThrowOnUnsupportedField(IrdHeaderSetRefusedFields, request.fieldIdentifier, true);
  return SetDescHeaderField(request);
}

SQLRETURN Descriptor::SetIrdDescRecordField(const SetDescFieldRequest&) {
  THROW_SQL_EXCEPTION(kIrdWriteMessage, "HY016");
}

SQLRETURN Descriptor::GetDescHeaderField(GetDescFieldRequest& request) {
  request.value = header_.GetAttributeVariant(request.fieldIdentifier);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::GetDescRecordField(GetDescFieldRequest& request) {
  // Bookmarks are never on: an implementation descriptor has no record 0.
  const bool implementation = kind_ == kDescriptorKindIrd || kind_ == kDescriptorKindIpd;
  // Application descriptors pass with record 0 and read it like any other record.
  if (request.recordNumber == 0 && implementation) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  const SQLSMALLINT count = GetCountUnlocked();
  LOG_MSG("record number:", request.recordNumber, "highest record:", count);
  // Stops before GetRecordUnlocked, which makes missing records; a read past the end must not add
  // one.
  if (request.recordNumber > count) return SQL_NO_DATA;
  const DescriptorRecord& record = GetRecordUnlocked(static_cast<uint64_t>(request.recordNumber));
  // The alias is resolved for the lookup only, so request.fieldIdentifier keeps the code the
  // caller sent.
  request.value = record.Fields().GetAttributeVariant(StoredFieldOf(request.fieldIdentifier));
  return SQL_SUCCESS;
}

// Shared by all kinds after their own refusals. SQL_DESC_ALLOC_TYPE has no case here, so a write
// cannot change who is recorded as having allocated the descriptor.
SQLRETURN Descriptor::SetDescHeaderField(const SetDescFieldRequest& request) {
  const SQLSMALLINT id = request.fieldIdentifier;
  switch (id) {
    case SQL_DESC_ARRAY_SIZE:
      // An array of no rows or values would be accepted and then never filled.
      if (request.value == nullptr) THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
      header_.SetAttribute(id, static_cast<SQLULEN>(AsNumber(request.value)));
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      header_.SetAttribute(id, request.value);
      return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
      header_.SetAttribute(id, static_cast<SQLUINTEGER>(Low32(request.value)));
      return SQL_SUCCESS;
    case SQL_DESC_COUNT:
      // Passed at full width, so UpdateDescCount sees a number too large for SQLSMALLINT as it was
      // given and not cut to 16 bits.
      return UpdateDescCount(AsNumber(request.value));
    default:
      LOG_MSG("Unknown field:", id);
      THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
  }
}

SQLRETURN Descriptor::SetDescRecordField(const SetDescFieldRequest& request) {
  const SQLSMALLINT id = request.fieldIdentifier;
  const auto n = static_cast<uint64_t>(request.recordNumber);
  const bool ipd = kind_ == kDescriptorKindIpd;
  // Every refusal comes before the record list grows, so a refused write changes nothing.
  // Bookmarks are never on, so there is no record 0 to write.
  if (n == 0) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  switch (id) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE: {
      const SQLSMALLINT type = Low16(request.value);
      // An IPD describes parameters by SQL type and the application side describes buffers by C
      // type, so each is checked against its own list. Both identifiers share this path, and which
      // of the two was written makes no difference.
      if (ipd ? !IsRecordSqlType(type) : !IsRecordCType(type)) {
        THROW_SQL_EXCEPTION("Inconsistent descriptor information", "HY021");
      }
      DescriptorRecord& record = GetRecordUnlocked(n);
      if (!ipd) return SetRecordCType(record.Fields(), type);
      // A parameter described by its type is bound on the implementation side.
      SetRecordSqlType(record.Fields(), type);
      record.SetBound(true);
      return SQL_SUCCESS;
    }
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
      GetRecordUnlocked(n).Fields().SetAttribute(id, Low32(request.value));
      return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_UNNAMED:
      GetRecordUnlocked(n).Fields().SetAttribute(id, Low16(request.value));
      return SQL_SUCCESS;
    case SQL_DESC_LENGTH:
      GetRecordUnlocked(n).Fields().SetAttribute(id, static_cast<SQLULEN>(AsNumber(request.value)));
      return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH_PTR:
      // Only stores the pointer; the bound mark is left as it is, unlike for the indicator and
      // data pointers on the application side.
      GetRecordUnlocked(n).Fields().SetAttribute(id, request.value);
      return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR: {
      DescriptorRecord& record = GetRecordUnlocked(n);
      record.Fields().SetAttribute(id, request.value);
      if (!ipd) MarkApplicationRecordBound(record);
      return SQL_SUCCESS;
    }
    case SQL_DESC_DATA_PTR: {
      // A record that does not exist yet would be made with the default types (both 99).
      const bool exists = n < records_.size();
      const SQLSMALLINT type =
          exists ? records_[n].Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_TYPE) : SQL_C_DEFAULT;
      const bool consistent = !exists || CheckRecordConsistency(records_[n].Fields()) == 0;
      // A parameter's data pointer only asks for the check; its type must have been given.
      if (!consistent || (ipd && type == SQL_C_DEFAULT)) {
        THROW_SQL_EXCEPTION("Inconsistent descriptor information", "HY021");
      }
      DescriptorRecord& record = GetRecordUnlocked(n);
      if (ipd) {
        record.SetBound(true);
      } else {
        record.Fields().SetAttribute(id, request.value);
        MarkApplicationRecordBound(record);
      }
      return SQL_SUCCESS;
    }
    case SQL_DESC_NAME: {
      // The text is converted and checked before GetRecordUnlocked is called, so a name with a NUL
      // inside it adds no record.
      const std::string name = AttributeText(request.value, request.bufferLength, request.wide);
      RefuseInnerNul(name, "descriptor record's name", "HY000");
      GetRecordUnlocked(n).Fields().SetAttribute(id, name);
      return SQL_SUCCESS;
    }
    case SQL_DESC_OCTET_LENGTH:
      GetRecordUnlocked(n).Fields().SetAttribute(id, static_cast<SQLLEN>(AsNumber(request.value)));
      return SQL_SUCCESS;
    default:
      // The ODBC 2 aliases and the fields this descriptor fills itself.
      LOG_MSG("Unknown identifier:", id);
      THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
  }
}

// The flag controls reads of an IRD's count and records, which fail with HY007 while it is false.
// It shares mutex_ with the field calls, so it cannot change in the middle of one.
void Descriptor::SetStatementPrepared(bool prepared) {
  std::lock_guard<std::mutex> lock(mutex_);
  statementPrepared_ = prepared;
}

bool Descriptor::IsStatementPrepared() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statementPrepared_;
}
