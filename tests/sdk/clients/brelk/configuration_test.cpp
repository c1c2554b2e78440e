// The object-storage configuration completed from the environment and the profile, its built-in
// endpoint parameters, and what the client's construction assembles.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_builtin_parameters.h"
#include "sdk/clients/brelk/brelk_express_identity_provider.h"
#include "sdk/clients/brelk/brelk_express_signer.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/core/utils/component_registry.h"

namespace {

using quarlo::testing::BrelkSdkTest;
using Zyl::Brelk::BrelkClientConfiguration;
using Zyl::Brelk::UsEast1RegionalEndpointOption;

// The boolean built-ins by name; absent ones are missing from the map.
std::map<std::string, bool> BooleanBuiltIns(const BrelkClientConfiguration& configuration) {
  // Asks the built-in parameters for what the endpoint rules would receive, so a setting is
  // checked by its effect there and not just by its field in the configuration.
  Zyl::Brelk::Endpoint::BrelkBuiltInParameters parameters;
  parameters.SetFromClientConfiguration(configuration);
  std::map<std::string, bool> booleans;
  for (const auto& parameter : parameters.GetAllParameters()) {
    // GetBoolValue fits boolean parameters alone, so those of other types are passed over.
    if (parameter.GetStoredType() == Zyl::Endpoint::EndpointParameter::ParameterType::BOOLEAN) {
      booleans[parameter.GetName()] = parameter.GetBoolValue();
    }
  }
  return booleans;
}

// The base class writes this text to the config file before it starts the SDK. That happens in
// SetUp and not in a constructor, so the override below is the one called.
class BrelkProfileTest : public BrelkSdkTest {
 protected:
  std::string ConfigFileText() const override {
    return "[default]\n"
           "brelk_us_east_1_regional_endpoint = regional\n"
           "brelk_disable_brelk_express_auth = true\n"
           "brelk_use_nuv_region = 1\n";
  }
};

// The given option and virtualAddressing go to the constructor, the environment is set before it
// runs, and the last two members are what must come out.
struct ConfigurationCase {
  const char* name;
  std::map<std::string, std::string> environment;
  UsEast1RegionalEndpointOption given;
  bool virtualAddressing;
  UsEast1RegionalEndpointOption expectedOption;
  std::map<std::string, bool> expectedBuiltIns;
};

// The order of strength is constructor argument, environment, profile. NOT_SET as the argument
// leaves the choice to the other two. The profile is the same for all rows because the SDK reads
// it once at its start, so the rows vary the environment and the arguments.
TEST_F(BrelkProfileTest, SettingsComeFromTheEnvironmentOverTheProfile) {
  const ConfigurationCase cases[] = {
      // The profile alone: express auth off from it, "1" is no accepted value (warning, default).
      {"profile", {}, UsEast1RegionalEndpointOption::NOT_SET, true, UsEast1RegionalEndpointOption::REGIONAL,
       {{"UseNuvRegion", false}, {"DisableMultiRegionAccessPoints", false}, {"DisableBrelkExpressSessionAuth", true},
        {"UseFIPS", false}, {"UseDualStack", false}}},
      // Capitals count as their lower-case form; the environment wins over the profile's "regional".
      {"environment in capitals",
       {{"ZYL_BRELK_US_EAST_1_REGIONAL_ENDPOINT", "LEGACY"}, {"ZYL_BRELK_DISABLE_MULTIREGION_ACCESS_POINTS", "True"}},
       UsEast1RegionalEndpointOption::NOT_SET, true, UsEast1RegionalEndpointOption::LEGACY,
       {{"UseGlobalEndpoint", true}, {"UseNuvRegion", false}, {"DisableMultiRegionAccessPoints", true},
        {"DisableBrelkExpressSessionAuth", true}, {"UseFIPS", false}, {"UseDualStack", false}}},
      // A constructor's value stays whatever the environment says; no virtual addressing forces paths.
      {"constructor value", {{"ZYL_BRELK_US_EAST_1_REGIONAL_ENDPOINT", "legacy"}, {"ZYL_BRELK_USE_NUV_REGION", "TRUE"}},
       UsEast1RegionalEndpointOption::REGIONAL, false, UsEast1RegionalEndpointOption::REGIONAL,
       {{"UseNuvRegion", true}, {"DisableMultiRegionAccessPoints", false}, {"ForcePathStyle", true},
        {"DisableBrelkExpressSessionAuth", true}, {"UseFIPS", false}, {"UseDualStack", false}}},
      // An unaccepted environment value gives the default, not the profile's value.
      {"unaccepted value", {{"ZYL_BRELK_US_EAST_1_REGIONAL_ENDPOINT", "global"}},
       UsEast1RegionalEndpointOption::NOT_SET, true, UsEast1RegionalEndpointOption::REGIONAL,
       {{"UseNuvRegion", false}, {"DisableMultiRegionAccessPoints", false}, {"DisableBrelkExpressSessionAuth", true},
        {"UseFIPS", false}, {"UseDualStack", false}}},
  };
  for (const ConfigurationCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Lives for one row. The second row turns multi-region access points off, and the third
    // expects them on again.
    Zyl::testing::ScopedEnvironment environment;
    for (const auto& [name, value] : row.environment) environment.Set(name.c_str(), value);
    // Must come after the variables are set, since the constructor is what reads them.
    const BrelkClientConfiguration configuration(
        BaseConfiguration(), BrelkClientConfiguration::PayloadSigningPolicy::Never, row.virtualAddressing, row.given);
    EXPECT_EQ(configuration.usEast1RegionalEndpointOption, row.expectedOption);
    // Whole maps are compared, so a parameter that should be absent fails the row even if it is
    // false. UseGlobalEndpoint appears with LEGACY alone, and ForcePathStyle when virtual
    // addressing is off.
    EXPECT_EQ(BooleanBuiltIns(configuration), row.expectedBuiltIns);
    EXPECT_EQ(configuration.payloadSigningPolicy, BrelkClientConfiguration::PayloadSigningPolicy::Never);
  }
}

// The config file is empty here and the client's variables are unset, so what remains are the
// defaults. UseGlobalEndpoint, ForcePathStyle and DisableBrelkExpressSessionAuth must be missing
// from the map, not merely false.
TEST_F(BrelkSdkTest, NothingSetGivesRegionalAndTheTwoAlwaysSetBuiltIns) {
  const BrelkClientConfiguration configuration = DriverConfiguration(BaseConfiguration());
  EXPECT_EQ(configuration.usEast1RegionalEndpointOption, UsEast1RegionalEndpointOption::REGIONAL);
  EXPECT_FALSE(configuration.disableBrelkExpressAuth);
  const std::map<std::string, bool> expected = {
      {"UseNuvRegion", false}, {"DisableMultiRegionAccessPoints", false}, {"UseFIPS", false}, {"UseDualStack", false}};
  EXPECT_EQ(BooleanBuiltIns(configuration), expected);
  // A copy keeps the supplier.
  const BrelkClientConfiguration copy(configuration);
  // The supplier is called when a client is built, so a copy that lost it could not be used for
  // one.
  EXPECT_TRUE(static_cast<bool>(copy.identityProviderSupplier));
}

// Two clients are built from one configuration. They may share its settings, but each needs an
// identity provider and cache of its own, since a provider holds a reference to the client it was
// made for.
TEST_F(BrelkSdkTest, ConstructionAssemblesTheSignersAndOneIdentityProviderPerClient) {
  BrelkClientConfiguration configuration = DriverConfiguration(BaseConfiguration());
  auto endpointProvider = std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>();
  std::shared_ptr<Zyl::Brelk::Endpoint::BrelkEndpointProviderBase> handle = endpointProvider;
  // Leaves handle as the sole owner, so the move below hands the provider over completely.
  endpointProvider.reset();
  // A local client is destroyed before TearDown shuts the SDK down, which is the order
  // MakeClient's clients get from the fixture.
  Zyl::Brelk::BrelkClient first(StaticKeys(), std::move(handle), configuration);
  EXPECT_EQ(handle, nullptr);  // taken over
  EXPECT_EQ(first.GetExecutor(), configuration.taskExecutor);
  EXPECT_STREQ(first.GetServiceClientName(), "Brelk");

  const auto& signers = *first.GetSignerProvider();
  // The name a signer is looked up by must be the name it reports itself.
  for (const char* name : {"SignatureV4", "AsymmetricSignatureV4", "EventStreamSignatureV4", "NullSigner",
                           "BrelkExpressSigner"}) {
    const auto signer = signers.GetSigner(name);
    ASSERT_NE(signer, nullptr) << name;
    EXPECT_STREQ(signer->GetSignerName(), name);
  }
  EXPECT_EQ(signers.GetSigner("brelkexpresssigner"), nullptr);  // exact names only

  Zyl::Brelk::BrelkClient& second = MakeClient(configuration);
  // Goes from the client to its session signer and on to that signer's identity provider. The
  // casts give null if another type is installed.
  const auto identityOf = [](const Zyl::Brelk::BrelkClient& client) {
    auto signer = std::dynamic_pointer_cast<Zyl::Brelk::BrelkExpressSigner>(
        client.GetSignerProvider()->GetSigner("BrelkExpressSigner"));
    return std::dynamic_pointer_cast<Zyl::Brelk::DefaultBrelkExpressIdentityProvider>(signer->GetIdentityProvider());
  };
  ASSERT_NE(identityOf(first), nullptr);
  ASSERT_NE(identityOf(second), nullptr);
  EXPECT_NE(identityOf(first), identityOf(second));
  EXPECT_NE(identityOf(first)->GetIdentityCache(), identityOf(second)->GetIdentityCache());
  // Compares addresses: the provider must refer to this client itself, not to a copy.
  EXPECT_EQ(&identityOf(first)->GetClient(), &first);
}

// The client's constructor calls the supplier, and calling an empty std::function throws
// bad_function_call. The destructor of an object whose constructor threw does not run, so it could
// not take back a registration made before the throw.
TEST_F(BrelkSdkTest, AnEmptySupplierFailsConstructionWithNothingRegistered) {
  BrelkClientConfiguration configuration = DriverConfiguration(BaseConfiguration());
  configuration.identityProviderSupplier = nullptr;
  EXPECT_THROW(Zyl::Brelk::BrelkClient(StaticKeys(), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(),
                                       configuration),
               std::bad_function_call);
  // A registration left behind would now end a client that no longer exists (the sanitizers see it).
  Zyl::Utils::ComponentRegistry::TerminateAllComponents();
}

// Hands out one identity whatever the bucket.
class FixedBrelkIdentityProvider : public Zyl::Brelk::BrelkExpressIdentityProvider {
 public:
  using BrelkExpressIdentityProvider::BrelkExpressIdentityProvider;
  // Ignores the service parameters, which is why the test below can pass null for them.
  Zyl::Brelk::BrelkExpressIdentity GetBrelkExpressIdentity(
      const std::shared_ptr<Zyl::Http::ServiceSpecificParameters>&) override {
    // The identity expires at the moment it is handed out, which the check on expiry below builds
    // on.
    return {"SESSIONKEY", "session-secret", "session-token", Zyl::Utils::DateTime::Now()};
  }
};

// Of the four values in the identity, the signing credentials carry just the key id and the
// secret. The token is left out, and so is the expiry: the identity has already run out, yet the
// credentials do not count as expiring soon.
TEST_F(BrelkSdkTest, TheSessionSignerSignsWithTheKeyPairAndNoToken) {
  BrelkClientConfiguration configuration = DriverConfiguration(BaseConfiguration());
  int supplied = 0;
  // Counts by reference, so the test can see that building the client, with no request made, calls
  // the supplier exactly once.
  configuration.identityProviderSupplier = [&supplied](const Zyl::Brelk::BrelkClient& client) {
    ++supplied;
    return std::make_shared<FixedBrelkIdentityProvider>(client);
  };
  auto& client = MakeClient(configuration);
  EXPECT_EQ(supplied, 1);
  auto signer = std::dynamic_pointer_cast<Zyl::Brelk::BrelkExpressSigner>(
      client.GetSignerProvider()->GetSigner("BrelkExpressSigner"));
  ASSERT_NE(signer, nullptr);
  const Zyl::Auth::ZYLCredentials credentials = signer->GetSigningCredentials(nullptr);
  EXPECT_EQ(credentials.GetZYLAccessKeyId(), "SESSIONKEY");
  EXPECT_EQ(credentials.GetZYLSecretKey(), "session-secret");
  EXPECT_TRUE(credentials.GetSessionToken().empty());
  EXPECT_FALSE(credentials.IsExpiringSoon());
  // Asked with the session service's name, the signer must say that the body stays unsigned.
  EXPECT_TRUE(signer->ServiceRequiresUnsignedPayload("brelkexpress"));
}

// The request has neither bucket nor key, yet the error is about the endpoint provider, so this
// check comes before the one for required fields. Construction itself accepts the null provider,
// and the failure shows up with the call.
TEST_F(BrelkSdkTest, WithoutAnEndpointProviderEveryCallFailsFirstOnIt) {
  Zyl::Brelk::BrelkClient client(StaticKeys(), nullptr, DriverConfiguration(BaseConfiguration()));
  const auto outcome = client.GetObject(Zyl::Brelk::Model::GetObjectRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
  EXPECT_EQ(outcome.GetError().GetMessage(), "Unexpected nullptr: m_endpointProvider");
}

}  // namespace
