#pragma once
// A certificate authority made for one test run and a server certificate it signed for
// 127.0.0.1 and localhost, all in PEM; nothing is read from or trusted by the system.

#include <string>
#include <vector>

namespace quarlo::testing {

struct TestCertificates {
  std::string authorityCertificatePem;
  std::string serverCertificatePem;
  std::string serverPrivateKeyPem;
};

// Fresh P-256 keys every call; throws std::runtime_error when OpenSSL refuses. The server
// certificate also names `extraHostNames` (wildcards allowed).
TestCertificates MakeTestCertificates(const std::vector<std::string>& extraHostNames = {});

// The platform host names that tests reach through the host mapping: the service hosts of
// us-east-1, us-west-2 and cn-north-1, and their SSO portal hosts.
std::vector<std::string> PlatformTestHostNames();

}  // namespace quarlo::testing
