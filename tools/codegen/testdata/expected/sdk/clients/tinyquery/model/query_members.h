#pragma once
// Generated from tinyquery.service.json; do not edit.
// The form writers that the requests of this client share: each set member becomes one or more
// "key=value&" pairs, values URL-encoded (upper-case hex, a space as %20) up to a first NUL.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wiped_text.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/url_encoding.h"

namespace Zyl::TinyQuery::Model::QueryMembers {

template <class Body>
void AppendPair(Body& body, const std::string& key, const std::string& encoded) {
  body += key;
  body += '=';
  body += encoded;
  body += '&';
}

// Encoded straight into the body: a request that carries a secret writes into a wiping text, and
// no other copy of the value is made.
template <class Body>
void WriteText(Body& body, const std::string& key, const std::string& value) {
  body += key;
  body += '=';
  Zyl::Utils::AppendURLEncoded(value.c_str(), body);
  body += '&';
}
// Numbers keep their sign and need no encoding.
template <class Body>
void WriteText(Body& body, const std::string& key, int32_t value) {
  AppendPair(body, key, std::to_string(value));
}
template <class Body>
void WriteText(Body& body, const std::string& key, int64_t value) {
  AppendPair(body, key, std::to_string(value));
}
template <class Body>
void WriteText(Body& body, const std::string& key, bool value) {
  AppendPair(body, key, value ? "true" : "false");
}
template <class Body>
void WriteText(Body& body, const std::string& key, const Zyl::Utils::DateTime& value) {
  WriteText(body, key, value.ToGmtString(Zyl::Utils::DateFormat::ISO_8601));
}

// Item n (from 1, in list order) of a list of texts: "<key>.member.<n>=<value>&".
template <typename Body, typename Value>
void WriteList(Body& body, const std::string& key, const std::vector<Value>& items) {
  std::size_t number = 1;
  for (const Value& item : items) WriteText(body, key + ".member." + std::to_string(number++), item);
}

// Item n of a list of shapes writes its set members under "<key>.member.<n>."; an item with none
// set writes nothing and still takes its number.
// A shape's set members under "<prefix>".
template <typename Body, typename Shape>
void WriteShape(Body& body, const std::string& prefix, const Shape& shape) {
  std::string pairs;
  shape.OutputToForm(pairs, prefix);
  body += pairs;
}

template <typename Body, typename Shape>
void WriteShapeList(Body& body, const std::string& key, const std::vector<Shape>& items) {
  std::size_t number = 1;
  for (const Shape& item : items) {
    std::string pairs;
    item.OutputToForm(pairs, key + ".member." + std::to_string(number++) + ".");
    body += pairs;
  }
}

}  // namespace Zyl::TinyQuery::Model::QueryMembers
