#include "sdk/core/veltro_web_service_request.h"

#include <sstream>

#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl {
namespace {

template <typename Handler>
void MoveUnlessSame(Handler& stored, Handler&& handler) {
  if (&stored != &handler) stored = std::move(handler);
}

}  // namespace

VeltroWebServiceRequest::VeltroWebServiceRequest()
    : responseStreamFactory_(Utils::Stream::MakeDefaultResponseStream) {}

void VeltroWebServiceRequest::SetAdditionalCustomHeaderValue(const std::string& headerName,
                                                             const std::string& headerValue) {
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

std::shared_ptr<std::iostream> VeltroSerializableWebServiceRequest::GetBody() const {
  const std::string payload = SerializePayload();
  if (payload.empty()) return nullptr;
  return std::shared_ptr<std::iostream>(
      Zyl::New<std::stringstream>("VeltroSerializableWebServiceRequest", payload,
                                  std::ios_base::in | std::ios_base::out | std::ios_base::binary),
      Zyl::Deleter<std::iostream>());
}

}  // namespace Zyl
