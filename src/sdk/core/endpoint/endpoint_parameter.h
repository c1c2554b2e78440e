#pragma once
// One named value of an endpoint rule set's parameters, as requests and configurations hand it
// to endpoint resolution.

#include <cstdint>
#include <string>
#include <vector>

namespace Zyl::Endpoint {

class EndpointParameter {
 public:
  enum class ParameterType : int32_t { BOOLEAN = 0, STRING = 1 };
  // Where the value was set; resolution does not read it.
  enum class ParameterOrigin : int32_t { REQUEST_CONTEXT = 1, BUILT_IN = 3 };

  EndpointParameter(std::string name, bool value,
                    ParameterOrigin origin = ParameterOrigin::REQUEST_CONTEXT)
      : type_(ParameterType::BOOLEAN), origin_(origin), name_(std::move(name)), boolValue_(value) {}
  EndpointParameter(std::string name, std::string value,
                    ParameterOrigin origin = ParameterOrigin::REQUEST_CONTEXT)
      : type_(ParameterType::STRING),
        origin_(origin),
        name_(std::move(name)),
        stringValue_(std::move(value)) {}
  // Without it a text literal would be taken for a boolean.
  EndpointParameter(std::string name, const char* value,
                    ParameterOrigin origin = ParameterOrigin::REQUEST_CONTEXT)
      : EndpointParameter(std::move(name), std::string(value ? value : ""), origin) {}

  ParameterType GetStoredType() const { return type_; }
  ParameterOrigin GetOrigin() const { return origin_; }
  const std::string& GetName() const { return name_; }
  // Meaningful only for the stored type; the other reads false or empty.
  bool GetBoolValue() const { return boolValue_; }
  const std::string& GetStrValue() const { return stringValue_; }

 private:
  ParameterType type_;
  ParameterOrigin origin_;
  std::string name_;
  bool boolValue_ = false;
  std::string stringValue_;
};

using EndpointParameters = std::vector<EndpointParameter>;

}  // namespace Zyl::Endpoint
