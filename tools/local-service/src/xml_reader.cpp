/*
 * Turns a document into a flat list of path and value pairs while expat walks it. Three callbacks
 * share one XmlReaderState through the parser's user data: a start tag pushes a path and an empty
 * text, character data grows the top text, and an end tag emits both and pops them. The items
 * reach the caller only if the whole parse succeeds.
 */
#include "xml_reader.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace quarlo_local {
namespace {

struct XmlReaderState {
  // Pushed and popped together with texts, so the last entry of both belongs to the innermost open
  // element.
  std::vector<std::string> paths;  // of the open elements
  std::vector<std::string> texts;  // their character data so far
  std::vector<XmlItem> items;
};

void XMLCALL XmlReaderStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<XmlReaderState*>(data);
  std::string path = state->paths.empty() ? name : state->paths.back() + "/" + name;
  // Expat passes names and values alternately and ends the array with a null, hence the step of
  // two.
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    state->items.push_back({path + "@" + attribute[0], attribute[1]});
  }
  state->paths.push_back(std::move(path));
  state->texts.emplace_back();
}

void XMLCALL XmlReaderEnd(void* data, const XML_Char* /*name*/) {
  auto* state = static_cast<XmlReaderState*>(data);
  // Text around a child is joined: <a>x<b>y</b>z</a> gives "a/b" = "y", then "a" = "xz".
  state->items.push_back({state->paths.back(), state->texts.back()});
  state->paths.pop_back();
  state->texts.pop_back();
}

void XMLCALL XmlReaderText(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<XmlReaderState*>(data);
  // Expat may split one run of text over several calls, so it is appended, not assigned.
  if (!state->texts.empty()) state->texts.back().append(text, static_cast<size_t>(length));
}

}  // namespace

std::optional<std::vector<XmlItem>> ReadXmlItems(std::string_view text) {
  // XML_Parse takes its length as an int; a longer text would not survive the cast below.
  if (text.size() > INT_MAX) return std::nullopt;
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return std::nullopt;
  XmlReaderState state;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), XmlReaderStart, XmlReaderEnd);
  XML_SetCharacterDataHandler(parser.get(), XmlReaderText);
  // XML_TRUE marks this as the last piece, so elements still open at the end are an error.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    return std::nullopt;
  }
  return std::move(state.items);
}

}  // namespace quarlo_local
