#pragma once
// Generated from tinyquery.service.json; do not edit.
// The error marshaller of TinyQuery: its exception names before the core ones.

#include "sdk/core/client/xml_error_marshaller.h"

namespace Zyl::Client {

class TinyQueryErrorMarshaller : public Zyl::Client::XmlErrorMarshaller {
 public:
  CoreError FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Zyl::Client
