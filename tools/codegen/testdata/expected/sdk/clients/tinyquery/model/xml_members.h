#pragma once
// Generated from tinyquery.service.json; do not edit.
// The XML member readers and writers that the model classes of this client share, beside the
// header and query helpers of rest_members.h. Readers never fail: an absent element or attribute
// leaves the member (and its has-been-set flag) as it was, and a text that does not convert gives
// the kind's defined value (leading digits, false, a date whose valid flag is false, an overflow
// value). Writers put each member under the name its reader reads, so a written document reads
// back as the same shape.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tinyquery/model/rest_members.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/xml/xml_node.h"
#include "sdk/core/utils/xml/xml_text_decoding.h"

namespace Zyl::TinyQuery::Model::XmlMembers {

using namespace RestMembers;  // NOLINT: the header and query helpers answer under this name too
using Zyl::Utils::Xml::XmlNode;

// An element's character data, decoded once; list members are read exactly like single fields.
inline std::string TextOf(const XmlNode& node) {
  return Zyl::Utils::Xml::DecodeEscapedXmlText(node.GetText());
}
// Numbers, booleans, dates and enumeration names may stand on lines of their own.
inline std::string TrimmedTextOf(const XmlNode& node) {
  return Zyl::Utils::StringUtils::Trim(TextOf(node));
}
inline int32_t IntegerOf(const XmlNode& node) {
  return Zyl::Utils::StringUtils::ConvertToInt32(TrimmedTextOf(node).c_str());
}
inline int64_t LongOf(const XmlNode& node) {
  return Zyl::Utils::StringUtils::ConvertToInt64(TrimmedTextOf(node).c_str());
}
inline bool BooleanOf(const XmlNode& node) {
  return Zyl::Utils::StringUtils::ConvertToBool(TrimmedTextOf(node).c_str());
}
inline Zyl::Utils::DateTime DateOf(const XmlNode& node) {
  return Zyl::Utils::DateTime(TrimmedTextOf(node), Zyl::Utils::DateFormat::ISO_8601);
}
template <typename Enum, Enum (*FromName)(const std::string&)>
Enum EnumOf(const XmlNode& node) {
  return FromName(TrimmedTextOf(node));
}
template <typename Shape>
Shape ShapeOf(const XmlNode& node) {
  return Shape(node);
}

// The first direct child of that name; a second one is ignored.
template <typename Value, typename Convert>
bool ReadElement(const XmlNode& parent, const char* name, Value& out, Convert convert) {
  const XmlNode child = parent.FirstChild(name);
  if (child.IsNull()) return false;
  out = convert(child);
  return true;
}

// Read into the member in place, so the nested shape's own flags are set child by child; the
// member counts as present even when the child holds nothing the shape knows.
template <typename Shape>
bool ReadShape(const XmlNode& parent, const char* name, Shape& out) {
  const XmlNode child = parent.FirstChild(name);
  if (child.IsNull()) return false;
  out = child;
  return true;
}

// Members are appended in document order (other elements between them are skipped); the list is
// never cleared first. Present once the container is, even when it holds no member.
template <typename Value, typename Convert>
bool ReadWrappedList(const XmlNode& parent, const char* container, const char* member,
                     std::vector<Value>& out, Convert convert) {
  const XmlNode list = parent.FirstChild(container);
  if (list.IsNull()) return false;
  for (XmlNode item = list.FirstChild(member); !item.IsNull(); item = item.NextNode(member)) {
    out.push_back(convert(item));
  }
  return true;
}

// Present once the first member is.
template <typename Value, typename Convert>
bool ReadFlattenedList(const XmlNode& parent, const char* member, std::vector<Value>& out,
                       Convert convert) {
  XmlNode item = parent.FirstChild(member);
  if (item.IsNull()) return false;
  for (; !item.IsNull(); item = item.NextNode(member)) out.push_back(convert(item));
  return true;
}

// An empty value counts as absent; the parser has already resolved the value's entities.
template <typename Value, typename Convert>
bool ReadAttribute(const XmlNode& node, const char* name, Value& out, Convert convert) {
  const std::string value = node.GetAttributeValue(name);
  if (value.empty()) return false;
  out = convert(Zyl::Utils::StringUtils::Trim(value));
  return true;
}

// An unmodelled text keeps a value of its own that writes back as the same text.
inline int32_t OverflowValue(int hash, const std::string& name, int32_t lastModelledValue) {
  return Zyl::Utils::EnumOverflowValue(hash, name, lastModelledValue);
}

inline std::string OverflowName(int32_t value) { return Zyl::Utils::EnumOverflowName(value); }

// Markup characters become references, so no text can end its element or open another; line ends
// and tabs too, since a parser folds a carriage return into the line feed after it and turns each
// of them into a space inside an attribute. Any other character XML cannot carry stays as it is,
// for the client's check of the written document to refuse before anything is sent.
inline void AppendEscapedXmlText(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#xD;"; break;
      case '\n': out += "&#xA;"; break;
      case '\t': out += "&#x9;"; break;
      default: out += c;
    }
  }
}

// Element texts as the readers convert them back: dates in ISO 8601.
inline std::string XmlValueText(const std::string& value) { return value; }
inline std::string XmlValueText(int32_t value) { return TextValue(value); }
inline std::string XmlValueText(int64_t value) { return TextValue(value); }
inline std::string XmlValueText(bool value) { return TextValue(value); }
inline std::string XmlValueText(const Zyl::Utils::DateTime& value) { return Iso8601Value(value); }

inline void OpenXmlElement(std::string& out, const char* name) {
  out += '<';
  out += name;
  out += '>';
}
inline void CloseXmlElement(std::string& out, const char* name) {
  out += "</";
  out += name;
  out += '>';
}
inline void WriteTextElement(std::string& out, const char* name, const std::string& text) {
  OpenXmlElement(out, name);
  AppendEscapedXmlText(out, text);
  CloseXmlElement(out, name);
}

// Each writes one element of the value; a list member is written exactly like a single field.
template <typename Value>
void WriteValueElement(std::string& out, const char* name, const Value& value) {
  WriteTextElement(out, name, XmlValueText(value));
}
template <typename Enum, std::string (*ToName)(Enum)>
void WriteEnumElement(std::string& out, const char* name, const Enum& value) {
  WriteTextElement(out, name, ToName(value));
}
template <typename Shape>
void WriteShapeElement(std::string& out, const char* name, const Shape& value) {
  value.WriteXmlElement(out, name);
}

// Written whenever the member is set, empty or not: the reader counts the container as present.
template <typename Value, typename Write>
void WriteWrappedList(std::string& out, const char* container, const char* member,
                      const std::vector<Value>& values, Write write) {
  OpenXmlElement(out, container);
  for (const Value& value : values) write(out, member, value);
  CloseXmlElement(out, container);
}

template <typename Value, typename Write>
void WriteFlattenedList(std::string& out, const char* member, const std::vector<Value>& values,
                        Write write) {
  for (const Value& value : values) write(out, member, value);
}

// ` name="value"` inside an opening tag; the value escaped as element text is.
inline void WriteXmlAttribute(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscapedXmlText(out, value);
  out += '"';
}

}  // namespace Zyl::TinyQuery::Model::XmlMembers
