#pragma once
// What the caller hands to Zyl::InitAPI and the matching Zyl::ShutdownAPI; it owns the record for
// the whole time between the two.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sdk/core/monitoring/monitoring.h"

namespace Zyl {
namespace Crt::Io {
class ClientBootstrap;
class TlsConnectionOptions;
}  // namespace Crt::Io
namespace Utils::Logging {
class LogSystemInterface;
class CRTLogSystemInterface;
}  // namespace Utils::Logging
namespace Utils::Crypto {
class HashFactory;
class HMACFactory;
class SymmetricCipherFactory;
class SecureRandomFactory;
}  // namespace Utils::Crypto
namespace Http {
class HttpClientFactory;
}

struct CallerVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t patch = 0;
};

struct StartupOptions {
  std::function<std::shared_ptr<Crt::Io::ClientBootstrap>()> makeClientBootstrap;
  std::function<std::shared_ptr<Crt::Io::TlsConnectionOptions>()> makeTlsConnectionOptions;
  // 0 (Off): no SDK log system at all.
  int32_t logLevel = 0;
  const char* logFilePrefix = nullptr;
  std::function<std::shared_ptr<Utils::Logging::LogSystemInterface>()> makeLogSystem;
  std::function<std::shared_ptr<Utils::Logging::CRTLogSystemInterface>()> makeRuntimeLogSystem;
  std::function<std::shared_ptr<Http::HttpClientFactory>()> makeHttpClientFactory;
  // libcurl's process-wide set-up belongs to SDK start-up unless the host does it itself.
  bool initCurlGlobally = true;
  bool reservedHttpFlag = false;
  bool strictPathEncoding = false;
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> makeMD5Factory;
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> makeSha1Factory;
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> makeSha256Factory;
  std::function<std::shared_ptr<Utils::Crypto::HMACFactory>()> makeSha256HMACFactory;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> makeAES_CBCFactory;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> makeAES_CTRFactory;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> makeAES_GCMFactory;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> makeAES_KeyWrapFactory;
  std::function<std::shared_ptr<Utils::Crypto::SecureRandomFactory>()> makeSecureRandomFactory;
  bool reservedCryptoFlag = false;
  std::vector<Monitoring::MonitoringFactoryMaker> monitoringFactoryMakers;
  CallerVersion callerVersion;
};

}  // namespace Zyl
