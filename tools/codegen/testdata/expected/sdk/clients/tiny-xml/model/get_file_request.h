#pragma once
// Generated from tinyxml.service.json; do not edit.
// The request of GetFile.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tiny-xml/model/mode.h"
#include "sdk/clients/tiny-xml/tiny_xml_request.h"
#include "sdk/core/utils/date_time.h"

namespace Zyl::TinyXml::Model {

class GetFileRequest : public TinyXmlRequest {
 public:
  GetFileRequest() = default;

  const char* GetServiceRequestName() const override { return "GetFile"; }
  // No body.
  std::string SerializePayload() const override { return {}; }
  // The members that were set, in declaration order, URL-encoded.
  void AddQueryStringParameters(Zyl::Http::URI& uri) const override;
  // The members the endpoint rules read, when set, in declaration order.
  Zyl::Endpoint::EndpointParameters GetEndpointContextParams() const override;
  // Only when Mode is ON.
  bool ShouldValidateResponseChecksum() const override;
  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override;

  const std::string& GetBucket() const { return m_bucket; }
  bool BucketHasBeenSet() const { return m_bucketHasBeenSet; }
  void SetBucket(const std::string& value) {
    m_bucket = value;
    m_bucketHasBeenSet = true;
  }
  void SetBucket(std::string&& value) {
    m_bucket = std::move(value);
    m_bucketHasBeenSet = true;
  }

  const std::string& GetKey() const { return m_key; }
  bool KeyHasBeenSet() const { return m_keyHasBeenSet; }
  void SetKey(const std::string& value) {
    m_key = value;
    m_keyHasBeenSet = true;
  }
  void SetKey(std::string&& value) {
    m_key = std::move(value);
    m_keyHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetSince() const { return m_since; }
  bool SinceHasBeenSet() const { return m_sinceHasBeenSet; }
  void SetSince(const Zyl::Utils::DateTime& value) {
    m_since = value;
    m_sinceHasBeenSet = true;
  }
  void SetSince(Zyl::Utils::DateTime&& value) {
    m_since = std::move(value);
    m_sinceHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetUntil() const { return m_until; }
  bool UntilHasBeenSet() const { return m_untilHasBeenSet; }
  void SetUntil(const Zyl::Utils::DateTime& value) {
    m_until = value;
    m_untilHasBeenSet = true;
  }
  void SetUntil(Zyl::Utils::DateTime&& value) {
    m_until = std::move(value);
    m_untilHasBeenSet = true;
  }

  Mode GetMode() const { return m_mode; }
  bool ModeHasBeenSet() const { return m_modeHasBeenSet; }
  void SetMode(Mode value) {
    m_mode = value;
    m_modeHasBeenSet = true;
  }

  int32_t GetPart() const { return m_part; }
  bool PartHasBeenSet() const { return m_partHasBeenSet; }
  void SetPart(int32_t value) {
    m_part = value;
    m_partHasBeenSet = true;
  }

  const std::string& GetVersion() const { return m_version; }
  bool VersionHasBeenSet() const { return m_versionHasBeenSet; }
  void SetVersion(const std::string& value) {
    m_version = value;
    m_versionHasBeenSet = true;
  }
  void SetVersion(std::string&& value) {
    m_version = std::move(value);
    m_versionHasBeenSet = true;
  }

  const std::map<std::string, std::string>& GetMeta() const { return m_meta; }
  bool MetaHasBeenSet() const { return m_metaHasBeenSet; }
  void SetMeta(const std::map<std::string, std::string>& value) {
    m_meta = value;
    m_metaHasBeenSet = true;
  }
  void SetMeta(std::map<std::string, std::string>&& value) {
    m_meta = std::move(value);
    m_metaHasBeenSet = true;
  }

  void AddMeta(const std::string& key, const std::string& value) {
    m_meta[key] = value;
    m_metaHasBeenSet = true;
  }

  const std::map<std::string, std::string>& GetCustom() const { return m_custom; }
  bool CustomHasBeenSet() const { return m_customHasBeenSet; }
  void SetCustom(const std::map<std::string, std::string>& value) {
    m_custom = value;
    m_customHasBeenSet = true;
  }
  void SetCustom(std::map<std::string, std::string>&& value) {
    m_custom = std::move(value);
    m_customHasBeenSet = true;
  }

  void AddCustom(const std::string& key, const std::string& value) {
    m_custom[key] = value;
    m_customHasBeenSet = true;
  }

 protected:
  // The members that were set, in declaration order; values as stored.
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override;

 private:
  std::string m_bucket{};
  bool m_bucketHasBeenSet = false;
  std::string m_key{};
  bool m_keyHasBeenSet = false;
  Zyl::Utils::DateTime m_since{};
  bool m_sinceHasBeenSet = false;
  Zyl::Utils::DateTime m_until{};
  bool m_untilHasBeenSet = false;
  Mode m_mode{};
  bool m_modeHasBeenSet = false;
  int32_t m_part{};
  bool m_partHasBeenSet = false;
  std::string m_version{};
  bool m_versionHasBeenSet = false;
  std::map<std::string, std::string> m_meta{};
  bool m_metaHasBeenSet = false;
  std::map<std::string, std::string> m_custom{};
  bool m_customHasBeenSet = false;
};

}  // namespace Zyl::TinyXml::Model
