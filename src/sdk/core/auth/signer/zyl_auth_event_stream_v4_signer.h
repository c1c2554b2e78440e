#pragma once
// Signs a request whose body is a stream of events: the opening request in the header form with
// the streaming payload marker, then every event with a chunk signature chained on the one before.
// The signing key is kept per secret and UTC day.

#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "sdk/core/utils/crypto_buffer.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Client {

class ZYLAuthEventStreamV4Signer : public ZYLAuthSigner {
 public:
  ZYLAuthEventStreamV4Signer(
      const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
      const char* serviceName, const std::string& region);

  using ZYLAuthSigner::SignRequest;
  // signBody is ignored: the body is always the event stream.
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request) const override;

  // Adds ":date" and ":chunk-signature" and replaces priorSignature with the new signature's
  // text. A failure leaves both the message and priorSignature as they were.
  bool SignEvent(Utils::Event::EventStreamMessage& message,
                 std::string& priorSignature) const override;

  bool PresignRequest(Http::HttpRequest&, const char*, const char*, int64_t) const override {
    return false;
  }
  bool PresignRequest(Http::HttpRequest&, const char*, int64_t) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, int64_t) const override { return false; }

  const char* GetSignerName() const override;

  // The 15-byte header block that an event's signature covers besides its payload.
  static Utils::ByteBuffer DateHeaderBlock(int64_t millisSinceEpoch);

 private:
  bool IsSignedHeader(const std::string& name) const;
  // The raw signature of stringToSign under the key of this secret and day; empty on failure.
  // loggableStringToSign is what the log may show of it.
  Utils::ByteBuffer ComputeCachedSignature(const Auth::ZYLCredentials& credentials,
                                           const std::string& stringToSign,
                                           const std::string& loggableStringToSign,
                                           const std::string& scopeDate,
                                           const std::string& region,
                                           const std::string& serviceName) const;

  const std::string serviceName_;
  const std::string region_;
  mutable Utils::Crypto::Sha256 hash_;
  mutable Utils::Crypto::Sha256HMAC hmac_;
  mutable Utils::Threading::ReaderWriterLock keyCacheLock_;
  mutable Utils::CryptoBuffer cachedSigningKey_;
  mutable std::string cachedScopeDate_;
  // The secret the cached key was made from, in a wiped buffer like the key itself.
  mutable Utils::CryptoBuffer cachedSecretKey_;
  const std::vector<std::string> unsignedHeaders_;
  const std::shared_ptr<Auth::ZYLCredentialsProvider> credentialsProvider_;
};

}  // namespace Zyl::Client
