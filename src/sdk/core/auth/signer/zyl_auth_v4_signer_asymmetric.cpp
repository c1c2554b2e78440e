// The asymmetric form: the runtime signer computes the signature over the request converted to a
// runtime message, and the result is copied back (headers, or the query string).
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/auth_credentials.h"
#include "crt/wrappers/http_request.h"
#include "crt/wrappers/signing_config.h"
#include "crt/wrappers/sigv4_signer.h"
#include "sdk/core/auth/signer/signable_header.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/http/scheme.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client {

namespace {

constexpr char kZylAuthV4SignerAsymmetricTag[] = "ZYLAuthSymmetricV4Signer";

// Copies exactly len bytes, since a cursor carries its length and needs no terminating zero. The
// string stays valid after the runtime's message is gone.
std::string Text(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

}  // namespace

// Serves both forms: signatureType decides how the payload is described and where the result is
// written. The callers have already returned for anonymous credentials and, when presigning, for
// expirations below 1.
bool ZYLAuthV4Signer::SignRequestAsymmetric(Http::HttpRequest& request, const std::string& region,
                                            const std::string& serviceName, bool signBody,
                                            int64_t expirationInSeconds,
                                            SignatureType signatureType) const {
  using namespace SignatureV4;
  const Auth::ZYLCredentials credentials =
      GetSigningCredentials(request.GetServiceSpecificParameters());
  const int64_t expirationSeconds = credentials.GetExpiration().Seconds();
  // A negative expiration is raised to 0 before the cast, because -1 as an unsigned 64-bit number
  // would be 18446744073709551615, an expiry in the far future.
  auto crtCredentials = std::make_shared<Crt::Auth::Credentials>(
      Crt::ByteCursorFromStdString(credentials.GetZYLAccessKeyId()),
      Crt::ByteCursorFromStdString(credentials.GetZYLSecretKey()),
      Crt::ByteCursorFromStdString(credentials.GetSessionToken()),
      static_cast<uint64_t>(std::max<int64_t>(expirationSeconds, 0)), Crt::ApiAllocator());

  Crt::Auth::ZylSigningConfig config(Crt::ApiAllocator());
  config.SetSigningAlgorithm(Crt::Auth::SigningAlgorithm::SigV4A);
  // The cast passes the bare number on, so the values 0 and 1 of SignatureType have to agree with
  // the runtime's enumeration.
  config.SetSignatureType(static_cast<Crt::Auth::SignatureType>(signatureType));
  config.SetRegion(region);
  config.SetService(serviceName);
  config.SetSigningTimepointMillis(static_cast<uint64_t>(std::max<int64_t>(GetSigningTimestamp().Millis(), 0)));
  config.SetUseDoubleUriEncode(urlEscapePath_);
  config.SetShouldNormalizeUriPath(true);
  config.SetOmitSessionToken(false);
  // The setter takes a non-const pointer, hence the cast. It points at the member set itself, so
  // the signer object must outlive the signing call.
  config.SetShouldSignHeaderUserData(const_cast<std::set<std::string>*>(&unsignedHeaders_));
  config.SetShouldSignHeaderCallback(IsSignableHeader);

  if (signatureType == SignatureType::HttpRequestViaHeaders) {
    // Follows the same rule as the symmetric form: the body goes unsigned only over HTTPS with
    // signBody false. Plain HTTP with signBody false falls through to one of the next two
    // branches.
    if (!signBody && request.GetUri().GetScheme() == Http::Scheme::HTTPS) {
      config.SetSignedBodyValue(kUnsignedPayload);
      ZYL_LOGSTREAM(Debug, kZylAuthV4SignerAsymmetricTag,
                    "Note: Http payloads are not being signed. signPayloads="
                        << "0"
                        << " http scheme="
                        << Http::SchemeMapper::ToString(request.GetUri().GetScheme()));
    } else if (!request.GetContentBody()) {
      // Without a body there is nothing for the runtime to hash, so the known hash of empty
      // content is given directly.
      config.SetSignedBodyValue(kEmptyPayloadHash);
      ZYL_LOGSTREAM(Debug, kZylAuthV4SignerAsymmetricTag,
                    "Using cached empty string sha256 " << kEmptyPayloadHash
                                                        << " because payload is empty.");
    } else {
      // Empty: the runtime hashes the body itself.
      config.SetSignedBodyValue("");
    }
    config.SetSignedBodyHeaderType(includeSha256HashHeader_
                                       ? Crt::Auth::SignedBodyHeaderType::XQorContentSha256
                                       : Crt::Auth::SignedBodyHeaderType::None);
  } else if (signatureType == SignatureType::HttpRequestViaQueryParams) {
    // As in the symmetric presigned form, the body is not read; the service name alone decides
    // which fixed value is signed.
    config.SetSignedBodyValue(ServiceRequiresUnsignedPayload(serviceName) ? kUnsignedPayload
                                                                          : kEmptyPayloadHash);
  } else {
    // Reached only by a number cast to SignatureType that is neither of its two values. Returning
    // here leaves the request unchanged.
    ZYL_LOGSTREAM(Error, kZylAuthV4SignerAsymmetricTag,
                  "The signature type should be either \"HttpRequestViaHeaders\" or "
                  "\"HttpRequestViaQueryParams\"");
    return false;
  }
  // The header form passes 0, since only presigned URLs carry a lifetime.
  config.SetExpirationInSeconds(static_cast<uint64_t>(std::max<int64_t>(expirationInSeconds, 0)));
  config.SetCredentials(crtCredentials);

  const std::shared_ptr<Crt::Http::HttpRequest> crtRequest = request.ToCrtHttpRequest();
  auto signer = std::make_shared<Crt::Auth::Sigv4HttpRequestSigner>(Crt::ApiAllocator());
  bool success = true;
  // The callback captures request and success by reference, and success is read right after this
  // call. The code therefore depends on the callback having finished by the time SignRequest
  // returns.
  const bool started = signer->SignRequest(
      crtRequest, config,
      [&request, &success, signatureType](const std::shared_ptr<Crt::Http::HttpRequest>& signed_,
                                          int errorCode) {
        // Returning here keeps the original request free of partial results, as nothing has been
        // copied back yet.
        if (errorCode != 0) {
          success = false;
          ZYL_LOGSTREAM(Error, kZylAuthV4SignerAsymmetricTag,
                        "Encountered internal error during signing process with ZYL signature "
                        "version 4 (Asymmetric):"
                            << Crt::RuntimeErrorText(errorCode));
          return;
        }
        if (signatureType == SignatureType::HttpRequestViaHeaders) {
          // Copies back each header of the signed message, not just the new ones. A header that
          // was already on the request is set again under its own name.
          for (size_t i = 0; i < signed_->GetHeaderCount(); ++i) {
            const std::optional<zyl_http_header> header = signed_->GetHeader(i);
            if (header) request.SetHeaderValue(Text(header->name), Text(header->value));
          }
        } else if (signatureType == SignatureType::HttpRequestViaQueryParams) {
          const std::optional<zyl_byte_cursor> path = signed_->GetPath();
          if (path) {
            // The signed path contains the query, so it is parsed as a URI to separate the two.
            // Only the query string is taken over; scheme, host and path of the request stay as
            // they were.
            const Http::URI signedUri(Text(*path));
            request.GetUri().SetQueryString(signedUri.GetQueryString());
          }
        } else {
          success = false;
          ZYL_LOGSTREAM(Error, kZylAuthV4SignerAsymmetricTag,
                        "No action to take when signature type is neither "
                        "\"HttpRequestViaHeaders\" nor \"HttpRequestViaQueryParams\"");
        }
      });
  // Both are needed: started is false when the runtime did not accept the work, and success is
  // false when the callback reported an error.
  return started && success;
}

}  // namespace Zyl::Client
