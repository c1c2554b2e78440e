#pragma once
// What the signer tests share: a credentials provider the test can change, an HMAC that counts
// (and can fail) its calls, and the text of a captured log line.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/platform_hash_impl.h"

namespace Zyl::testing {

class MutableCredentialsProvider : public Auth::ZYLCredentialsProvider {
 public:
  explicit MutableCredentialsProvider(const Auth::ZYLCredentials& credentials)
      : credentials_(credentials) {}
  Auth::ZYLCredentials GetZYLCredentials() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    return credentials_;
  }
  void Set(const Auth::ZYLCredentials& credentials) {
    std::lock_guard<std::mutex> lock(mutex_);
    credentials_ = credentials;
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  Auth::ZYLCredentials credentials_;
};

// Installed as the HMAC factory for the life of the object; signers built meanwhile use it.
class CountingHmac : public Utils::Crypto::HMAC {
 public:
  Utils::Crypto::HashResult Calculate(const Utils::ByteBuffer& toSign,
                                      const Utils::ByteBuffer& secret) override {
    ++calls;
    if (fail) return Utils::Crypto::HashResult(false);
    return real_.Calculate(toSign, secret);
  }
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};

 private:
  Utils::Crypto::Sha256HMACBcryptImpl real_;
};

class ScopedCountingHmac {
 public:
  ScopedCountingHmac() : hmac_(std::make_shared<CountingHmac>()) {
    Utils::Crypto::SetSha256HMACFactory(std::make_shared<Factory>(hmac_));
  }
  ~ScopedCountingHmac() { Utils::Crypto::SetSha256HMACFactory(nullptr); }
  CountingHmac& operator*() { return *hmac_; }
  CountingHmac* operator->() { return hmac_.get(); }

 private:
  class Factory : public Utils::Crypto::HMACFactory {
   public:
    explicit Factory(std::shared_ptr<CountingHmac> hmac) : hmac_(std::move(hmac)) {}
    std::shared_ptr<Utils::Crypto::HMAC> CreateImplementation() const override { return hmac_; }

   private:
    std::shared_ptr<CountingHmac> hmac_;
  };
  std::shared_ptr<CountingHmac> hmac_;
};

// The message of the first captured line holding `marker`, from the marker on, without the line
// end; empty when no line holds it.
inline std::string LoggedAfter(const std::vector<std::string>& lines, const std::string& marker) {
  for (const std::string& line : lines) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + marker.size());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  return std::string();
}

}  // namespace Zyl::testing
