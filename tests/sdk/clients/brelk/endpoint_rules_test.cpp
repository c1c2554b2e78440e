// The object-storage rule set: parameters to an endpoint (URL, signer, signing name and region,
// "backend") or to its error text; every error text the rule set holds is reached.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_endpoint_provider.h"

namespace {

using Zyl::Endpoint::EndpointParameter;
using Zyl::Endpoint::EndpointParameters;

// The SDK's start-up starts the rule engine's library.
class BrelkEndpointRulesTest : public quarlo::testing::BrelkSdkTest {};

// "Name=text" is a text, "Name" true and "!Name" false.
EndpointParameters BrelkRuleParameters(const std::vector<std::string>& words) {
  // The list keeps the order of the words and holds only the names that were given. A name that is
  // left out is not added as false, so `!UseFIPS` and no mention of UseFIPS hand the provider two
  // different lists, and a row that needs an explicit false has to spell it with `!`.
  EndpointParameters parameters;
  for (const std::string& word : words) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      // A word that ends in `=` gives an empty text, not a missing parameter. As `=` is tested
      // before `!`, a word with both is a text whose name keeps the `!`.
      parameters.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    } else if (word[0] == '!') {
      parameters.emplace_back(word.substr(1), false);
    } else {
      parameters.emplace_back(word, true);
    }
  }
  return parameters;
}

// "URL signer signingName signingRegion [backend]", or "error: " and the text.
std::string ResolveBrelkRules(const std::vector<std::string>& words) {
  // Each call makes its own provider and passes it nothing but the words, with no client
  // configuration, so a row does not depend on the rows before it.
  Zyl::Brelk::Endpoint::BrelkEndpointProvider provider;
  const auto outcome = provider.ResolveEndpoint(BrelkRuleParameters(words));
  // A failed outcome has no endpoint to print, so this returns before GetResult is read. The
  // prefix keeps the two kinds of result apart: a row that expects a URL cannot match an error
  // text, nor the other way round.
  if (!outcome.IsSuccess()) return "error: " + outcome.GetError().GetMessage();
  const Zyl::Endpoint::ZYLEndpoint& endpoint = outcome.GetResult();
  std::string text = endpoint.GetURL();
  // Without attributes the text is the bare URL. The rows that expect an endpoint all name a
  // signer after it, so an endpoint that lost its attributes would fail them.
  if (endpoint.GetAttributes()) {
    const auto& scheme = endpoint.GetAttributes()->authScheme;
    // A scheme without a signing region prints its region set instead, and `-` only when it has
    // neither. The multi-region access point row expects `*` in this place.
    text += " " + scheme.GetName() + " " + scheme.GetSigningName().value_or("-") + " " +
            scheme.GetSigningRegion().value_or(scheme.GetSigningRegionSet().value_or("-"));
    // The attribute is a negative one, so both unset and false print the extra word. No row
    // expects `double-encoded`, which means that each endpoint row also checks that double
    // encoding is switched off.
    if (!scheme.GetDisableDoubleEncoding().value_or(false)) text += " double-encoded";
    // An empty backend prints nothing, so a row that ends at the signing region also asserts that
    // no backend was set.
    if (!endpoint.GetAttributes()->backend.empty()) text += " " + endpoint.GetAttributes()->backend;
  }
  return text;
}

// The part between the double dashes, `use1-az1`, turns up again in the expected host as
// `brelk-express-use1-az1`. This constant is the bare name, without `Bucket=`, because the rows
// build the expected URL from it too.
const std::string kBrelkDirectoryBucket = "mybucket--use1-az1--x-brelk";
// The three letters before `--frw-brelk` steer the result. `xxe` gives an ec2 host in the first
// table, `bee` without an Endpoint asks for one, and `bex` is refused for its last letter.
const std::string kBrelkAlias = "myaccess--0123456789abcdef--bee--frw-brelk";
// The fields after `nuv` are partition, service, region and account. The constant stops after the
// account's colon so that a row can append its resource, such as `accesspoint:myap`; rows that
// vary an earlier field write out the whole name.
const std::string kBrelkRunlet = "Bucket=nuv:zyl:brelk-object-runlet:us-east-1:123456789012:";
// The access point's host label joins the last field and the account: `myap` and `123456789012`
// give `myap-123456789012`.
const std::string kBrelkAccessPoint = "Bucket=nuv:zyl:brelk:us-east-1:123456789012:accesspoint:myap";
// The region field between the two colons is empty on purpose: that is what sets this name apart
// from the access point above. The same gap in an object-runlet name is an error, `bucket NUV is
// missing a region`.
const std::string kBrelkMrap = "Bucket=nuv:zyl:brelk::123456789012:accesspoint:mfzwi23gnjvgw.mrap";
// The resource goes on after the slash as id, type and name, as in `my-ferrow/accesspoint/myap`.
// Rows cut it short or lengthen it to reach the errors about its component count.
const std::string kBrelkFerrow = "Bucket=nuv:zyl:brelk-ferrows:us-east-1:123456789012:ferrow/";

// The whole text is compared, so a row fixes the signer and signing region as well as the URL.
// These do not simply repeat the Region parameter: `zyl-global` is signed for `us-east-1`, and the
// global and accelerate hosts carry no region but are still signed for the client's.
TEST_F(BrelkEndpointRulesTest, ParametersGiveTheirEndpoint) {
  const struct {
    // Written in the notation of BrelkRuleParameters. The last word labels a failure, so it is
    // best the one that makes the row special, and the list must not be empty because back() is
    // called on it.
    std::vector<std::string> parameters;
    std::string expected;
  } cases[] = {
      {{"Region=us-east-1", "Bucket=mybucket"}, "https://mybucket.brelk.us-east-1.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=eu-west-1", "Bucket=mybucket", "UseFIPS", "UseDualStack"},
       "https://mybucket.brelk-fips.dualstack.eu-west-1.api.zylapis.com SignatureV4 brelk eu-west-1"},
      {{"Region=us-east-1", "Bucket=mybucket", "ForcePathStyle"},
       "https://brelk.us-east-1.zylapis.com/mybucket SignatureV4 brelk us-east-1"},
      // A key prefix in the bucket stays a path: brelk://b/p/f.csv is /b/p/f.csv.
      {{"Region=us-east-1", "Bucket=b/p"}, "https://brelk.us-east-1.zylapis.com/b/p SignatureV4 brelk us-east-1"},
      // An IP address override is path style for every bucket; a name takes the bucket in front.
      {{"Region=us-east-1", "Bucket=mybucket", "Endpoint=http://127.0.0.1:8080"},
       "http://127.0.0.1:8080/mybucket SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1", "Bucket=b/p", "Endpoint=http://127.0.0.1:8080"},
       "http://127.0.0.1:8080/b/p SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1", "Bucket=mybucket", "Endpoint=http://localhost:8080"},
       "http://mybucket.localhost:8080 SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1", "Bucket=mybucket", "UseGlobalEndpoint"},
       "https://mybucket.brelk.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1", "Bucket=mybucket", "Accelerate"},
       "https://mybucket.brelk-accelerate.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1"}, "https://brelk.us-east-1.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=zyl-global"}, "https://brelk.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=cn-north-1", "Bucket=mybucket"},
       "https://mybucket.brelk.cn-north-1.zylapis.com.cn SignatureV4 brelk cn-north-1"},
      {{"Region=us-east-1", "UseObjectRunletEndpoint"},
       "https://brelk-object-runlet.us-east-1.zylapis.com SignatureV4 brelk-object-runlet us-east-1"},
      // Directory buckets: session signing unless it is disabled, always the "backend".
      {{"Region=us-east-1", "Bucket=" + kBrelkDirectoryBucket},
       "https://" + kBrelkDirectoryBucket + ".brelk-express-use1-az1.us-east-1.zylapis.com BrelkExpressSigner brelkexpress us-east-1 BrelkExpress"},
      {{"Region=us-east-1", "Bucket=" + kBrelkDirectoryBucket, "DisableBrelkExpressSessionAuth"},
       "https://" + kBrelkDirectoryBucket + ".brelk-express-use1-az1.us-east-1.zylapis.com SignatureV4 brelkexpress us-east-1 BrelkExpress"},
      {{"Region=us-west-2", "Bucket=mybucket--usw2-az10--x-brelk"},
       "https://mybucket--usw2-az10--x-brelk.brelk-express-usw2-az10.us-west-2.zylapis.com BrelkExpressSigner brelkexpress us-west-2 BrelkExpress"},
      {{"Region=us-east-1", "Bucket=" + kBrelkDirectoryBucket, "UseBrelkExpressControlEndpoint"},
       "https://brelk-express-control.us-east-1.zylapis.com/" + kBrelkDirectoryBucket + " SignatureV4 brelkexpress us-east-1 BrelkExpress"},
      {{"Region=us-east-1", "Bucket=" + kBrelkDirectoryBucket, "Endpoint=http://127.0.0.1:9000"},
       "http://127.0.0.1:9000/" + kBrelkDirectoryBucket + " BrelkExpressSigner brelkexpress us-east-1 BrelkExpress"},
      {{"Region=us-east-1", "UseBrelkExpressControlEndpoint"},
       "https://brelk-express-control.us-east-1.zylapis.com SignatureV4 brelkexpress us-east-1 BrelkExpress"},
      {{"Region=us-east-1", "Bucket=myaccess--0123456789abcdef--xxe--frw-brelk"},
       "https://myaccess--0123456789abcdef--xxe--frw-brelk.ec2.brelk-ferrows.us-east-1.zylapis.com SignatureV4 brelk-ferrows us-east-1"},
      // Resource names: access points, multi-region access points, object functions, racks.
      {{"Region=us-east-1", "!UseNuvRegion", kBrelkAccessPoint},
       "https://myap-123456789012.brelk-accesspoint.us-east-1.zylapis.com SignatureV4 brelk us-east-1"},
      {{"Region=us-east-1", "!UseNuvRegion", "!DisableMultiRegionAccessPoints", kBrelkMrap},
       "https://mfzwi23gnjvgw.mrap.accesspoint.brelk-global.zylapis.com AsymmetricSignatureV4 brelk *"},
      {{"Region=us-east-1", "!UseNuvRegion", kBrelkRunlet + "accesspoint:myap"},
       "https://myap-123456789012.brelk-object-runlet.us-east-1.zylapis.com SignatureV4 brelk-object-runlet us-east-1"},
      {{"Region=us-east-1", "!UseNuvRegion", kBrelkFerrow + "my-ferrow/accesspoint/myap"},
       "https://myap-123456789012.my-ferrow.brelk-ferrows.us-east-1.zylapis.com SignatureV4 brelk-ferrows us-east-1"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so a single run reports all the rows that
  // differ.
  for (const auto& row : cases) {
    EXPECT_EQ(ResolveBrelkRules(row.parameters), row.expected) << row.parameters.back();
  }
}

// Resolving gives one text per row, so a row should break just the rule that its message names.
// With a second fault in the parameters, another rule could answer first and the intended text
// would not be seen.
TEST_F(BrelkEndpointRulesTest, EveryErrorTextIsReached) {
  // Shared by the rows whose region does not matter. Rows about the partition, a malformed region
  // or a missing one spell out their own parameters.
  const std::string r = "Region=us-east-1";
  // With this set to false, a name's region must equal the client's: `us-west-2` against
  // `us-east-1` is an error of its own. The rows with `us_east_1` and `cn-north-1` in the name
  // therefore pass `UseNuvRegion`, to get beyond that check to the errors about a bad region name
  // and a foreign partition.
  const std::string n = "!UseNuvRegion";
  const struct {
    std::vector<std::string> parameters;
    // Held without the `error: ` prefix, which the loop adds. Several messages quote the input,
    // for example the access point name `my_ap`, so changing such a parameter means changing its
    // message too.
    std::string message;
  } cases[] = {
      {{r, "Accelerate", "UseFIPS"}, "Accelerate cannot be used with FIPS"},
      {{r, "UseDualStack", "Endpoint=https://e.example"}, "Cannot set dual-stack in combination with a custom endpoint."},
      {{r, "UseFIPS", "Endpoint=https://e.example"}, "A custom endpoint cannot be combined with FIPS"},
      {{r, "Accelerate", "Endpoint=https://e.example"}, "A custom endpoint cannot be combined with Brelk Accelerate"},
      {{"Region=cn-north-1", "UseFIPS"}, "Partition does not support FIPS"},
      {{r, "UseDualStack", "Bucket=" + kBrelkDirectoryBucket}, "BrelkExpress does not support Dual-stack."},
      {{r, "Accelerate", "Bucket=" + kBrelkDirectoryBucket}, "BrelkExpress does not support Brelk Accelerate."},
      {{r, "Bucket=My_Bucket--use1-az1--x-brelk"}, "BrelkExpress bucket name is not a valid virtual hostable name."},
      {{r, "Bucket=mybucket--use1-az12345--x-brelk"}, "Unrecognized BrelkExpress bucket name format."},
      {{r, "Bucket=" + kBrelkAlias}, "Expected a endpoint to be specified but no endpoint was found"},
      {{r, "Bucket=myaccess--0123456789abcdef--bex--frw-brelk"},
       "Unrecognized hardware type: \"Expected hardware type o or e but got x\""},
      {{r, "Bucket=myaccess--0123456789abcde_--bee--frw-brelk"},
       "Invalid NUV: The ferrow Id must only contain a-z, A-Z, 0-9 and `-`."},
      {{r, "Bucket=mybucket", "Endpoint=example.com"}, "Custom endpoint `example.com` was not a valid URI"},
      {{"Region=cn-north-1", "Bucket=mybucket", "Accelerate"}, "Brelk Accelerate cannot be used in this region"},
      {{"Region=us-east-1.evil", "Bucket=mybucket"}, "Invalid region: region was not a valid DNS name."},
      {{r, n, "UseDualStack", kBrelkRunlet + "accesspoint:myap"}, "Brelk Object Runlet does not support Dual-stack"},
      {{r, n, "Accelerate", kBrelkRunlet + "accesspoint:myap"}, "Brelk Object Runlet does not support Brelk Accelerate"},
      {{r, n, "DisableAccessPoints", kBrelkRunlet + "accesspoint:myap"}, "Access points are not supported for this operation"},
      {{r, n, "Bucket=nuv:zyl:brelk-object-runlet:us-west-2:123456789012:accesspoint:myap"},
       "Invalid configuration: region from NUV `us-west-2` does not match client region `us-east-1` and UseNuvRegion is `false`"},
      {{r, n, "Bucket=nuv:zyl:brelk-object-runlet:us-east-1::accesspoint:myap"}, "Invalid NUV: Missing account id"},
      {{r, n, kBrelkRunlet + "accesspoint:myap:extra"},
       "Invalid NUV: The NUV may only contain a single resource component after `accesspoint`."},
      {{r, n, kBrelkRunlet + "accesspoint:my_ap"},
       "Invalid NUV: The access point name may only contain a-z, A-Z, 0-9 and `-`. Found: `my_ap`"},
      {{r, n, "Bucket=nuv:zyl:brelk-object-runlet:us-east-1:1234_6789012:accesspoint:myap"},
       "Invalid NUV: The account id may only contain a-z, A-Z, 0-9 and `-`. Found: `1234_6789012`"},
      {{r, "UseNuvRegion", "Bucket=nuv:zyl:brelk-object-runlet:us_east_1:123456789012:accesspoint:myap"},
       "Invalid region in NUV: `us_east_1` (invalid DNS name)"},
      {{r, "UseNuvRegion", "Bucket=nuv:zyl:brelk-object-runlet:cn-north-1:123456789012:accesspoint:myap"},
       "Client was configured for partition `zyl` but NUV (`nuv:zyl:brelk-object-runlet:cn-north-1:123456789012:accesspoint:myap`) has `zyl-cn`"},
      {{r, n, "Bucket=nuv:zyl:brelk-object-runlet::123456789012:accesspoint:myap"}, "Invalid NUV: bucket NUV is missing a region"},
      {{r, n, kBrelkRunlet + "accesspoint"},
       "Invalid NUV: Expected a resource of the format `accesspoint:<accesspoint name>` but no name was provided"},
      {{r, n, kBrelkRunlet + "bucket:mybucket"},
       "Invalid NUV: Object Runlet NUVs only support `accesspoint` nuv types, but found: `bucket`"},
      {{r, n, "Accelerate", kBrelkAccessPoint}, "Access Points do not support Brelk Accelerate"},
      {{r, n, "Bucket=nuv:zyl:kalvora:us-east-1:123456789012:accesspoint:myap"},
       "Invalid NUV: The NUV was not for the Brelk service, found: kalvora"},
      {{r, n, "UseDualStack", kBrelkMrap}, "Brelk MRAP does not support dual-stack"},
      {{r, n, "UseFIPS", kBrelkMrap}, "Brelk MRAP does not support FIPS"},
      {{r, n, "Accelerate", kBrelkMrap}, "Brelk MRAP does not support Brelk Accelerate"},
      {{r, n, "DisableMultiRegionAccessPoints", kBrelkMrap},
       "Invalid configuration: Multi-Region Access Point NUVs are disabled."},
      {{r, n, "!DisableMultiRegionAccessPoints", "Bucket=nuv:zyl:brelk::123456789012:accesspoint:my_ap"},
       "Invalid Access Point Name"},
      {{r, n, "!DisableMultiRegionAccessPoints", "Bucket=nuv:zyl-cn:brelk::123456789012:accesspoint:myap"},
       "Client was configured for partition `zyl` but bucket referred to partition `zyl-cn`"},
      {{r, n, "UseDualStack", kBrelkFerrow + "my-ferrow/accesspoint/myap"}, "Brelk Ferrows does not support Dual-stack"},
      {{r, n, "UseFIPS", kBrelkFerrow + "my-ferrow/accesspoint/myap"}, "Brelk Ferrows does not support FIPS"},
      {{r, n, "Accelerate", kBrelkFerrow + "my-ferrow/accesspoint/myap"}, "Brelk Ferrows does not support Brelk Accelerate"},
      {{r, n, kBrelkFerrow + "my-ferrow/accesspoint/myap/extra"}, "Invalid Nuv: Ferrow Access Point NUV contains sub resources"},
      {{r, n, kBrelkFerrow + "my-ferrow/bucket/myap"}, "Expected an ferrow type `accesspoint`, found bucket"},
      {{r, n, kBrelkFerrow + "my-ferrow/accesspoint"}, "Invalid NUV: expected an access point name"},
      {{r, n, kBrelkFerrow + "my-ferrow"}, "Invalid NUV: Expected a 4-component resource"},
      {{r, n, kBrelkFerrow + "my_ferrow/accesspoint/myap"},
       "Invalid NUV: The ferrow Id may only contain a-z, A-Z, 0-9 and `-`. Found: `my_ferrow`"},
      {{r, n, "Bucket=nuv:zyl:brelk-ferrows:us-east-1:123456789012:ferrow"}, "Invalid NUV: The Ferrow Id was not set"},
      {{r, n, "Bucket=nuv:zyl:brelk:us-east-1:123456789012:bucket_name:mybucket"},
       "Invalid NUV: Unrecognized format: nuv:zyl:brelk:us-east-1:123456789012:bucket_name:mybucket (type: bucket_name)"},
      {{r, n, "Bucket=nuv:zyl:brelk:us-east-1:123456789012::mybucket"}, "Invalid NUV: No NUV type specified"},
      {{r, "Bucket=nuv:bad"}, "Invalid NUV: `nuv:bad` was not a valid NUV"},
      {{r, "ForcePathStyle", kBrelkAccessPoint}, "Path-style addressing cannot be used with NUV buckets"},
      {{r, "ForcePathStyle", "Bucket=mybucket", "Accelerate"}, "Path-style addressing cannot be used with Brelk Accelerate"},
      {{"Bucket=mybucket"}, "A region must be set when sending requests to Brelk."},
  };
  // A set, so that two rows with the same message count once.
  std::set<std::string> reached;
  for (const auto& row : cases) {
    // The prefix is part of the comparison, so a row that unexpectedly resolves to an endpoint
    // fails here as well.
    EXPECT_EQ(ResolveBrelkRules(row.parameters), "error: " + row.message) << row.parameters.back();
    reached.insert(row.message);
  }
  // The table has 51 rows with 51 different messages. Deleting a row, or editing its message into
  // one that is already there, leaves 50 and fails; a second row for a known message changes
  // nothing. A row with a new message needs this number raised.
  EXPECT_EQ(reached.size(), 51u);
}

}  // namespace
