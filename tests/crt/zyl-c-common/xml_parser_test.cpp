/*
 * Tests the callback-driven XML parser. Parse hands a document to the parser, which calls the root
 * function with the first element; that function may ignore the node, read its body, or traverse
 * its children with a further function. CallNodeFn bridges each of these calls from the C callback
 * to a std::function passed as user data. Results are judged by the return value, the last error
 * and the recorded log lines, so a test that counts lines over several parses clears the log in
 * between.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/xml_parser.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crt/recording_logger.h"

namespace {

std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

using NodeFn = std::function<int(zyl_xml_node*)>;

// user_data must point to a NodeFn that lives until the parse or traversal returns.
int CallNodeFn(zyl_xml_node* node, void* user_data) {
  return (*static_cast<NodeFn*>(user_data))(node);
}

int Traverse(zyl_xml_node* node, NodeFn* fn) { return zyl_xml_node_traverse(node, CallNodeFn, fn); }

// Writes each attribute as [name=value], so an empty name or value stays visible in a comparison.
std::string Attributes(zyl_xml_node* node) {
  std::string text;
  for (size_t i = 0; i < zyl_array_list_length(&node->attributes); ++i) {
    zyl_xml_attribute attribute;
    zyl_array_list_get_at(&node->attributes, &attribute, i);
    text += "[" + Str(attribute.name) + "=" + Str(attribute.value) + "]";
  }
  return text;
}

class XmlParserTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_common_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_common_library_clean_up(); }

  // The document is copied into a block of exactly its size, so a read past its end is caught.
  int Parse(const std::string& document, NodeFn root, size_t max_depth = 0) {
    bytes_.assign(document.begin(), document.end());
    zyl_xml_parser_options options = {};
    options.doc = zyl_byte_cursor_from_array(bytes_.data(), bytes_.size());
    // 0 leaves the choice to the parser, whose own limit the depth test finds to be 20.
    options.max_depth = max_depth;
    options.on_root_encountered = CallNodeFn;
    // root is a parameter of this function, so the pointer stays good for the whole parse.
    options.user_data = &root;
    zyl_reset_error();
    return zyl_xml_parse(zyl_default_allocator(), &options);
  }

  crt_test::RecordingLogger log;
  std::vector<uint8_t> bytes_;
};

TEST_F(XmlParserTest, WalksChildrenAndReadsBodies) {
  // Both spellings must give the same attribute: quotes around a value are dropped.
  for (const char* b_tag : {"<B x=2>", "<B x=\"2\">"}) {
    std::vector<std::string> seen;
    NodeFn child = [&](zyl_xml_node* node) {
      zyl_byte_cursor body;
      // A failed read is passed on as -1, which ends the traversal and the parse with it.
      if (zyl_xml_node_as_body(node, &body) != 0) return -1;
      seen.push_back(Str(zyl_xml_node_get_name(node)) + Attributes(node) + ":" + Str(body));
      return 0;
    };
    NodeFn root = [&](zyl_xml_node* node) {
      seen.push_back(Str(zyl_xml_node_get_name(node)));
      return Traverse(node, &child);
    };
    const std::string document =
        std::string("<?xml version=1.0?><!-- c --><R><A>1</A>") + b_tag + "t</B></R>";
    ASSERT_EQ(Parse(document, root), 0) << log.Joined();
    EXPECT_EQ(seen, (std::vector<std::string>{"R", "A:1", "B[x=2]:t"}));
  }
}

TEST_F(XmlParserTest, BodiesAreRawAndIgnoredElementsAreSkipped) {
  std::string body_text;
  std::vector<std::string> names;
  NodeFn child = [&](zyl_xml_node* node) {
    names.push_back(Str(zyl_xml_node_get_name(node)));
    if (names.back() != "keep") return 0;  // ignored: skipped with everything inside
    zyl_byte_cursor body;
    if (zyl_xml_node_as_body(node, &body) != 0) return -1;
    body_text = Str(body);
    return 0;
  };
  NodeFn root = [&](zyl_xml_node* node) { return Traverse(node, &child); };
  // The inner skip closes first, so finding the end of the outer one means pairing nested tags of
  // the same name. The unclosed tag after the root does no harm, because parsing stops when the
  // root ends.
  ASSERT_EQ(Parse("<r><skip><skip>a</skip><x/></skip><keep>a <b>c</b> &amp;</keep></r><after>",
                  root),
            0)
      << log.Joined();
  EXPECT_EQ(names, (std::vector<std::string>{"skip", "keep"}));
  // Inner tags and the entity come back exactly as written; nothing is decoded.
  EXPECT_EQ(body_text, "a <b>c</b> &amp;");
}

TEST_F(XmlParserTest, DeclarationsSplitOnSingleBlanksOnly) {
  std::string attributes;
  NodeFn root = [&](zyl_xml_node* node) {
    attributes = Attributes(node);
    return 0;
  };
  // The pieces are a="x, then y", an empty one, b, c=1=2 and d=. A quote is trimmed from a value
  // but kept in a name, hence x without and y with its quote.
  ASSERT_EQ(Parse("<e a=\"x y\"  b c=1=2 d=>z</e>", root), 0);
  // The quoted value is cut at its blank, two blanks make a nameless attribute, "c=1=2" is left
  // out and "d=" has an empty value.
  EXPECT_EQ(attributes, "[a=x][y\"=][=][b=][d=]");
}

TEST_F(XmlParserTest, TenAttributesAtMost) {
  std::string ten = "<e";
  for (int i = 0; i < 10; ++i) ten += " a" + std::to_string(i) + "=" + std::to_string(i);
  size_t count = 0;
  NodeFn root = [&](zyl_xml_node* node) {
    count = zyl_array_list_length(&node->attributes);
    return 0;
  };
  ASSERT_EQ(Parse(ten + "></e>", root), 0);
  EXPECT_EQ(count, 10u);

  bool called = false;
  NodeFn never = [&](zyl_xml_node*) {
    called = true;
    return 0;
  };
  // The eleventh attribute fails the parse before the root function is called.
  EXPECT_EQ(Parse(ten + " a10=10></e>", never), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_XML);
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.Has("XML document is invalid.")) << log.Joined();
}

TEST_F(XmlParserTest, DepthLimit) {
  // Every element traverses its children: element k's traversal makes the stack hold k + 1.
  NodeFn nested = [&](zyl_xml_node* node) { return Traverse(node, &nested); };
  const auto chain = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<e>";
    for (int i = 0; i < levels; ++i) text += "</e>";
    return text;
  };
  // The nineteenth traversal brings the stack to 20, which is just allowed; one more level makes
  // 21 and fails.
  EXPECT_EQ(Parse(chain(19), nested), 0) << log.Joined();
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(Parse(chain(20), nested), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_XML);
  // The failure passes back through all the open traversals but is logged a single time.
  EXPECT_EQ(log.Count("XML document exceeds max depth."), 1u) << log.Joined();

  log.Clear();
  // With a limit of 3, three levels would need 4 and fail, while two need 3 and pass.
  EXPECT_EQ(Parse(chain(3), nested, 3), -1);
  EXPECT_EQ(log.Count("XML document exceeds max depth."), 1u);
  EXPECT_EQ(Parse(chain(2), nested, 3), 0);
}

TEST_F(XmlParserTest, MalformedDocumentsFailWithoutReadingPastTheirEnd) {
  NodeFn ignore = [](zyl_xml_node*) { return 0; };
  NodeFn body = [](zyl_xml_node* node) {
    zyl_byte_cursor text;
    return zyl_xml_node_as_body(node, &text);
  };
  NodeFn walk = [&](zyl_xml_node* node) { return Traverse(node, &ignore); };
  // Each text is paired with a root function, as the end of an element is looked for when it is
  // skipped, read or traversed. An empty-element tag is refused as the root, though children may
  // use it. Balanced tags are not always enough: an a element holding an ab element is refused
  // when read as a body. A blank after a declaration also fails, unlike a declaration alone.
  struct Case {
    const char* document;
    NodeFn* root;
  } cases[] = {
      {"<R>", &ignore},            {"<R>", &body},     {"<R>x</R", &body},
      {"<a/>", &ignore},           {"<a><ab>x</ab></a>", &body},
      {"<", &ignore},              {"<?", &ignore},    {"<?xml?> ", &ignore},
      {"<R", &ignore},             {"<R><A", &walk},   {"<R><A>", &walk},
      {"<R><A></A>", &walk},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_EQ(Parse(c.document, *c.root), -1) << c.document;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_XML) << c.document;
    // One line for each failed parse, however deep the failure arose.
    EXPECT_EQ(log.Count("XML document is invalid."), 1u) << c.document << "\n" << log.Joined();
  }

  // A name longer than the tag buffers is refused, not copied.
  const std::string long_name(300, 'n');
  EXPECT_EQ(Parse("<" + long_name + ">x</" + long_name + ">", ignore), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_XML);
}

TEST_F(XmlParserTest, DocumentsWithoutElementsAndFailingCallbacks) {
  bool called = false;
  NodeFn root = [&](zyl_xml_node*) {
    called = true;
    return 0;
  };
  // Having no element at all is a success, and the root function is simply not called.
  EXPECT_EQ(Parse("", root), 0);
  EXPECT_EQ(Parse("<?xml version=1.0?>", root), 0);
  EXPECT_FALSE(called);

  // A callback's own refusal ends the parse, enclosing traversals included, without a line.
  int children = 0;
  NodeFn refuse = [&](zyl_xml_node*) {
    ++children;
    return 1;
  };
  NodeFn walk = [&](zyl_xml_node* node) { return Traverse(node, &refuse); };
  EXPECT_EQ(Parse("<r><a/><b/></r>", walk), -1);
  // The second child is never visited, since the first refusal stops the traversal.
  EXPECT_EQ(children, 1);
  NodeFn refuse_root = [](zyl_xml_node*) { return 7; };
  // The callback's own number is not passed on: 7 turns into -1.
  EXPECT_EQ(Parse("<r></r>", refuse_root), -1);
  EXPECT_TRUE(log.Lines().empty()) << log.Joined();
}

TEST_F(XmlParserTest, ANodeIsProcessedOnce) {
  NodeFn ignore = [](zyl_xml_node*) { return 0; };
  NodeFn twice = [&](zyl_xml_node* node) {
    zyl_byte_cursor body;
    zyl_xml_node_as_body(node, &body);
    return Traverse(node, &ignore);
  };
  // The second use of the node ends the process. EXPECT_DEATH runs the statement in a child
  // process and matches the message against its error output.
  EXPECT_DEATH(Parse("<r>x</r>", twice),
               "XML node can be traversed, or read as body, but not both.");
}

}  // namespace
