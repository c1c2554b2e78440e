/*
 * Checks how an exception name or an HTTP status turns into a CoreError carrying a kind and a
 * retry flag. Name lookup leans on one shared table that InitCoreErrorsMapper builds and
 * CleanupCoreErrorsMapper drops, so the order of those calls decides what a name resolves to. Two
 * tests run inside a fixture that holds the table for them, and the last one drives the table by
 * hand. A name the table can't answer gives UNKNOWN without retry, so callers get a usable error
 * in either case.
 */
#include "sdk/core/client/core_errors.h"

#include <gtest/gtest.h>

#include "sdk/core/startup_steps.h"

namespace Zyl::Client {
namespace {

using CoreErrorsMapper::GetErrorForHttpResponseCode;
using CoreErrorsMapper::GetErrorForName;

// Without this pair around each test even "Throttling" would come back UNKNOWN. The teardown also
// matters to the fixtureless test at the end, which expects to start with no table.
class CoreErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { CoreErrorsMapper::InitCoreErrorsMapper(); }
  void TearDown() override { CoreErrorsMapper::CleanupCoreErrorsMapper(); }
};

TEST_F(CoreErrorsTest, NamesMapToTheirKindsExactly) {
  struct Case {
    const char* name;
    CoreErrors type;
    bool retryable;
  };
  // Matching takes the whole name, case included, and the Exception suffix is not optional:
  // "OptInRequired" is known while "OptInRequiredException" is UNKNOWN. A kind may have several
  // spellings, each with its own entry, as the three throttling rows show.
  const Case cases[] = {
      {"IncompleteSignatureException", CoreErrors::INCOMPLETE_SIGNATURE, false},
      {"InternalError", CoreErrors::INTERNAL_FAILURE, true},
      {"InternalServerError", CoreErrors::INTERNAL_FAILURE, true},
      {"InvalidAction", CoreErrors::INVALID_ACTION, false},
      {"InvalidClientTokenIdException", CoreErrors::INVALID_CLIENT_TOKEN_ID, false},
      {"InvalidParameterCombination", CoreErrors::INVALID_PARAMETER_COMBINATION, false},
      {"InvalidQueryParameterException", CoreErrors::INVALID_QUERY_PARAMETER, false},
      {"InvalidParameterValue", CoreErrors::INVALID_PARAMETER_VALUE, false},
      {"MissingActionException", CoreErrors::MISSING_ACTION, false},
      {"MissingAuthenticationToken", CoreErrors::MISSING_AUTHENTICATION_TOKEN, false},
      {"MissingParameterException", CoreErrors::MISSING_PARAMETER, false},
      {"OptInRequired", CoreErrors::OPT_IN_REQUIRED, false},
      {"RequestExpired", CoreErrors::REQUEST_EXPIRED, true},
      {"ServiceUnavailableError", CoreErrors::SERVICE_UNAVAILABLE, true},
      {"Throttling", CoreErrors::THROTTLING, true},
      {"ThrottledException", CoreErrors::THROTTLING, true},
      {"RequestThrottledException", CoreErrors::THROTTLING, true},
      {"ValidationErrorException", CoreErrors::VALIDATION, false},
      {"ValidationException", CoreErrors::VALIDATION, false},
      {"AccessDenied", CoreErrors::ACCESS_DENIED, false},
      {"ResourceNotFoundException", CoreErrors::RESOURCE_NOT_FOUND, false},
      {"UnrecognizedClient", CoreErrors::UNRECOGNIZED_CLIENT, false},
      {"MalformedQueryStringException", CoreErrors::MALFORMED_QUERY_STRING, false},
      {"SlowDown", CoreErrors::SLOW_DOWN, true},
      {"RequestTimeTooSkewedException", CoreErrors::REQUEST_TIME_TOO_SKEWED, true},
      {"InvalidSignature", CoreErrors::INVALID_SIGNATURE, false},
      {"SignatureDoesNotMatchException", CoreErrors::SIGNATURE_DOES_NOT_MATCH, false},
      {"InvalidAccessKeyId", CoreErrors::INVALID_ACCESS_KEY_ID, false},
      {"RequestTimeout", CoreErrors::REQUEST_TIMEOUT, true},
      // Unknown: another case, a near miss, a name only made up by the client, the empty name.
      {"throttling", CoreErrors::UNKNOWN, false},
      {"ThrottlingExceptions", CoreErrors::UNKNOWN, false},
      {"OptInRequiredException", CoreErrors::UNKNOWN, false},
      {"CoreErrors::NOT_INITIALIZED", CoreErrors::UNKNOWN, false},
      {"", CoreErrors::UNKNOWN, false},
  };
  for (const Case& c : cases) {
    const CoreError error = GetErrorForName(c.name);
    EXPECT_EQ(error.GetErrorType(), c.type) << c.name;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.name;
    // A lookup yields only the kind and the retry flag. The name and message stay empty even on a
    // match, so whoever builds the final error has to set them.
    EXPECT_EQ(error.GetExceptionName(), "") << c.name;
    EXPECT_EQ(error.GetMessage(), "") << c.name;
    // No response is involved in a name lookup, so the code must say that no request was made, not
    // hold some default status.
    EXPECT_EQ(error.GetResponseCode(), Http::HttpResponseCode::REQUEST_NOT_MADE) << c.name;
  }
  // A null name has to be answered like an unknown one, not dereferenced.
  EXPECT_EQ(GetErrorForName(nullptr).GetErrorType(), CoreErrors::UNKNOWN);
}

TEST_F(CoreErrorsTest, StatusCodesMapToKindsAndRetryability) {
  struct Case {
    // Kept as a plain integer and cast at the call, so the rows can hold values outside the range
    // of real statuses, such as 600 and -1.
    int32_t code;
    CoreErrors type;
    bool retryable;
  };
  // Kind and retry flag are separate answers: 502 has no kind of its own and is UNKNOWN, yet it is
  // retryable. The rows 499 and 600 pin both edges of the 5xx range.
  const Case cases[] = {
      {401, CoreErrors::ACCESS_DENIED, false},
      {403, CoreErrors::ACCESS_DENIED, false},
      {404, CoreErrors::RESOURCE_NOT_FOUND, false},
      {408, CoreErrors::REQUEST_TIMEOUT, true},
      {419, CoreErrors::REQUEST_TIMEOUT, true},
      {440, CoreErrors::REQUEST_TIMEOUT, true},
      {504, CoreErrors::REQUEST_TIMEOUT, true},
      {598, CoreErrors::REQUEST_TIMEOUT, true},
      {599, CoreErrors::REQUEST_TIMEOUT, true},
      {429, CoreErrors::SLOW_DOWN, true},
      {500, CoreErrors::INTERNAL_FAILURE, true},
      {503, CoreErrors::SERVICE_UNAVAILABLE, true},
      {509, CoreErrors::THROTTLING, true},
      // Every other 5xx is retryable, nothing else is.
      {501, CoreErrors::UNKNOWN, true},
      {502, CoreErrors::UNKNOWN, true},
      {505, CoreErrors::UNKNOWN, true},
      {400, CoreErrors::UNKNOWN, false},
      {409, CoreErrors::UNKNOWN, false},
      {499, CoreErrors::UNKNOWN, false},
      {600, CoreErrors::UNKNOWN, false},
      {200, CoreErrors::UNKNOWN, false},
      {-1, CoreErrors::UNKNOWN, false},
  };
  for (const Case& c : cases) {
    const CoreError error =
        GetErrorForHttpResponseCode(static_cast<Http::HttpResponseCode>(c.code));
    EXPECT_EQ(error.GetErrorType(), c.type) << c.code;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.code;
    // The status survives the mapping even when the kind is UNKNOWN, so 600 still reads back as
    // 600.
    EXPECT_EQ(static_cast<int32_t>(error.GetResponseCode()), c.code);
    EXPECT_EQ(error.GetExceptionName(), "") << c.code;
    EXPECT_EQ(error.GetMessage(), "") << c.code;
  }
  // The status rule itself is narrower than the mapping's catch-all for 5xx.
  EXPECT_TRUE(IsRetryableHttpResponseCode(Http::HttpResponseCode::BAD_GATEWAY));
  // The table above expects 501 to be retryable through GetErrorForHttpResponseCode, while the
  // same status is refused here. The two answers can't be swapped for one another.
  EXPECT_FALSE(IsRetryableHttpResponseCode(Http::HttpResponseCode::NOT_IMPLEMENTED));
  EXPECT_FALSE(IsRetryableHttpResponseCode(static_cast<Http::HttpResponseCode>(505)));
}

TEST(CoreErrorsMapperTest, TableLivesFromStartUpToShutDown) {
  // Must come before any initialisation: it shows that a lookup without a table answers UNKNOWN.
  EXPECT_EQ(GetErrorForName("Throttling").GetErrorType(), CoreErrors::UNKNOWN);
  // The SDK's own start-up step builds it.
  DefaultStartupSteps().initCoreErrors();
  EXPECT_EQ(GetErrorForName("Throttling").GetErrorType(), CoreErrors::THROTTLING);
  // A second initialisation on a live table must leave the names answering.
  CoreErrorsMapper::InitCoreErrorsMapper();
  EXPECT_EQ(GetErrorForName("SlowDown").GetErrorType(), CoreErrors::SLOW_DOWN);
  DefaultStartupSteps().cleanupCoreErrors();
  // The kind and the flag both fall back once the table is gone: "Throttling" was retryable a
  // moment ago and is not now.
  const CoreError gone = GetErrorForName("Throttling");
  EXPECT_EQ(gone.GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_FALSE(gone.ShouldRetry());
  // Cleaning up with no table left must be tolerated, and must not stop the next initialisation
  // from working.
  CoreErrorsMapper::CleanupCoreErrorsMapper();
  // A later start-up builds it again.
  CoreErrorsMapper::InitCoreErrorsMapper();
  EXPECT_EQ(GetErrorForName("Throttling").GetErrorType(), CoreErrors::THROTTLING);
  CoreErrorsMapper::CleanupCoreErrorsMapper();
}

}  // namespace
}  // namespace Zyl::Client
