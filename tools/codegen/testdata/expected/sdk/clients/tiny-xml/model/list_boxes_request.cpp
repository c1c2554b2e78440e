// Generated from tinyxml.service.json; do not edit.
// Headers, query and endpoint parameters of ListBoxesRequest.

#include "sdk/clients/tiny-xml/model/list_boxes_request.h"

#include "sdk/clients/tiny-xml/model/rest_members.h"

namespace Zyl::TinyXml::Model {

}  // namespace Zyl::TinyXml::Model
