/*
 * Keeps one process-wide table of the functions a connection calls for sign-in, client, prompt and
 * escape translation. The first call of Current() fills it with the subsystems' own functions.
 * SetConnectionServices fills the gaps of a new table from those same defaults and then exchanges
 * the two without a lock.
 */
#include "driver/odbc_handles/connection_services.h"

#include <utility>

#include "driver/auth/auth.h"
#include "driver/auth/parameter_validation.h"
#include "driver/service/db_client.h"
#include "driver/win_config/driver_connect.h"

namespace {

ConnectionServices DefaultServices() {
  ConnectionServices services;
  services.buildCredentialProvider = BuildCredentialProvider;
  services.buildClient = BuildQuarloClient;
  services.validateRequiredParameters = ValidateRequiredParameters;
  services.buildBrowseConnectString = BuildBrowseConnectString;
  services.handleDialogWithUser = HandleDialogWithUser;
  services.getEscapedQuery = GetEscapedQuery;
  return services;
}

ConnectionServices& Current() {
  // Allocated once and not deleted, so the table is still there for connections that close during
  // static destruction.
  static ConnectionServices* const services = new ConnectionServices(DefaultServices());
  return *services;
}

template <class F>
void KeepDefault(F& member, const F& fallback) {
  if (!member) member = fallback;
}

}  // namespace

const ConnectionServices& GetConnectionServices() { return Current(); }

ConnectionServices SetConnectionServices(ConnectionServices services) {
  const ConnectionServices defaults = DefaultServices();
  KeepDefault(services.buildCredentialProvider, defaults.buildCredentialProvider);
  KeepDefault(services.buildClient, defaults.buildClient);
  KeepDefault(services.validateRequiredParameters, defaults.validateRequiredParameters);
  KeepDefault(services.buildBrowseConnectString, defaults.buildBrowseConnectString);
  KeepDefault(services.handleDialogWithUser, defaults.handleDialogWithUser);
  KeepDefault(services.getEscapedQuery, defaults.getEscapedQuery);
  // After the swap the parameter holds the replaced table, which the caller gets back and can
  // install again.
  std::swap(Current(), services);
  return services;
}
