/*
 * Keeps a client's signers in a list and finds one by name. The constructors fill the list,
 * AddSigner appends to it and GetSigner walks it from the front, so when two signers bear the same
 * name the earlier one hides the later. The pointers are shared, so a signer handed out stays
 * alive for as long as its caller holds it.
 */
#include "sdk/core/auth/signer/zyl_auth_signer_provider.h"

#include "sdk/core/auth/signer/zyl_auth_event_stream_v4_signer.h"
#include "sdk/core/auth/signer/zyl_null_signer.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

using Client::ZYLAuthV4Signer;

DefaultAuthSignerProvider::DefaultAuthSignerProvider(
    const std::shared_ptr<Client::ZYLAuthSigner>& signer) {
  signers_.push_back(std::make_shared<Client::ZYLNullSigner>());
  if (signer) signers_.push_back(signer);
}

DefaultAuthSignerProvider::DefaultAuthSignerProvider(
    const std::shared_ptr<ZYLCredentialsProvider>& credentialsProvider,
    const std::string& serviceName, const std::string& region,
    ZYLAuthV4Signer::PayloadSigningMode payloadSigningMode, bool urlEscapePath)
    : credentialsProvider_(credentialsProvider) {
  signers_.push_back(std::make_shared<ZYLAuthV4Signer>(
      credentialsProvider, serviceName.c_str(), region, payloadSigningMode, urlEscapePath,
      ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4));
  signers_.push_back(std::make_shared<ZYLAuthV4Signer>(
      credentialsProvider, serviceName.c_str(), region, payloadSigningMode, urlEscapePath,
      ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4));
  signers_.push_back(std::make_shared<Client::ZYLAuthEventStreamV4Signer>(
      credentialsProvider, serviceName.c_str(), region));
  signers_.push_back(std::make_shared<Client::ZYLNullSigner>());
}

std::shared_ptr<Client::ZYLAuthSigner> DefaultAuthSignerProvider::GetSigner(
    const std::string& signerName) const {
  for (const auto& signer : signers_) {
    // Compares the text, not the pointer, because signerName is a std::string.
    if (signerName == signer->GetSignerName()) return signer;
  }
  ZYL_LOGSTREAM(Error, "AuthSignerProvider",
                "Request's signer: '" << signerName << "' is not found in the signer's map.");
  return nullptr;
}

void DefaultAuthSignerProvider::AddSigner(const std::shared_ptr<Client::ZYLAuthSigner>& signer) {
  // An empty pointer is dropped because GetSigner dereferences each entry without checking it.
  if (signer) signers_.push_back(signer);
}

}  // namespace Zyl::Auth
