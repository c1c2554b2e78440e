#include "driver/odbc_handles/connection_handle.h"

#include <sqlext.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/auth/browser_sign_in_failures.h"
#include "driver/auth/credentials_provider.h"
#include "driver/driver.h"
#include "driver/metadata_fetcher/metadata_utils_info.h"
#include "driver/odbc_handles/attribute_domain.h"
#include "driver/odbc_handles/connect_workflows.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/service/db_client.h"
#include "driver/service/service_address_check.h"
#include "driver/string_converter.h"
#include "sdk/core/http/request_deadline.h"

namespace {

// Connection attributes of ODBC that this driver does not offer.
bool IsUnofferedConnectionAttribute(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_ENLIST_IN_DTC:
    case SQL_ATTR_RESET_CONNECTION:
    case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE:
      return true;
    default:
      return false;
  }
}

// SQL_ATTR_LOGIN_TIMEOUT in seconds; 0 for none.
SQLUINTEGER LoginTimeoutSeconds(AttributeMap& attributes) {
  const AttributeValue value = attributes.GetAttributeVariant(SQL_ATTR_LOGIN_TIMEOUT);
  const SQLUINTEGER* seconds = std::get_if<SQLUINTEGER>(&value);
  return seconds == nullptr ? 0 : *seconds;
}

// The end of a connect that starts now under SQL_ATTR_LOGIN_TIMEOUT; none for 0.
std::optional<Zyl::Http::DeadlineClock::time_point> LoginDeadline(AttributeMap& attributes) {
  const SQLUINTEGER seconds = LoginTimeoutSeconds(attributes);
  if (seconds == 0) return std::nullopt;
  return Zyl::Http::DeadlineClock::now() + std::chrono::seconds(seconds);
}

SQLUINTEGER AsUInteger(SQLPOINTER value) {
  return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
}

}  // namespace

Connection::Connection(Environment* environment, int32_t odbc_version) : environment_(environment) {
  settings_.SetDefaults();
  SetDefaultValues(attributes_);
  LOG_MSG("Log enter.");
  Driver::GetInstance().RegisterHandle(this);
  settings_.SetOdbcVersion(odbc_version);
}

Connection::~Connection() {
  LOG_MSG("Log enter.");
  try {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    Driver::GetInstance().UnregisterHandle(this);
    DeallocateResourcesInternal();
  } catch (...) {
    LOG_ERROR("Exception happened during connection destruction.");
  }
}

void Connection::DeallocateSelf() {
  LOG_MSG("Log enter.");
  environment_->deallocateConnection(GetHandle());
}

OdbcHandle* Connection::Owner() const { return environment_; }

std::shared_ptr<void> Connection::DetachFromOwner() {
  return environment_->detachConnection(GetHandle());
}

void Connection::DeallocateResources() {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(connection_mutex_);
  DeallocateResourcesInternal();
}

void Connection::DeallocateResourcesInternal() {
  LOG_MSG("Log enter.");
  // The maps are emptied first and their objects destroyed afterwards, so a child's destructor
  // that calls back (a statement releasing its descriptors) never meets a map mid-clear. No new
  // child comes meanwhile: allocating one takes the connection mutex, which the caller holds.
  std::unordered_map<SQLHANDLE, std::unique_ptr<OdbcHandle>> statements;
  {
    std::lock_guard<std::mutex> lock(statement_mutex_);
    statements.swap(statements_);
  }
  std::unordered_map<SQLHANDLE, std::shared_ptr<OdbcHandle>> descriptors;
  {
    std::lock_guard<std::mutex> lock(descriptor_mutex_);
    descriptors.swap(descriptors_);
  }
  // Calls running on them end (a running query is stopped) before anything they use goes.
  std::vector<OdbcHandle*> retired;
  retired.reserve(statements.size() + descriptors.size());
  for (const auto& entry : statements) retired.push_back(entry.second.get());
  for (const auto& entry : descriptors) retired.push_back(entry.second.get());
  Driver::GetInstance().RetireHandles(retired);
  // A child another thread took out of a map just before is destroyed before what it uses goes.
  AwaitChildFrees();
  settings_.Clear();
  statements.clear();
  descriptors.clear();
  published_client_.store(nullptr, std::memory_order_release);
  client_.reset();
  provider_.reset();
}

bool Connection::IsConnected() const {
  const QuarloClient* client = GetClient();
  return client != nullptr && client->IsConnected();
}

void Connection::deallocateStatement(SQLHANDLE handle) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(statement_mutex_);
  statements_.erase(handle);
}

std::shared_ptr<void> Connection::detachStatement(SQLHANDLE handle) {
  return TakeHandleOut(statement_mutex_, statements_, handle);
}

std::shared_ptr<void> Connection::detachDescriptor(SQLHANDLE handle) {
  return TakeHandleOut(descriptor_mutex_, descriptors_, handle);
}

void Connection::deallocateDescriptor(SQLHANDLE handle) {
  LOG_MSG("Log enter.");
  std::shared_ptr<OdbcHandle> removed;
  std::lock_guard<std::mutex> lock(descriptor_mutex_);
  const auto found = descriptors_.find(handle);
  if (found == descriptors_.end()) return;
  removed = std::move(found->second);
  descriptors_.erase(found);
  // The last reference, if it is the map's, ends the descriptor here, under the lock.
  removed.reset();
}

SQLRETURN Connection::EstablishConnection(ConnectRequest& request) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(connection_mutex_);
  // Replacing the client would leave this connection's statements pointing at the old one.
  if (IsConnected()) THROW_SQL_EXCEPTION("Connection name in use", "08002");
  const ConnectionSettings incoming(request.connectionString, request.directSettings);
  if (browsing_ && request.kind == ConnectRequest::kBrowseConnect) {
    // A later browse step adds what it gives to the earlier steps; the defaults that come with
    // a fresh parse would undo them (the sign-in kind among them).
    for (const auto& [key, value] : CreateAttrFromString(request.connectionString)) {
      settings_.Set(key, value);
    }
  } else {
    Merge(settings_, incoming);
  }
  browsing_ = false;
  UpgradeParameters(settings_);
  SQLRETURN rc = SQL_SUCCESS;
  if (request.kind == ConnectRequest::kDriverConnect) {
    rc = HandleDriverConnectWorkflow(settings_, request);
  } else if (request.kind == ConnectRequest::kBrowseConnect) {
    rc = HandleBrowseConnectWorkflow(settings_, request);
    browsing_ = rc == SQL_NEED_DATA;
  }
  if (rc != SQL_SUCCESS) return rc;
  MakeConnection();
  if (request.kind != ConnectRequest::kPlainConnect) {
    request.outConnectionString = settings_.ToString();
  }
  return SQL_SUCCESS;
}

void Connection::MakeConnection() {
  LOG_MSG("Log enter.");
  // A length below 1 would become a huge column size once read as unsigned.
  CheckColumnLengthSettings(settings_);
  // Before any sign-in or look-up: an endpoint the URL parser refuses or that holds credentials
  // (first, since the address check reads the host the parser gives), a region or address that
  // cannot be sent to fail here, named.
  ReadEndpointSettings(settings_);
  CheckServiceAddressSettings(settings_);
  attributes_.SetAttribute(SQL_ATTR_CURRENT_CATALOG, settings_.GetValue("Catalog"));
  const ConnectionServices& services = GetConnectionServices();
  // Every request from here to the connection check's answer is made on this thread: the
  // sign-in's, the credentials' and the check's own end by the login time-out.
  const std::optional<Zyl::Http::DeadlineClock::time_point> deadline = LoginDeadline(attributes_);
  const Zyl::Http::ScopedRequestDeadline bounded(deadline);
  // A failed browser sign-in is remembered with the time-out it had: more time is another try.
  const ScopedSignInLoginTimeout signInTimeout(LoginTimeoutSeconds(attributes_));
  try {
    provider_ = services.buildCredentialProvider(settings_);
    // Applied here as well as by the client, so the output string shows the value in use.
    ClampRowsToFetchPerBlock(settings_);
    std::unique_ptr<QuarloClient> client = services.buildClient(&settings_, provider_);
    client_ = std::move(client);
    published_client_.store(client_.get(), std::memory_order_release);
  } catch (const std::exception& failure) {
    // Whatever the request that ran out said (a time-out, a refused sign-in it cut short), the
    // application asked for this answer once its login time-out has passed.
    if (!deadline || Zyl::Http::DeadlineClock::now() < *deadline) throw;
    // A step that ran out says so itself, naming what was still running.
    if (std::string_view(failure.what()).rfind("Timeout expired", 0) == 0) throw;
    LOG_MSG("The connect passed its login time-out:", failure.what());
    // A transfer that was cut short names the address it was waiting on.
    const std::string cause = failure.what();
    const size_t transfer = cause.find("curlCode: ");
    THROW_SQL_EXCEPTION(
        transfer == std::string::npos
            ? std::string("Timeout expired")
            : "Timeout expired; the login time-out passed during: " + cause.substr(transfer),
        "HYT00");
  }
}

SQLRETURN Connection::SetConAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                                       bool wide) {
  std::lock_guard<std::mutex> lock(connection_mutex_);
  if (!IsInAttributeDomain(SQL_HANDLE_DBC, attribute,
                           static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)))) {
    THROW_SQL_EXCEPTION("Invalid attribute value", "HY024");
  }
  switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
      if (reinterpret_cast<uintptr_t>(value) != SQL_CURSOR_FORWARD_ONLY) {
        THROW_SQL_EXCEPTION_WITH_CODE("Option value changed", "01S02", SQL_SUCCESS_WITH_INFO);
      }
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_PACKET_SIZE:
      if (IsConnected()) THROW_SQL_EXCEPTION("Attribute cannot be set now", "HY011");
      attributes_.SetAttribute(attribute, AsUInteger(value));
      return SQL_SUCCESS;
    case SQL_ATTR_ODBC_CURSORS:
      if (IsConnected()) THROW_SQL_EXCEPTION("Attribute cannot be set now", "HY011");
      attributes_.SetAttribute(attribute, static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)));
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:  // a request after the connect runs by its own limits
      KeepValueInForce(AsUInteger(value), 0);
      return SQL_SUCCESS;
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_METADATA_ID:
      attributes_.SetAttribute(attribute, AsUInteger(value));
      return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG: {
      if (value == nullptr) THROW_SQL_EXCEPTION("Invalid use of null pointer", "HY009");
      const std::string catalog = AttributeText(value, length, wide);
      RefuseInnerNul(catalog, "catalog name", "HY024");
      attributes_.SetAttribute(attribute, catalog);
      settings_.Set("Catalog", catalog);
      return SQL_SUCCESS;
    }
    case SQL_ATTR_AUTOCOMMIT:  // the service has no transactions: always on
      KeepValueInForce(AsUInteger(value), SQL_AUTOCOMMIT_ON);
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:  // the one level offered
      KeepValueInForce(AsUInteger(value), SQL_TXN_READ_UNCOMMITTED);
      return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:  // every call runs to its end
      KeepValueInForce(reinterpret_cast<uintptr_t>(value), SQL_ASYNC_ENABLE_OFF);
      return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
      attributes_.SetAttribute(attribute, value);
      return SQL_SUCCESS;
    case SQL_ATTR_ANSI_APP:
      attributes_.SetAttribute(attribute, static_cast<SQLINTEGER>(AsUInteger(value)));
      return SQL_SUCCESS;
    default:
      LOG_MSG("Attributer is not supported:", attribute);
      if (IsUnofferedConnectionAttribute(attribute)) {
        THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
      }
      // Unknown, or read-only (SQL_ATTR_AUTO_IPD, SQL_ATTR_CONNECTION_DEAD).
      THROW_SQL_EXCEPTION("Invalid attribute/option identifier", "HY092");
  }
}

void Connection::GetConAttributes(SQLINTEGER attribute, AttributeValue& value) {
  std::lock_guard<std::mutex> lock(connection_mutex_);
  if (attribute == SQL_ATTR_CONNECTION_DEAD) {
    value = static_cast<SQLUINTEGER>(IsConnected() ? SQL_CD_FALSE : SQL_CD_TRUE);
    return;
  }
  value = attributes_.GetAttributeVariant(attribute);
}

std::string Connection::GetNativeSql(const std::string& text) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(connection_mutex_);
  EscapedQuery escaped = GetConnectionServices().getEscapedQuery(text, true);
  LOG_MSG("Original:", text, "Escaped:", escaped.text);
  return std::move(escaped.text);
}

SQLRETURN Connection::RetrieveInformation(InfoRequest& request) {
  LOG_MSG("info_type:", request.infoType);
  std::lock_guard<std::mutex> lock(connection_mutex_);
  return PassDriverAndDataSourceInfoToUser(request, settings_);
}
