/*
 * Implements the environment as a link between the driver, which it registers with and which
 * destroys it, and the connections in its map. Two mutexes split its state: attribute_mutex_
 * covers the attributes and connection_mutex_ the map. The ODBC version is atomic as well, because
 * allocateConnection reads it without the attribute lock. A connection leaves the map by being
 * erased in place, by being detached for the caller to destroy, or all together when the
 * environment is destroyed.
 */
#include "driver/odbc_handles/environment_handle.h"

#include <vector>

#include "driver/common/application_value.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"

namespace {

// Driver managers that can speak to a driver in more than one character unit ask for it with
// this read-only attribute; the answer 1 is UTF-16, the unit of SQLWCHAR here.
constexpr SQLINTEGER kAttrDriverUnicodeType = 1065;
constexpr int32_t kUnicodeTypeUtf16 = 1;

bool IsOdbcVersion(int32_t value) {
  return value == SQL_OV_ODBC2 || value == SQL_OV_ODBC3 || value == SQL_OV_ODBC3_80;
}

}  // namespace

Environment::Environment(Driver* driver) : driver_(driver) {
  LOG_MSG("Log enter.");
  driver_->RegisterHandle(this);
}

Environment::~Environment() {
  LOG_MSG("Log enter.");
  try {
    std::lock_guard<std::mutex> lock(attribute_mutex_);
    driver_->UnregisterHandle(this);
  } catch (...) {
    LOG_ERROR("Exception happened during environment destruction.");
  }
  // The connections are taken out and retired (calls on them left) before they go, each retiring
  // what it owns in turn; no lock of ours is held.
  std::unordered_map<SQLHANDLE, std::unique_ptr<Connection>> connections;
  {
    // Once the map is swapped empty, a concurrent detachConnection finds no entry and returns
    // null, so no connection gets two owners.
    std::lock_guard<std::mutex> lock(connection_mutex_);
    connections.swap(connections_);
  }
  std::vector<OdbcHandle*> retired;
  retired.reserve(connections.size());
  for (const auto& entry : connections) retired.push_back(entry.second.get());
  driver_->RetireHandles(retired);
  // Waits for connections that detachConnection handed out earlier and that are still being
  // destroyed. The map must be empty by now, or new frees could start. The local map is destroyed
  // after this, while the environment's members still exist.
  AwaitChildFrees();
}

std::shared_ptr<void> Environment::DetachFromOwner() {
  return driver_->detachEnvironment(GetHandle());
}

void Environment::DeallocateSelf() {
  LOG_MSG("Log enter.");
  driver_->deallocateEnvironment(GetHandle());
}

SQLRETURN Environment::GetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                        SQLINTEGER*) {
  LOG_MSG("attribute:", attribute);
  int32_t answer = 0;
  {
    std::lock_guard<std::mutex> lock(attribute_mutex_);
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        answer = odbc_version_.load();
        break;
      case SQL_ATTR_CONNECTION_POOLING:
        answer = connection_pooling_;
        break;
      case SQL_ATTR_CP_MATCH:
        answer = cp_match_;
        break;
      case SQL_ATTR_OUTPUT_NTS:
        answer = output_nts_;
        break;
      case kAttrDriverUnicodeType:
        answer = kUnicodeTypeUtf16;
        break;
      default:
        THROW_SQL_EXCEPTION("Invalid attribute/option identifier", "HY092");
    }
  }
  StoreOutput(static_cast<SQLINTEGER*>(value), answer);
  return SQL_SUCCESS;
}

SQLRETURN Environment::SetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  LOG_MSG("attribute:", attribute, "value:", value);
  // The pointer is the number itself and is not dereferenced: a pointer value of 3 is
  // SQL_OV_ODBC3. Only the low 32 bits are kept.
  const auto number = static_cast<int32_t>(reinterpret_cast<uintptr_t>(value));
  std::lock_guard<std::mutex> lock(attribute_mutex_);
  if (attribute == SQL_ATTR_ODBC_VERSION) {
    if (!IsOdbcVersion(number)) THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
    odbc_version_.store(number);
    return SQL_SUCCESS;
  }
  const bool known = attribute == SQL_ATTR_CONNECTION_POOLING || attribute == SQL_ATTR_CP_MATCH ||
                     attribute == SQL_ATTR_OUTPUT_NTS;
  if (!known) THROW_SQL_EXCEPTION("Invalid attribute/option identifier", "HY092");
  // The version starts at 0, which IsOdbcVersion rejects, so this refuses the other attributes
  // until a version is stored. An unknown attribute has already failed with HY092 by then.
  if (!IsOdbcVersion(odbc_version_.load())) {
    THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  }
  switch (attribute) {
    case SQL_ATTR_CONNECTION_POOLING:
      connection_pooling_ = number;
      break;
    case SQL_ATTR_CP_MATCH:
      cp_match_ = number;
      break;
    // Only SQL_ATTR_OUTPUT_NTS can arrive here, since unknown attributes were refused above.
    default:
      if (number == SQL_FALSE) THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
      output_nts_ = number;
  }
  return SQL_SUCCESS;
}

Connection* Environment::allocateConnection(SQLHANDLE* handle) {
  LOG_MSG("Log enter.");
  // Built before the lock is taken, so the constructor runs without connection_mutex_ and an
  // exception from it leaves the map untouched.
  auto connection = std::make_unique<Connection>(this, odbc_version_.load());
  Connection* raw = connection.get();
  std::lock_guard<std::mutex> lock(connection_mutex_);
  StoreOutput(handle, raw->GetHandle());
  connections_.emplace(raw->GetHandle(), std::move(connection));
  return raw;
}

bool Environment::HoldsChildren() const {
  std::lock_guard<std::mutex> lock(connection_mutex_);
  return !connections_.empty();
}

std::shared_ptr<void> Environment::detachConnection(SQLHANDLE handle) {
  return TakeHandleOut(connection_mutex_, connections_, handle);
}

void Environment::deallocateConnection(SQLHANDLE handle) {
  LOG_MSG("Log enter.");
  // The connection's destructor runs inside erase with this non-recursive mutex held, so it must
  // not call back into methods that lock it; detachConnection leaves destruction to its caller,
  // outside the lock.
  std::lock_guard<std::mutex> lock(connection_mutex_);
  connections_.erase(handle);
}
