#pragma once
// A certificate authority made for one test run and a server certificate it signed for
// 127.0.0.1 and localhost, all in PEM; nothing is read from or trusted by the system.

#include <string>

namespace quarlo::testing {

struct TestCertificates {
  std::string authorityCertificatePem;
  std::string serverCertificatePem;
  std::string serverPrivateKeyPem;
};

// Fresh P-256 keys every call; throws std::runtime_error when OpenSSL refuses.
TestCertificates MakeTestCertificates();

}  // namespace quarlo::testing
