#pragma once
// Generated from tiny.service.json; do not edit.
// The error marshaller of Tiny: its exception names before the core ones.

#include "sdk/core/client/json_error_marshaller.h"

namespace Zyl::Client {

class TinyErrorMarshaller : public Zyl::Client::JsonErrorMarshaller {
 public:
  CoreError FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Zyl::Client
