/*
 * Tests which region and endpoint settings are accepted as parts of a host name. Each case is a
 * connection string that is parsed and checked, and the outcome is folded into one string, so that
 * passing, the SQLSTATE and the setting blamed are compared at once.
 */
#include "driver/service/service_address_check.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/connection_settings.h"
#include "driver/sql_exception.h"

namespace {

// "" when the settings pass, else the SQLSTATE and the setting the message names.
std::string Check(const std::string& text) {
  try {
    CheckServiceAddressSettings(ConnectionSettings(CreateAttrFromString(text), SettingsMap()));
    return "";
  } catch (const SqlException& error) {
    const std::string message = error.what();
    for (const char* key : {"ZylRegion", "EndpointOverride"}) {
      // The blank after the key makes it match as a whole word.
      if (message.find(std::string("setting ") + key + " ") != std::string::npos) {
        return error.GetSqlState() + " " + key;
      }
    }
    // Neither setting is named: the whole message is returned, so the failed comparison shows it.
    return error.GetSqlState() + " " + message;
  }
}

// Three labels of 63 characters and one of `last`: 192 + `last` characters in all.
std::string LongHost(size_t last) {
  // No label exceeds 63 characters, so LongHost(62), 254 in all, can fail only for its total
  // length.
  const std::string label(63, 'h');
  return label + "." + label + "." + label + "." + std::string(last, 'h');
}

TEST(ServiceAddressSettings, OnlyValuesThatGiveAHostName) {
  // The region "r" passes, which leaves the endpoint as the only thing to refuse.
  const struct {
    std::string settings;
    const char* outcome;
  } cases[] = {
      {"ZylRegion=us-east-1", ""},
      {"ZylRegion=", ""},  // missing: the required-settings check reports it
      {"ZylRegion=us-east-1;EndpointOverride=127.0.0.1:8443", ""},
      {"ZylRegion=r;EndpointOverride=https://quarlo.example.com:443/v1", ""},
      {"ZylRegion=r;EndpointOverride=http://localhost", ""},
      {"ZylRegion=r;EndpointOverride=" + LongHost(61), ""},  // 253 characters, the most
      {"ZylRegion=us-east-1}}", "08001 ZylRegion"},
      {"ZylRegion=us east", "08001 ZylRegion"},
      {"ZylRegion=" + std::string(64, 'a'), "08001 ZylRegion"},
      {"ZylRegion=r;EndpointOverride=http://", "08001 EndpointOverride"},
      {"ZylRegion=r;EndpointOverride=https://a..b:443", "08001 EndpointOverride"},
      {"ZylRegion=r;EndpointOverride=" + LongHost(62), "08001 EndpointOverride"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.settings), c.outcome) << c.settings.substr(0, 80);
  }
}

}  // namespace
