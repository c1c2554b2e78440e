/*
 * Turns HTTP responses, or the errors they became, into the JSON and XML outcomes of a client. A
 * body is parsed straight from the response stream and wrapped with its headers and status, and a
 * failed parse becomes an error outcome, except in XmlOutcomeFromBody, which hands the document on
 * unchecked. BuildResponseError takes the error from the client failure, the marshalled body or
 * the bare status, then adds the same response details in all three cases.
 */
#include "sdk/core/client/protocol_outcomes.h"

#include <string>

#include "sdk/core/client/error_body.h"
#include "sdk/core/client/zyl_client.h"
#include "sdk/core/client/zyl_error_marshaller.h"
#include "sdk/core/http/curl/transfer_failure_text.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {
namespace {

constexpr char kXmlTag[] = "ZYLXmlClient";
constexpr char kJsonTag[] = "ZYLJsonClient";

// An answer whose body does not parse: the failure names the answer's status and where it came
// from, as every failed answer does.
CoreError ParseError(const char* exceptionName, const std::string& message,
                     const Http::HttpResponse& response) {
  // The last argument marks the error as not retryable, whatever the status.
  CoreError error(CoreErrors::UNKNOWN, exceptionName, ParserMessageText(message), false);
  error.SetResponseHeaders(response.GetHeaders());
  error.SetResponseCode(response.GetResponseCode());
  // A response may have no originating request; the endpoint then stays unset.
  if (const auto& request = response.GetOriginatingRequest()) {
    error.SetEndpoint(Http::EndpointOf(request->GetUri()));
  }
  return error;
}

}  // namespace

bool HasResponseBody(const Http::HttpResponse& response) {
  // tellp is the write position, so this asks whether anything was written and does not move the
  // read position. A failed stream reports -1 and counts as having no body.
  return response.GetResponseBody().tellp() > 0;
}

JsonOutcome JsonOutcomeFromError(HttpResponseOutcome&& outcome) {
  // The error is taken over from the outcome, hence the rvalue parameter; a caller must not rely
  // on that error in the outcome afterwards.
  return JsonOutcome(outcome.GetErrorWithOwnership());
}

XmlOutcome XmlOutcomeFromError(HttpResponseOutcome&& outcome) {
  return XmlOutcome(outcome.GetErrorWithOwnership());
}

JsonOutcome JsonOutcomeFromBody(const Http::HttpResponse& response) {
  Utils::Json::JsonValue value(response.GetResponseBody());
  if (!value.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, kJsonTag, "Json parsing failed with message " << value.GetErrorMessage());
    return JsonOutcome(ParseError("Json Parse Error", value.GetErrorMessage(), response));
  }
  return JsonOutcome(VeltroWebServiceResult<Utils::Json::JsonValue>(
      std::move(value), response.GetHeaders(), response.GetResponseCode()));
}

JsonOutcome JsonOutcomeFromEmptyBody(const Http::HttpResponse& response) {
  // The status is fixed at OK and not taken from the response, so an empty 204 answer is reported
  // as 200.
  return JsonOutcome(VeltroWebServiceResult<Utils::Json::JsonValue>(
      Utils::Json::JsonValue(), response.GetHeaders(), Http::HttpResponseCode::OK));
}

XmlOutcome XmlOutcomeFromBodyChecked(const Http::HttpResponse& response) {
  Utils::Xml::XmlDocument document =
      Utils::Xml::XmlDocument::CreateFromXmlStream(response.GetResponseBody());
  if (!document.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, kXmlTag,
                  "Xml parsing for error failed with message " << document.GetErrorMessage());
    return XmlOutcome(ParseError("Xml Parse Error", document.GetErrorMessage(), response));
  }
  return XmlOutcome(VeltroWebServiceResult<Utils::Xml::XmlDocument>(
      std::move(document), response.GetHeaders(), response.GetResponseCode()));
}

XmlOutcome XmlOutcomeFromBody(const Http::HttpResponse& response) {
  // The outcome is a success even when the XML is malformed, so the caller has to ask the
  // document's WasParseSuccessful before using it.
  return XmlOutcome(VeltroWebServiceResult<Utils::Xml::XmlDocument>(
      Utils::Xml::XmlDocument::CreateFromXmlStream(response.GetResponseBody()),
      response.GetHeaders(), response.GetResponseCode()));
}

XmlOutcome XmlOutcomeFromEmptyBody(const Http::HttpResponse& response) {
  return XmlOutcome(VeltroWebServiceResult<Utils::Xml::XmlDocument>(
      Utils::Xml::XmlDocument(), response.GetHeaders(), Http::HttpResponseCode::OK));
}

CoreError BuildResponseError(const Http::HttpResponse& response,
                             const ZYLErrorMarshaller* marshaller, const char* logTag,
                             bool rewindReadBody) {
  CoreError error;
  std::iostream& body = response.GetResponseBody();
  // Tested before the body, because a transfer that broke off may have left part of one, which
  // must not be marshalled as a whole error document.
  if (response.HasClientError()) {
    const CoreErrors type = response.GetClientErrorType();
    // Among client errors, only a lost or failed connection is marked retryable.
    error = CoreError(type, "", response.GetClientErrorMessage(),
                      type == CoreErrors::NETWORK_CONNECTION);
  } else if (body.good() && body.tellp() > 0 && marshaller != nullptr) {
    // A marshaller such as the JSON one reads from the current position, so without the rewind it
    // would miss the bytes already read. The seek is skipped when the position is still 0.
    if (rewindReadBody && body.tellg() > 0) body.seekg(0);
    error = marshaller->Marshall(response);
  } else {
    // The type, the text and the retry flag all come from the status: a 503 reads "No response
    // body (HTTP status 503)."
    const Http::HttpResponseCode code = response.GetResponseCode();
    // The status is all there is to tell one bodyless answer (say, of a host that is not the
    // service) from another.
    error =
        CoreError(ZYLClient::GuessBodylessErrorType(code), "",
                  "No response body (HTTP status " + std::to_string(static_cast<int>(code)) + ").",
                  IsRetryableHttpResponseCode(code));
  }
  // These follow the branches because each branch assigns a whole new error, which would drop
  // details set earlier.
  error.SetResponseHeaders(response.GetHeaders());
  error.SetResponseCode(response.GetResponseCode());
  if (const auto& request = response.GetOriginatingRequest()) {
    error.SetRemoteHostIpAddress(request->GetResolvedRemoteHost());
    // A transfer that failed names the endpoint in its text; one that failed after the answer's
    // status came (its body cut off or short of its length) is an answer, named like the others.
    if (!response.HasClientError() ||
        response.GetResponseCode() != Http::HttpResponseCode::REQUEST_NOT_MADE) {
      // A body cut off after a 200 is a client error with a real status, so it gets the endpoint;
      // a client error with REQUEST_NOT_MADE does not.
      error.SetEndpoint(Http::EndpointOf(request->GetUri()));
    }
  }
  // Logged last, once the response details are in the error.
  ZYL_LOGSTREAM(Error, logTag, error);
  return error;
}

}  // namespace Zyl::Client
