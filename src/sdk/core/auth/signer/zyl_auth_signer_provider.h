#pragma once
// A client's signers, found by name for each call.

#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

namespace Zyl::Auth {

class ZYLAuthSignerProvider {
 public:
  // Empty when no signer bears the name.
  virtual std::shared_ptr<Client::ZYLAuthSigner> GetSigner(const std::string& signerName) const = 0;
  virtual void AddSigner(const std::shared_ptr<Client::ZYLAuthSigner>& signer) = 0;
  // Empty when the provider has none.
  virtual std::shared_ptr<ZYLCredentialsProvider> GetCredentialsProvider() const = 0;
  virtual ~ZYLAuthSignerProvider() = default;
};

// Signers are added while the client is built and only looked up afterwards, so GetSigner takes
// no lock; AddSigner must not run while other threads look signers up.
class DefaultAuthSignerProvider : public ZYLAuthSignerProvider {
 public:
  // The null signer, then the given signer (unless empty); no credentials provider.
  explicit DefaultAuthSignerProvider(const std::shared_ptr<Client::ZYLAuthSigner>& signer);
  // The symmetric and asymmetric Signature V4 signers, the event-stream signer and the null
  // signer, in that order, over one credentials provider.
  DefaultAuthSignerProvider(const std::shared_ptr<ZYLCredentialsProvider>& credentialsProvider,
                            const std::string& serviceName, const std::string& region,
                            Client::ZYLAuthV4Signer::PayloadSigningMode payloadSigningMode,
                            bool urlEscapePath);

  // The first signer whose name equals signerName exactly (case counts); otherwise logs an error
  // and returns an empty pointer.
  std::shared_ptr<Client::ZYLAuthSigner> GetSigner(const std::string& signerName) const override;
  void AddSigner(const std::shared_ptr<Client::ZYLAuthSigner>& signer) override;
  std::shared_ptr<ZYLCredentialsProvider> GetCredentialsProvider() const override {
    return credentialsProvider_;
  }

 private:
  // Declared first so that it is released last: the credentials provider goes before the signers.
  std::vector<std::shared_ptr<Client::ZYLAuthSigner>> signers_;
  std::shared_ptr<ZYLCredentialsProvider> credentialsProvider_;
};

}  // namespace Zyl::Auth
