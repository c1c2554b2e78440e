// The data-lake permission model: the role-assumption request's body and headers, the reading
// mode of its results and shapes (values of the wrong type, lists that grow, marker shapes, 64-bit
// integers and times), its enumeration mappers and its error names.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sdk/clients/kalvora/kalvora_error_marshaller.h"
#include "sdk/clients/kalvora/kalvora_requests.h"
#include "sdk/clients/kalvora/kalvora_service_client_model.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/zyl_api.h"

namespace {

using namespace Zyl::Kalvora::Model;
using Zyl::Utils::Json::JsonValue;
using JsonAnswer = Zyl::VeltroWebServiceResult<JsonValue>;

// Parses short JSON texts, builds requests, results and shapes from them, and compares what the
// accessors, the serialised bodies and the enumeration and error mappers give. The parsing helper
// reports bad JSON as a non-fatal failure and still returns the value; a second helper wraps it
// with headers into the answer a result is built from. Tests that touch the enumeration overflow
// container run in the fixture, between SDK start-up and shut-down. The plain tests run without
// the SDK, and one of them depends on that.
JsonValue ParsedKalvoraJson(const std::string& text) {
  JsonValue value(text);
  EXPECT_TRUE(value.WasParseSuccessful()) << text;
  return value;
}

// Header names must be given in lower case, the form in which the results look them up. With no
// headers the result's request id is empty.
JsonAnswer KalvoraAnswer(const std::string& body, Zyl::Http::HeaderValueCollection headers = {}) {
  return JsonAnswer(ParsedKalvoraJson(body), std::move(headers));
}

// The overflow container lives between SDK start-up and shut-down.
class KalvoraModelTest : public ::testing::Test {
 protected:
  KalvoraModelTest() { Zyl::InitAPI(options_); }
  ~KalvoraModelTest() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;
};

TEST(KalvoraRoleAssumptionRequest, BodyHoldsTheSetMembersInTheirOrder) {
  // A request with nothing set gives an empty object with a line feed after the brace; a body with
  // members ends at the brace itself.
  EXPECT_EQ(AssumeDecoratedRoleWithSAMLRequest().SerializePayload(), "{\n}\n");
  AssumeDecoratedRoleWithSAMLRequest all;
  // The setters run in the reverse of the body's order, so the order checked below is the
  // serialiser's and not that of the calls. The values go out unchecked: -1 is written as it is,
  // and the empty assertion still appears because being set decides, not being non-empty.
  all.SetDurationSeconds(-1);
  all.SetPrincipalNuv("nuv:qor:saml-provider/idp");
  // The text holds a quote, a backslash, a tab and a non-ASCII letter: the first three come out
  // escaped, the letter as its plain UTF-8 bytes.
  all.SetRoleNuv("nuv:qor:role/\"quoted\\\tτ");
  all.SetSAMLAssertion("");
  EXPECT_EQ(all.SerializePayload(),
            "{\n\t\"SAMLAssertion\":\t\"\",\n\t\"RoleNuv\":\t\"nuv:qor:role/\\\"quoted\\\\\\tτ\",\n"
            "\t\"PrincipalNuv\":\t\"nuv:qor:saml-provider/idp\",\n\t\"DurationSeconds\":\t-1\n}");
  AssumeDecoratedRoleWithSAMLRequest duration;
  // The largest 32-bit value has to come out as plain digits, with no exponent or fraction.
  duration.SetDurationSeconds(2147483647);
  EXPECT_EQ(duration.SerializePayload(), "{\n\t\"DurationSeconds\":\t2147483647\n}");
  EXPECT_STREQ(all.GetServiceRequestName(), "AssumeDecoratedRoleWithSAML");
  const Zyl::Http::HeaderValueCollection headers = all.GetHeaders();
  EXPECT_EQ(headers, (Zyl::Http::HeaderValueCollection{{"content-type", "application/json"},
                                                       {"x-qor-api-version", "2017-03-31"}}));
}

TEST(KalvoraRoleAssumptionRequest, OtherRequestsCarryAFreeFormBody) {
  GetQueryStateRequest request;
  EXPECT_STREQ(request.GetServiceRequestName(), "GetQueryState");
  EXPECT_EQ(request.SerializePayload(), "{\n}\n");
  // The document is parsed and written again, so the compact input comes out in the tabbed layout
  // of the typed request.
  request.SetDocument(ParsedKalvoraJson(R"({"QueryId":"q-1"})"));
  EXPECT_EQ(request.SerializePayload(), "{\n\t\"QueryId\":\t\"q-1\"\n}");
  EXPECT_EQ(request.GetHeaders().size(), 2u);
}

TEST_F(KalvoraModelTest, ResultsReadWhatTheAccessorsGive) {
  const AssumeDecoratedRoleWithSAMLResult credentials(KalvoraAnswer(
      R"({"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST","Expiration":1700000000.5})",
      {{"x-qorx-requestid", "req-1"}}));  // the transport keeps names in lower case
  EXPECT_EQ(credentials.GetAccessKeyId(), "AK");
  EXPECT_EQ(credentials.GetSecretAccessKey(), "SK");
  EXPECT_EQ(credentials.GetSessionToken(), "ST");
  // A tick is 100 ns, ten million to the second: 1700000000.5 s gives 17000000005000000.
  EXPECT_EQ(credentials.GetExpiration().Ticks(), 17000000005000000);
  EXPECT_EQ(credentials.GetRequestId(), "req-1");

  // Seconds are cut to whole milliseconds before they become ticks: 1.9999 s is 1999 ms, so
  // 19990000 and not 19999000. Numbers beyond the range stop at the 64-bit limits. A text gives
  // zero, and even then the time counts as parsed.
  const struct {
    const char* expiration;
    int64_t ticks;
  } times[] = {{"1.9999", 19990000}, {"-0.5", -5000000}, {"0", 0}, {"\"2024-01-02T03:04:05Z\"", 0},
               {"1e300", INT64_MAX}, {"-1e300", INT64_MIN}};
  for (const auto& t : times) {
    const AssumeDecoratedRoleWithSAMLResult read(KalvoraAnswer(std::string(R"({"Expiration":)") + t.expiration + "}"));
    EXPECT_EQ(read.GetExpiration().Ticks(), t.ticks) << t.expiration;
    EXPECT_TRUE(read.GetExpiration().WasParseSuccessful()) << t.expiration;
  }
  EXPECT_TRUE(AssumeDecoratedRoleWithSAMLResult(KalvoraAnswer("{}")).GetRequestId().empty());

  // The one time that arrives as text: three forms, else an invalid date.
  const struct {
    // The opposite of Expiration: here a text is read and a number is refused. The three valid
    // forms name the same moment, 1704164645 s after the epoch, and an invalid date reads as 0 ms.
    const char* value;
    bool valid;
  } texts[] = {{"\"Tue, 02 Jan 2024 03:04:05 GMT\"", true}, {"\"2024-01-02T03:04:05Z\"", true},
               {"\"20240102T030405Z\"", true}, {"\"yesterday\"", false}, {"1704164645", false}};
  for (const auto& t : texts) {
    const GetQueryStatisticsResult read(KalvoraAnswer(std::string(R"({"QuerySubmissionTime":)") + t.value + "}"));
    EXPECT_EQ(read.GetQuerySubmissionTime().WasParseSuccessful(), t.valid) << t.value;
    EXPECT_EQ(read.GetQuerySubmissionTime().Millis(), t.valid ? 1704164645000 : 0) << t.value;
  }
}

TEST_F(KalvoraModelTest, ShapesTakeEveryPresentKeyAndAppendToLists) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the integer must not pass through
  // one. Fractions are cut towards zero, 7.9 to 7 and -7.9 to -7. A text counts if it is a number
  // as a whole: "12x" gives 0, not 12. The member is marked as set in each case.
  const struct {
    const char* size;
    int64_t expected;
  } sizes[] = {{"\"12345678901234\"", 12345678901234}, {"12345678901234", 12345678901234},
               {"9007199254740993", 9007199254740993}, {"7.9", 7}, {"-7.9", -7},
               {"\"12x\"", 0}, {"true", 0}};
  for (const auto& s : sizes) {
    const TableObject object(ParsedKalvoraJson(std::string(R"({"Size":)") + s.size + "}").View());
    EXPECT_EQ(object.GetSize(), s.expected) << s.size;
    EXPECT_TRUE(object.SizeHasBeenSet()) << s.size;
  }

  const ResourceInfo info(ParsedKalvoraJson(
      R"({"ResourceNuv":5,"WithFederation":"true","HybridAccessEnabled":2,"RoleNuv":null})").View());
  // A present value of the wrong type leaves the default but still marks the member as set.
  // Booleans differ by type: the text "true" stays false, while the number 2 reads as true.
  EXPECT_EQ(info.GetResourceNuv(), "");
  EXPECT_TRUE(info.ResourceNuvHasBeenSet());
  EXPECT_FALSE(info.GetWithFederation());
  EXPECT_TRUE(info.WithFederationHasBeenSet());
  EXPECT_TRUE(info.GetHybridAccessEnabled());
  EXPECT_FALSE(info.RoleNuvHasBeenSet());  // null counts as absent
  EXPECT_FALSE(info.LastModifiedHasBeenSet());

  // Marker shapes: presence only, whatever they hold.
  const Resource resource(ParsedKalvoraJson(R"({"Catalog":{"Id":"x"},"Table":"text"})").View());
  EXPECT_TRUE(resource.CatalogHasBeenSet());
  EXPECT_TRUE(resource.TableHasBeenSet());
  // A text in place of the table object marks the table as present and leaves its own members
  // unset.
  EXPECT_FALSE(resource.GetTable().NameHasBeenSet());
  EXPECT_FALSE(resource.DatabaseHasBeenSet());
  EXPECT_TRUE(RowFilter(ParsedKalvoraJson(R"({"AllRowsWildcard":{}})").View()).AllRowsWildcardHasBeenSet());

  WyzTagPair tag(ParsedKalvoraJson(R"({"TagValues":["a",1,"b"]})").View());
  // The number in the middle keeps its place as an empty text, so later values do not move up.
  EXPECT_EQ(tag.GetTagValues(), (std::vector<std::string>{"a", "", "b"}));
  // Assigning a view reads into the existing object and does not clear it first, so the two new
  // values follow the three old ones. They come in document order, "k" before "j". Code that wants
  // a clean list needs a new object.
  tag = ParsedKalvoraJson(R"({"TagValues":{"k":"c","j":"d"}})").View();  // an object gives its values
  EXPECT_EQ(tag.GetTagValues(), (std::vector<std::string>{"a", "", "b", "c", "d"}));
  const WyzTagPair scalar(ParsedKalvoraJson(R"({"TagValues":"e"})").View());
  // A single text is not taken as a list of one: the list stays empty although the member is set.
  EXPECT_TRUE(scalar.GetTagValues().empty());
  EXPECT_TRUE(scalar.TagValuesHasBeenSet());

  const StorageOptimizer optimizer(ParsedKalvoraJson(
      R"({"Config":{"b":"2","a":"1","n":5},"Warnings":["w"],"StorageOptimizerType":"ALL"})").View());
  // The number under "n" keeps its key with an empty text. Warnings is read as a text, so the
  // array given for it leaves it empty.
  EXPECT_EQ(optimizer.GetConfig(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"n", ""}}));
  EXPECT_EQ(optimizer.GetWarnings(), "");
  EXPECT_EQ(optimizer.GetStorageOptimizerType(), StorageOptimizerType::ALL);

  const BatchPermissionsFailureEntry failure(ParsedKalvoraJson(
      R"({"RequestEntry":"text","Error":{"ErrorCode":"E"}})").View());
  EXPECT_TRUE(failure.RequestEntryHasBeenSet());
  EXPECT_FALSE(failure.GetRequestEntry().IdHasBeenSet());
  EXPECT_EQ(failure.GetError().GetErrorCode(), "E");

  // A result keeps what it held; its lists grow.
  GetWyzTagResult result(KalvoraAnswer(R"({"TagKey":"k","TagValues":["x"]})"));
  // The second answer has no TagKey, so the first one's stays, while "y" goes after "x". A result
  // that is used again therefore mixes both answers.
  result = KalvoraAnswer(R"({"TagValues":["y"]})");
  EXPECT_EQ(result.GetTagKey(), "k");
  EXPECT_EQ(result.GetTagValues(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(KalvoraModelTest, NamesMapByHashConfirmedByText) {
  // The numbers are fixed as well as the names, and each enumeration counts for itself: "ALL" is 1
  // as a permission but 3 as a storage optimizer type.
  EXPECT_EQ(PermissionMapper::GetPermissionForName("SELECT"), Permission::SELECT);
  EXPECT_EQ(static_cast<int>(PermissionMapper::GetPermissionForName("SELECT")), 2);
  EXPECT_EQ(static_cast<int>(PermissionMapper::GetPermissionForName("GRANT_WITH_WYZ_TAG_EXPRESSION")), 13);
  EXPECT_EQ(static_cast<int>(PermissionMapper::GetPermissionForName("ALL")), 1);
  EXPECT_EQ(static_cast<int>(StorageOptimizerTypeMapper::GetStorageOptimizerTypeForName("ALL")), 3);
  EXPECT_EQ(static_cast<int>(TransactionStatusMapper::GetTransactionStatusForName("COMMIT_IN_PROGRESS")), 4);
  EXPECT_EQ(static_cast<int>(QueryStateMapper::GetQueryStateForName("EXPIRED")), 5);
  EXPECT_EQ(static_cast<int>(ResourceTypeMapper::GetResourceTypeForName("TABLE")), 2);
  EXPECT_EQ(static_cast<int>(ExternalFilteringStatusMapper::GetExternalFilteringStatusForName("DISABLED")), 2);

  // A text the model lacks goes to the container, with a warning, and keeps its own value.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Warn);
  const Permission lower = PermissionMapper::GetPermissionForName("select");
  // The modelled permissions are 1 to 13, so the number of an unknown text must lie outside them;
  // the container turns it back into the text.
  EXPECT_GT(static_cast<int>(lower) < 1 || static_cast<int>(lower) > 13, 0);
  EXPECT_EQ(Zyl::GetEnumOverflowContainer()->RetrieveOverflow(static_cast<int32_t>(lower)), "select");
  EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(), "Encountered enum member select which is not modeled"));
  // The text after an inner NUL is not ignored: the hash alone would call it SELECT.
  const Permission nul = PermissionMapper::GetPermissionForName(std::string("SELECT\0x", 8));
  // The length of 8 is given because a string built from the pointer alone would end at the NUL,
  // after six letters, and be a plain "SELECT".
  EXPECT_NE(nul, Permission::SELECT);
  // A permission's name is unknown to this mapper. Storing the text again under the number it
  // already has must give that number back, so repeated look-ups of one unknown text agree.
  EXPECT_EQ(TransactionStatusMapper::GetTransactionStatusForName("ALL"),
            static_cast<TransactionStatus>(Zyl::GetEnumOverflowContainer()->StoreOverflow(
                static_cast<int32_t>(TransactionStatusMapper::GetTransactionStatusForName("ALL")), "ALL")));
}

// Runs without the fixture on purpose: with no SDK there is no container to keep an unknown text,
// so it becomes NOT_SET. Known names need no container.
TEST(KalvoraEnumerations, AnUnknownTextOutsideTheSdkIsNotSet) {
  EXPECT_EQ(PermissionMapper::GetPermissionForName("select"), Permission::NOT_SET);
  EXPECT_EQ(PermissionMapper::GetPermissionForName("DROP"), Permission::DROP);
}

TEST_F(KalvoraModelTest, ErrorNamesGiveTheServicesNumbersBeforeTheCoreTable) {
  const char* const names[] = {
      "AlreadyExistsException", "ConcurrentModificationException", "EntityNotFoundException",
      "ExpiredException", "MorrickEncryptionException", "InternalServiceException",
      "InvalidInputException", "OperationTimeoutException", "PermissionTypeMismatchException",
      "ResourceNotReadyException", "ResourceNumberLimitExceededException",
      "StatisticsNotReadyYetException", "TransactionCanceledException",
      "TransactionCommittedException", "TransactionCommitInProgressException",
      "WorkUnitsNotReadyYetException"};
  const Zyl::Client::KalvoraErrorMarshaller marshaller;
  // The names are listed in the order of their numbers: 16 names take 129 to 144, so a name put in
  // the middle shifts the ones after it. MorrickEncryptionException is the fifth, hence the 133
  // checked below.
  int expected = 129;
  for (const char* name : names) {
    const auto error = marshaller.FindErrorByName(name);
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), expected++) << name;
    EXPECT_FALSE(error.ShouldRetry()) << name;
  }
  EXPECT_EQ(static_cast<int>(Zyl::Kalvora::KalvoraErrors::MORRICK_ENCRYPTION), 133);
  EXPECT_EQ(static_cast<int>(Zyl::Kalvora::KalvoraErrors::TRANSACTION_COMMITTED), 142);
  // Other names through the core table, exactly as written.
  const auto throttled = marshaller.FindErrorByName("ThrottlingException");
  EXPECT_EQ(throttled.GetErrorType(), Zyl::Client::CoreErrors::THROTTLING);
  EXPECT_TRUE(throttled.ShouldRetry());
  // The first name differs from a known one in case alone and is still unknown.
  for (const char* unknown : {"entitynotfoundexception", "", "NoSuchThing"}) {
    EXPECT_EQ(marshaller.FindErrorByName(unknown).GetErrorType(), Zyl::Client::CoreErrors::UNKNOWN) << unknown;
  }
}

}  // namespace
