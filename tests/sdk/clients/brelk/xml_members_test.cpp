/*
 * Turns small XML documents into typed fields and checks the outcome: text, numbers, booleans,
 * dates and enum values, read one by one or as lists. The tests parse their documents through
 * Parse, take the root element and either call a converter on a node directly or pass it as the
 * last argument to a reader, which finds the child or attribute. The readers return whether the
 * member was present. When it was absent, the target must keep its old value, so several targets
 * start out as "kept".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/clients/brelk/model/storage_class.h"
#include "sdk/clients/brelk/model/xml_members.h"
#include "sdk/core/utils/xml/xml_document.h"

using namespace Zyl::Brelk::Model;
using Zyl::Utils::Xml::XmlDocument;

namespace {

// A failed parse is reported with the offending text, but does not stop the test: gtest's ASSERT
// macros need a function returning void, and this one returns the document.
XmlDocument Parse(const std::string& text) {
  XmlDocument document = XmlDocument::CreateFromXmlString(text);
  EXPECT_TRUE(document.WasParseSuccessful()) << text;
  return document;
}

// The name lookup is bound as a template argument, which leaves a converter taking just the node,
// so it fits wherever TextOf does.
const auto kStorageClassOf = XmlMembers::EnumOf<StorageClass, StorageClassMapper::GetStorageClassForName>;

// What one element's text becomes, by kind.
TEST(BrelkXmlMembers, ElementTextsConvertByKind) {
  // Every row runs one content through all the converters. "\n  1\n" stays untouched as text, yet
  // gives the integer 1 and the boolean true, because those two ignore the surrounding blanks.
  const struct {
    const char* content;
    std::string text;
    int32_t integer;
    bool boolean;
    StorageClass storageClass;
  } cases[] = {
      {" 42 ", " 42 ", 42, false, StorageClass::NOT_SET},
      {"12abc", "12abc", 12, false, StorageClass::NOT_SET},
      {"", "", 0, false, StorageClass::NOT_SET},
      {"TRUE", "TRUE", 0, true, StorageClass::NOT_SET},
      {"\n  1\n", "\n  1\n", 1, true, StorageClass::NOT_SET},
      {"yes", "yes", 0, false, StorageClass::NOT_SET},
      {"a &amp; b &lt;c&gt;", "a & b <c>", 0, false, StorageClass::NOT_SET},
      // Decoded once: character data holding the text "&#xA;" keeps those six characters.
      {"x &amp;#xA; y", "x &#xA; y", 0, false, StorageClass::NOT_SET},
      {"\n    TUNDREL\n  ", "\n    TUNDREL\n  ", 0, false, static_cast<StorageClass>(6)},
  };
  for (const auto& c : cases) {
    const XmlDocument document = Parse(std::string("<v>") + c.content + "</v>");
    const XmlMembers::XmlNode node = document.GetRootElement();
    EXPECT_EQ(XmlMembers::TextOf(node), c.text) << c.content;
    EXPECT_EQ(XmlMembers::IntegerOf(node), c.integer) << c.content;
    EXPECT_EQ(XmlMembers::LongOf(node), c.integer) << c.content;
    EXPECT_EQ(XmlMembers::BooleanOf(node), c.boolean) << c.content;
    // NOT_SET in a row means that the enum conversion is not checked for it, not that NOT_SET is
    // the expected result.
    if (c.storageClass != StorageClass::NOT_SET) {
      EXPECT_EQ(kStorageClassOf(node), c.storageClass) << c.content;
    }
  }
  const XmlDocument dates = Parse("<d><iso> 2014-03-04T05:06:07Z </iso><rfc>Tue, 04 Mar 2014 05:06:07 GMT</rfc></d>");
  EXPECT_TRUE(XmlMembers::DateOf(dates.GetRootElement().FirstChild("iso")).WasParseSuccessful());
  // 2014-03-04 is day 16133 of the Unix epoch, and 05:06:07 adds 18367 seconds: 16133 * 86400 +
  // 18367 = 1393909567. The int64_t keeps the product with 1000 from overflowing a 32-bit int.
  EXPECT_EQ(XmlMembers::DateOf(dates.GetRootElement().FirstChild("iso")).Millis(), int64_t{1393909567} * 1000);
  // The same instant in the RFC 822 form is refused; the date converter expects ISO 8601.
  EXPECT_FALSE(XmlMembers::DateOf(dates.GetRootElement().FirstChild("rfc")).WasParseSuccessful());
}

TEST(BrelkXmlMembers, SingleFieldsTakeTheFirstDirectChild) {
  // The nested Name stands first in the document, so a search that went below the direct children
  // would return "deep".
  const XmlDocument document = Parse("<r><inner><Name>deep</Name></inner><Name>first</Name><Name>second</Name></r>");
  const XmlMembers::XmlNode root = document.GetRootElement();
  std::string name = "kept";
  EXPECT_TRUE(XmlMembers::ReadElement(root, "Name", name, XmlMembers::TextOf));
  EXPECT_EQ(name, "first");
  std::string absent = "kept";
  // Element names match by case, so "name" finds nothing and the target stays as it was.
  EXPECT_FALSE(XmlMembers::ReadElement(root, "name", absent, XmlMembers::TextOf));
  EXPECT_EQ(absent, "kept");
}

// List members are decoded and trimmed exactly like single fields, kept in document order and
// appended to what the list held.
TEST(BrelkXmlMembers, ListsKeepDocumentOrderAndReadMembersLikeFields) {
  const XmlDocument document = Parse(
      "<r>\n"
      "  <Origin>a&amp;b</Origin>\n"
      "  <Other>x</Other>\n"
      "  <Origin> c </Origin>\n"
      "  <Classes>\n"
      "    <Class>\n      TUNDREL\n    </Class>\n"
      "    <Skip/>\n"
      "    <Class>TRELL</Class>\n"
      "  </Classes>\n"
      "  <Empty></Empty>\n"
      "</r>");
  const XmlMembers::XmlNode root = document.GetRootElement();
  std::vector<std::string> origins = {"earlier"};
  // The members of a flattened list sit directly under the root, and other elements between them
  // are passed over. TextOf decodes the entity but keeps the blanks, hence " c ".
  EXPECT_TRUE(XmlMembers::ReadFlattenedList(root, "Origin", origins, XmlMembers::TextOf));
  EXPECT_EQ(origins, (std::vector<std::string>{"earlier", "a&b", " c "}));

  std::vector<StorageClass> classes;
  EXPECT_TRUE(XmlMembers::ReadWrappedList(root, "Classes", "Class", classes, kStorageClassOf));
  EXPECT_EQ(classes, (std::vector<StorageClass>{static_cast<StorageClass>(6), static_cast<StorageClass>(10)}));

  std::vector<std::string> none;
  // A wrapper that is present but empty counts as found and adds nothing. A flattened list has no
  // wrapper, so without members it is reported as absent.
  EXPECT_TRUE(XmlMembers::ReadWrappedList(root, "Empty", "Item", none, XmlMembers::TextOf));
  EXPECT_FALSE(XmlMembers::ReadWrappedList(root, "Missing", "Item", none, XmlMembers::TextOf));
  EXPECT_FALSE(XmlMembers::ReadFlattenedList(root, "Missing", none, XmlMembers::TextOf));
  EXPECT_TRUE(none.empty());
}

TEST(BrelkXmlMembers, AttributesAreTrimmedAndEmptyOnesAbsent) {
  const XmlDocument document = Parse(
      "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<g xsi:type=\" Group \"/><e xsi:type=\"\"/></r>");
  const XmlMembers::XmlNode root = document.GetRootElement();
  std::string type;
  EXPECT_TRUE(XmlMembers::ReadAttribute(root.FirstChild("g"), "xsi:type", type, XmlMembers::HeaderText));
  EXPECT_EQ(type, "Group");
  // Set again so that the next check can tell an untouched target from one overwritten with the
  // empty text.
  type = "kept";
  EXPECT_FALSE(XmlMembers::ReadAttribute(root.FirstChild("e"), "xsi:type", type, XmlMembers::HeaderText));
  EXPECT_EQ(type, "kept");
}

}  // namespace
