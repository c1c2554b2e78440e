// SQLGetFunctions: one identifier, the ODBC 2 array of 100 flags, or the ODBC 3 bitmap.
#include "driver/api/api_layer.h"
#include "driver/api/supported_functions.h"
#include "driver/common/application_value.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"

SQLRETURN DriverGetFunctions(SQLHDBC connection, SQLUSMALLINT function_id,
                             SQLUSMALLINT* supported) {
  LOG_MSG("handle", static_cast<const void*>(connection), "function_id", function_id);
  return Driver::GetInstance().call(
      [&](Connection*) -> SQLRETURN {
        // A null array is accepted and nothing is written, but the connection handle has been
        // looked up by then.
        if (supported == nullptr) return SQL_SUCCESS;
        if (function_id == SQL_API_ALL_FUNCTIONS) {
          // The index is the function id itself, so only ids 0 to 99 can be reported in this form.
          for (SQLUSMALLINT id = 0; id < 100; ++id) {
            StoreOutput(supported + id, IsFunctionSupported(id) ? SQL_TRUE : SQL_FALSE);
          }
        } else if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
          // Each element covers 16 consecutive ids, the lowest in bit 0. Id 1001 lands in element
          // 62, bit 9, since 62 * 16 + 9 = 1001.
          for (SQLUSMALLINT element = 0; element < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++element) {
            SQLUSMALLINT bits = 0;
            for (SQLUSMALLINT bit = 0; bit < 16; ++bit) {
              if (IsFunctionSupported(static_cast<SQLUSMALLINT>(element * 16 + bit))) {
                bits = static_cast<SQLUSMALLINT>(bits | (1u << bit));
              }
            }
            StoreOutput(supported + element, bits);
          }
        } else if (IsFunctionSupported(function_id)) {
          StoreOutput(supported, SQL_TRUE);
        } else {
          // An unsupported id is a valid answer and not an error: it is logged, SQL_FALSE is
          // stored and the call still succeeds.
          QUARLO_LOG_AS_("operator ()", "Function id is not supported:", function_id);
          StoreOutput(supported, SQL_FALSE);
        }
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
}
