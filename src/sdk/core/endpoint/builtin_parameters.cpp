/*
 * Collects the endpoint parameters that stay the same across a client's calls. The configuration
 * is translated into named parameters, and every setter ends in Replace, which keeps one entry per
 * name. An endpoint override is applied after the region and the flags. The resolver later reads
 * the finished lists.
 */
#include "sdk/core/endpoint/builtin_parameters.h"

#include <algorithm>
#include <utility>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Endpoint {

namespace {

const char kBuiltinParametersTag[] = "EndpointBuiltInParameters";

// Erasing the first match is enough, because adding through here never leaves two entries with one
// name.
void Replace(EndpointParameters& params, EndpointParameter parameter) {
  const auto same = std::find_if(params.begin(), params.end(), [&](const EndpointParameter& p) {
    return p.GetName() == parameter.GetName();
  });
  if (same != params.end()) params.erase(same);
  params.push_back(std::move(parameter));
}

bool StartsWith(const std::string& text, const char* prefix) {
  // compare() shortens the range to the text, so a text shorter than the prefix is simply unequal.
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check must come first: without it the unsigned subtraction would wrap for a short
  // text and compare() would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void BuiltInParameters::SetFromClientConfiguration(
    const Client::GenericClientConfiguration<0>& config) {
  // The cast selects the ClientConfiguration overload; without it this call would choose the same
  // overload again and recurse without end.
  SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config));
}

void BuiltInParameters::SetFromClientConfiguration(
    const Client::GenericClientConfiguration<1>& config) {
  SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config));
}

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config) {
  bool forceFIPS = false;
  if (!config.region.empty()) {
    static const std::string kPrefix = "fips-";
    static const std::string kSuffix = "-fips";
    // "fips-us-west-2" loses its first 5 characters and "us-west-2-fips" keeps 14 - 5 = 9; both
    // give "us-west-2" and force FIPS.
    if (StartsWith(config.region, kPrefix.c_str())) {
      SetStringParameter("Region", config.region.substr(kPrefix.size()));
      forceFIPS = true;
    } else if (EndsWith(config.region, kSuffix)) {
      SetStringParameter("Region", config.region.substr(0, config.region.size() - kSuffix.size()));
      forceFIPS = true;
    } else {
      SetStringParameter("Region", config.region);
    }
  }
  // Both flags are set even when false, so they are present for every configuration. A marker in
  // the region turns FIPS on even if useFIPS is false.
  SetBooleanParameter("UseFIPS", config.useFIPS || forceFIPS);
  SetBooleanParameter("UseDualStack", config.useDualStack);
  if (!config.endpointOverride.empty()) {
    OverrideEndpoint(config.endpointOverride, config.scheme);
    // Only an overridden endpoint gets the placeholder region. Without an override, an empty
    // region adds no "Region" here.
    if (config.region.empty()) {
      ZYL_LOGSTREAM(Warn, kBuiltinParametersTag,
                    "Endpoint is overridden but region is not set. Region is required my many "
                    "endpoint rule sets to resolve the endpoint. And it is required to compute an "
                    "zyl signature.");
      SetStringParameter("Region", "region-not-set");
    }
  }
}

void BuiltInParameters::OverrideEndpoint(const std::string& endpoint, const Http::Scheme& scheme) {
  if (StartsWith(endpoint, "http://") || StartsWith(endpoint, "https://")) {
    SetStringParameter("Endpoint", endpoint);
  } else {
    SetStringParameter("Endpoint",
                       std::string(Http::SchemeMapper::ToString(scheme)) + "://" + endpoint);
  }
}

void BuiltInParameters::SetParameter(EndpointParameter parameter) {
  Replace(m_params, std::move(parameter));
}

void BuiltInParameters::SetStringParameter(const std::string& name, const std::string& value) {
  // Marks the parameter as built-in; SetParameter, in contrast, keeps whatever origin the caller
  // gave it.
  SetParameter(EndpointParameter(name, value, EndpointParameter::ParameterOrigin::BUILT_IN));
}

void BuiltInParameters::SetBooleanParameter(const std::string& name, bool value) {
  SetParameter(EndpointParameter(name, value, EndpointParameter::ParameterOrigin::BUILT_IN));
}

// The same rule for names as in BuiltInParameters, but on a separate list, so equal names in the
// two lists do not replace each other here.
void ClientContextParameters::SetParameter(EndpointParameter parameter) {
  Replace(m_params, std::move(parameter));
}

}  // namespace Zyl::Endpoint
