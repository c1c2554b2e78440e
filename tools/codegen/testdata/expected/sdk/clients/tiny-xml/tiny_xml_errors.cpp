// Generated from tinyxml.service.json; do not edit.
// Exception names of TinyXml.

#include "sdk/clients/tiny-xml/tiny_xml_errors.h"

#include <cstring>

#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyXml::TinyXmlErrorMapper {
namespace {


}  // namespace

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName) {
  if (errorName == nullptr) return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);

  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
}

}  // namespace Zyl::TinyXml::TinyXmlErrorMapper
