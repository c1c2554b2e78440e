// Generated from tinyxml.service.json; do not edit.
// Headers, query and endpoint parameters of GetBoxRequest.

#include "sdk/clients/tiny-xml/model/get_box_request.h"

#include "sdk/clients/tiny-xml/model/rest_members.h"

namespace Zyl::TinyXml::Model {

}  // namespace Zyl::TinyXml::Model
