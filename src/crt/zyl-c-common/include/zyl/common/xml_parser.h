#pragma once
// A small pull-style XML reader for service responses. Elements reach the caller one at a time
// through callbacks; a callback either walks the element's children or takes its raw body, and
// elements it ignores are skipped. No validation beyond finding tags, no entity decoding, no
// namespaces: names, attributes and bodies are views into the caller's document.
//
// Limits: 20 levels of traversal by default, 10 attributes per element (separated by single
// blanks), 256 bytes of element name. Every syntax problem raises ZYL_ERROR_INVALID_XML and logs
// one ERROR line on the "xml-parser" subject; a callback's own failure ends the parse with -1 and
// no line.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_xml_parser;
struct zyl_xml_node;

#define ZYL_XML_PARSER_DEFAULT_MAX_DEPTH 20
#define ZYL_XML_PARSER_MAX_ATTRIBUTES 10
#define ZYL_XML_PARSER_MAX_NAME_LENGTH 256

struct zyl_xml_attribute {
  struct zyl_byte_cursor name;
  struct zyl_byte_cursor value;
};

// 0 to go on; anything else stops the parse with -1.
typedef int(zyl_xml_parser_on_node_encountered_fn)(struct zyl_xml_node* node, void* user_data);

struct zyl_xml_parser_options {
  struct zyl_byte_cursor doc;  // the whole document
  size_t max_depth;            // 0: ZYL_XML_PARSER_DEFAULT_MAX_DEPTH
  zyl_xml_parser_on_node_encountered_fn* on_root_encountered;
  void* user_data;
};

// Valid only during the callback it is handed to.
struct zyl_xml_node {
  struct zyl_xml_parser* parser;
  struct zyl_byte_cursor name;
  struct zyl_array_list attributes;  // zyl_xml_attribute, over the parser's reused slots
  struct zyl_byte_cursor doc_at_body;  // the document from just after the start tag
  bool processed;
};

ZYL_EXTERN_C_BEGIN

// Calls the root callback for the first element; nothing after the root element's end tag is
// read. A document without elements parses without calling it.
int zyl_xml_parse(struct zyl_allocator* allocator, const struct zyl_xml_parser_options* options);

// Calls the callback for every child element in document order, up to the first end tag. A node
// is traversed or read as body once, never both: a second call is a fatal assertion.
int zyl_xml_node_traverse(struct zyl_xml_node* node,
                          zyl_xml_parser_on_node_encountered_fn* on_node_encountered,
                          void* user_data);

// The raw text between the start tag and the matching end tag, nested markup included. A nested
// element whose name starts with this one's counts as a nested opening.
int zyl_xml_node_as_body(struct zyl_xml_node* node, struct zyl_byte_cursor* out_body);

struct zyl_byte_cursor zyl_xml_node_get_name(const struct zyl_xml_node* node);

ZYL_EXTERN_C_END
