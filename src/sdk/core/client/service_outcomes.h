#pragma once
// The outcomes the protocol clients hand to the generated operations: a raw result of the call or
// the error of its last attempt.

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/outcome.h"
#include "sdk/core/utils/stream/response_stream.h"
#include "sdk/core/utils/xml/xml_document.h"

namespace Zyl::Client {

using JsonOutcome = Utils::Outcome<VeltroWebServiceResult<Utils::Json::JsonValue>, CoreError>;
using XmlOutcome = Utils::Outcome<VeltroWebServiceResult<Utils::Xml::XmlDocument>, CoreError>;
using StreamOutcome =
    Utils::Outcome<VeltroWebServiceResult<Utils::Stream::ResponseStream>, CoreError>;

}  // namespace Zyl::Client
