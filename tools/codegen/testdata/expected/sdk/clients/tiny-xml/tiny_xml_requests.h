#pragma once
// Generated from tinyxml.service.json; do not edit.
// Every request of TinyXml, and its operations in the order of the client's methods.

#include "sdk/clients/tiny-xml/model/get_box_request.h"
#include "sdk/clients/tiny-xml/model/get_file_request.h"
#include "sdk/clients/tiny-xml/model/get_shade_request.h"
#include "sdk/clients/tiny-xml/model/head_file_request.h"
#include "sdk/clients/tiny-xml/model/list_boxes_request.h"
#include "sdk/clients/tiny-xml/model/put_crate_request.h"

// ZYL_TINYXML_OPERATIONS(X) expands X(Operation) once per operation.
#define ZYL_TINYXML_OPERATIONS(X) \
  X(GetBox) \
  X(GetFile) \
  X(GetShade) \
  X(HeadFile) \
  X(ListBoxes) \
  X(PutCrate)
