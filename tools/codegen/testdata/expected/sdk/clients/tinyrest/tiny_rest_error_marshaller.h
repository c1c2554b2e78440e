#pragma once
// Generated from tinyrest.service.json; do not edit.
// The error marshaller of TinyRest: its exception names before the core ones.

#include "sdk/core/client/json_error_marshaller.h"

namespace Zyl::Client {

class TinyRestErrorMarshaller : public Zyl::Client::JsonErrorMarshaller {
 public:
  CoreError FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Zyl::Client
