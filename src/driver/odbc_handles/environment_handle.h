#pragma once
// The object behind an ODBC environment handle: its four attributes, the read-only character unit
// of its wide calls and the connections made in it. Owned by the Driver.

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "driver/odbc_handles/odbc_handle.h"

class Connection;
class Driver;

class Environment : public OdbcHandle {
 public:
  // Registers the handle as its last step.
  explicit Environment(Driver* driver);
  ~Environment() override;

  void DeallocateSelf() override;
  std::shared_ptr<void> DetachFromOwner() override;
  OdbcHandle* Owner() const override { return nullptr; }
  // A connection is allocated in it (connecting or not).
  bool HoldsChildren() const override;

  // SQLGetEnvAttr: writes the attribute as a 32-bit integer (nothing for a null pointer).
  // Besides the four it answers the character unit of the wide calls (1065: 1, UTF-16), which
  // cannot be set. An unknown attribute is SqlException HY092.
  SQLRETURN GetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER* string_length);
  // SQLSetEnvAttr: the value is carried in the pointer. Refusals are SqlExceptions: HY024 for an
  // invalid ODBC version, HY010 for another attribute before the version, HYC00 for
  // SQL_ATTR_OUTPUT_NTS 0, HY092 for an unknown attribute.
  SQLRETURN SetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);

  // A new connection, owned by this environment, with the ODBC version of this moment. `handle`
  // receives its handle value, read before another thread can free it (see
  // Connection::allocateStatement).
  Connection* allocateConnection(SQLHANDLE* handle = nullptr);
  // Destroys the connection; a value that is not one of this environment's changes nothing.
  void deallocateConnection(SQLHANDLE handle);
  // Takes the connection out of the map; null when it is not there.
  std::shared_ptr<void> detachConnection(SQLHANDLE handle);

  int32_t GetOdbcVersion() const { return odbc_version_.load(); }

 private:
  std::atomic<int32_t> odbc_version_{0};
  int32_t output_nts_ = SQL_TRUE;
  int32_t cp_match_ = SQL_CP_STRICT_MATCH;
  int32_t connection_pooling_ = SQL_CP_OFF;
  std::mutex attribute_mutex_;
  mutable std::mutex connection_mutex_;
  std::unordered_map<SQLHANDLE, std::unique_ptr<Connection>> connections_;
  Driver* const driver_;
};
