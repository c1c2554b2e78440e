#pragma once
// The settings of one runtime signing run, behind a class that owns the texts the runtime
// record points at and the credentials it names.

#include <zyl/auth/signing.h>

#include <cstdint>
#include <memory>
#include <string>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Auth {

class Credentials;

enum class SigningConfigType : int32_t { Zyl = ZYL_SIGNING_CONFIG_ZYL };

class ISigningConfig {
 public:
  virtual ~ISigningConfig() = default;
  virtual SigningConfigType GetKind() const = 0;
};

enum class SigningAlgorithm : int32_t {
  SigV4 = ZYL_SIGNING_ALGORITHM_V4,
  SigV4A = ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC,
  SigV4BrelkExpress = ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS,
};

enum class SignatureType : int32_t {
  HttpRequestViaHeaders = ZYL_ST_HTTP_REQUEST_HEADERS,
  HttpRequestViaQueryParams = ZYL_ST_HTTP_REQUEST_QUERY_PARAMS,
};

enum class SignedBodyHeaderType : int32_t {
  None = ZYL_SBHT_NONE,
  XQorContentSha256 = ZYL_SBHT_X_QOR_CONTENT_SHA256,
};

using ShouldSignHeaderCb = bool (*)(const zyl_byte_cursor* name, void* userData);

// Starts as: algorithm 0, signature type 0, path normalisation and double URI encoding on, the
// session token signed, no signed-body header, signed now, no expiration.
class ZylSigningConfig : public ISigningConfig {
 public:
  explicit ZylSigningConfig(zyl_allocator* allocator = ApiAllocator());
  ~ZylSigningConfig() override;
  ZylSigningConfig(const ZylSigningConfig&) = delete;
  ZylSigningConfig& operator=(const ZylSigningConfig&) = delete;

  SigningConfigType GetKind() const override { return SigningConfigType::Zyl; }

  void SetSigningAlgorithm(SigningAlgorithm algorithm) noexcept;
  void SetSignatureType(SignatureType signatureType) noexcept;
  void SetRegion(const std::string& region);
  void SetService(const std::string& service);
  void SetSigningTimepointMillis(uint64_t millisSinceEpoch) noexcept;
  void SetShouldSignHeaderCallback(ShouldSignHeaderCb callback) noexcept;
  void SetShouldSignHeaderUserData(void* userData) noexcept;
  void SetUseDoubleUriEncode(bool use) noexcept;
  void SetShouldNormalizeUriPath(bool normalize) noexcept;
  void SetOmitSessionToken(bool omit) noexcept;
  void SetSignedBodyValue(const std::string& value);
  void SetSignedBodyHeaderType(SignedBodyHeaderType type) noexcept;
  // Keeps the credentials for as long as the configuration lives (or until replaced).
  void SetCredentials(const std::shared_ptr<Credentials>& credentials) noexcept;
  void SetExpirationInSeconds(uint64_t seconds) noexcept;

  const std::shared_ptr<Credentials>& GetCredentials() const noexcept { return credentials_; }
  // The record handed to the runtime; its cursors point into this object.
  const zyl_signing_config_zyl* GetUnderlyingHandle() const noexcept { return &config_; }

 private:
  std::shared_ptr<Credentials> credentials_;
  zyl_signing_config_zyl config_;
  String region_;
  String service_;
  String signedBodyValue_;
};

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
