#pragma once
// The object behind an ODBC connection handle: its settings and attributes, the sign-in provider
// and query-service client of a connect, and the statements and descriptors allocated on it.
// Owned by its Environment.
//
// Lock order, outermost first: the connection mutex, the statement lock, a statement's own
// mutex, the descriptor lock, a descriptor's own mutex; the settings and attribute-map locks are
// taken for single reads and writes inside these.

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "driver/common/application_value.h"
#include "driver/connection_settings.h"
#include "driver/odbc_handles/attribute_map.h"
#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/odbc_handle.h"
#include "driver/zyl_logger.h"
#include "driver/zyl_sdk_init.h"

namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
class Descriptor;
class Environment;
class QuarloClient;
class Statement;
struct InfoRequest;

class Connection : public OdbcHandle {
 public:
  // Takes the SDK reference first, fills the default settings and attributes, registers the
  // handle and records the environment's ODBC version in the settings.
  Connection(Environment* environment, int32_t odbc_version);
  ~Connection() override;

  void DeallocateSelf() override;
  std::shared_ptr<void> DetachFromOwner() override;
  OdbcHandle* Owner() const override;

  // SQLDisconnect: empties the settings (defaults included), destroys the statements, descriptors,
  // client and provider. The attributes, the handle and the SDK reference stay. The statements
  // and descriptors are retired first: their running queries are asked to stop and calls on them
  // from other threads are waited for (Driver::RetireHandles).
  void DeallocateResources();
  // The client exists and the service confirmed the connection. Takes no lock (see GetClient).
  bool IsConnected() const;

  // A new statement owned by this connection. A template, so that this header needs only the
  // declaration of Statement; Stmt's constructor takes this connection and registers its handle.
  // Waits for a disconnect under way, so no statement outlives it. `handle` receives the handle
  // value, read before another thread can free the statement: once it is in the map, a call with
  // that value (a freed handle's value reused) may destroy it, so the pointer returned is only
  // for a caller that shares the statement with no other thread.
  template <class Stmt = Statement>
  Stmt* allocateStatement(SQLHANDLE* handle = nullptr) {
    LOG_MSG("Log enter.");
    std::lock_guard<std::mutex> connection(connection_mutex_);
    auto statement = std::make_unique<Stmt>(this);
    Stmt* raw = statement.get();
    std::lock_guard<std::mutex> lock(statement_mutex_);
    StoreOutput(handle, raw->GetHandle());
    statements_.emplace(raw->GetHandle(), std::move(statement));
    return raw;
  }
  // Destroys the statement; a value that is not in the map changes nothing.
  void deallocateStatement(SQLHANDLE handle);
  // Take the statement or descriptor out of its map; null when it is not there.
  std::shared_ptr<void> detachStatement(SQLHANDLE handle);
  std::shared_ptr<void> detachDescriptor(SQLHANDLE handle);

  // A new descriptor in shared ownership, kept in the connection's map. Desc's constructor takes
  // this connection and its settings and registers its handle.
  template <class Desc = Descriptor>
  std::shared_ptr<Desc> allocateDesciptor() {
    LOG_MSG("Log enter.");
    auto descriptor = std::make_shared<Desc>(this, &settings_);
    std::lock_guard<std::mutex> lock(descriptor_mutex_);
    descriptors_.emplace(descriptor->GetHandle(), descriptor);
    return descriptor;
  }
  // SQLAllocHandle with SQL_HANDLE_DESC: a descriptor the application allocated, which reads
  // SQL_DESC_ALLOC_USER and takes a kind only when a statement uses it.
  template <class Desc = Descriptor>
  std::shared_ptr<Desc> allocateExplicitDescriptor() {
    std::lock_guard<std::mutex> connection(connection_mutex_);
    std::shared_ptr<Desc> descriptor = allocateDesciptor<Desc>();
    descriptor->MarkAllocatedByApplication();
    return descriptor;
  }
  // Drops the map's reference; the descriptor ends with its last one.
  void deallocateDescriptor(SQLHANDLE handle);

  // SQLConnect, SQLDriverConnect and SQLBrowseConnect: 0 when connected, SQL_NEED_DATA while a
  // browse connect needs more keys, SQL_NO_DATA when the prompt was cancelled; failures are thrown.
  SQLRETURN EstablishConnection(ConnectRequest& request);

  // SQLSetConnectAttr. The value is an integer carried in the pointer, or for
  // SQL_ATTR_CURRENT_CATALOG a text of `length` bytes (SQL_NTS: up to its NUL), UTF-16 when `wide`;
  // any other negative length of a text is HY090.
  SQLRETURN SetConAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, bool wide);
  // SQLGetConnectAttr: the stored value, alternative and all; HY092 for an attribute without one.
  void GetConAttributes(SQLINTEGER attribute, AttributeValue& value);
  // SQLNativeSql: the text with its escape clauses translated.
  std::string GetNativeSql(const std::string& text);
  // SQLGetInfo, answered from the connection's settings as they are now.
  SQLRETURN RetrieveInformation(InfoRequest& request);

  ConnectionSettings& GetSettings() { return settings_; }
  AttributeMap& GetAttributes() { return attributes_; }
  // Non-owning; null until a connect built one. Read without the connection mutex by statements
  // while another thread may be connecting: published once the client is whole, withdrawn before it
  // is destroyed (after the statements that use it).
  QuarloClient* GetClient() const { return published_client_.load(std::memory_order_acquire); }
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> GetCredentialsProvider() const {
    return provider_;
  }
  Environment* GetEnvironment() const { return environment_; }

 private:
  // The caller holds the connection mutex.
  void DeallocateResourcesInternal();
  void MakeConnection();

  // First member: built first, destroyed last, so an SDK shut-down follows this connection's
  // clients.
  ZylSdkInitializer sdk_reference_;
  ConnectionSettings settings_;
  // True while SQLBrowseConnect has answered SQL_NEED_DATA and waits for the next string.
  bool browsing_ = false;
  AttributeMap attributes_;
  Environment* const environment_;
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider_;
  std::unique_ptr<QuarloClient> client_;
  std::atomic<QuarloClient*> published_client_{nullptr};
  std::mutex connection_mutex_;
  std::mutex descriptor_mutex_;
  std::unordered_map<SQLHANDLE, std::shared_ptr<OdbcHandle>> descriptors_;
  std::mutex statement_mutex_;
  std::unordered_map<SQLHANDLE, std::unique_ptr<OdbcHandle>> statements_;
};
