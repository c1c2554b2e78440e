#pragma once
// Generated from tinyxml.service.json; do not edit.
// The outcome of every operation of TinyXml: its result or the client's error.

#include "sdk/core/utils/outcome.h"
#include "sdk/clients/tiny-xml/tiny_xml_errors.h"
#include "sdk/clients/tiny-xml/model/list_boxes_result.h"
#include "sdk/clients/tiny-xml/model/get_box_result.h"
#include "sdk/clients/tiny-xml/model/get_shade_result.h"
#include "sdk/clients/tiny-xml/model/get_file_result.h"
#include "sdk/clients/tiny-xml/model/head_file_result.h"
#include "sdk/core/client/no_result.h"

namespace Zyl::TinyXml::Model {

class ListBoxesRequest;
class GetBoxRequest;
class GetShadeRequest;
class GetFileRequest;
class PutCrateRequest;
class HeadFileRequest;

using ListBoxesOutcome = Zyl::Utils::Outcome<ListBoxesResult, Zyl::TinyXml::TinyXmlError>;
using GetBoxOutcome = Zyl::Utils::Outcome<GetBoxResult, Zyl::TinyXml::TinyXmlError>;
using GetShadeOutcome = Zyl::Utils::Outcome<GetShadeResult, Zyl::TinyXml::TinyXmlError>;
using GetFileOutcome = Zyl::Utils::Outcome<GetFileResult, Zyl::TinyXml::TinyXmlError>;
using PutCrateOutcome = Zyl::Utils::Outcome<Zyl::NoResult, Zyl::TinyXml::TinyXmlError>;
using HeadFileOutcome = Zyl::Utils::Outcome<HeadFileResult, Zyl::TinyXml::TinyXmlError>;

}  // namespace Zyl::TinyXml::Model
