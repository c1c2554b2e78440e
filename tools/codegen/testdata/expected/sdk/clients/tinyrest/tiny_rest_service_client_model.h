#pragma once
// Generated from tinyrest.service.json; do not edit.
// The outcome of every operation of TinyRest: its result or the client's error.

#include "sdk/core/utils/outcome.h"
#include "sdk/clients/tinyrest/tiny_rest_errors.h"
#include "sdk/clients/tinyrest/model/put_result.h"
#include "sdk/clients/tinyrest/model/ask_result.h"
#include "sdk/clients/tinyrest/model/fetch_result.h"
#include "sdk/clients/tinyrest/model/forget_result.h"
#include "sdk/clients/tinyrest/model/look_result.h"
#include "sdk/core/client/no_result.h"

namespace Zyl::TinyRest::Model {

class PutRequest;
class AskRequest;
class FetchRequest;
class ForgetRequest;
class LookRequest;
class TradeRequest;

using PutOutcome = Zyl::Utils::Outcome<PutResult, Zyl::TinyRest::TinyRestError>;
using AskOutcome = Zyl::Utils::Outcome<AskResult, Zyl::TinyRest::TinyRestError>;
using FetchOutcome = Zyl::Utils::Outcome<FetchResult, Zyl::TinyRest::TinyRestError>;
using ForgetOutcome = Zyl::Utils::Outcome<ForgetResult, Zyl::TinyRest::TinyRestError>;
using LookOutcome = Zyl::Utils::Outcome<LookResult, Zyl::TinyRest::TinyRestError>;
using TradeOutcome = Zyl::Utils::Outcome<Zyl::NoResult, Zyl::TinyRest::TinyRestError>;

}  // namespace Zyl::TinyRest::Model
