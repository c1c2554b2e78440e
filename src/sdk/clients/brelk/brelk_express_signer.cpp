/*
 * Signs requests to directory buckets with a session identity in place of the client's ordinary
 * credentials. Header signing and presigning share one path: claim the request id, get the
 * identity, put the session token on the request, run the base V4 signer and release the id. The
 * base signer asks for credentials through GetSigningCredentials, which finds the identity in a
 * thread-local slot filled for the duration of that call. The set of ids in flight is shared
 * between threads and guarded by a mutex.
 */
#include "sdk/clients/brelk/brelk_express_signer.h"

#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/platform/uuid.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Brelk {
namespace {

constexpr char kBrelkExpressSignerTag[] = "BrelkExpressSigner";
constexpr char kBrelkSessionTokenHeader[] = "x-qor-brelksession-token";
constexpr char kBrelkSessionTokenQuery[] = "X-Qor-Brelksession-Token";

// The identity of the signing running on this thread, which the base signer's credentials
// look-up reads instead of asking the provider again.
struct BrelkSigningIdentity {
  // Lets a look-up by a different signer on the same thread see that the identity is not its own.
  const BrelkExpressSigner* signer = nullptr;
  const BrelkExpressIdentity* identity = nullptr;
};
// One slot per thread, so signings running in parallel on one signer do not see each other's
// identity.
thread_local BrelkSigningIdentity tBrelkSigningIdentity;

// Fills the thread's slot for one scope and then restores what was there, so a signing nested
// inside another leaves the outer one its identity. It stores bare pointers: the identity must
// outlive the scope.
class ScopedBrelkSigningIdentity {
 public:
  ScopedBrelkSigningIdentity(const BrelkExpressSigner* signer, const BrelkExpressIdentity* identity)
      : previous_(tBrelkSigningIdentity) {
    tBrelkSigningIdentity = {signer, identity};
  }
  ~ScopedBrelkSigningIdentity() { tBrelkSigningIdentity = previous_; }
  ScopedBrelkSigningIdentity(const ScopedBrelkSigningIdentity&) = delete;
  ScopedBrelkSigningIdentity& operator=(const ScopedBrelkSigningIdentity&) = delete;

 private:
  BrelkSigningIdentity previous_;
};

// Two signings count as the same request only if they carry the same "dedupeId"; without one, each
// call gets a fresh random id.
std::string BrelkRequestIdOf(const Http::HttpRequest& request) {
  if (const auto& parameters = request.GetServiceSpecificParameters()) {
    const auto found = parameters->parameterMap.find("dedupeId");
    if (found != parameters->parameterMap.end()) return found->second;
  }
  return Utils::UUID::RandomUUID().ToString();
}

// Tells the pipeline why, unless the provider already did (with the session's own failure).
void NoteBrelkSigningFailure(Http::HttpRequest& request, const std::string& reason) {
  if (const auto& parameters = request.GetServiceSpecificParameters()) {
    // An existing entry is kept, so "CreateSession gave no session keys" is not overwritten by the
    // more general "no session for the directory bucket".
    parameters->parameterMap.emplace("signingFailure", reason);
  }
}

}  // namespace

BrelkExpressSigner::BrelkExpressSigner(
    std::shared_ptr<BrelkExpressIdentityProvider> identityProvider,
    const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
    const char* serviceName, const std::string& region, PayloadSigningMode payloadSigningMode,
    bool urlEscapePath, SigningAlgorithm signingAlgorithm)
    : ZYLAuthV4Signer(credentialsProvider, serviceName, region, payloadSigningMode, urlEscapePath,
                      signingAlgorithm),
      identityProvider_(std::move(identityProvider)) {}

bool BrelkExpressSigner::SignRequest(Http::HttpRequest& request, const char* region,
                                     const char* serviceName, bool signBody) const {
  // The final 0 is the expiration, which the header form does not use.
  return SignWithSession(request, SignatureForm::kHeader, region, serviceName, signBody, 0);
}

bool BrelkExpressSigner::PresignRequest(Http::HttpRequest& request, const char* region,
                                        const char* serviceName,
                                        int64_t expirationInSeconds) const {
  // The query form ignores signBody, so the value true has no effect here.
  return SignWithSession(request, SignatureForm::kQuery, region, serviceName, true,
                         expirationInSeconds);
}

bool BrelkExpressSigner::SignWithSession(Http::HttpRequest& request, SignatureForm form,
                                         const char* region, const char* serviceName,
                                         bool signBody, int64_t expirationInSeconds) const {
  const std::string requestId = BrelkRequestIdOf(request);
  if (!ClaimRequestId(requestId)) {
    ZYL_LOGSTREAM(Error, kBrelkExpressSignerTag, "Refusing to sign request more than once");
    NoteBrelkSigningFailure(request, "the request is being signed already");
    // Returns without releasing the id, because the claim belongs to the signing still in
    // progress.
    return false;
  }
  // May block while a session is opened. The copy lives until the function returns, which keeps
  // the pointer held by the scope below valid.
  const BrelkExpressIdentity identity =
      identityProvider_->GetBrelkExpressIdentity(request.GetServiceSpecificParameters());
  bool signedRequest = false;
  if (identity.accessKeyId.empty() || identity.secretKey.empty()) {
    ZYL_LOGSTREAM(Error, kBrelkExpressSignerTag,
                  "No session for the directory bucket; the request is not sent");
    NoteBrelkSigningFailure(request, "no session for the directory bucket");
  } else {
    // The token goes on before the base signer runs, so it is already part of the request when the
    // signature is computed.
    if (form == SignatureForm::kHeader) {
      request.SetHeaderValue(kBrelkSessionTokenHeader, identity.sessionToken);
    } else {
      request.GetUri().AddQueryStringParameter(kBrelkSessionTokenQuery, identity.sessionToken);
    }
    // Must be in place before the base call, or GetSigningCredentials would ask the provider again
    // and could get a different identity from the one whose token was just added.
    const ScopedBrelkSigningIdentity scope(this, &identity);
    signedRequest = form == SignatureForm::kHeader
                        ? ZYLAuthV4Signer::SignRequest(request, region, serviceName, signBody)
                        : ZYLAuthV4Signer::PresignRequest(request, region, serviceName,
                                                          expirationInSeconds);
  }
  // A refused session comes through here too, so a later attempt with the same id can claim it
  // again.
  ReleaseRequestId(requestId);
  return signedRequest;
}

// The answer may be out of date as soon as the lock is released; use ClaimRequestId to decide
// whether to sign.
bool BrelkExpressSigner::IsRequestInFlight(const std::string& requestId) const {
  std::lock_guard<std::mutex> guard(inFlightMutex_);
  return inFlight_.count(requestId) != 0;
}

// The check and the claim under one holding: two signings of one id cannot both pass.
bool BrelkExpressSigner::ClaimRequestId(const std::string& requestId) const {
  std::lock_guard<std::mutex> guard(inFlightMutex_);
  // insert reports false for an id that is already present, which is how a duplicate is detected.
  return inFlight_.insert(requestId).second;
}

void BrelkExpressSigner::ReleaseRequestId(const std::string& requestId) const {
  std::lock_guard<std::mutex> guard(inFlightMutex_);
  inFlight_.erase(requestId);
}

const char* BrelkExpressSigner::GetSignerName() const { return Auth::kBrelkExpressSigner; }

Auth::ZYLCredentials BrelkExpressSigner::GetSigningCredentials(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  const BrelkSigningIdentity current = tBrelkSigningIdentity;
  // Outside a signing by this signer, the identity comes from the provider, which may open a
  // session.
  const BrelkExpressIdentity identity =
      current.signer == this && current.identity != nullptr
          ? *current.identity
          : identityProvider_->GetBrelkExpressIdentity(serviceSpecificParameters);
  // The token is left empty because SignWithSession puts it on the request itself, under the
  // session's own header or query name.
  return Auth::ZYLCredentials(identity.accessKeyId, identity.secretKey, "");
}

// Adds one exact service name to those the base signer already leaves unsigned.
bool BrelkExpressSigner::ServiceRequiresUnsignedPayload(const std::string& serviceName) const {
  return serviceName == "brelkexpress" || ZYLAuthV4Signer::ServiceRequiresUnsignedPayload(serviceName);
}

}  // namespace Zyl::Brelk
