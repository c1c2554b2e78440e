/*
 * Runs the settings-only steps of a connect, on the settings Connection::EstablishConnection
 * passes in under its mutex. The deprecated fetcher flags are rewritten first; then, for a driver
 * or browse connect, a step decides whether more input is needed. The column-length and endpoint
 * checks come last, from MakeConnection, and only if that step answered SQL_SUCCESS, so they also
 * cover what the prompt or browse steps left in the settings.
 */
#include "driver/odbc_handles/connect_workflows.h"

#include <sqlext.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "driver/odbc_handles/connection_services.h"
#include "driver/service/address_setting.h"
#include "driver/service/proxy_address.h"
#include "driver/zyl_logger.h"

void UpgradeParameters(ConnectionSettings& settings) {
  if (!settings.GetValue("ResultFetcher").empty()) return;
  const std::string streaming = settings.GetValue("UseResultsetStreaming");
  const std::string brelk = settings.GetValue("EnableBrelkFetcher");
  const char* fetcher;
  // The flags are compared as exact text and the order of the tests decides: EnableBrelkFetcher=1
  // wins over UseResultsetStreaming=1, while EnableBrelkFetcher=0 with an empty streaming value
  // matches no test and ends as auto.
  if (brelk == "0" && streaming == "0") {
    LOG_MSG(
        "Warning: Deprecated parameters EnableBrelkFetcher and UseResultsetStreaming both set to "
        "0, this will be interpreted as ResultFetcher=GetQueryResults.");
    fetcher = "GetQueryResults";
  } else if (brelk == "1") {
    LOG_MSG(
        "Warning: Deprecated parameter EnableBrelkFetcher used, this will be interpreted as "
        "ResultFetcher=Brelk.");
    fetcher = "Brelk";
  } else if (streaming == "1") {
    LOG_MSG(
        "Warning: Deprecated parameter UseResultsetStreaming used, this will be interpreted as "
        "ResultFetcher=GetQueryResultsStream.");
    fetcher = "GetQueryResultsStream";
  } else {
    LOG_MSG("Info: auto result fetcher used.");
    fetcher = "auto";
  }
  settings.Set("ResultFetcher", fetcher);
}

void CheckColumnLengthSettings(const ConnectionSettings& settings) {
  for (const char* key : {"StringColumnLength", "ComplexTypeColumnLength"}) {
    // Stays 0 when the conversion throws, so unreadable text meets the same range check and
    // message as a 0 or a negative number.
    int32_t length = 0;
    try {
      length = settings.GetAsInteger(key);
    } catch (const std::logic_error&) {
      // Not a number, or past 32 bits: refused below with the rest.
    }
    if (length < 1) {
      THROW_SQL_EXCEPTION(std::string("The setting ") + key +
                              " must be a whole number from 1 to 2147483647, not \"" +
                              settings.GetValue(key) + "\".",
                          "HY000");
    }
  }
}

namespace {

constexpr const char* kEndpointSettingKeys[] = {
    "EndpointOverride",        "StreamingEndpointOverride", "BrelkEndpointOverride",
    "StsEndpointOverride",     "KalvoraEndpointOverride",   "SSOEndpointOverride",
    "SSOOIDCEndpointOverride", "SSOAdminEndpointOverride"};

// The value as the clients are given it: the text the parser read, logged when it differs.
void ReadAndNormalize(ConnectionSettings& settings, const AddressSettingRules& rules) {
  const std::string value = settings.GetValue(rules.key);
  if (value.empty()) return;
  const Zyl::Http::EndpointUrl endpoint = ReadAddressSetting(rules, value);
  if (endpoint.Text() != value) {
    LOG_MSG("The setting", rules.key, "is read as", endpoint.Text());
    settings.Set(rules.key, endpoint.Text());
  }
}

}  // namespace

void ReadEndpointSettings(ConnectionSettings& settings) {
  for (const char* key : kEndpointSettingKeys)
    ReadAndNormalize(settings, EndpointSettingRules(key));
  ReadAndNormalize(settings, kIdpHostRules);
  const std::string idpPort = settings.GetValue("idp_port");
  if (!idpPort.empty()) CheckPortSetting("idp_port", idpPort);
  // The proxy only where it is used.
  const std::string proxy = settings.GetValue("ProxyHost");
  // ProxyHost is only checked: the reader's result is dropped and the setting stays as given.
  if (!proxy.empty() && settings.GetAsBool("UseProxy")) ReadProxyHostSetting(proxy);
}

bool DoPromptDialogBox(SQLUSMALLINT completion, ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  switch (completion) {
    case SQL_DRIVER_NOPROMPT:
      return false;
    case SQL_DRIVER_PROMPT:
      return true;
    default:  // SQL_DRIVER_COMPLETE, SQL_DRIVER_COMPLETE_REQUIRED and any other value
      // True means something required is still missing, so the prompt is needed;
      // HandleBrowseConnectWorkflow reads the answer the same way.
      return GetConnectionServices().validateRequiredParameters(settings);
  }
}

SQLRETURN HandleDriverConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request) {
  LOG_MSG("Log enter.");
  if (!DoPromptDialogBox(request.completion, settings)) return SQL_SUCCESS;
  const SQLRETURN rc = GetConnectionServices().handleDialogWithUser(request.window, settings);
  // Only SQL_ERROR becomes an exception. The SQL_NO_DATA of a cancelled prompt is returned, and
  // EstablishConnection then stops before MakeConnection.
  if (rc == SQL_ERROR) THROW_SQL_EXCEPTION("Dialog failed", "IM008");
  return rc;
}

SQLRETURN HandleBrowseConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request) {
  LOG_MSG("Log enter.");
  const ConnectionServices& services = GetConnectionServices();
  if (!services.validateRequiredParameters(settings)) return SQL_SUCCESS;
  request.outConnectionString = services.buildBrowseConnectString(settings);
  // On this code EstablishConnection sets browsing_, so the next browse call adds its keys to
  // these settings instead of merging in a fresh parse with its defaults.
  return SQL_NEED_DATA;
}
