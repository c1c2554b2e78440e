#pragma once
// Generated from tinyrest.service.json; do not edit.
// The shape Anywhere.

#include <string>

#include "sdk/core/utils/json/json_view.h"

namespace Zyl::TinyRest::Model {

class Anywhere {
 public:
  Anywhere() = default;
  explicit Anywhere(Zyl::Utils::Json::JsonView jsonValue);
  // Takes the members whose keys hold a value of their type; the others keep theirs.
  Anywhere& operator=(Zyl::Utils::Json::JsonView jsonValue);

 private:
};

}  // namespace Zyl::TinyRest::Model
