#pragma once
// Undoing the escapes that GetText leaves in printed text.

#include <string>

namespace Zyl::Utils::Xml {

// "&quot;", "&apos;", "&lt;", "&gt;", "&amp;", "&#xA;" and "&#xD;" become the characters they
// stand for, in one pass from left to right: what a replacement produced is never read again, so
// a text that itself held "&#xA;" (printed "&amp;#xA;") comes back as those six characters.
std::string DecodeEscapedXmlText(const std::string& textToDecode);

}  // namespace Zyl::Utils::Xml
