/*
 * Builds a CoreError from a JSON error response. The body is read once and parsed, and the error
 * type comes from the type header, else "__type", else the status code. The order at the end
 * matters: the name and request id must both be set before MakeEndpointNamesSafe bounds them, and
 * the parsed document is moved into the error last because the view was taken from it.
 */
#include "sdk/core/client/json_error_marshaller.h"

#include <utility>

#include "sdk/core/client/error_body.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

namespace {
constexpr const char* kErrorTypeHeader = "x-qorx-ErrorType";
constexpr const char* kQueryErrorHeader = "x-qorx-query-error";
constexpr const char* kRequestIdHeader = "x-qorx-RequestId";

std::string HeaderOrEmpty(const Http::HttpResponse& response, const char* name) {
  return response.HasHeader(name) ? response.GetHeader(name) : std::string();
}
// The service's reason: its "Message", else an OAuth refusal's description, else its error code.
std::string ErrorMessageOf(const Utils::Json::JsonView& view) {
  // The first key that exists wins, even with an empty value: for {"Message": "", "error":
  // "denied"} the result is empty, and SayWhatCameBackWhereNoMessageIs then supplies the text.
  for (const char* key : {"Message", "message", "error_description", "error"}) {
    if (view.ValueExists(key)) return view.GetString(key);
  }
  return std::string();
}
}  // namespace

CoreError JsonErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  // Reading uses up the stream, so the text is kept for the parse, the logged size and the
  // fallback messages.
  const std::string payload = ReadErrorBody(response.GetResponseBody());
  Utils::Json::JsonValue json(payload);
  const Utils::Json::JsonView view = json.View();
  const Http::HttpResponseCode responseCode = response.GetResponseCode();

  CoreError error;
  // The body is a service's answer and may echo what was sent: its size is logged, never its text.
  if (json.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Trace, kLogTag,
                  "Error response is " << payload.size() << " bytes, response code "
                                       << static_cast<int32_t>(responseCode));
    const std::string message = ErrorDocumentText(ErrorMessageOf(view));
    if (response.HasHeader(kErrorTypeHeader)) {
      error = Marshall(response.GetHeader(kErrorTypeHeader), message);
    } else if (view.ValueExists("__type")) {
      error = Marshall(view.GetString("__type"), message);
    } else {
      // The status code gives a type but no text, so the message is set separately here; the two
      // branches above pass it to Marshall.
      error = FindErrorByHttpResponseCode(responseCode);
      error.SetMessage(message);
    }
    if (response.HasHeader(kQueryErrorHeader)) {
      const std::string& queryError = response.GetHeader(kQueryErrorHeader);
      // Keeps what stands before the first ';', so "Queue.Missing;Sender" gives "Queue.Missing".
      // Without a ';', find returns npos and substr keeps the whole value. This replaces the name
      // chosen above and leaves the message alone.
      error.SetExceptionName(queryError.substr(0, queryError.find(';')));
    }
    SayWhatCameBackWhereNoMessageIs(error, payload);
  } else {
    ZYL_LOGSTREAM(Error, kLogTag,
                  "Failed to parse error payload: " << static_cast<int32_t>(responseCode) << ": "
                                                    << payload.size() << " bytes");
    // With no document to name a type, the retry flag rests on the status alone.
    error = CoreError(CoreErrors::UNKNOWN, "", UnreadableErrorBodyMessage(payload),
                      IsRetryableHttpResponseCode(responseCode));
  }
  error.SetRequestId(HeaderOrEmpty(response, kRequestIdHeader));
  MakeEndpointNamesSafe(error);
  error.SetJsonPayload(std::move(json));
  return error;
}

}  // namespace Zyl::Client
