#pragma once
// What a resolved endpoint says about signing its requests: the authentication scheme and the
// backend flags.

#include <optional>
#include <string>

namespace Zyl::Internal::Endpoint {

class EndpointAuthScheme {
 public:
  virtual ~EndpointAuthScheme() = default;

  // The signer name; empty when the rule set named none.
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  // Each optional keeps whether it was set: an empty value is not an absent one.
  const std::optional<std::string>& GetSigningName() const { return signingName_; }
  void SetSigningName(const std::string& signingName) { signingName_ = signingName; }
  const std::optional<std::string>& GetSigningRegion() const { return signingRegion_; }
  void SetSigningRegion(const std::string& signingRegion) { signingRegion_ = signingRegion; }
  const std::optional<std::string>& GetSigningRegionSet() const { return signingRegionSet_; }
  void SetSigningRegionSet(const std::string& region) { signingRegionSet_ = region; }
  const std::optional<bool>& GetDisableDoubleEncoding() const { return disableDoubleEncoding_; }
  void SetDisableDoubleEncoding(bool disable) { disableDoubleEncoding_ = disable; }

 private:
  std::string name_;
  std::optional<std::string> signingName_;
  std::optional<std::string> signingRegion_;
  std::optional<std::string> signingRegionSet_;
  std::optional<bool> disableDoubleEncoding_;
};

struct EndpointAttributes {
  EndpointAuthScheme authScheme;
  std::string backend;
  bool useBrelkExpressSessionAuth = false;
};

}  // namespace Zyl::Internal::Endpoint
