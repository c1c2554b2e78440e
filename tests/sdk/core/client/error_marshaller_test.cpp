/*
 * Feeds canned HTTP responses to the JSON and XML error marshallers and checks the CoreError that
 * comes out, field by field. MarshallWith builds the response, the marshaller reads its status,
 * headers and body, and ExpectError compares the result with a table row. Kinds come from the name
 * table that the fixture holds for each test, or from the status when the body gives no usable
 * name, with differences between the two formats. Other tests capture the log to see that raw
 * bodies stay out of it, and pin how an unreadable body is shortened, escaped and redacted in the
 * message. A subclass at the end shows how a service adds names of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/error_body.h"
#include "sdk/core/client/json_error_marshaller.h"
#include "sdk/core/client/xml_error_marshaller.h"
#include "sdk/core/http/standard/standard_http_response.h"

namespace Zyl::Client {
namespace {

using Http::HttpResponseCode;

struct Response {
  int32_t status;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Strings are compared exactly, so a field the response doesn't supply is expected as an empty
// string, not skipped.
struct Expected {
  CoreErrors type;
  bool retryable;
  std::string exceptionName;
  std::string message;
  std::string requestId;
};

// The body goes into the stream before Marshall runs, because that is where the marshaller reads
// it. The response is a local that dies on return, so the error handed back can't depend on it;
// the tests that look at a kept payload afterwards rely on this.
CoreError MarshallWith(const ZYLErrorMarshaller& marshaller, const Response& r) {
  Http::Standard::StandardHttpResponse response(nullptr);
  response.SetResponseCode(static_cast<HttpResponseCode>(r.status));
  for (const auto& header : r.headers) response.AddHeader(header.first, header.second);
  response.GetResponseBody() << r.body;
  return marshaller.Marshall(response);
}

// The context is the row's description, which tells a failing row apart from the others in the
// same loop.
void ExpectError(const CoreError& error, const Expected& e, const std::string& context) {
  EXPECT_EQ(error.GetErrorType(), e.type) << context;
  EXPECT_EQ(error.ShouldRetry(), e.retryable) << context;
  EXPECT_EQ(error.GetExceptionName(), e.exceptionName) << context;
  EXPECT_EQ(error.GetMessage(), e.message) << context;
  EXPECT_EQ(error.GetRequestId(), e.requestId) << context;
}

// Looks for a substring, so expected texts needn't include whatever else the logger puts on the
// line. With no lines at all it returns false, so a check that something is absent means little
// without a matching check that something was logged.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The marshallers resolve names through the shared table. Without it "ThrottlingException" would
// not come out as THROTTLING.
class ErrorMarshallerTest : public ::testing::Test {
 protected:
  void SetUp() override { CoreErrorsMapper::InitCoreErrorsMapper(); }
  void TearDown() override { CoreErrorsMapper::CleanupCoreErrorsMapper(); }
};

TEST_F(ErrorMarshallerTest, JsonBodies) {
  struct Case {
    const char* what;
    Response response;
    Expected expected;
  };
  // The text before '#' is dropped for a known name, so "com.quarlo#ThrottlingException" becomes
  // "ThrottlingException", but an unknown "ns#NoSuchThing" keeps it. The message is taken from
  // Message, then message, then error_description, then error. The query error header changes only
  // the reported name: "MalformedQueryString;Sender" gives "MalformedQueryString" while the kind
  // stays VALIDATION from __type.
  const Case cases[] = {
      {"namespaced __type, lower-case message, request id",
       {400,
        {{"x-qorx-RequestId", "req-1"}},
        R"({"__type":"com.quarlo#ThrottlingException","message":"Rate exceeded"})"},
       {CoreErrors::THROTTLING, true, "ThrottlingException", "Rate exceeded", "req-1"}},
      {"the type header wins over __type and loses what follows ':'",
       {400,
        {{"x-qorx-ErrorType", "ValidationException:http://internal/doc"}},
        R"({"__type":"com.quarlo#ThrottlingException","Message":"bad"})"},
       {CoreErrors::VALIDATION, false, "ValidationException", "bad", ""}},
      {"Message before message",
       {403, {}, R"({"__type":"AccessDeniedException","message":"lower","Message":"upper"})"},
       {CoreErrors::ACCESS_DENIED, false, "AccessDeniedException", "upper", ""}},
      {"an OAuth refusal: its description",
       {400,
        {},
        R"({"__type":"AccessDeniedException","error":"access_denied","error_description":"The user denied the sign-in."})"},
       {CoreErrors::ACCESS_DENIED, false, "AccessDeniedException", "The user denied the sign-in.",
        ""}},
      {"an OAuth refusal without a description: its error code",
       {404, {}, R"({"error":"invalid_grant"})"},
       {CoreErrors::RESOURCE_NOT_FOUND, false, "", "invalid_grant", ""}},
      {"a message before the OAuth fields",
       {404, {}, R"({"error":"e","error_description":"d","message":"m"})"},
       {CoreErrors::RESOURCE_NOT_FOUND, false, "", "m", ""}},
      {"no name: the status decides",
       {404, {}, R"({"message":"no such table"})"},
       {CoreErrors::RESOURCE_NOT_FOUND, false, "", "no such table", ""}},
      {"query error header replaces the name by its code",
       {400,
        {{"x-qorx-query-error", "MalformedQueryString;Sender"}},
        R"({"__type":"ValidationException","message":"m"})"},
       {CoreErrors::VALIDATION, false, "MalformedQueryString", "m", ""}},
      {"unknown name",
       {400, {}, R"({"__type":"ns#NoSuchThing","message":"bar"})"},
       {CoreErrors::UNKNOWN, false, "ns#NoSuchThing",
        "Unable to parse ExceptionName: ns#NoSuchThing Message: bar", ""}},
      {"empty name",
       {400, {}, R"({"__type":"","message":"bar"})"},
       {CoreErrors::UNKNOWN, false, "", "bar", ""}},
      {"not JSON on 503",
       {503, {{"x-qorx-RequestId", "req-2"}}, "<html>busy</html>"},
       {CoreErrors::UNKNOWN, true, "", "Failed to parse error payload: <html>busy</html>",
        "req-2"}},
      {"not JSON on 400",
       {400, {}, "<html>bad</html>"},
       {CoreErrors::UNKNOWN, false, "", "Failed to parse error payload: <html>bad</html>", ""}},
      {"empty body",
       {500, {}, ""},
       {CoreErrors::UNKNOWN, true, "", "Failed to parse error payload: the body is empty", ""}},
      {"a document without name or message: the body says what came back",
       {400, {}, "{}"},
       {CoreErrors::UNKNOWN, false, "", "The error body gives no message: {}", ""}},
      {"a known name without a message",
       {400, {}, R"({"__type":"ValidationException","Message":""})"},
       {CoreErrors::VALIDATION, false, "ValidationException",
        R"(The error body gives no message: {"__type":"ValidationException","Message":""})", ""}},
  };
  const JsonErrorMarshaller marshaller;
  for (const Case& c : cases) {
    const CoreError error = MarshallWith(marshaller, c.response);
    ExpectError(error, c.expected, c.what);
    // Holds for the rows whose body is empty or not JSON as well, so the payload type tells which
    // marshaller ran, not that parsing succeeded.
    EXPECT_EQ(error.GetErrorPayloadType(), ErrorPayloadType::JSON) << c.what;
  }
  // Uses the first row by position, so a row inserted before it would change what is checked here.
  // The parsed document must still be readable although the response it came from is gone.
  const CoreError kept = MarshallWith(marshaller, cases[0].response);
  EXPECT_EQ(kept.GetJsonPayload().View().GetString("message"), "Rate exceeded");
}

TEST_F(ErrorMarshallerTest, JsonBodiesAreLoggedBySizeAndStatusOnly) {
  // Must exist before the first Marshall call, since the lines checked below are collected from
  // it.
  Zyl::testing::ScopedCapturingLog log;
  const JsonErrorMarshaller marshaller;
  MarshallWith(marshaller, {503, {}, "secret-ish body text"});
  MarshallWith(marshaller, {400, {}, R"({"__type":"ns#ThrottlingException","message":"slow"})"});
  MarshallWith(marshaller, {400, {}, R"({"__type":"ns#Nope","message":"why"})"});
  const auto lines = log.Lines();
  // "secret-ish body text" is 20 bytes long. The log gets that count and the status, while the
  // error's message may quote the text itself.
  EXPECT_TRUE(AnyLineHas(lines, "Failed to parse error payload: 503: 20 bytes"));
  // Counts the whole JSON text of the second response: 52 bytes, including braces and quotes.
  EXPECT_TRUE(AnyLineHas(lines, "Error response is 52 bytes, response code 400"));
  EXPECT_TRUE(AnyLineHas(lines, "Encountered ZYLError 'ThrottlingException': slow"));
  EXPECT_TRUE(AnyLineHas(lines, "Encountered Unknown ZYLError 'ns#Nope': why"));
  EXPECT_FALSE(AnyLineHas(lines, "secret-ish"));
  // The parsed name and message do reach the log, as the two "Encountered" lines show. The key
  // "__type" occurs only in the raw body, so finding it would mean the body had been logged.
  EXPECT_FALSE(AnyLineHas(lines, "__type"));
}

TEST_F(ErrorMarshallerTest, LongBodiesAreCutInTheMessage) {
  // The two-byte character occupies bytes 1024 and 1025, across the limit of ClipErrorBody. The
  // message still reports the full size, 1023 + 2 + 2000 = 3025 bytes, so the count has to come
  // from the body before any cutting.
  const std::string body = std::string(1023, 'x') + "\xC3\xA9" + std::string(2000, 'y');
  const CoreError error = MarshallWith(JsonErrorMarshaller(), {502, {}, body});
  EXPECT_EQ(error.GetMessage(), "Failed to parse error payload: " +
                                    std::string(kMaxErrorBodyExcerpt, 'x') +
                                    "... (cut; the endpoint sent 3025 bytes)");
  EXPECT_TRUE(error.ShouldRetry());

  // The limit is inclusive: 1024 bytes pass unchanged, and one more byte costs exactly that byte.
  EXPECT_EQ(ClipErrorBody(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(ClipErrorBody(std::string(1025, 'a')), std::string(1024, 'a'));
  // A three-byte character ending right at the limit stays whole.
  const std::string fits = std::string(1021, 'a') + "\xE2\x82\xAC" + "b";
  // 1021 + 3 makes 1024, so the character fits and only the "b" at byte 1025 goes.
  EXPECT_EQ(ClipErrorBody(fits), fits.substr(0, 1024));
}

// What the message quotes of a body that is no error document is short, one line of printable
// text (UTF-8 characters whole, every other byte escaped), and keeps nothing of an echoed secret
// header or URL parameter.
TEST_F(ErrorMarshallerTest, UnreadableBodiesAreQuotedShortPrintableAndWithoutSecrets) {
  const struct {
    const char* what;
    // A std::string because one row contains a NUL byte, where a C string would end; its length of
    // 6 is passed explicitly. The row with broken sequences is split into several literals because
    // a hex escape takes in every hex digit after it, so the letter following "\x85" would
    // otherwise become part of the escape.
    std::string body;
    // Sizes quoted here count the bytes received, not those shown. In the row with a character
    // across the limit, kMaxErrorBodyExcerpt - 1 letters, 2 bytes and "tail" add up to
    // kMaxErrorBodyExcerpt + 5. The character would end one byte past the limit, so it is left out
    // whole.
    std::string quoted;  // after "Failed to parse error payload: "
  } cases[] = {
      {"UTF-8 text", "Z\xC3\xBCrich \xE2\x80\x94 busy \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x80\x94 busy \xF0\x9F\x98\x80"},
      {"C0 controls and DEL", std::string("a\0b\ac\x7F", 6), "a\\x00b\\x07c\\x7F"},
      {"a C1 control, a stray byte, a surrogate, an overlong and a cut sequence",
       "a\xC2\x85"
       "b\xFF"
       "c\xED\xA0\x80"
       "d\xC0\xAF"
       "e\xE2\x82",
       "a\\u0085b\\xFFc\\xED\\xA0\\x80d\\xC0\\xAFe\\xE2\\x82"},
      {"blanks and line ends", "\r\n  a\r\n\tb  \n", "a b"},
      {"an echoed secret header and a signed URL",
       "<p>Bad</p>\nX-Qor-Security-Token: tok-123\nGET /q?X-Qor-Signature=sig-456&a=1",
       "<p>Bad</p> X-Qor-Security-Token: <redacted> GET /q?X-Qor-Signature=<redacted>&a=1"},
      {"a long body", std::string(400, 'x'),
       std::string(kMaxErrorBodyExcerpt, 'x') + "... (cut; the endpoint sent 400 bytes)"},
      {"a character across the limit",
       std::string(kMaxErrorBodyExcerpt - 1, 'x') + "\xC3\xA9" + "tail",
       std::string(kMaxErrorBodyExcerpt - 1, 'x') + "... (cut; the endpoint sent " +
           std::to_string(kMaxErrorBodyExcerpt + 5) + " bytes)"},
      {"blanks only", " \r\n\t", "the body holds only blanks (4 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarshallWith(JsonErrorMarshaller(), {400, {}, c.body}).GetMessage(),
              "Failed to parse error payload: " + c.quoted)
        << c.what;
    // The same body must be quoted identically by both marshallers, so a change to the quoting
    // rules has to reach both.
    EXPECT_EQ(MarshallWith(XmlErrorMarshaller(), {400, {}, c.body}).GetMessage(),
              "Failed to parse error payload: " + c.quoted)
        << c.what;
  }
}

TEST_F(ErrorMarshallerTest, XmlBodies) {
  struct Case {
    const char* what;
    Response response;
    Expected expected;
  };
  // Code and message are trimmed, and the request id may sit beside the error or inside it.
  // Without a usable body the status gives the kind: an empty body on 500 is INTERNAL_FAILURE
  // here, but UNKNOWN from the JSON marshaller. An unknown name with no message still gets the
  // "Unable to parse" text, not the quoted body. The InvalidAction row quotes all 105 bytes of its
  // body, so an excerpt limit below that would break it.
  const Case cases[] = {
      {"Error under the root, padded code, request id beside it",
       {400,
        {},
        "<ErrorResponse><Error><Code>  Throttling  </Code><Message> Slow down </Message></Error>"
        "<RequestId>r-1</RequestId></ErrorResponse>"},
       {CoreErrors::THROTTLING, true, "Throttling", "Slow down", "r-1"}},
      {"Error as the root",
       {403,
        {},
        "<Error><Code>AccessDenied</Code><Message>no</Message><RequestId>r-2</RequestId></Error>"},
       {CoreErrors::ACCESS_DENIED, false, "AccessDenied", "no", "r-2"}},
      {"Error inside Errors, RequestID spelling, no message",
       {400,
        {},
        "<Response><Errors><Error><Code>InvalidAction</Code></Error></Errors>"
        "<RequestID>r-3</RequestID></Response>"},
       {CoreErrors::INVALID_ACTION, false, "InvalidAction",
        "The error body gives no message: <Response><Errors><Error><Code>InvalidAction</Code>"
        "</Error></Errors><RequestID>r-3</RequestID></Response>",
        "r-3"}},
      {"an empty code",
       {400, {}, "<Error><Code></Code></Error>"},
       {CoreErrors::UNKNOWN, false, "",
        "The error body gives no message: <Error><Code></Code></Error>", ""}},
      {"code on lines of its own, escaped message",
       {503,
        {},
        "<Error>\n  <Code>\n    SlowDown\n  </Code>\n  <Message>a &amp; b</Message>\n</Error>"},
       {CoreErrors::SLOW_DOWN, true, "SlowDown", "a & b", ""}},
      {"request id only inside the error",
       {400,
        {},
        "<ErrorResponse><Error><Code>NoSuchThing</Code><RequestId>r-6</RequestId></Error></"
        "ErrorResponse>"},
       {CoreErrors::UNKNOWN, false, "NoSuchThing",
        "Unable to parse ExceptionName: NoSuchThing Message: ", "r-6"}},
      {"no code: the status decides, the message is kept and the request id is dropped",
       {503, {}, "<Error><Message>m</Message><RequestId>r-5</RequestId></Error>"},
       {CoreErrors::SERVICE_UNAVAILABLE, true, "", "m", ""}},
      {"names are case-sensitive",
       {400, {}, "<error><code>Throttling</code></error>"},
       {CoreErrors::UNKNOWN, false, "",
        "Failed to parse error payload: <error><code>Throttling</code></error>", ""}},
      {"not XML",
       {404, {}, "{\"message\":\"json\"}"},
       {CoreErrors::RESOURCE_NOT_FOUND, false, "",
        "Failed to parse error payload: {\"message\":\"json\"}", ""}},
      {"empty body",
       {500, {}, ""},
       {CoreErrors::INTERNAL_FAILURE, true, "", "Failed to parse error payload: the body is empty",
        ""}},
  };
  const XmlErrorMarshaller marshaller;
  for (const Case& c : cases) {
    const CoreError error = MarshallWith(marshaller, c.response);
    ExpectError(error, c.expected, c.what);
    EXPECT_EQ(error.GetErrorPayloadType(), ErrorPayloadType::XML) << c.what;
  }
  // Depends on the first row too, whose root is ErrorResponse; the Error element lies one level
  // below the kept root.
  const CoreError kept = MarshallWith(marshaller, cases[0].response);
  EXPECT_EQ(kept.GetXmlPayload().GetRootElement().GetName(), "ErrorResponse");
}

TEST_F(ErrorMarshallerTest, XmlWithoutCodeIsLoggedWithTheStatus) {
  Zyl::testing::ScopedCapturingLog log;
  // Well-formed XML, but with no error element, so parsing succeeds and the search for a code is
  // what fails.
  MarshallWith(XmlErrorMarshaller(), {404, {}, "<Nothing>private</Nothing>"});
  const auto lines = log.Lines();
  // The three spaces before "Response code" are part of the logged text, and the comparison is
  // exact.
  EXPECT_TRUE(AnyLineHas(lines,
                         "Unable to generate a proper httpResponse from the response stream.   "
                         "Response code: 404"));
  // 9 bytes of opening tag, 7 of text and 10 of closing tag give 26.
  EXPECT_TRUE(AnyLineHas(lines, "Error response is 26 bytes, response code 404"));
  EXPECT_FALSE(AnyLineHas(lines, "private"));
}

// A client's marshaller answers its own names first; the shared parsing reaches it.
class ServiceMarshaller : public JsonErrorMarshaller {
 public:
  // The shared parsing calls this with the bare name: "q#TooManyRequestsException" has lost its
  // prefix by then, or the exact comparison would miss it. The name must not be null, because
  // strcmp reads it. Names not handled here have to go on to the base class, or the core kinds
  // would be lost to this client.
  CoreError FindErrorByName(const char* name) const override {
    if (std::strcmp(name, "TooManyRequestsException") == 0) {
      return CoreError(static_cast<CoreErrors>(131), true);
    }
    return JsonErrorMarshaller::FindErrorByName(name);
  }
};

TEST_F(ErrorMarshallerTest, ServiceNamesComeFirst) {
  const ServiceMarshaller marshaller;
  const CoreError own = MarshallWith(
      marshaller, {400, {}, R"({"__type":"q#TooManyRequestsException","message":"m"})"});
  // The status is 400, which by itself maps to an error without retry. The retry flag therefore
  // comes from the error that FindErrorByName returned.
  ExpectError(own, {static_cast<CoreErrors>(131), true, "TooManyRequestsException", "m", ""},
              "own");
  // The same marshaller must still resolve a core name, which proves the fallback to the base
  // class.
  const CoreError core = MarshallWith(marshaller, {400, {}, R"({"__type":"ValidationException"})"});
  EXPECT_EQ(core.GetErrorType(), CoreErrors::VALIDATION);
  EXPECT_EQ(marshaller.ExtractRegion(core), "");
  EXPECT_EQ(marshaller.ExtractEndpoint(core), "");
}

}  // namespace
}  // namespace Zyl::Client
