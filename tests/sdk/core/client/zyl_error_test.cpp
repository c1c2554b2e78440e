/*
 * Checks that a client error keeps its fields through printing, copying, moving and conversion to
 * a service's own error enum. FullError builds a throttling error with headers, an address, a
 * request ID and an XML payload, and Printed turns an error into text, so one string comparison
 * covers the printed fields at once. Error type, retry kind and payloads are not part of that
 * text, so the tests compare them separately.
 */
#include "sdk/core/client/zyl_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "sdk/core/client/core_errors.h"

namespace Zyl::Client {
namespace {

// ACCESS_DENIED has to carry the same number as CoreErrors::ACCESS_DENIED, because conversion
// keeps the number, not the name. The fixed int32_t type also lets this enum hold numbers it has
// no name for, such as 13.
enum class ServiceErrors : int32_t { ACCESS_DENIED = 15, TOO_MANY_REQUESTS = 131 };

std::string Printed(const CoreError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

// An error with every field set, the XML payload parsed from `xml`.
CoreError FullError(const std::string& xml) {
  CoreError error(CoreErrors::THROTTLING, "ThrottlingException", "Rate exceeded", true);
  error.SetRemoteHostIpAddress("127.0.0.1");
  error.SetRequestId("req-1");
  // x-b is given first, so a printed list that begins with content-type cannot come from insertion
  // order.
  error.SetResponseHeaders({{"x-b", "2"}, {"content-type", "text/xml"}});
  error.SetResponseCode(Http::HttpResponseCode::BAD_REQUEST);
  error.SetXmlPayload(Utils::Xml::XmlDocument::CreateFromXmlString(xml));
  return error;
}

TEST(ZYLErrorTest, DefaultErrorAndItsPrintedForm) {
  const CoreError error;
  EXPECT_EQ(error.GetErrorType(), CoreErrors::INCOMPLETE_SIGNATURE);
  EXPECT_EQ(error.GetResponseCode(), Http::HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_FALSE(error.ShouldRetry());
  EXPECT_EQ(error.GetErrorPayloadType(), ErrorPayloadType::NOT_SET);
  // REQUEST_NOT_MADE prints as -1, and empty fields keep their labels. The text ends without a
  // newline.
  EXPECT_EQ(Printed(error),
            "HTTP response code: -1\n"
            "Resolved remote host IP address: \n"
            "Request ID: \n"
            "Exception name: \n"
            "Error message: \n"
            "0 response headers:");
}

TEST(ZYLErrorTest, PrintedFormListsHeadersInNameOrder) {
  EXPECT_EQ(Printed(FullError("<Error/>")),
            "HTTP response code: 400\n"
            "Resolved remote host IP address: 127.0.0.1\n"
            "Request ID: req-1\n"
            "Exception name: ThrottlingException\n"
            "Error message: Rate exceeded\n"
            "2 response headers:\n"
            "content-type : text/xml\n"
            "x-b : 2");
}

TEST(ZYLErrorTest, RetryableKinds) {
  // The bool gives plain RETRYABLE even for SLOW_DOWN; the throttling kind has to be set
  // explicitly.
  CoreError error(CoreErrors::SLOW_DOWN, true);
  EXPECT_EQ(error.GetRetryableType(), RetryableType::RETRYABLE);
  error.SetRetryableType(RetryableType::RETRYABLE_THROTTLING);
  EXPECT_TRUE(error.ShouldRetry());
  error.SetRetryableType(RetryableType::NOT_RETRYABLE);
  EXPECT_FALSE(error.ShouldRetry());
}

TEST(ZYLErrorTest, CopiesOwnTheirPayloads) {
  CoreError original = FullError("<Error><Code>A</Code></Error>");
  // JSON set after XML changes the reported payload type to JSON, but the XML document stays
  // readable.
  original.SetJsonPayload(Utils::Json::JsonValue("{\"a\":1}"));
  CoreError copy(original);
  EXPECT_EQ(Printed(copy), Printed(original));
  EXPECT_EQ(copy.GetErrorType(), CoreErrors::THROTTLING);
  EXPECT_TRUE(copy.ShouldRetry());
  EXPECT_EQ(copy.GetErrorPayloadType(), ErrorPayloadType::JSON);
  EXPECT_EQ(copy.GetJsonPayload().View().GetInteger("a"), 1);
  // The copy's document is its own: it outlives the original's.
  original = CoreError();
  EXPECT_EQ(copy.GetXmlPayload().GetRootElement().FirstChild("Code").GetText(), "A");

  const CoreError plain(CoreErrors::VALIDATION, false);
  CoreError plainCopy = plain;
  EXPECT_TRUE(plainCopy.GetXmlPayload().GetRootElement().IsNull());
  EXPECT_EQ(plainCopy.GetErrorPayloadType(), ErrorPayloadType::NOT_SET);

  // The reference gives a self-assignment without the literal x = x that compilers can warn about.
  CoreError& self = plainCopy;
  plainCopy = self;
  EXPECT_EQ(plainCopy.GetErrorType(), CoreErrors::VALIDATION);
}

TEST(ZYLErrorTest, MovedFromErrorIsEmpty) {
  CoreError source = FullError("<Error><Code>B</Code></Error>");
  // Taken before the move, since the source's strings are empty afterwards.
  const std::string printed = Printed(source);
  CoreError target(std::move(source));
  EXPECT_EQ(Printed(target), printed);
  EXPECT_EQ(target.GetXmlPayload().GetRootElement().FirstChild("Code").GetText(), "B");
  // The standard leaves a moved-from std::string valid but unspecified, so emptiness is a promise
  // of the error type itself.
  EXPECT_EQ(source.GetExceptionName(), "");
  EXPECT_EQ(source.GetMessage(), "");
  EXPECT_EQ(source.GetRemoteHostIpAddress(), "");
  EXPECT_EQ(source.GetRequestId(), "");
  EXPECT_TRUE(source.GetResponseHeaders().empty());

  CoreError assigned;
  assigned = std::move(target);
  EXPECT_EQ(Printed(assigned), printed);
  EXPECT_EQ(target.GetRequestId(), "");
  EXPECT_TRUE(target.GetResponseHeaders().empty());
}

TEST(ZYLErrorTest, ServiceErrorKeepsTheNumberAndFields) {
  const CoreError core = FullError("<Error/>");
  const ZYLError<ServiceErrors> copied(core);
  EXPECT_EQ(static_cast<int32_t>(copied.GetErrorType()), 13);
  EXPECT_EQ(copied.GetRequestId(), "req-1");
  EXPECT_EQ(copied.GetResponseCode(), Http::HttpResponseCode::BAD_REQUEST);
  EXPECT_TRUE(copied.ShouldRetry());

  CoreError movable(CoreErrors::ACCESS_DENIED, "AccessDenied", "no", false);
  // The const error above takes the copying conversion; std::move selects the moving one, which
  // empties the source's message.
  const ZYLError<ServiceErrors> moved(std::move(movable));
  EXPECT_EQ(moved.GetErrorType(), ServiceErrors::ACCESS_DENIED);
  EXPECT_EQ(moved.GetMessage(), "no");
  EXPECT_EQ(movable.GetMessage(), "");
}

}  // namespace
}  // namespace Zyl::Client
