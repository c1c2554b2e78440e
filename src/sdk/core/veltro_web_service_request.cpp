/*
 * Holds the parts of the request base that need more than a plain assignment, and builds the body
 * of serialised requests. The constructor sets a default response stream factory, so a request has
 * one before a caller chooses its own. Moving handler setters share one helper, and the body is
 * made from whatever the derived class serialises at the time of the call.
 */
#include "sdk/core/veltro_web_service_request.h"

#include <sstream>

#include "platform/wiped_text.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl {
namespace {

// Moving a handler onto itself could leave it without its target, so the addresses are compared
// first.
template <typename Handler>
void MoveUnlessSame(Handler& stored, Handler&& handler) {
  if (&stored != &handler) stored = std::move(handler);
}

}  // namespace

VeltroWebServiceRequest::VeltroWebServiceRequest()
    : responseStreamFactory_(Utils::Stream::MakeDefaultResponseStream) {}

void VeltroWebServiceRequest::SetAdditionalCustomHeaderValue(const std::string& headerName,
                                                             const std::string& headerValue) {
  // Lower-casing makes "X-Trace" and "x-trace" one entry, and the later value wins.
  additionalCustomHeaders_[Utils::StringUtils::ToLower(headerName)] =
      Utils::StringUtils::Trim(headerValue);
}

void VeltroWebServiceRequest::SetDataReceivedEventHandler(
    Http::DataReceivedEventHandler&& handler) {
  MoveUnlessSame(onDataReceived_, std::move(handler));
}

void VeltroWebServiceRequest::SetDataSentEventHandler(Http::DataSentEventHandler&& handler) {
  MoveUnlessSame(onDataSent_, std::move(handler));
}

void VeltroWebServiceRequest::SetContinueRequestHandler(Http::ContinueRequestHandler&& handler) {
  MoveUnlessSame(continueRequest_, std::move(handler));
}

void VeltroWebServiceRequest::SetRequestRetryHandler(RequestRetryHandler&& handler) {
  MoveUnlessSame(onRequestRetry_, std::move(handler));
}

// A token request's payload carries its client secret: the text is wiped once it is in the
// stream, and the stream wipes its own blocks when it goes.
std::shared_ptr<std::iostream> VeltroSerializableWebServiceRequest::GetBody() const {
  // Serialises anew on each call, so two bodies of one request are separate streams with their own
  // read positions.
  const quarlo::platform::WipedText payload(SerializePayload());
  if (payload.get().empty()) return nullptr;
  auto* stream = Zyl::New<quarlo::platform::WipedStringStream>(
      "VeltroSerializableWebServiceRequest",
      std::ios_base::in | std::ios_base::out | std::ios_base::binary);
  if (stream == nullptr) return nullptr;
  // The length is passed explicitly, so a NUL byte inside the payload does not cut it short.
  stream->write(payload.get().data(), static_cast<std::streamsize>(payload.get().size()));
  return std::shared_ptr<std::iostream>(stream, Zyl::Deleter<std::iostream>());
}

}  // namespace Zyl
