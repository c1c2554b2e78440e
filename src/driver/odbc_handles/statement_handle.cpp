#include "driver/odbc_handles/statement_handle.h"

#include <sqlext.h>

#include <algorithm>
#include <stdexcept>

#include "driver/driver.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"
#include "driver/types/sql_type_table.h"

namespace {

// Every statement starts with the same name; no counter is appended.
const std::string kDefaultCursorName = "ACURSOR";

}  // namespace

Statement::Statement(Connection* connection)
    : connection_(connection), settings_(&connection->GetSettings()) {
  SetDefaultAttributes(attributes_);
  LOG_MSG("Log enter.");
  AllocateImplicitDescriptors();
  cursorName_ = kDefaultCursorName;
  context_.cancelRequested = &cancelRequested_.Flag();
  Driver::GetInstance().RegisterHandle(this);
}

Statement::~Statement() {
  LOG_MSG("Log enter.");
  try {
    // A call on one of the implicit descriptors' handles ends before they go.
    Driver::GetInstance().RetireHandles(
        {implicitArd_.get(), implicitApd_.get(), implicitIrd_.get(), implicitIpd_.get()});
    std::lock_guard<std::mutex> lock(mutex_);
    fetcher_.reset();
    DeallocateImplicitDescriptors();
    Driver::GetInstance().UnregisterHandle(this);
  } catch (...) {
    LOG_ERROR("Exception happened during statement destruction.");
  }
}

void Statement::DeallocateSelf() {
  LOG_MSG("Log enter.");
  // Destroys this object: nothing of it is used afterwards.
  connection_->deallocateStatement(GetHandle());
}

OdbcHandle* Statement::Owner() const { return connection_; }

std::shared_ptr<void> Statement::DetachFromOwner() {
  return connection_->detachStatement(GetHandle());
}

void Statement::StopRunningWork() { cancelRequested_.StopForGood(); }

void Statement::AllocateImplicitDescriptors() {
  LOG_MSG("Log enter.");
  implicitArd_ = connection_->allocateDesciptor();
  implicitArd_->SetAsArdDescriptor();
  implicitApd_ = connection_->allocateDesciptor();
  implicitApd_->SetAsApdDescriptor();
  implicitIrd_ = connection_->allocateDesciptor();
  implicitIrd_->SetAsIrdDescriptor();
  implicitIpd_ = connection_->allocateDesciptor();
  implicitIpd_->SetAsIpdDescriptor();
}

void Statement::DeallocateImplicitDescriptors() {
  LOG_MSG("Log enter.");
  for (std::shared_ptr<Descriptor>* slot :
       {&implicitArd_, &implicitApd_, &implicitIrd_, &implicitIpd_}) {
    if (*slot == nullptr) continue;
    (*slot)->DeallocateSelf();
    slot->reset();
  }
}

Descriptor* Statement::GetDescriptor(int32_t kind) {
  switch (kind) {
    case kDescriptorKindArd:
      return CurrentDescriptor(explicitArd_, implicitArd_.get());
    case kDescriptorKindApd:
      return CurrentDescriptor(explicitApd_, implicitApd_.get());
    case kDescriptorKindIrd:
      return implicitIrd_.get();
    case kDescriptorKindIpd:
      return implicitIpd_.get();
    default:
      throw SqlException("Unknown descriptor type.", "HY000");
  }
}

Descriptor* Statement::CurrentDescriptor(ApplicationDescriptor& slot, Descriptor* implicit) {
  if (slot.handle == nullptr) return implicit;
  if (!slot.descriptor.expired()) {
    Descriptor* held = Driver::GetInstance().EnterForCall<Descriptor>(slot.handle);
    // Still referenced once entered: the object under the value is the one set, not another
    // made at its address after a free.
    if (held != nullptr && !slot.descriptor.expired()) return held;
  }
  // Freed or being freed.
  slot = ApplicationDescriptor{};
  rowsetPlan_.valid = false;
  return implicit;
}

SQLRETURN Statement::SetExplicitDescriptor(SQLINTEGER attribute, SQLPOINTER handle) {
  const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
  ApplicationDescriptor& slot = rows ? explicitArd_ : explicitApd_;
  Descriptor* const implicit = rows ? implicitArd_.get() : implicitApd_.get();
  // Another descriptor may come to live at the address of the one a plan was read from.
  rowsetPlan_.valid = false;
  // The null handle, or the handle of the implicit descriptor itself, returns the statement to
  // its implicit descriptor.
  if (handle == SQL_NULL_HDESC || handle == implicit->GetHandle()) {
    slot = ApplicationDescriptor{};
    return SQL_SUCCESS;
  }
  Descriptor* found = Driver::GetInstance().EnterForCall<Descriptor>(handle);
  if (found == nullptr) THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
  // Another statement's implicit descriptor must never change its kind under that statement.
  if (!found->IsAllocatedByApplication()) {
    THROW_SQL_EXCEPTION("Invalid use of an automatically allocated descriptor handle", "HY017");
  }
  if (found->GetConnection() != connection_) {
    THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
  }
  slot = ApplicationDescriptor{found->shared_from_this(), found->GetHandle()};
  if (rows) {
    found->SetAsArdDescriptor();
  } else {
    found->SetAsApdDescriptor();
  }
  return SQL_SUCCESS;
}

std::string Statement::GetCursorName() {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorName_;
}

void Statement::SetCursorName(const std::string& name) {
  LOG_MSG("Log enter.");
  // Names beginning so are those driver managers give cursors of their own.
  if (name.empty() || name.rfind("SQLCUR", 0) == 0 || name.rfind("SQL_CUR", 0) == 0) {
    THROW_SQL_EXCEPTION("Invalid cursor name", "34000");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The open cursor keeps the name it was opened under.
  if (HasOpenCursor()) THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  cursorName_ = name;
}

QuarloClient& Statement::GetConnectedClient() const {
  QuarloClient* client = connection_->GetClient();
  if (client == nullptr || !client->IsConnected()) {
    THROW_SQL_EXCEPTION("Connection does not exist", "08003");
  }
  return *client;
}

void Statement::ResetRowBookkeeping() {
  rowNumber_ = 0;
  lastRowsetSize_ = 1;
  rowsetComplete_ = false;
  position_ = CursorPosition::kBeforeFirstRow;
  blockFetched_ = false;
  partsColumn_ = -1;
  partsOffset_ = 0;
  partsEnd_ = false;
}

void Statement::ReplaceFetcher(std::unique_ptr<ResultSetFetcherBase> fetcher) {
  fetcher_ = std::move(fetcher);
  ResetRowBookkeeping();
  getDataPlans_.clear();
  rowsetPlan_.valid = false;
  if (fetcher_ == nullptr) return;
  Descriptor& ird = *GetDescriptor(kDescriptorKindIrd);
  const SQLSMALLINT columns = ird.GetRecordCount();
  getDataPlans_.reserve(static_cast<size_t>(std::max<SQLSMALLINT>(columns, 0)));
  for (SQLSMALLINT column = 1; column <= columns; ++column) {
    const auto sourceType =
        ird.GetRecord(column).Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
    GetDataColumnPlan& plan = getDataPlans_.emplace_back();
    plan.sourceType = sourceType;
    plan.defaultCType = GetDefaultCTypeFromSqlType(sourceType);
  }
}
