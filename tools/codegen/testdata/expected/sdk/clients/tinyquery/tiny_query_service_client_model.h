#pragma once
// Generated from tinyquery.service.json; do not edit.
// The outcome of every operation of TinyQuery: its result or the client's error.

#include "sdk/core/utils/outcome.h"
#include "sdk/clients/tinyquery/tiny_query_errors.h"
#include "sdk/clients/tinyquery/model/probe_result.h"
#include "sdk/clients/tinyquery/model/send_result.h"

namespace Zyl::TinyQuery::Model {

class ProbeRequest;
class SendRequest;

using ProbeOutcome = Zyl::Utils::Outcome<ProbeResult, Zyl::TinyQuery::TinyQueryError>;
using SendOutcome = Zyl::Utils::Outcome<SendResult, Zyl::TinyQuery::TinyQueryError>;

}  // namespace Zyl::TinyQuery::Model
