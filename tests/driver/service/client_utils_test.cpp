/*
 * Checks how connection settings end up in the fields of a ClientConfiguration: user agent, proxy,
 * certificate checks and CA file, and how the text of the encryption option is read. A test
 * usually parses a connection string with SettingsOf, passes a configuration from Fresh to the
 * function under test and compares the fields it wrote. The CA file also depends on the driver's
 * own settings and on what is on disk, so that test swaps both between calls.
 */
#include "driver/service/client_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/log_test_support.h"
#include "driver/odbc_handles/handle_test_support.h"
#include "driver/sql_exception.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/user_agent.h"
#include "support/temp_dir.h"

namespace {

using Zyl::Client::ClientConfiguration;

// The second argument is an empty SettingsMap, so a key missing from the text gets no default from
// it.
ConnectionSettings SettingsOf(const char* text) {
  return ConnectionSettings(CreateAttrFromString(text), SettingsMap());
}

// The functions under test write into the configuration they are given, so each case starts from a
// new one: a value left by an earlier case could hide a write that did not happen.
ClientConfiguration Fresh() { return ClientConfiguration(true, "legacy", true); }

TEST(DriverUserAgent, NamesTheDriverLinuxAndTheSignInKindBeforeTheSdksText) {
  // Computed here instead of written out, so the test holds whatever text the SDK builds on this
  // machine.
  const std::string sdk = Zyl::Client::ComputeUserAgentString(nullptr);
  const std::string fixed =
      "driver-name: VeltroQuarloODBC-2.0.5.0 os-version: Linux 64 plugin-name: ";
  EXPECT_EQ(BuildUserAgent(SettingsOf("AuthenticationType=Okta")), fixed + "Okta " + sdk);
  // Without a sign-in kind the name is empty but the blank after it stays, so two blanks stand
  // between "plugin-name:" and the SDK's text.
  EXPECT_EQ(BuildUserAgent(ConnectionSettings()), fixed + " " + sdk);  // no AuthenticationType
  EXPECT_EQ(BuildUserAgentForJwtTipPlugin(SettingsOf("AuthenticationType=JWT_TIP")),
            fixed + "JWT_TIP (QuarloTIPConvenience: true) " + sdk);
}

// Only "1" counts as on: "true" for both switches leaves both proxies off. UseProxyForIdP does
// nothing without UseProxy.
TEST(ProxyOptions, ServiceClientsNeedUseProxyAndIdentityProvidersBothSwitches) {
  const struct {
    const char* switches;
    bool clients;
    bool identityProviders;
  } cases[] = {
      {"UseProxy=0;UseProxyForIdP=1", false, false},
      {"UseProxy=1", true, false},
      {"UseProxy=true;UseProxyForIdP=true", false, false},
      {"UseProxy=1;UseProxyForIdP=1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    // The braces keep the list together as one value and are not part of it. Split at the commas
    // it gives "alpha", " ", "beta", "" and "": the blank entry is trimmed and kept as "", the two
    // empty ones are dropped.
    const ConnectionSettings settings = SettingsOf(
        (std::string(c.switches) + ";ProxyHost=proxy.test;ProxyPort=3128;ProxyUID=pu;ProxyPWD=pp;"
                                   "NonProxyHost={alpha, ,beta,,}")
            .c_str());
    ClientConfiguration clients = Fresh();
    InitializeProxyOptionsForClients(clients, settings);
    ClientConfiguration idp = Fresh();
    InitializeProxyOptionsForIdP(idp, settings);
    // Pointers, so that the pairs refer to the two configurations filled above. With a switch off,
    // the fields must stay empty although the settings name a complete proxy.
    for (const auto& [config, expected] :
         {std::pair(&clients, c.clients), std::pair(&idp, c.identityProviders)}) {
      EXPECT_EQ(config->proxyHost, expected ? "proxy.test" : "");
      EXPECT_EQ(config->proxyPort, expected ? 3128u : 0u);
      EXPECT_EQ(config->proxyUserName, expected ? "pu" : "");
      EXPECT_EQ(config->proxyPassword, expected ? "pp" : "");
      EXPECT_EQ(config->nonProxyHosts, expected ? std::vector<std::string>({"alpha", "", "beta"})
                                                : std::vector<std::string>());
    }
  }
}

// ProxyHost as a host or as a URL: the clients are given its host, scheme and port apart (a port
// it writes stands over ProxyPort), never the URL as a host.
TEST(ProxyOptions, AProxyWrittenAsAUrlGivesItsHostSchemeAndPort) {
  // A row without a port of its own falls back to 3128 from ProxyPort, and https does not change
  // that to 443. The brackets of an IPv6 host stay in the host, and the port is read after them.
  const struct {
    const char* proxy;
    const char* host;
    Zyl::Http::Scheme scheme;
    unsigned port;
  } cases[] = {
      {"proxy.test", "proxy.test", Zyl::Http::Scheme::HTTP, 3128},
      {"proxy.test:8080", "proxy.test", Zyl::Http::Scheme::HTTP, 8080},
      {"http://proxy.test:8081", "proxy.test", Zyl::Http::Scheme::HTTP, 8081},
      {"https://proxy.test", "proxy.test", Zyl::Http::Scheme::HTTPS, 3128},
      {"http://[::1]:8082/", "[::1]", Zyl::Http::Scheme::HTTP, 8082},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ClientConfiguration config = Fresh();
    // The settings hold no UseProxy, yet the proxy is set: the switches are for the two callers
    // tested above, not for this function.
    InitializeProxyOptions(
        config, SettingsOf((std::string("ProxyHost=") + c.proxy + ";ProxyPort=3128").c_str()));
    EXPECT_EQ(config.proxyHost, c.host);
    EXPECT_EQ(config.proxyScheme, c.scheme);
    EXPECT_EQ(config.proxyPort, c.port);
  }
}

TEST(ProxyOptions, APortOutsideTheRangeIsRefused) {
  // The nearest numbers on either side of 0 to 65535, the range of a 16-bit port.
  for (const char* port : {"-1", "65536"}) {
    ClientConfiguration config = Fresh();
    const ConnectionSettings settings =
        SettingsOf((std::string("ProxyHost=p;ProxyPort=") + port).c_str());
    try {
      InitializeProxyOptions(config, settings);
      ADD_FAILURE() << port;
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "HY000");
    }
  }
  ClientConfiguration config = Fresh();
  // Text that is no number is expected as std::invalid_argument, and no SQLSTATE is read from it.
  EXPECT_THROW(InitializeProxyOptions(config, SettingsOf("ProxyPort=abc")), std::invalid_argument);
}

using Certificates = LoggedTest;

TEST_F(Certificates, OnlyAnExplicitOffTurnsVerificationOffAndThatIsLogged) {
  const struct {
    const char* verifySsl;
    bool verify;
  } cases[] = {{"1", true}, {"", true},   {"true", true},   {"yes", true},
               {"2", true}, {"0", false}, {"false", false}, {"FALSE", false}};
  for (const auto& c : cases) {
    ClientConfiguration config = Fresh();
    ConnectionSettings settings;
    // Set stores the value directly, so the empty text is tried like the others. It leaves
    // verification on, as does "2".
    settings.Set("VerifySSL", c.verifySsl);
    InitializeClientCertificate(config, settings);
    EXPECT_EQ(config.verifySSL, c.verify) << c.verifySsl;
  }
  EXPECT_TRUE(Logged("InitializeClientCertificate: CA cert: <redacted>, Verify SSL 1\n"));
  EXPECT_TRUE(Logged("InitializeClientCertificate: CA cert: <redacted>, Verify SSL 0\n"));
  EXPECT_TRUE(
      Logged("InitializeClientCertificate: Warning: the TLS certificate of the server is "
             "not verified"));

  // Identity providers: verified unless SSL_Insecure is "1".
  for (const auto& [insecure, verify] :
       {std::pair("", true), std::pair("0", true), std::pair("1", false)}) {
    ClientConfiguration config = Fresh();
    ConnectionSettings settings;
    settings.Set("SSL_Insecure", insecure);
    // Off in all three rows, so the first two would fail if this setting reached the identity
    // providers.
    settings.Set("VerifySSL", "0");  // not theirs
    InitializeClientCertificateForIdP(config, settings);
    EXPECT_EQ(config.verifySSL, verify) << insecure;
  }
}

// One configuration serves the whole test, so each call must also replace the caFile of the call
// before. The braces end one ScopedDriverSettings before the next is made.
TEST(CertificateFile, TrustedCertsElseTheInstalledBundleElseTheSystemStore) {
  quarlo::testing::TempDir install;
  ClientConfiguration config = Fresh();
  {
    ScopedDriverSettings driver("[Driver]\n");
    InitializeClientCertificate(config, SettingsOf(""));
    EXPECT_EQ(config.caFile, "") << "no InstallPath: the system store, never a relative path";
  }
  {
    ScopedDriverSettings driver("[Driver]\nInstallPath=" + install.path() + "\n");
    InitializeClientCertificate(config, SettingsOf(""));
    EXPECT_EQ(config.caFile, "") << "no bundle installed there";

    // The driver settings are the same as for the call above, and only the file is new: the bundle
    // is looked for at each call, not remembered from the first.
    std::filesystem::create_directories(install.File("bin"));
    quarlo::testing::WriteTextFile(install.File("bin/cacert.pem"), "pem");
    InitializeClientCertificate(config, SettingsOf(""));
    EXPECT_EQ(config.caFile, install.File("bin/cacert.pem"));
    InitializeClientCertificate(config, SettingsOf("TrustedCerts=/etc/mine.pem"));
    EXPECT_EQ(config.caFile, "/etc/mine.pem");
  }
  {
    // The bundle made in the block above is still there, as install lives to the end of the test.
    // The slash at the end of InstallPath must not be doubled in the result.
    ScopedDriverSettings driver("[Driver]\nInstallPath=" + install.path() + "/\n");
    EXPECT_EQ(GetDefaultTrustedCertsPath(), install.File("bin/cacert.pem"));
  }
  {
    ScopedDriverSettings driver("[Driver]\nInstallPath=relative/dir\n");
    EXPECT_EQ(GetDefaultTrustedCertsPath(), "");
  }
}

TEST(EncryptionOption, TextsIgnoreCaseAndAnythingElseIsNotSet) {
  using Zyl::Quarlo::Model::EncryptionOption;
  // The match is on the whole name with its underscore: "SSE-KMS" gives NOT_SET without an error,
  // as the empty text does.
  const struct {
    const char* text;
    EncryptionOption option;
  } cases[] = {{"NOT_SET", EncryptionOption::NOT_SET}, {"sse_kms", EncryptionOption::SSE_KMS},
               {"CSE_KMS", EncryptionOption::CSE_KMS}, {"Sse_Brelk", EncryptionOption::SSE_BRELK},
               {"SSE-KMS", EncryptionOption::NOT_SET}, {"", EncryptionOption::NOT_SET}};
  for (const auto& c : cases) EXPECT_EQ(StringToEncryptionOpt(c.text), c.option) << c.text;
}

}  // namespace
