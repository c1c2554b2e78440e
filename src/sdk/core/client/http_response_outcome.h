#pragma once
// The outcome of one HTTP attempt: the response, or the error it was marshalled into.

#include <memory>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/outcome.h"

namespace Zyl::Client {

using HttpResponseOutcome = Utils::Outcome<std::shared_ptr<Http::HttpResponse>, CoreError>;

}  // namespace Zyl::Client
