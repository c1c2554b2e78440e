// A credentials cache hit: the three file locks, the reads, the key derivation from the user key,
// the decryption and the parse of the six lines (the path of every connection after the first).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/file_lock/win_file_lock.h"
#include "driver/auth/saml_credentials_provider.h"
#include "driver/connection_settings.h"
#include "platform/secret_protector.h"
#include "support/bench_checks.h"

namespace {

// Times one sign-in answered from the files on disk. PrepareCacheHit points HOME and the key
// folder at a new temporary folder, encrypts one set of credentials and writes the data, the iv
// and the tag to three files. The timed loop then reads them back through the same provider, so
// the preparation must come before the first read. The provider's hash links both sides: it goes
// into the file name and is the material for encryption.
class CacheHitProvider : public SamlCredentialsProvider {
 public:
  CacheHitProvider() : SamlCredentialsProvider(ConnectionSettings()) {
    settings.Set("UID", "bench-user");
    settings.Set("timeout", "120");
  }
  void ValidateConnectionParameters(const ConnectionSettings&) const override {}
  uint64_t GeneratePluginHashCode(const ConnectionSettings& settings) override {
    return HashSettingValues({"UID"}, settings);
  }
  std::string GetCredentialsCacheFileName() override {
    return CacheFileBasePath(GeneratePluginHashCode(settings), "_odbc_bench");
  }

 protected:
  std::string GetSamlAssertion() override { return {}; }  // a miss would fail the exchange
};

// A profile and key folder of their own, holding one valid file set; returns the folder.
std::string PrepareCacheHit(CacheHitProvider& provider) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters in place.
  char name[] = "/tmp/quarlo-cache-bench-XXXXXX";
  const char* made = mkdtemp(name);
  if (made == nullptr) return "";
  const std::string folder = made;
  setenv("HOME", folder.c_str(), 1);
  setenv(quarlo::platform::kSecretKeyFolderVariable, folder.c_str(), 1);
  ConnectionSettings settings;
  // The hash takes in UID alone, so this must equal the constructor's UID, while the timeout set
  // there can be left out here.
  settings.Set("UID", "bench-user");
  const std::string material =
      PadKeyMaterial(std::to_string(provider.GeneratePluginHashCode(settings)));
  // The expiry lies one hour ahead, so the set stays valid for the whole run.
  const Zyl::Auth::ZYLCredentials credentials(
      "QBENCHKEYID000000001", "bench-secret-access-key-of-forty-bytes-0", std::string(400, 't'),
      Zyl::Utils::DateTime(std::chrono::system_clock::now() + std::chrono::hours(1)));
  const CacheCipherParameters written = EncryptString(CredentialsToJson(credentials), material);
  const std::string base = provider.GetCredentialsCacheFileName();
  WindowsFileLock(base + ".cache", 120).SetFileContent(written.data);
  // The iv is raw bytes, so its length is passed explicitly; a zero octet would otherwise end the
  // string early.
  WindowsFileLock(base + ".iv", 120)
      .SetFileContent(std::string(reinterpret_cast<const char*>(written.iv.GetUnderlyingData()),
                                  written.iv.GetLength()));
  WindowsFileLock(base + ".tag", 120)
      .SetFileContent(std::string(reinterpret_cast<const char*>(written.tag.GetUnderlyingData()),
                                  written.tag.GetLength()));
  return folder;
}

void CredentialsCacheHit(benchmark::State& state) {
  CacheHitProvider provider;
  const std::string folder = PrepareCacheHit(provider);
  if (folder.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state) {
    const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentialsWithFileCache();
    // Comparing with the key id written above shows that the credentials came from the prepared
    // files.
    if (BenchFailed(state, credentials.GetZYLAccessKeyId() != "QBENCHKEYID000000001",
                    "the cache was missed")) {
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(CredentialsCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
