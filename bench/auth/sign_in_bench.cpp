// The two costs of sign-in that sit on hot paths: handing out the kept credentials before every
// signed request (one provider shared by 1, 4 and 8 threads), and scanning an identity
// provider's page for the SAML response.
#include <benchmark/benchmark.h>

#include <string>

#include "driver/auth/html_scanners.h"
#include "driver/auth/saml_credentials_provider.h"
#include "driver/connection_settings.h"
#include "support/bench_checks.h"

namespace {

// Holds credentials that never expire, so every call is the cached path.
class KeptCredentialsProvider : public SamlCredentialsProvider {
 public:
  KeptCredentialsProvider() : SamlCredentialsProvider(ConnectionSettings()) {
    cachedCredentials = Zyl::Auth::ZYLCredentials(
        "QKEPTKEYID0000000001", "kept-secret-access-key-of-forty-bytes-00",
        std::string(400, 't'), Zyl::Auth::ZYLCredentials::NeverExpires());
  }
  void ValidateConnectionParameters(const ConnectionSettings&) const override {}

 protected:
  std::string GetSamlAssertion() override { return {}; }
};

KeptCredentialsProvider& SharedKeptProvider() {
  static KeptCredentialsProvider provider;
  return provider;
}

void CachedCredentials(benchmark::State& state) {
  KeptCredentialsProvider& provider = SharedKeptProvider();
  for (auto _ : state) {
    const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentials();
    if (BenchFailed(state, credentials.GetZYLAccessKeyId().empty(),
                    "no credentials were handed out")) {
      break;
    }
  }
}
BENCHMARK(CachedCredentials)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void ScanSamlPage(benchmark::State& state) {
  std::string page;
  while (page.size() < 800 * 1024) page += "<div class=\"row\"><span>text</span></div>\n";
  page += "<input type=\"hidden\" name=\"SAMLResponse\" value=\"" + std::string(200 * 1024, 'Q') +
          "\"/>\n";
  for (auto _ : state) {
    const std::optional<std::string> found = ScanSamlResponseValue(page);
    if (BenchFailed(state, !found || found->size() != 200 * 1024, "the response was not found")) {
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(ScanSamlPage);

}  // namespace
