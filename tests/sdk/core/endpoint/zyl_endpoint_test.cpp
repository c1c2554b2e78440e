/*
 * Checks the value types around endpoint resolution: which stored type a parameter takes from its
 * constructor argument, how a copied auth scheme keeps "absent" apart from "present but empty",
 * and how an endpoint builds up its URL. The tests set values and read them back through getters,
 * with no server involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/endpoint/endpoint_parameter.h"
#include "sdk/core/endpoint/resolve_endpoint_outcome.h"
#include "sdk/core/endpoint/zyl_endpoint.h"

namespace {

using Zyl::Endpoint::EndpointParameter;
using Zyl::Internal::Endpoint::EndpointAuthScheme;

TEST(EndpointParameter, TextLiteralsAreStringsNotBooleans) {
  // A `const char*` converts to bool by a standard conversion, which overload resolution prefers
  // to the user-defined one to std::string. Without handling of its own, this literal would become
  // the boolean true.
  const EndpointParameter region("Region", "us-west-2",
                                 EndpointParameter::ParameterOrigin::BUILT_IN);
  EXPECT_EQ(region.GetStoredType(), EndpointParameter::ParameterType::STRING);
  EXPECT_EQ(region.GetStrValue(), "us-west-2");
  EXPECT_EQ(region.GetOrigin(), EndpointParameter::ParameterOrigin::BUILT_IN);
  const EndpointParameter fips("UseFIPS", true);
  EXPECT_EQ(fips.GetStoredType(), EndpointParameter::ParameterType::BOOLEAN);
  EXPECT_TRUE(fips.GetBoolValue());
  EXPECT_EQ(fips.GetOrigin(), EndpointParameter::ParameterOrigin::REQUEST_CONTEXT);
}

TEST(EndpointAuthScheme, CopiesKeepWhichOptionalsArePresent) {
  EndpointAuthScheme scheme;
  scheme.SetName("SignatureV4");
  scheme.SetSigningName("");
  scheme.SetDisableDoubleEncoding(false);
  EndpointAuthScheme assigned;
  // Assignment must clear this region, because `scheme` never set one; merging only the present
  // fields would leave "stale" behind.
  assigned.SetSigningRegion("stale");
  assigned = scheme;
  for (const EndpointAuthScheme& copy : {EndpointAuthScheme(scheme), assigned}) {
    EXPECT_EQ(copy.GetName(), "SignatureV4");
    ASSERT_TRUE(copy.GetSigningName().has_value());
    EXPECT_EQ(*copy.GetSigningName(), "");
    EXPECT_FALSE(copy.GetSigningRegion().has_value());
    EXPECT_FALSE(copy.GetSigningRegionSet().has_value());
    ASSERT_TRUE(copy.GetDisableDoubleEncoding().has_value());
    EXPECT_FALSE(*copy.GetDisableDoubleEncoding());
  }
}

TEST(ZylEndpoint, StartsEmptyAndTakesItsUrlFresh) {
  const Zyl::Endpoint::ResolveEndpointOutcome unresolved;
  EXPECT_FALSE(unresolved.IsSuccess());
  Zyl::Endpoint::ZYLEndpoint endpoint = unresolved.GetResult();
  EXPECT_EQ(endpoint.GetURI().GetAuthority(), "");
  EXPECT_FALSE(endpoint.GetAttributes().has_value());
  EXPECT_TRUE(endpoint.GetHeaders().empty());

  // The port, path and query are here to be lost: the second URL has none of them, so any leftover
  // would show.
  endpoint.SetURL("https://first:8443/a?x=1");
  endpoint.SetURL("http://quarlo.eu-west-1.zyl");
  EXPECT_EQ(endpoint.GetURL(), "http://quarlo.eu-west-1.zyl");  // nothing of the first URL left
  endpoint.AddPathSegments("/v1/queries/");
  EXPECT_EQ(endpoint.GetURL(), "http://quarlo.eu-west-1.zyl/v1/queries/");
}

}  // namespace
