#pragma once
// How the protocol clients turn one call's HTTP outcome into their own outcome: the error passed
// through, or the response body read as JSON or XML with the headers and status; and how a
// failed response becomes an error.

#include "sdk/core/client/http_response_outcome.h"
#include "sdk/core/client/service_outcomes.h"
#include "sdk/core/http/http_response.h"

namespace Zyl::Client {

class ZYLErrorMarshaller;

// Whether the response body received at least one byte.
bool HasResponseBody(const Http::HttpResponse& response);

// A default result and the HTTP outcome's error, retry count 0.
JsonOutcome JsonOutcomeFromError(HttpResponseOutcome&& outcome);
XmlOutcome XmlOutcomeFromError(HttpResponseOutcome&& outcome);

// The body parsed as JSON, the headers and the status. A body that does not parse is a failure
// (UNKNOWN "Json Parse Error"): a cut answer must never read as an empty success.
JsonOutcome JsonOutcomeFromBody(const Http::HttpResponse& response);
// An empty JSON value, the headers, status 200 whatever the 2xx code was.
JsonOutcome JsonOutcomeFromEmptyBody(const Http::HttpResponse& response);

// The body parsed as XML; a document that does not parse is UNKNOWN "Xml Parse Error".
XmlOutcome XmlOutcomeFromBodyChecked(const Http::HttpResponse& response);
// The body parsed as XML, handed on whatever the parse gave.
XmlOutcome XmlOutcomeFromBody(const Http::HttpResponse& response);
// An empty document, the headers, status 200.
XmlOutcome XmlOutcomeFromEmptyBody(const Http::HttpResponse& response);

// The error a failed response stands for: the transport failure, the marshalled error body, or
// a guess from the status for a response without body; with the response's headers, status and
// remote address, logged under `logTag`. The XML form rewinds a body that was read already.
CoreError BuildResponseError(const Http::HttpResponse& response,
                             const ZYLErrorMarshaller* marshaller, const char* logTag,
                             bool rewindReadBody);

}  // namespace Zyl::Client
