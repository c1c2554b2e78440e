/*
 * Turns the properties text of an endpoint rule into signing attributes in one pass over the
 * parsed JSON. The outer function walks the top-level keys and hands each entry of "authSchemes"
 * to a helper that builds one candidate scheme; the candidate replaces the one held so far only if
 * it ranks higher. Unknown keys are logged and skipped, so they do not fail the call. Text that
 * does not parse yields default attributes and an error in the log, with no other sign to the
 * caller.
 */
#include "sdk/core/endpoint/endpoint_auth_scheme_json.h"

#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Internal::Endpoint {

namespace {

const char kEndpointAuthSchemeJsonTag[] = "EndpointAuthScheme::BuildEndpointAuthSchemeFromJson";

// Keys missing from the entry leave their optional unset, so a caller can tell "not given" from a
// given empty value.
EndpointAuthScheme SchemeFrom(const Utils::Json::JsonView& entry) {
  EndpointAuthScheme scheme;
  for (const auto& [key, value] : entry.GetAllObjects()) {
    if (key == "name") {
      // The name is translated before it is stored because the ranking below compares signer
      // names, not the rule set's own spelling.
      scheme.SetName(Zyl::Auth::SignerNameForAuthScheme(value.AsString()));
    } else if (key == "signingName") {
      scheme.SetSigningName(value.AsString());
    } else if (key == "signingRegion") {
      scheme.SetSigningRegion(value.AsString());
    } else if (key == "signingRegionSet") {
      const auto regions = value.AsArray();
      // Only one region is kept: a list of three logs the warning and uses the first, an empty
      // list logs it and leaves the set absent.
      if (regions.GetLength() != 1) {
        ZYL_LOGSTREAM(Warn, kEndpointAuthSchemeJsonTag, "Signing region set size is not equal to 1");
      }
      if (regions.GetLength() > 0) scheme.SetSigningRegionSet(regions[0].AsString());
    } else if (key == "disableDoubleEncoding") {
      scheme.SetDisableDoubleEncoding(value.AsBool());
    } else {
      ZYL_LOGSTREAM(Warn, kEndpointAuthSchemeJsonTag, "Unknown Endpoint authSchemes attribute property: " << key);
    }
  }
  return scheme;
}

}  // namespace

EndpointAttributes BuildEndpointAuthSchemeFromJson(const std::string& properties) {
  EndpointAttributes attributes;
  const Utils::Json::JsonValue json(properties);
  if (!json.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, kEndpointAuthSchemeJsonTag, "Json Parse failed with message: " << json.GetErrorMessage());
    return attributes;
  }
  for (const auto& [key, value] : json.View().GetAllObjects()) {
    // Key and type are tested together, so a known key with a value of the wrong type ends in the
    // warning branch and its attribute keeps the default.
    if (key == "authSchemes" && value.IsListType()) {
      const auto entries = value.AsArray();
      for (size_t i = 0; i < entries.GetLength(); ++i) {
        EndpointAuthScheme candidate = SchemeFrom(entries[i]);
        // The comparison is strict, so ties keep the earlier entry: ranks 1, 3, 3 select the
        // second. The first candidate competes with the empty name of a default scheme and must
        // outrank that too.
        if (Zyl::Auth::AuthSchemePriority(attributes.authScheme.GetName()) <
            Zyl::Auth::AuthSchemePriority(candidate.GetName())) {
          attributes.authScheme = candidate;
        }
      }
    } else if (key == "backend" && value.IsString()) {
      attributes.backend = value.AsString();
    } else if (key == "useBrelkExpressSessionAuth" && value.IsBool()) {
      attributes.useBrelkExpressSessionAuth = value.AsBool();
    } else {
      ZYL_LOGSTREAM(Warn, kEndpointAuthSchemeJsonTag, "Unknown Endpoint Attribute: " << key);
    }
  }
  return attributes;
}

}  // namespace Zyl::Internal::Endpoint
