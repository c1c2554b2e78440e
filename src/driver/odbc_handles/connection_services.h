#pragma once
// What a connection asks of the subsystems behind it: sign-in, the query service, the prompt and
// the escape translator. The process uses the subsystems' own functions; tests install fakes.

#include <sql.h>

#include <functional>
#include <memory>
#include <string>

#include "driver/query/escape_sequence.h"

class ConnectionSettings;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
class QuarloClient;

struct ConnectionServices {
  std::function<std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>(ConnectionSettings&)>
      buildCredentialProvider;
  std::function<std::unique_ptr<QuarloClient>(ConnectionSettings*,
                                              std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>)>
      buildClient;
  std::function<bool(ConnectionSettings&)> validateRequiredParameters;
  std::function<std::string(ConnectionSettings&)> buildBrowseConnectString;
  std::function<SQLRETURN(SQLHWND, ConnectionSettings&)> handleDialogWithUser;
  std::function<EscapedQuery(const std::string&, bool)> getEscapedQuery;
};

// The services in use. Replaced only while no connection is working (start-up, tests).
const ConnectionServices& GetConnectionServices();
// Installs `services`, returning the previous ones; an empty member keeps the subsystem's own.
ConnectionServices SetConnectionServices(ConnectionServices services);
