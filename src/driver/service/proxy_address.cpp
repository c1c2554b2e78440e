/*
 * Reads the ProxyHost setting with the shared address reader's proxy rules.
 */
#include "driver/service/proxy_address.h"

#include "driver/service/address_setting.h"

Zyl::Http::EndpointUrl ReadProxyHostSetting(const std::string& value) {
  return ReadAddressSetting(kProxyHostRules, value);
}
