#pragma once
// The Signature Version 4 signer of every SDK client: the "authorization" header form, the
// presigned query form, and the asymmetric form handed to the runtime signer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "sdk/core/utils/crypto_buffer.h"

namespace Zyl::Client {

class ZYLAuthV4Signer : public ZYLAuthSigner {
 public:
  enum class SigningAlgorithm : int32_t { SymmetricV4 = 0, AsymmetricV4 = 1 };
  enum class PayloadSigningMode : int32_t { RequestDependent = 0, Always = 1, Never = 2 };

  // Asks the provider for credentials once, so a provider that loads lazily starts now.
  ZYLAuthV4Signer(const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
                  const char* serviceName, const std::string& region,
                  PayloadSigningMode payloadSigningMode, bool urlEscapePath,
                  SigningAlgorithm signingAlgorithm = SigningAlgorithm::SymmetricV4);

  using ZYLAuthSigner::SignRequest;
  // The header form. Anonymous credentials (no key id or no secret) leave the request untouched
  // and count as success.
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request, bool signBody) const override;
  bool SignRequest(Http::HttpRequest& request) const override;

  // The query form. An expiration below one second is refused: such a URL is dead on arrival.
  bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                      int64_t expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region,
                      int64_t expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, int64_t expirationInSeconds) const override;

  const char* GetSignerName() const override;

  // The request's service-specific parameters are for derived signers; this one asks the
  // provider.
  virtual Auth::ZYLCredentials GetSigningCredentials(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const;
  // True for "brelk" and "brelk-object-runlet".
  virtual bool ServiceRequiresUnsignedPayload(const std::string& serviceName) const;

 protected:
  // The payload hash of the body (the empty-body constant without one); empty on failure. The
  // body stream is rewound for the sender.
  std::string HashPayload(Http::HttpRequest& request) const;
  bool IsSignedHeader(const std::string& name) const;
  // Lower-case hexadecimal signature, empty on failure.
  std::string ComputeSignature(const Auth::ZYLCredentials& credentials,
                               const std::string& stringToSign, const std::string& scopeDate,
                               const std::string& region, const std::string& serviceName) const;

  enum class SignatureType : int32_t { HttpRequestViaHeaders = 0, HttpRequestViaQueryParams = 1 };
  // The asymmetric form, computed by the runtime signer.
  bool SignRequestAsymmetric(Http::HttpRequest& request, const std::string& region,
                             const std::string& serviceName, bool signBody,
                             int64_t expirationInSeconds, SignatureType signatureType) const;

  const std::string& ServiceName() const { return serviceName_; }
  const std::string& Region() const { return region_; }

 private:
  // The request's checksum header for a signed body; false when the checksum cannot be computed.
  bool SetChecksumHeader(Http::HttpRequest& request, const std::string& payloadHash) const;
  // "Canonical Request String: ", hashing and the string to sign; empty on failure.
  std::string HashCanonicalRequest(const std::string& canonicalRequest) const;

  const bool includeSha256HashHeader_ = true;
  const SigningAlgorithm signingAlgorithm_;
  const std::shared_ptr<Auth::ZYLCredentialsProvider> credentialsProvider_;
  const std::string serviceName_;
  const std::string region_;
  const std::unique_ptr<Utils::Crypto::Sha256> hash_;
  const std::unique_ptr<Utils::Crypto::Sha256HMAC> hmac_;
  const std::set<std::string> unsignedHeaders_;
  const PayloadSigningMode payloadSigningMode_;
  const bool urlEscapePath_;
  // The signing key of the scope signed in last: it depends only on the secret, the day, the
  // region and the service, so a request signs with one keyed hash instead of five.
  mutable std::mutex signingKeyLock_;
  mutable Utils::CryptoBuffer keySecret_;
  mutable std::string keyScopeDate_;
  mutable std::string keyRegion_;
  mutable std::string keyServiceName_;
  mutable Utils::CryptoBuffer signingKey_;
};

}  // namespace Zyl::Client
