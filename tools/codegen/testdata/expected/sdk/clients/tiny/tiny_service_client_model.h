#pragma once
// Generated from tiny.service.json; do not edit.
// The outcome of every operation of Tiny: its result or the client's error.

#include "sdk/core/utils/outcome.h"
#include "sdk/clients/tiny/tiny_errors.h"
#include "sdk/clients/tiny/model/ping_result.h"
#include "sdk/clients/tiny/model/put_box_result.h"

namespace Zyl::Tiny::Model {

class PingRequest;
class PutBoxRequest;

using PingOutcome = Zyl::Utils::Outcome<PingResult, Zyl::Tiny::TinyError>;
using PutBoxOutcome = Zyl::Utils::Outcome<PutBoxResult, Zyl::Tiny::TinyError>;

}  // namespace Zyl::Tiny::Model
