// The statement attributes: those kept in the statement's own map and those that are header
// fields of its current descriptors.

#include <sqlext.h>

#include <cstdint>

#include "driver/odbc_handles/attribute_domain.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"

namespace {

// Integer attributes travel inside the pointer argument, so the address bits are the number and
// nothing is dereferenced.
SQLULEN AsUnsigned(SQLPOINTER value) {
  return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
}

// Where a descriptor-backed attribute lives.
struct HeaderAttribute {
  SQLINTEGER attribute;
  int32_t descriptor;
  SQLSMALLINT field;
};

// One header field can serve two attributes, told apart by the descriptor:
// SQL_DESC_ARRAY_STATUS_PTR is the operation array in the APD and ARD but the status array in the
// IPD and IRD. An attribute listed here bypasses attributes_ both when read and when set.
// SQL_ROWSET_SIZE is deliberately absent: it lives in the statement's own map, apart from the
// ARD's array size.
constexpr HeaderAttribute kHeaderAttributes[] = {
    {SQL_ATTR_ROW_BIND_TYPE, kDescriptorKindArd, SQL_DESC_BIND_TYPE},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, kDescriptorKindApd, SQL_DESC_BIND_OFFSET_PTR},
    {SQL_ATTR_PARAM_BIND_TYPE, kDescriptorKindApd, SQL_DESC_BIND_TYPE},
    {SQL_ATTR_PARAM_OPERATION_PTR, kDescriptorKindApd, SQL_DESC_ARRAY_STATUS_PTR},
    {SQL_ATTR_PARAM_STATUS_PTR, kDescriptorKindIpd, SQL_DESC_ARRAY_STATUS_PTR},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, kDescriptorKindIpd, SQL_DESC_ROWS_PROCESSED_PTR},
    {SQL_ATTR_PARAMSET_SIZE, kDescriptorKindApd, SQL_DESC_ARRAY_SIZE},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, kDescriptorKindArd, SQL_DESC_BIND_OFFSET_PTR},
    {SQL_ATTR_ROW_OPERATION_PTR, kDescriptorKindArd, SQL_DESC_ARRAY_STATUS_PTR},
    {SQL_ATTR_ROW_STATUS_PTR, kDescriptorKindIrd, SQL_DESC_ARRAY_STATUS_PTR},
    {SQL_ATTR_ROWS_FETCHED_PTR, kDescriptorKindIrd, SQL_DESC_ROWS_PROCESSED_PTR},
    {SQL_ATTR_ROW_ARRAY_SIZE, kDescriptorKindArd, SQL_DESC_ARRAY_SIZE},
};

const HeaderAttribute* FindHeaderAttribute(SQLINTEGER attribute) {
  for (const HeaderAttribute& entry : kHeaderAttributes) {
    if (entry.attribute == attribute) return &entry;
  }
  return nullptr;
}

// Being noreturn, it can end a switch case without a break or return; control cannot run on into
// the next case.
[[noreturn]] void ThrowNotImplemented() {
  THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
}

}  // namespace

// Seeds the statement's own map. The default branch covers attributes whose initial value is 0,
// such as SQL_CURSOR_FORWARD_ONLY, SQL_UNSPECIFIED and SQL_ASYNC_ENABLE_OFF; the named cases start
// at 1 or need another type.
void Statement::SetDefaultAttributes(AttributeMap& attributes) {
  for (SQLINTEGER id :
       {SQL_ATTR_CURSOR_TYPE, SQL_ROWSET_SIZE, SQL_ATTR_METADATA_ID, SQL_ATTR_USE_BOOKMARKS,
        SQL_ATTR_RETRIEVE_DATA, SQL_ATTR_QUERY_TIMEOUT, SQL_ATTR_NOSCAN, SQL_ATTR_MAX_ROWS,
        SQL_ATTR_MAX_LENGTH, SQL_ATTR_ENABLE_AUTO_IPD, SQL_ATTR_CURSOR_SENSITIVITY,
        SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_CONCURRENCY, SQL_ATTR_ASYNC_ENABLE}) {
    switch (id) {
      case SQL_ROWSET_SIZE:
        // Stored as SQLUINTEGER, the type with which GetAttributes reads it and SetAttributes
        // writes it; the three must change together.
        attributes.SetInternalAttribute(id, SQLUINTEGER{1});
        break;
      case SQL_ATTR_RETRIEVE_DATA:
        attributes.SetInternalAttribute(id, SQLULEN{SQL_RD_ON});
        break;
      case SQL_ATTR_CONCURRENCY:
        attributes.SetInternalAttribute(id, SQLULEN{SQL_CONCUR_READ_ONLY});
        break;
      default:
        attributes.SetInternalAttribute(id, SQLULEN{0});
    }
  }
}

// Looks in the descriptor headers first, then at values computed from the statement's state, and
// last in attributes_. The answer is left in the request as a variant whose type tells the caller
// how wide it is.
void Statement::GetAttributes(StatementAttributeRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const SQLINTEGER id = request.attribute;
  if (const HeaderAttribute* header = FindHeaderAttribute(id)) {
    // mutex_ is already held when GetHeader takes the descriptor's own lock, so the lock order is
    // statement first, then descriptor.
    AttributeMap& fields = GetDescriptor(header->descriptor)->GetHeader();
    if (header->field == SQL_DESC_BIND_TYPE) {
      // The header keeps the bind type in SQLUINTEGER, while the statement attribute is an
      // SQLULEN, hence the widening.
      request.value = SQLULEN{fields.GetAttribute<SQLUINTEGER>(header->field)};
    } else {
      request.value = fields.GetAttributeVariant(header->field);
    }
    return;
  }
  switch (id) {
    case SQL_ROWSET_SIZE:
      request.value = SQLULEN{attributes_.GetAttribute<SQLUINTEGER>(id)};
      return;
    case SQL_ATTR_ROW_NUMBER:
      // A row number exists only with an open result set and a completed rowset; otherwise there
      // is no current row to report.
      if (fetcher_ == nullptr || !fetcher_->HasResultSet() || !rowsetComplete_) {
        THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
      }
      request.value = SQLULEN{rowNumber_};
      return;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      request.value = SQLPOINTER{GetDescriptor(id)->GetHandle()};
      return;
    case SQL_ATTR_SIMULATE_CURSOR:  // known, but no positioned update or delete is simulated
      ThrowNotImplemented();
    default:
      request.value = attributes_.GetAttributeVariant(id);
  }
}

// Descriptor-backed attributes are written to the header and return early, so they never meet the
// domain check and need their own checks in the first switch. The rest must pass
// IsInAttributeDomain before the second switch decides whether to store the value, substitute the
// supported one or refuse.
SQLRETURN Statement::SetAttributes(SQLINTEGER attribute, SQLPOINTER value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const SQLULEN number = AsUnsigned(value);
  if (const HeaderAttribute* header = FindHeaderAttribute(attribute)) {
    // One value per marker is sent: a parameter array would lose all but its first set.
    if (attribute == SQL_ATTR_PARAMSET_SIZE && number > 1) ThrowNotImplemented();
    AttributeMap& fields = GetDescriptor(header->descriptor)->GetHeader();
    switch (header->field) {
      case SQL_DESC_BIND_TYPE:
        fields.SetAttribute(header->field, static_cast<SQLUINTEGER>(number));
        break;
      // Serves both array sizes. For SQL_ATTR_PARAMSET_SIZE, 2 has already been refused with HYC00
      // and 0 is refused here with HY024, which leaves 1.
      case SQL_DESC_ARRAY_SIZE:
        // An array of no rows or values would be accepted and then never filled.
        if (number == 0) THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
        fields.SetAttribute(header->field, number);
        break;
      default:
        // The remaining header fields are addresses, so the pointer is stored as given, null
        // included, and not as a number.
        fields.SetAttribute(header->field, value);
    }
    return SQL_SUCCESS;
  }
  if (!IsInAttributeDomain(SQL_HANDLE_STMT, attribute, number)) {
    THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
  }
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:  // no time-out is applied
      // This case and the next two store nothing in attributes_ themselves; the requested number
      // goes only to KeepValueInForce, beside the one value the driver works with.
      KeepValueInForce(number, 0);
      return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:  // every call runs to its end
      KeepValueInForce(number, SQL_ASYNC_ENABLE_OFF);
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:  // a fetch always writes the bound buffers
      KeepValueInForce(number, SQL_RD_ON);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      attributes_.SetAttribute(attribute, number);
      return SQL_SUCCESS;
    // The value is narrowed to 32 bits before the test, so where SQLULEN has 64 bits 4294967296
    // becomes 0 and is refused too.
    case SQL_ROWSET_SIZE:
      // A rowset of no rows would be accepted and then never filled.
      if (static_cast<SQLUINTEGER>(number) == 0) {
        THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
      }
      attributes_.SetAttribute(attribute, static_cast<SQLUINTEGER>(number));
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      // The substitute is stored before the throw because 01S02 is a success with a warning: a
      // request for SQL_CURSOR_STATIC leaves a forward-only cursor in force, and the application
      // can read that back.
      attributes_.SetAttribute(attribute, SQLULEN{SQL_CURSOR_FORWARD_ONLY});
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        THROW_SQL_EXCEPTION_WITH_CODE("Option value changed", "01S02", SQL_SUCCESS_WITH_INFO);
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      attributes_.SetAttribute(attribute, SQLULEN{SQL_CONCUR_READ_ONLY});
      // Unlike the cursor type, another concurrency is an error and not a substitution; the map
      // holds read-only either way.
      if (number != SQL_CONCUR_READ_ONLY) ThrowNotImplemented();
      return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_CURSOR_SCROLLABLE:
      attributes_.SetAttribute(attribute, SQLULEN{0});
      if (number != 0) ThrowNotImplemented();
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // A forward-only read-only cursor shows no change made after it opened: both describe it.
      if (number != SQL_UNSPECIFIED && number != SQL_INSENSITIVE) ThrowNotImplemented();
      // Kept as requested, so reading it back returns the application's own choice of the two.
      attributes_.SetAttribute(attribute, number);
      return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR:  // no positioned update or delete is simulated
      ThrowNotImplemented();
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
      // Here the pointer is a descriptor handle, not a number. The call runs with mutex_ already
      // held.
      return SetExplicitDescriptor(attribute, value);
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      // The implementation descriptors can be read through GetAttributes but not replaced.
      THROW_SQL_EXCEPTION("Invalid use of an automatically allocated descriptor handle", "HY017");
    default:
      // SQL_ATTR_ROW_NUMBER is written by fetching only.
      THROW_SQL_EXCEPTION("Invalid attribute/option identifier", "HY092");
  }
}
