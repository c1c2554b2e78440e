// XML bodies of service responses and errors, read by the SDK's XmlDocument and by the runtime's
// pull reader (zyl_xml_parse).
//
// Properties: a well-formed document prints to a text that parses again into the same tree (the
// same element names and texts, walked through XmlNode), and printing is stable from the second
// reading on; a document that does not parse names its error and has no root; copies print as the
// original does. The runtime reader, walking every element or taking its body as the input's bytes
// say, hands out names, attributes and bodies that all lie inside the document.

#include <tinyxml2.h>
#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/xml_parser.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "sdk/core/utils/xml/xml_text_decoding.h"

namespace {

using Zyl::Utils::Xml::DecodeEscapedXmlText;
using Zyl::Utils::Xml::XmlDocument;
using Zyl::Utils::Xml::XmlNode;

// The text without its runs of white space that stand between markup (or an end) on both sides:
// those are text nodes of white space alone.
std::string WithoutBlankTextNodes(const std::string& text) {
  static constexpr char kBlank[] = " \t\n\v\f\r";
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    const size_t run = text.find_first_of(kBlank, at);
    if (run == std::string::npos) break;
    const size_t end = std::min(text.find_first_not_of(kBlank, run), text.size());
    const bool betweenMarkup = (run == 0 || text[run - 1] == '>') &&
                               (end == text.size() || text[end] == '<');
    kept.append(text, at, (betweenMarkup ? run : end) - at);
    at = end;
  }
  kept.append(text, std::min(at, text.size()), std::string::npos);
  return kept;
}

void Walk(const XmlNode& first, const XmlNode& second, int depth) {
  FUZZ_CHECK(first.IsNull() == second.IsNull());
  if (first.IsNull() || depth > 200) return;
  FUZZ_CHECK(first.GetName() == second.GetName());
  // With child elements the text is their markup, where an empty text node ("&#;") may have
  // turned "<a></a>" into "<a/>"; the children are compared one by one below. The library drops
  // text of white space alone when it reads it, and "\t&#;" is read as just that, beside a
  // comment too ("<a>\t&#;<!--c-->d</a>").
  const std::string text = first.GetText();
  if (first.FirstChild().IsNull()) {
    FUZZ_CHECK(WithoutBlankTextNodes(text) == WithoutBlankTextNodes(second.GetText()));
  }
  (void)DecodeEscapedXmlText(text);
  (void)first.GetAttributeValue("id");
  (void)first.HasChildren();  // an empty text child ("&#;") is not printed, so it may differ
  Walk(first.FirstChild(), second.FirstChild(), depth + 1);
  // Siblings by loop, children by recursion: a long list costs no stack.
  XmlNode a = first.NextNode();
  XmlNode b = second.NextNode();
  for (int count = 0; !a.IsNull() && count < 1000; ++count) {
    FUZZ_CHECK(!b.IsNull() && a.GetName() == b.GetName());
    Walk(a.FirstChild(), b.FirstChild(), depth + 1);
    a = a.NextNode();
    b = b.NextNode();
  }
}

// Whether the library read the text as a well-formed document would read: elements, text,
// comments and declarations only, and no text beside the root. It accepts more (text outside the
// root, unknown "<!...>" constructs), and such input is not printed stably: text beside the root
// takes the printer's line end into itself on every reading.
bool IsPlainDocument(const tinyxml2::XMLNode* parent, bool top) {
  for (const tinyxml2::XMLNode* node = parent->FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (node->ToUnknown() != nullptr || (top && node->ToText() != nullptr)) return false;
    if (node->ToElement() != nullptr && !IsPlainDocument(node, false)) return false;
  }
  return true;
}

bool IsPlainDocument(const std::string& text) {
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  document.Parse(text.data(), text.size());
  return !document.Error() && document.RootElement() != nullptr && IsPlainDocument(&document, true);
}

struct RuntimeWalk {
  zyl_byte_cursor document;
  const uint8_t* choices;  // one byte per element: traverse, or take the body
  size_t choice_count;
  size_t next = 0;
};

bool InsideDocument(const zyl_byte_cursor& part, const zyl_byte_cursor& document) {
  return part.len == 0 ||
         (part.ptr >= document.ptr && part.ptr + part.len <= document.ptr + document.len);
}

int OnRuntimeNode(zyl_xml_node* node, void* user_data) {
  auto* walk = static_cast<RuntimeWalk*>(user_data);
  FUZZ_CHECK(InsideDocument(zyl_xml_node_get_name(node), walk->document));
  for (size_t i = 0; i < zyl_array_list_length(&node->attributes); ++i) {
    zyl_xml_attribute* attribute = nullptr;
    FUZZ_CHECK(zyl_array_list_get_at_ptr(&node->attributes, reinterpret_cast<void**>(&attribute),
                                         i) == 0);
    FUZZ_CHECK(InsideDocument(attribute->name, walk->document) &&
               InsideDocument(attribute->value, walk->document));
  }
  const uint8_t choice = walk->choices[walk->next++ % walk->choice_count];
  if (choice % 2 == 0) return zyl_xml_node_traverse(node, OnRuntimeNode, walk) == 0 ? 0 : -1;
  zyl_byte_cursor body{};
  if (zyl_xml_node_as_body(node, &body) != 0) return -1;
  FUZZ_CHECK(InsideDocument(body, walk->document));
  return 0;
}

void CheckRuntime(const std::string& text) {
  RuntimeWalk walk;
  walk.document = zyl_byte_cursor_from_array(text.data(), text.size());
  walk.choices = reinterpret_cast<const uint8_t*>(text.data());
  walk.choice_count = text.empty() ? 1 : text.size();
  static const uint8_t kTraverse = 0;
  if (text.empty()) walk.choices = &kTraverse;
  zyl_xml_parser_options options{};
  options.doc = walk.document;
  options.max_depth = text.empty() ? 0 : static_cast<uint8_t>(text.back()) % 24;
  options.on_root_encountered = OnRuntimeNode;
  options.user_data = &walk;
  (void)zyl_xml_parse(zyl_default_allocator(), &options);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRuntime(text);
  const XmlDocument document = XmlDocument::CreateFromXmlString(text);
  if (!document.WasParseSuccessful()) {
    FUZZ_CHECK(!document.GetErrorMessage().empty());
    FUZZ_CHECK(document.GetRootElement().IsNull());
    FUZZ_CHECK(XmlDocument(document).GetErrorMessage() == document.GetErrorMessage());
    return 0;
  }
  const std::string printed = document.ConvertToString();
  FUZZ_CHECK(XmlDocument(document).ConvertToString() == printed);
  if (!IsPlainDocument(text)) return 0;
  const XmlDocument reparsed = XmlDocument::CreateFromXmlString(printed);
  if (!reparsed.WasParseSuccessful()) {
    std::fprintf(stderr, "printed document refused (%s): %s\n",
                 reparsed.GetErrorMessage().c_str(), printed.c_str());
  }
  FUZZ_CHECK(reparsed.WasParseSuccessful());
  // The first reading may drop an empty text node, so stability is asked of the second.
  const std::string again = reparsed.ConvertToString();
  const std::string third = XmlDocument::CreateFromXmlString(again).ConvertToString();
  if (third != again) {
    std::fprintf(stderr, "printed:\n%s\nprinted again:\n%s\n", again.c_str(), third.c_str());
    FUZZ_CHECK(false);
  }
  Walk(document.GetRootElement(), reparsed.GetRootElement(), 0);
  return 0;
}
