/*
 * Validates the connection settings that name an address or a port, and throws SQLSTATE 08001 with
 * advice when one cannot be used. What differs between settings lies in an AddressSettingRules
 * value; ReadAddressSetting parses the text once and then applies those rules to the parsed parts,
 * from the user part to the query.
 */
#include "driver/service/address_setting.h"

#include <string>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

constexpr const char* kEndpointCredentialsAdvice =
    "endpoints carry no credentials, write the endpoint as scheme, host and port only.";

[[noreturn]] void ThrowUnreadableAddress(const AddressSettingRules& rules, const std::string& why) {
  THROW_SQL_EXCEPTION(std::string("The connection could not be made: the setting ") + rules.key +
                          " is not " + rules.kind + " the driver can read (" + why +
                          "); write it as " + rules.example + ".",
                      "08001");
}

}  // namespace

// The key is stored as a bare pointer, so its text must outlive the returned rules.
AddressSettingRules EndpointSettingRules(const char* key) {
  return {key,
          "an endpoint",
          false,
          true,
          "scheme, host and port, such as https://host.example:443",
          kEndpointCredentialsAdvice};
}

const AddressSettingRules kIdpHostRules = {
    "idp_host",
    "an identity provider's address",
    true,
    false,
    "a host and an optional port, such as idp.example.com or https://idp.example.com:8443",
    "the sign-in's user name and password are set as UID and PWD"};

const AddressSettingRules kProxyHostRules = {
    "ProxyHost",
    "a proxy address",
    false,
    false,
    "a host and an optional port, such as proxy.example.com:3128 or "
    "http://proxy.example.com:3128",
    "set them as ProxyUID and ProxyPWD"};

Zyl::Http::EndpointUrl ReadAddressSetting(const AddressSettingRules& rules,
                                          const std::string& value) {
  const Zyl::Http::EndpointUrl endpoint = Zyl::Http::ReadEndpointUrl(value);
  // Tested before usability, so a value with a user part gets the advice on where the name and
  // password belong, even if the parser also refuses it.
  if (endpoint.holdsCredentials) {
    THROW_SQL_EXCEPTION(std::string("The connection could not be made: the setting ") + rules.key +
                            " holds a user name or password before \"@\"; " +
                            rules.credentialsAdvice,
                        "08001");
  }
  const char* const httpsRefusal = "its scheme must be https";
  if (!endpoint.usable) {
    // Under httpsOnly, a scheme the parser refuses gets the same reason as plain http, which is
    // refused further down.
    const bool schemeRefused = endpoint.refusal == Zyl::Http::kSchemeRefusal;
    ThrowUnreadableAddress(rules,
                           schemeRefused && rules.httpsOnly ? httpsRefusal : endpoint.refusal);
  }
  if (rules.httpsOnly && endpoint.scheme != "https") ThrowUnreadableAddress(rules, httpsRefusal);
  // The rest holds path and query together, so without pathAllowed both are refused here; the
  // query test below matters for settings that take a path.
  if (!rules.pathAllowed && !endpoint.rest.empty()) {
    ThrowUnreadableAddress(rules, "it holds a path or query");
  }
  // A query would be sent with every request and shown in every error that names the URL.
  if (endpoint.rest.find('?') != std::string::npos) {
    ThrowUnreadableAddress(rules, "it holds a query, which an endpoint does not take");
  }
  return endpoint;
}

void CheckPortSetting(const char* key, const std::string& value) {
  // At most five digits keeps std::stol far from overflow, and the digit test keeps out the signs
  // and leading blanks it would accept. "00443" passes as 443; "70000" passes here but fails the
  // range test; text that is not digits becomes 0 and fails there too.
  const bool digits = !value.empty() && value.size() <= 5 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  const long port = digits ? std::stol(value) : 0;
  if (port < 1 || port > 65535) {
    THROW_SQL_EXCEPTION(std::string("The connection could not be made: the setting ") + key +
                            " is not a port the driver can read (a port is digits alone, from 1 "
                            "to 65535).",
                        "08001");
  }
}
