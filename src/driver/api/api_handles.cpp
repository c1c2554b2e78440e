// Allocating, freeing and cancelling handles, and the environment's attributes.
#include "driver/api/api_layer.h"
#include "driver/common/application_value.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/odbc_handle.h"
#include "driver/odbc_handles/statement_handle.h"

// Picks the allocator by handle type. Misuse caught here is only logged and answered with
// SQL_ERROR, as no handle has been looked up that could hold a record.
SQLRETURN DriverAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output) {
  LOG_MSG("handle_type:", handle_type, "input_handle:", static_cast<const void*>(input));
  // The allocators below do not repeat this test, so it has to come before the switch.
  if (output == nullptr) {
    LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      // An environment has no parent, so the input handle is ignored.
      return DriverAllocEnv(output);
    case SQL_HANDLE_DBC:
      return DriverAllocCon(input, output);
    case SQL_HANDLE_STMT:
      return DriverAllocStmt(input, output);
    case SQL_HANDLE_DESC:
      return DriverAllocDesc(input, output);
    default:
      LOG_ERROR("Invalid attribute/option identifier:", handle_type);
      return SQL_ERROR;
  }
}

SQLRETURN DriverAllocEnv(SQLHANDLE* output) {
  Driver& driver = Driver::GetInstance();
  // Dispatched without a handle, since there is no object yet to run on.
  const SQLRETURN rc = driver.call([&]() -> SQLRETURN {
    LOG_MSG("Log enter.");
    driver.allocateEnvironment(output);
    return SQL_SUCCESS;
  });
  if (rc == SQL_ERROR) {
    LOG_ERROR("Failed to allocate environment.");
    // Only SQL_ERROR clears the output; another code, such as SQL_INVALID_HANDLE, leaves it as it
    // was.
    StoreOutput(output, nullptr);
  }
  return rc;
}

// Runs on the parent environment with posting on, so a failure is recorded there: the connection
// that would otherwise hold the record does not exist.
SQLRETURN DriverAllocCon(SQLHANDLE environment, SQLHANDLE* output) {
  const SQLRETURN rc = Driver::GetInstance().call(
      [&](Environment* env) -> SQLRETURN {
        LOG_MSG("Environment handle:", static_cast<const void*>(env->GetHandle()));
        env->allocateConnection(output);
        return SQL_SUCCESS;
      },
      SQL_HANDLE_ENV, environment, true);
  if (rc == SQL_ERROR) {
    LOG_ERROR("Failed to allocate connection.");
    StoreOutput(output, nullptr);
  }
  return rc;
}

SQLRETURN DriverAllocDesc(SQLHANDLE connection, SQLHANDLE* output) {
  const SQLRETURN rc = Driver::GetInstance().call(
      [&](Connection* dbc) -> SQLRETURN {
        LOG_MSG("Connection handle:", static_cast<const void*>(dbc->GetHandle()));
        // allocateConnection is handed the output pointer, but allocateExplicitDescriptor returns
        // the object, so its handle is stored here.
        StoreOutput(output, dbc->allocateExplicitDescriptor()->GetHandle());
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
  if (rc == SQL_ERROR) {
    LOG_ERROR("Failed to allocate descriptor.");
    StoreOutput(output, nullptr);
  }
  return rc;
}

SQLRETURN DriverFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  LOG_MSG("handle_type:", handle_type, "input_handle:", static_cast<const void*>(handle));
  if (handle == nullptr) {
    LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  // The four ODBC handle types are the consecutive values 1 to 4, environment first and descriptor
  // last, so a range test is enough: 0 and 5 are both refused.
  if (handle_type < SQL_HANDLE_ENV || handle_type > SQL_HANDLE_DESC) {
    LOG_ERROR("Invalid attribute/option identifier:", handle_type);
    return SQL_ERROR;
  }
  // The dispatch retires the handle: a call running on it from another thread ends first.
  return Driver::GetInstance().freeHandle(handle_type, handle);
}

// Only connections and statements can be cancelled here. Environments, descriptors and unknown
// types are logged and answered with SQL_ERROR, without a lookup of the handle.
SQLRETURN DriverCancelHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (handle_type == SQL_HANDLE_DBC) {
    // The handler does nothing, yet the dispatch still checks that the handle is a connection, so
    // a bad one does not get SQL_SUCCESS.
    return Driver::GetInstance().call([](Connection*) -> SQLRETURN { return SQL_SUCCESS; },
                                      SQL_HANDLE_DBC, handle, true);
  }
  if (handle_type == SQL_HANDLE_STMT) return DriverCancel(handle);
  LOG_ERROR("Invalid handle type:", handle_type);
  return SQL_ERROR;
}

SQLRETURN DriverGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  return Driver::GetInstance().call(
      [&](Environment* env) {
        // The attribute and its buffer are not examined in this layer; the environment object
        // decides what is valid.
        return env->GetEnvAttributes(attribute, value, buffer_length, string_length);
      },
      SQL_HANDLE_ENV, environment, true);
}

SQLRETURN DriverSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER string_length) {
  return Driver::GetInstance().call(
      [&](Environment* env) { return env->SetEnvAttributes(attribute, value, string_length); },
      SQL_HANDLE_ENV, environment, true);
}
