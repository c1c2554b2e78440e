// Generated from tinyrest.service.json; do not edit.
// Reader of Anywhere.

#include "sdk/clients/tinyrest/model/anywhere.h"

#include "sdk/clients/tinyrest/model/json_accessor_members.h"

namespace Zyl::TinyRest::Model {

Anywhere::Anywhere(Zyl::Utils::Json::JsonView jsonValue) { *this = jsonValue; }

Anywhere& Anywhere::operator=(Zyl::Utils::Json::JsonView /* jsonValue */) {
  return *this;
}

}  // namespace Zyl::TinyRest::Model
