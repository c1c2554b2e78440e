// Connecting, connection attributes, information and native SQL.
#include <string>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/api/api_value_writer.h"
#include "driver/connect_return_code.h"
#include "driver/driver.h"
#include "driver/metadata_fetcher/metadata_utils_info.h"
#include "driver/odbc_handles/attribute_map.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/sql_exception.h"
#include "driver/string_converter.h"
#include "driver/zyl_logger.h"

namespace {

using api::CharacterOutput;
using api::ToName;
using api::ToText;

// The server, user and password are handed over as values, never pasted into a connection
// string, so a brace or semicolon in them cannot add keys of its own.
template <class Char>
SQLRETURN Connect(SQLHDBC connection, Char* server, SQLSMALLINT server_length, Char* user,
                  SQLSMALLINT user_length, Char* authentication,
                  SQLSMALLINT authentication_length) {
  // Only the handle goes into this log entry. The user name and the password are at hand here too
  // and should stay out of it.
  QUARLO_LOG_AS_("DriverConnect", "handle:", static_cast<const void*>(connection));
  return Driver::GetInstance().call(
      [&](Connection* dbc) {
        ConnectRequest request;
        request.kind = ConnectRequest::kPlainConnect;
        // The data source name is converted without a null test, so a null server is left for
        // ToName to deal with, unlike the two optional values below.
        request.directSettings["DSN"] = ToName(server, server_length, "ServerName", "HY000");
        // A null user leaves the UID key out altogether, which differs from storing an empty one:
        // the connection code can tell "not given" from "given as empty".
        if (user != nullptr) {
          request.directSettings["UID"] = ToName(user, user_length, "UserName", "HY000");
        }
        // The same rule holds for the password, independently of the user, so either can be
        // present without the other.
        if (authentication != nullptr) {
          request.directSettings["PWD"] =
              ToName(authentication, authentication_length, "Authentication", "HY000");
        }
        return dbc->EstablishConnection(request);
      },
      SQL_HANDLE_DBC, connection, true);
}

// Serves both SQLDriverConnect and SQLBrowseConnect. The kind stored in the request tells
// EstablishConnection which of the two is running, and the completion and window values travel
// beside it.
template <class Char>
SQLRETURN ConnectWithString(SQLHDBC connection, int32_t kind, SQLHWND window, Char* in,
                            SQLSMALLINT in_length, Char* out, SQLSMALLINT out_capacity,
                            SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  return Driver::GetInstance().call(
      [&](Connection* dbc) {
        ConnectRequest request;
        request.kind = kind;
        request.connectionString = ToText(in, in_length, "InConnectionString");
        request.completion = completion;
        request.window = window;
        // Checked before connecting: a call that fails must not leave a live connection.
        if (out != nullptr && out_capacity < 0) {
          // Applies only when there is a buffer to fill. A capacity of -1 with a non-null buffer
          // ends here with HY090 before any connection is attempted, while the same -1 with a null
          // buffer goes on.
          THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
        }
        const SQLRETURN rc = dbc->EstablishConnection(request);
        // Runs for every return code, not only for success, and is given the code together with
        // the request. The call still returns the code from EstablishConnection, so this step
        // cannot change the result by a return value.
        HandleConnectReturnCode(rc, request, out, out_capacity, out_length);
        return rc;
      },
      SQL_HANDLE_DBC, connection, true);
}

// Lengths are SQLINTEGER here, not SQLSMALLINT as in the connect calls, because a statement text
// can be longer than 32767 characters.
template <class Char>
SQLRETURN NativeSql(SQLHDBC connection, Char* in, SQLINTEGER in_length, Char* out,
                    SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  return Driver::GetInstance().call(
      [&](Connection* dbc) -> SQLRETURN {
        const std::string translated = dbc->GetNativeSql(ToText(in, in_length, "InStatementText"));
        // Separates a request for the text from a request for its length. Only the first can end
        // in truncation, so only there does the writer decide the return code; the second path
        // returns SQL_SUCCESS.
        if (AsksForText(out, out_capacity)) {
          return CharacterOutput(out, out_capacity, out_length)(translated);
        }
        api::CopyOut(translated, out, out_capacity, out_length);  // the length alone, nothing cut
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
}

}  // namespace

SQLRETURN DriverConnect(SQLHDBC connection, SQLCHAR* server, SQLSMALLINT server_length,
                        SQLCHAR* user, SQLSMALLINT user_length, SQLCHAR* authentication,
                        SQLSMALLINT authentication_length) {
  return Connect(connection, server, server_length, user, user_length, authentication,
                 authentication_length);
}
SQLRETURN DriverConnect(SQLHDBC connection, SQLWCHAR* server, SQLSMALLINT server_length,
                        SQLWCHAR* user, SQLSMALLINT user_length, SQLWCHAR* authentication,
                        SQLSMALLINT authentication_length) {
  return Connect(connection, server, server_length, user, user_length, authentication,
                 authentication_length);
}

SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, SQLCHAR* in,
                              SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_capacity,
                              SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  // The browse and driver forms differ just in the kind, the window and the completion code, so a
  // change to string handling belongs in ConnectWithString.
  return ConnectWithString(connection, ConnectRequest::kDriverConnect, window, in, in_length, out,
                           out_capacity, out_length, completion);
}
SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, SQLWCHAR* in,
                              SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_capacity,
                              SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  return ConnectWithString(connection, ConnectRequest::kDriverConnect, window, in, in_length, out,
                           out_capacity, out_length, completion);
}

SQLRETURN DriverBrowseConnect(SQLHDBC connection, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_capacity, SQLSMALLINT* out_length) {
  // SQLBrowseConnect has neither a window nor a completion argument, so both get neutral values.
  // In ODBC a completion of 0 is SQL_DRIVER_NOPROMPT.
  return ConnectWithString(connection, ConnectRequest::kBrowseConnect, nullptr, in, in_length, out,
                           out_capacity, out_length, 0);
}
SQLRETURN DriverBrowseConnect(SQLHDBC connection, SQLWCHAR* in, SQLSMALLINT in_length,
                              SQLWCHAR* out, SQLSMALLINT out_capacity, SQLSMALLINT* out_length) {
  return ConnectWithString(connection, ConnectRequest::kBrowseConnect, nullptr, in, in_length, out,
                           out_capacity, out_length, 0);
}

SQLRETURN DriverDisconnect(SQLHDBC connection) {
  return Driver::GetInstance().call(
      [](Connection* dbc) -> SQLRETURN {
        // No return value is looked at, and the lambda reports SQL_SUCCESS. Another outcome can
        // arise only if this call throws.
        dbc->DeallocateResources();
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER buffer_length, SQLINTEGER* string_length, bool wide) {
  return Driver::GetInstance().call(
      [&](Connection* dbc) -> SQLRETURN {
        AttributeValue result;
        dbc->GetConAttributes(attribute, result);
        // The application's address is passed twice: as a bare pointer for numbers, whose size
        // follows from their type, and inside the string buffer for text, which needs the length
        // limit and the wide flag.
        api::WriteValue(
            result, value, string_length,
            OutputStringBuffer<SQLINTEGER>{value, buffer_length, string_length, 0, wide});
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER string_length, bool wide) {
  return Driver::GetInstance().call(
      [&](Connection* dbc) { return dbc->SetConAttributes(attribute, value, string_length, wide); },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetInfo(SQLHDBC connection, SQLUSMALLINT info_type, SQLPOINTER value,
                        SQLSMALLINT buffer_length, SQLSMALLINT* string_length, bool wide) {
  return Driver::GetInstance().call(
      [&](Connection* dbc) -> SQLRETURN {
        InfoRequest request;
        request.infoType = info_type;
        const SQLRETURN rc = dbc->RetrieveInformation(request);
        // The request holds no usable answer unless the code is SQL_SUCCESS, so the write is
        // skipped and the application's buffer stays as it was.
        if (rc != SQL_SUCCESS) return rc;
        // Follows the same path as the connection attributes, but the string buffer is built for
        // SQLSMALLINT, since its length type must match the string_length pointer of this call.
        api::WriteValue(
            request.infoValue, value, string_length,
            OutputStringBuffer<SQLSMALLINT>{value, buffer_length, string_length, 0, wide});
        return rc;
      },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverNativeSql(SQLHDBC connection, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                          SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  // Char is deduced from the plain pointers here, so the narrow and wide overloads have identical
  // bodies and differ only in their signatures.
  return NativeSql(connection, in, in_length, out, out_capacity, out_length);
}
SQLRETURN DriverNativeSql(SQLHDBC connection, SQLWCHAR* in, SQLINTEGER in_length, SQLWCHAR* out,
                          SQLINTEGER out_capacity, SQLINTEGER* out_length) {
  return NativeSql(connection, in, in_length, out, out_capacity, out_length);
}
