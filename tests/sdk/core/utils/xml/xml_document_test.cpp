/*
 * Checks the XML document wrapper: parsing, walking the nodes, reading text, printing and copying.
 * A document is made from a string or stream and hands out XmlNode values, and a lookup that finds
 * nothing gives a null node instead of an error. GetText returns text in its escaped form, so
 * DecodeEscapedXmlText is a separate step that callers must apply exactly once. The last test
 * follows the parse state through copies, assignments and moves.
 */
#include "sdk/core/utils/xml/xml_document.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sdk/core/utils/xml/xml_text_decoding.h"

namespace Zyl::Utils::Xml {
namespace {

TEST(XmlDocumentTest, ParseFailuresKeepTheErrorAndNoNodes) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The second text is built with its length of 5, so its leading NUL reaches the parser, which
  // then takes the document as empty.
  const Case cases[] = {
      {"", "XML_ERROR_EMPTY_DOCUMENT"},
      {std::string("\0<a/>", 5), "XML_ERROR_EMPTY_DOCUMENT"},
      {"<a><b></a>", "XML_ERROR_MISMATCHED_ELEMENT"},
      {"<a x=\"1></a>", "XML_ERROR_PARSING_ATTRIBUTE"},
  };
  for (const Case& c : cases) {
    const XmlDocument document = XmlDocument::CreateFromXmlString(c.text);
    EXPECT_FALSE(document.WasParseSuccessful()) << c.text;
    EXPECT_EQ(document.GetErrorMessage(), c.error) << c.text;
    EXPECT_TRUE(document.GetRootElement().IsNull()) << c.text;
    EXPECT_EQ(document.ConvertToString(), "") << c.text;
  }
  // A document that never parsed anything counts as successful, so success alone does not mean
  // that there is a root element.
  const XmlDocument fresh;
  EXPECT_TRUE(fresh.WasParseSuccessful());
  EXPECT_EQ(fresh.GetErrorMessage(), "");
  EXPECT_EQ(fresh.ConvertToString(), "");
}

TEST(XmlDocumentTest, TextIsPrintedEscapedAndDecodedInOnePass) {
  struct Case {
    const char* source;
    const char* text;     // as GetText prints it
    const char* decoded;  // after DecodeEscapedXmlText
  };
  // In the second case "&amp;" becomes "&" and the following "#xA;" is not looked at again, so the
  // result is "&#xA;". Decoding twice would turn it into a line feed. CDATA sections keep their
  // markers and pass through the decoder unchanged.
  const Case cases[] = {
      {"<a>x&amp;y&#xA;z</a>", "x&amp;y&#xA;z", "x&y\nz"},
      {"<a>&amp;#xA;</a>", "&amp;#xA;", "&#xA;"},  // the literal text, not a line feed
      {"<a>&amp;lt; &lt;b&gt;</a>", "&amp;lt; &lt;b&gt;", "&lt; <b>"},
      {"<a>l1\r\nl2&#xD;</a>", "l1&#xA;l2&#xD;", "l1\nl2\r"},  // line ends read as line feeds
      {"<a>\"q\" 'a'</a>", "\"q\" 'a'", "\"q\" 'a'"},
      {"<a><![CDATA[x\ny&]]></a>", "<![CDATA[x\ny&]]>", "<![CDATA[x\ny&]]>"},
      {"<a>  x\t </a>", "  x\t ", "  x\t "},  // blanks are kept
      {"<a/>", "", ""},
  };
  for (const Case& c : cases) {
    const XmlDocument document = XmlDocument::CreateFromXmlString(c.source);
    ASSERT_TRUE(document.WasParseSuccessful()) << c.source << document.GetErrorMessage();
    const std::string text = document.GetRootElement().GetText();
    EXPECT_EQ(text, c.text) << c.source;
    EXPECT_EQ(DecodeEscapedXmlText(text), c.decoded) << c.source;
  }
}

TEST(XmlDocumentTest, DecodingLeavesUnknownReferencesAlone) {
  struct Case {
    const char* escaped;
    const char* decoded;
  };
  // References match by exact spelling: "&#xA;" is decoded, while "&#xa;" stays, although XML
  // gives both the same meaning. A lone or cut ampersand is copied as it is.
  const Case cases[] = {
      {"&quot;&apos;&lt;&gt;&amp;&#xA;&#xD;", "\"'<>&\n\r"},
      {"&amp;amp;", "&amp;"},
      {"a & b &unknown; &#xa; &", "a & b &unknown; &#xa; &"},
      {"&am", "&am"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEscapedXmlText(c.escaped), c.decoded) << c.escaped;
}

TEST(XmlDocumentTest, NavigationSkipsTextAndComments) {
  const XmlDocument document = XmlDocument::CreateFromXmlString(
      "<?xml version=\"1.0\"?><!--top--><r>text<!--c--><x/>more<b id=\"1\">t</b><b id=\"2\"/>"
      "<B id=\"3\"/><e><!--only a comment--></e></r>");
  const XmlNode root = document.GetRootElement();
  ASSERT_FALSE(root.IsNull());
  EXPECT_EQ(root.GetName(), "r");
  // The text and the comment in front of x are passed over, as FirstChild returns elements only.
  EXPECT_EQ(root.FirstChild().GetName(), "x");

  const XmlNode first = root.FirstChild("b");
  EXPECT_EQ(first.GetAttributeValue("id"), "1");
  // Attribute names are case-sensitive, and a missing attribute reads the same as an empty one.
  EXPECT_EQ(first.GetAttributeValue("ID"), "");
  EXPECT_EQ(first.GetAttributeValue("missing"), "");
  const XmlNode second = first.NextNode("b");
  EXPECT_EQ(second.GetAttributeValue("id"), "2");
  // Element names are case-sensitive too: the search for b passes over B, which the unnamed
  // NextNode below does find.
  EXPECT_TRUE(second.NextNode("b").IsNull());
  EXPECT_EQ(second.NextNode().GetAttributeValue("id"), "3");
  EXPECT_TRUE(root.FirstChild(std::string("none")).IsNull());

  struct Case {
    XmlNode node;
    bool hasChildren;
  };
  // HasChildren counts text and comments as well, unlike FirstChild. A true answer therefore does
  // not promise that FirstChild finds an element.
  const Case cases[] = {
      {first, true},                     // text only
      {second, false},                   // empty
      {root.FirstChild("e"), true},      // a comment
      {root.FirstChild("none"), false},  // the null node
  };
  for (const Case& c : cases) EXPECT_EQ(c.node.HasChildren(), c.hasChildren) << c.node.GetName();

  // The null node reads as empty.
  const XmlNode null = root.FirstChild("none");
  EXPECT_EQ(null.GetName(), "");
  EXPECT_EQ(null.GetText(), "");
  EXPECT_TRUE(null.FirstChild().IsNull());
  EXPECT_TRUE(null.NextNode("x").IsNull());
}

TEST(XmlDocumentTest, PrintedDocumentsReadBackTheSame) {
  const XmlDocument document = XmlDocument::CreateFromXmlString(
      "<r k=\"a&#xA;b&#xD;&quot;&lt;\"><c>1&amp;2</c><!--note--><d/></r>");
  const std::string printed = document.ConvertToString();
  // Line ends in an attribute must be printed as references: an XML reader turns a raw line feed
  // there into a space, and the value would change on the way back.
  EXPECT_NE(printed.find("k=\"a&#xA;b&#xD;&quot;&lt;\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("<c>1&amp;2</c>"), std::string::npos) << printed;
  EXPECT_NE(printed.find("<!--note-->"), std::string::npos) << printed;

  const XmlDocument reparsed = XmlDocument::CreateFromXmlString(printed);
  ASSERT_TRUE(reparsed.WasParseSuccessful()) << printed;
  // Attribute values come back decoded, whereas GetText on the next line still returns "1&amp;2".
  // Decoding an attribute value again would be one pass too many.
  EXPECT_EQ(reparsed.GetRootElement().GetAttributeValue("k"), "a\nb\r\"<");
  EXPECT_EQ(reparsed.GetRootElement().FirstChild("c").GetText(), "1&amp;2");
  EXPECT_EQ(reparsed.ConvertToString(), printed);
  // With child elements the text is their markup.
  const std::string markup = document.GetRootElement().GetText();
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // markup begins with the c element.
  EXPECT_EQ(markup.rfind("<c>1&amp;2</c>", 0), 0u) << markup;
  EXPECT_NE(markup.find("<d/>"), std::string::npos) << markup;

  std::istringstream stream("<s>v</s>");
  // The text is read within the same expression, before the temporary document is destroyed at its
  // end.
  EXPECT_EQ(XmlDocument::CreateFromXmlStream(stream).GetRootElement().GetText(), "v");
}

TEST(XmlDocumentTest, CopiesAreDeepAndKeepAFailure) {
  const XmlDocument failed = XmlDocument::CreateFromXmlString("<a>");
  const XmlDocument failedCopy(failed);
  EXPECT_FALSE(failedCopy.WasParseSuccessful());
  EXPECT_EQ(failedCopy.GetErrorMessage(), failed.GetErrorMessage());

  XmlDocument target = XmlDocument::CreateFromXmlString("<old/>");
  // Assigning a failed document must also drop the nodes the target held: the old root is gone
  // afterwards.
  target = failed;
  EXPECT_FALSE(target.WasParseSuccessful());
  EXPECT_TRUE(target.GetRootElement().IsNull());

  {
    const XmlDocument good = XmlDocument::CreateFromXmlString("<a><b>x</b></a>");
    target = good;
    EXPECT_TRUE(target.WasParseSuccessful());
  }  // the copy does not lean on the original
  EXPECT_EQ(target.GetRootElement().FirstChild("b").GetText(), "x");
  auto& sameDocument = target;
  // Self-assignment must not release the nodes before they are copied; the root is still there
  // afterwards.
  target = sameDocument;
  EXPECT_EQ(target.GetRootElement().GetName(), "a");

  // The move takes the nodes along and leaves the source like a freshly made document: successful,
  // without a root and printed as nothing.
  XmlDocument moved(std::move(target));
  EXPECT_EQ(moved.GetRootElement().GetName(), "a");
  EXPECT_TRUE(target.GetRootElement().IsNull());  // no library document left behind
  EXPECT_TRUE(target.WasParseSuccessful());
  EXPECT_EQ(target.ConvertToString(), "");

  XmlDocument empty(target);  // a copy of a document without a library document has none
  // Assignment replaces the error state along with the nodes, in both directions: the empty
  // document takes over the failure here, and the move below clears it again.
  empty = failedCopy;
  EXPECT_EQ(empty.GetErrorMessage(), failed.GetErrorMessage());
  empty = XmlDocument(std::move(target));
  EXPECT_TRUE(empty.WasParseSuccessful());
  EXPECT_EQ(empty.ConvertToString(), "");
}

}  // namespace
}  // namespace Zyl::Utils::Xml
