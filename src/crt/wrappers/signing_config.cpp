/*
 * Builds the settings record that a signing run reads. The constructor fills in defaults and the
 * setters overwrite single fields, so they can be called in any order before the record is handed
 * over. Plain values are stored in the record itself, while texts and credentials are kept in
 * members that the record refers to. The object therefore has to stay alive and unchanged for as
 * long as someone reads through its handle.
 */
#include "crt/wrappers/signing_config.h"

#include <zyl/common/date_time.h>

#include <chrono>

#include "crt/wrappers/auth_credentials.h"

namespace Zyl {
namespace Crt {
namespace Auth {

namespace {
// The cursor is a view and owns nothing; it holds until the string is next changed or destroyed.
zyl_byte_cursor CursorOver(const String& text) {
  return ByteCursorFromArray(text.data(), text.size());
}
}  // namespace

ZylSigningConfig::ZylSigningConfig(zyl_allocator* allocator)
    : config_{},
      region_(StlAllocator<char>(allocator)),
      service_(StlAllocator<char>(allocator)),
      signedBodyValue_(StlAllocator<char>(allocator)) {
  config_.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config_.algorithm = ZYL_SIGNING_ALGORITHM_V4;
  config_.signature_type = ZYL_ST_HTTP_REQUEST_HEADERS;
  config_.flags.should_normalize_uri_path = 1;
  config_.flags.use_double_uri_encode = 1;
  config_.flags.omit_session_token = 0;
  config_.signed_body_header = ZYL_SBHT_NONE;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The clock is read once, at construction. A configuration kept for later signing retains this
  // time until the setter is called again.
  SetSigningTimepointMillis(static_cast<uint64_t>(now.count()));
  config_.expiration_in_seconds = 0;
}

ZylSigningConfig::~ZylSigningConfig() = default;

void ZylSigningConfig::SetSigningAlgorithm(SigningAlgorithm algorithm) noexcept {
  // The cast needs no mapping table, since the enumerators are defined from the runtime's own
  // constants; the same holds for the signature type and the signed-body header.
  config_.algorithm = static_cast<zyl_signing_algorithm>(algorithm);
}

void ZylSigningConfig::SetSignatureType(SignatureType signatureType) noexcept {
  config_.signature_type = static_cast<zyl_signature_type>(signatureType);
}

void ZylSigningConfig::SetRegion(const std::string& region) {
  region_.assign(region.data(), region.size());
  // Taken anew after each assignment, because assigning may move the characters to another buffer
  // and leave the earlier cursor dangling.
  config_.region = CursorOver(region_);
}

void ZylSigningConfig::SetService(const std::string& service) {
  service_.assign(service.data(), service.size());
  config_.service = CursorOver(service_);
}

void ZylSigningConfig::SetSigningTimepointMillis(uint64_t millisSinceEpoch) noexcept {
  zyl_date_time_init_epoch_millis(&config_.date, millisSinceEpoch);
}

void ZylSigningConfig::SetShouldSignHeaderCallback(ShouldSignHeaderCb callback) noexcept {
  config_.should_sign_header = callback;
}

void ZylSigningConfig::SetShouldSignHeaderUserData(void* userData) noexcept {
  // Stored as a bare pointer without ownership, so the caller keeps the target alive while the
  // callback can run.
  config_.should_sign_header_ud = userData;
}

void ZylSigningConfig::SetUseDoubleUriEncode(bool use) noexcept {
  config_.flags.use_double_uri_encode = use ? 1 : 0;
}

void ZylSigningConfig::SetShouldNormalizeUriPath(bool normalize) noexcept {
  config_.flags.should_normalize_uri_path = normalize ? 1 : 0;
}

void ZylSigningConfig::SetOmitSessionToken(bool omit) noexcept {
  config_.flags.omit_session_token = omit ? 1 : 0;
}

void ZylSigningConfig::SetSignedBodyValue(const std::string& value) {
  signedBodyValue_.assign(value.data(), value.size());
  config_.signed_body_value = CursorOver(signedBodyValue_);
}

void ZylSigningConfig::SetSignedBodyHeaderType(SignedBodyHeaderType type) noexcept {
  config_.signed_body_header = static_cast<zyl_signed_body_header_type>(type);
}

void ZylSigningConfig::SetCredentials(const std::shared_ptr<Credentials>& credentials) noexcept {
  // The shared pointer is stored as well as the raw handle, so the handle's owner lives on with
  // this object. Null credentials clear both, and the signer then refuses the configuration.
  credentials_ = credentials;
  config_.credentials = credentials_ ? credentials_->GetUnderlyingHandle() : nullptr;
}

void ZylSigningConfig::SetExpirationInSeconds(uint64_t seconds) noexcept {
  config_.expiration_in_seconds = seconds;
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
