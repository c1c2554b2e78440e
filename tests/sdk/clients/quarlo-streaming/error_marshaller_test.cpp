// The streaming service's exception names: its own three, numbered from 129 apart from the query
// service's, then the core names; matched by hash and confirmed by text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/clients/quarlo-streaming/quarlo_streaming_error_marshaller.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_errors.h"
#include "sdk/clients/quarlo/quarlo_errors.h"
#include "sdk/core/utils/hashing_utils.h"
#include "streaming_test_support.h"

namespace {

using Zyl::Client::CoreErrors;
using Zyl::Utils::HashingUtils;

class StreamingErrorNames : public quarlo::testing::StreamingSdkTest {};

// The expected lookup order shows in the rows: the service's own names, then the core names, then
// UNKNOWN for the rest, including the empty name and one in the wrong case. The colliding pair
// both start with a sum of 2715 and share the remaining letters, so their hashes agree to the end.
// That is asserted first, since without the collision the "UPo" row would prove nothing about the
// text comparison.
TEST_F(StreamingErrorNames, ServiceNamesFirstThenCoreNamesElseUnknown) {
  struct Case {
    const char* name;
    int type;
    bool retryable;
  };
  // "UPoManyRequestsException" has the hash of "TooManyRequestsException" (84*31+111 ==
  // 85*31+80): only the text comparison tells them apart.
  ASSERT_EQ(HashingUtils::HashString("UPoManyRequestsException"),
            HashingUtils::HashString("TooManyRequestsException"));
  const std::vector<Case> cases = {
      {"InternalServerException", 129, false},
      {"InvalidRequestException", 130, false},
      {"TooManyRequestsException", 131, true},
      {"ThrottlingException", static_cast<int>(CoreErrors::THROTTLING), true},
      {"AccessDeniedException", static_cast<int>(CoreErrors::ACCESS_DENIED), false},
      {"internalserverexception", static_cast<int>(CoreErrors::UNKNOWN), false},
      {"UPoManyRequestsException", static_cast<int>(CoreErrors::UNKNOWN), false},
      {"MetadataException", static_cast<int>(CoreErrors::UNKNOWN), false},
      {"", static_cast<int>(CoreErrors::UNKNOWN), false},
  };
  const Zyl::Client::QuarloStreamingErrorMarshaller marshaller;
  for (const Case& c : cases) {
    const Zyl::Client::CoreError error = marshaller.FindErrorByName(c.name);
    // Compared as int because the service's numbers, such as 129, travel inside the core error
    // type, where CoreErrors has no names for them.
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.type) << c.name;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.name;
  }
}

// A number means something only together with its service: this name is 131 here and 133 in the
// query service, so the two must not be compared across services.
TEST_F(StreamingErrorNames, TheSameNameHasAnotherNumberInTheQueryService) {
  const auto streaming =
      Zyl::QuarloStreaming::QuarloStreamingErrorMapper::GetErrorForName("TooManyRequestsException");
  const auto query = Zyl::Quarlo::QuarloErrorMapper::GetErrorForName("TooManyRequestsException");
  EXPECT_EQ(static_cast<int>(streaming.GetErrorType()), 131);
  EXPECT_EQ(static_cast<int>(query.GetErrorType()), 133);
  // Converting the core error to the service's error type carries the number over, and there 131
  // has a name.
  EXPECT_EQ(Zyl::QuarloStreaming::QuarloStreamingError(streaming).GetErrorType(),
            Zyl::QuarloStreaming::QuarloStreamingErrors::TOO_MANY_REQUESTS);
}

}  // namespace
