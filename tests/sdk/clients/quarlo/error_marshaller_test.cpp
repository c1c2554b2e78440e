/*
 * Checks how an HTTP error response becomes a typed error. Marshall builds a response from a
 * status, headers and a JSON body and hands it to the marshaller, and the tests compare the
 * number, retry flag, exception name and message that come out. The service's own names are tried
 * first and the core table second, so the fixture must initialize that table before a test and
 * clean it up after. A name found in neither gives UNKNOWN.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sdk/clients/quarlo/quarlo_error_marshaller.h"
#include "sdk/clients/quarlo/quarlo_errors.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/utils/hashing_utils.h"

namespace {

using Zyl::Client::CoreError;
using Zyl::Client::CoreErrorsMapper::CleanupCoreErrorsMapper;
using Zyl::Client::CoreErrorsMapper::InitCoreErrorsMapper;

class QuarloErrorMarshallerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCoreErrorsMapper(); }
  void TearDown() override { CleanupCoreErrorsMapper(); }

  CoreError Marshall(int32_t status, const std::map<std::string, std::string>& headers,
                     const std::string& body) const {
    // Status, headers and body all have to be in the response before the marshaller is called, as
    // it reads its answer from them.
    Zyl::Http::Standard::StandardHttpResponse response(nullptr);
    response.SetResponseCode(static_cast<Zyl::Http::HttpResponseCode>(status));
    for (const auto& header : headers) response.AddHeader(header.first, header.second);
    response.GetResponseBody() << body;
    return marshaller_.Marshall(response);
  }

  Zyl::Client::QuarloErrorMarshaller marshaller_;
};

// The name is cut down before the lookup: "x.y#InvalidRequestException" loses everything up to
// '#', and "InvalidRequestException:more" loses everything from ':'. When the error type header is
// present it wins over "__type" in the body, which is why that row expects 133 and not 130.
TEST_F(QuarloErrorMarshallerTest, ServiceNamesComeBeforeTheCoreNames) {
  const struct {
    int32_t status;
    std::map<std::string, std::string> headers;
    std::string type;
    int32_t errorType;
    bool retryable;
    std::string exceptionName;
  } cases[] = {
      {400, {}, "TooManyRequestsException", 133, true, "TooManyRequestsException"},
      {400, {}, "MetadataException", 131, false, "MetadataException"},
      {400, {}, "SessionAlreadyExistsException", 132, false, "SessionAlreadyExistsException"},
      // The name decides, not the retryable status.
      {500, {}, "InternalServerException", 129, false, "InternalServerException"},
      {400, {}, "x.y#InvalidRequestException", 130, false, "InvalidRequestException"},
      {400, {}, "InvalidRequestException:more", 130, false, "InvalidRequestException"},
      {400, {{"x-qorx-ErrorType", "TooManyRequestsException"}}, "InvalidRequestException", 133, true,
       "TooManyRequestsException"},
      // Names the service does not model are the core table's.
      {400, {}, "SlowDown", 19, true, "SlowDown"},
      {400, {}, "AccessDeniedException", 15, false, "AccessDeniedException"},
  };
  for (const auto& c : cases) {
    // The type is pasted into the JSON without escaping, so a new row must not hold a quote or
    // backslash in it.
    const CoreError error =
        Marshall(c.status, c.headers, R"({"__type":")" + c.type + R"(","Message":"told"})");
    EXPECT_EQ(static_cast<int32_t>(error.GetErrorType()), c.errorType) << c.type;
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << c.type;
    EXPECT_EQ(error.GetExceptionName(), c.exceptionName) << c.type;
    EXPECT_EQ(error.GetMessage(), "told") << c.type;
    // The outcome's error keeps the number.
    const Zyl::Quarlo::QuarloError outcomeError(error);
    EXPECT_EQ(static_cast<int32_t>(outcomeError.GetErrorType()), c.errorType) << c.type;
  }
}

// A text that only shares a known name's hash, or differs in case, is no error of the service.
TEST_F(QuarloErrorMarshallerTest, NamesAreConfirmedByText) {
  ASSERT_EQ(Zyl::Utils::HashingUtils::HashString("NFtadataException"),
            Zyl::Utils::HashingUtils::HashString("MetadataException"));
  for (const std::string name : {"NFtadataException", "metadataexception"}) {
    // The message key is in lower case here and in PascalCase in the table above; both spellings
    // are read.
    const CoreError error = Marshall(400, {}, R"({"__type":")" + name + R"(","message":"m"})");
    EXPECT_EQ(error.GetErrorType(), Zyl::Client::CoreErrors::UNKNOWN) << name;
    EXPECT_FALSE(error.ShouldRetry()) << name;
    // The name received is kept on the error even though it maps to nothing, and it is also put in
    // front of the service's message, so a caller can still tell what was sent.
    EXPECT_EQ(error.GetExceptionName(), name);
    EXPECT_EQ(error.GetMessage(), "Unable to parse ExceptionName: " + name + " Message: m");
  }
}

}  // namespace
