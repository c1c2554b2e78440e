/*
 * Reads an XML document through callbacks, without building a tree. The parser is a cursor that
 * moves forward over the caller's text plus a stack of callbacks, one for each level being
 * visited. A start tag is handed to the callback on top, which may traverse the children, take the
 * body as text, or do neither, in which case the parser skips the element. Either way the cursor
 * has to stand just past the element's end tag before the next sibling is read. Names, values and
 * bodies point into the document, so it must outlive them.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/xml_parser.h>

#include <cstring>

namespace {

// One part for the element's name and one for each attribute.
constexpr size_t kMaxDeclarationParts = ZYL_XML_PARSER_MAX_ATTRIBUTES + 1;
// "</" + name + ">" with the longest name.
constexpr size_t kTagBufferSize = ZYL_XML_PARSER_MAX_NAME_LENGTH + 3;

struct callback_entry {
  zyl_xml_parser_on_node_encountered_fn* cb;
  void* user_data;
};

}  // namespace

// Lives on the stack of zyl_xml_parse, and nodes point back to it, so a node must not be kept
// after its callback has returned.
struct zyl_xml_parser {
  zyl_allocator* allocator;
  zyl_byte_cursor doc;  // what is left to read
  zyl_array_list callback_stack;
  // Shared by the nodes of all levels: loading the next declaration overwrites them, so a callback
  // has to read a node's attributes before it traverses the children.
  zyl_xml_attribute attributes[ZYL_XML_PARSER_MAX_ATTRIBUTES];
  zyl_byte_cursor split_scratch[kMaxDeclarationParts];
  size_t max_depth;
  int error;  // sticky: once -1, every enclosing traversal stops
};

namespace {

int Invalid(zyl_xml_parser* parser, const char* text) {
  ZYL_LOGF_ERROR(ZYL_LS_COMMON_XML_PARSER, "%s", text);
  parser->error = -1;
  return zyl_raise_error(ZYL_ERROR_INVALID_XML);
}

int InvalidDocument(zyl_xml_parser* parser) { return Invalid(parser, "XML document is invalid."); }

const uint8_t* FindXmlByte(const zyl_byte_cursor& cursor, uint8_t value) {
  if (cursor.len == 0) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(cursor.ptr, value, cursor.len));
}

// Moves the cursor to `position`, which lies inside it or at its end.
void MoveTo(zyl_byte_cursor* cursor, const uint8_t* position) {
  const size_t skipped = static_cast<size_t>(position - cursor->ptr);
  cursor->ptr += skipped;
  cursor->len -= skipped;
}

// The next tag of the rest: `open` at its "<", `close` at the first ">" after it.
bool NextTag(const zyl_byte_cursor& rest, const uint8_t** open, const uint8_t** close) {
  *open = FindXmlByte(rest, '<');
  if (*open == nullptr) return false;
  zyl_byte_cursor after = rest;
  MoveTo(&after, *open + 1);
  *close = FindXmlByte(after, '>');
  return *close != nullptr;
}

bool IsDoubleQuote(uint8_t value) { return value == '"'; }

// Takes the text between "<" and ">". For item id="7" flag the name is item, the attribute id has
// the value 7 without its quotes, and flag has an empty value.
int LoadDeclaration(zyl_xml_parser* parser, zyl_byte_cursor declaration, zyl_xml_node* node) {
  zyl_array_list parts;
  zyl_array_list_init_static(&parts, parser->split_scratch, kMaxDeclarationParts,
                             sizeof(zyl_byte_cursor));
  if (zyl_byte_cursor_split_on_char(&declaration, ' ', &parts) != 0 ||
      zyl_array_list_length(&parts) == 0) {
    return InvalidDocument(parser);
  }
  zyl_array_list_get_at(&parts, &node->name, 0);
  zyl_array_list_init_static(&node->attributes, parser->attributes, ZYL_XML_PARSER_MAX_ATTRIBUTES,
                             sizeof(zyl_xml_attribute));
  for (size_t i = 1; i < zyl_array_list_length(&parts); ++i) {
    zyl_byte_cursor part;
    zyl_array_list_get_at(&parts, &part, i);
    zyl_xml_attribute attribute = {};
    const uint8_t* equals = FindXmlByte(part, '=');
    if (equals == nullptr) {
      attribute.name = part;
    } else {
      zyl_byte_cursor value = part;
      MoveTo(&value, equals + 1);
      if (FindXmlByte(value, '=') != nullptr) continue;  // "a=b=c" names nothing
      attribute.name = zyl_byte_cursor_from_array(part.ptr, static_cast<size_t>(equals - part.ptr));
      attribute.value = zyl_byte_cursor_trim_pred(&value, IsDoubleQuote);
    }
    // Eleven parts at most, so ten attributes always fit.
    zyl_array_list_push_back(&node->attributes, &attribute);
  }
  return 0;
}

// Moves past the node's end tag, counting nested openings of the same name, and yields the
// text in between.
int SkipToEndTag(zyl_xml_node* node, zyl_byte_cursor* out_body) {
  zyl_xml_parser* parser = node->parser;
  // The name must fit the two tag buffers, since the appends below are not checked, and what
  // follows the start tag must at least have room for "</", the name and ">".
  if (node->name.len > ZYL_XML_PARSER_MAX_NAME_LENGTH ||
      node->doc_at_body.len < node->name.len + 3) {
    return InvalidDocument(parser);
  }
  uint8_t end_storage[kTagBufferSize];
  uint8_t start_storage[kTagBufferSize];
  zyl_byte_buf end_buf = zyl_byte_buf_from_empty_array(end_storage, sizeof(end_storage));
  zyl_byte_buf start_buf = zyl_byte_buf_from_empty_array(start_storage, sizeof(start_storage));
  const zyl_byte_cursor close_prefix = zyl_byte_cursor_from_c_str("</");
  const zyl_byte_cursor open_prefix = zyl_byte_cursor_from_c_str("<");
  const zyl_byte_cursor close_suffix = zyl_byte_cursor_from_c_str(">");
  zyl_byte_buf_append(&end_buf, &close_prefix);
  zyl_byte_buf_append(&end_buf, &node->name);
  zyl_byte_buf_append(&end_buf, &close_suffix);
  zyl_byte_buf_append(&start_buf, &open_prefix);
  zyl_byte_buf_append(&start_buf, &node->name);
  const zyl_byte_cursor end_text = zyl_byte_cursor_from_buf(&end_buf);
  const zyl_byte_cursor start_text = zyl_byte_cursor_from_buf(&start_buf);

  // Looking for openings that are not there raises "not found"; that is no failure of the parse.
  const int error_before = zyl_last_error();
  const uint8_t* body_end = nullptr;
  // Counts the elements still open. For a node named a followed by "x<a>y</a>z</a>", the inner
  // opening raises depth to 2, the first end tag lowers it to 1 and the second to 0, so the body
  // is "x<a>y</a>z".
  size_t depth = 1;
  while (depth > 0) {
    zyl_byte_cursor end_found;
    if (zyl_byte_cursor_find(&parser->doc, &end_text, &end_found) != 0) {
      return InvalidDocument(parser);
    }
    while (parser->doc.len > 0) {
      zyl_byte_cursor start_found;
      if (zyl_byte_cursor_find(&parser->doc, &start_text, &start_found) == 0 &&
          start_found.ptr < end_found.ptr) {
        // One byte past the "<" is enough to keep the same opening from being counted twice.
        // end_found still lies ahead of the cursor, so it is used again without a new search.
        MoveTo(&parser->doc, start_found.ptr + 1);
        ++depth;
        continue;
      }
      body_end = end_found.ptr;
      MoveTo(&parser->doc, end_found.ptr + end_text.len);
      --depth;
      break;
    }
  }
  // Puts the last error back to what it was before the searches, whether that was none or an
  // earlier one of the caller's.
  if (error_before == 0) {
    zyl_reset_error();
  } else {
    zyl_raise_error(error_before);
  }
  if (out_body != nullptr) {
    *out_body = zyl_byte_cursor_from_array(node->doc_at_body.ptr,
                                           static_cast<size_t>(body_end - node->doc_at_body.ptr));
  }
  return 0;
}

// top points into the stack's storage, and the callback may traverse and so push onto that same
// stack, which is why top must not be used after the call. A nonzero result from the callback ends
// the whole parse.
int CallTop(zyl_xml_parser* parser, zyl_xml_node* node) {
  callback_entry* top = nullptr;
  const size_t length = zyl_array_list_length(&parser->callback_stack);
  if (length > 0) {
    zyl_array_list_get_at_ptr(&parser->callback_stack, reinterpret_cast<void**>(&top), length - 1);
  }
  ZYL_FATAL_ASSERT_TEXT(top != nullptr && top->cb != nullptr, "stack_data.cb");
  if (top->cb(node, top->user_data) != 0) {
    parser->error = -1;
    return -1;
  }
  return 0;
}

// Declarations, comments and document types before the root element.
int SkipPrologue(zyl_xml_parser* parser) {
  while (parser->doc.len > 0) {
    const uint8_t* open = nullptr;
    const uint8_t* close = nullptr;
    if (!NextTag(parser->doc, &open, &close)) return InvalidDocument(parser);
    // Goes to the "<" before testing the tag, so that when the loop stops the root's start tag is
    // still unread.
    MoveTo(&parser->doc, open);
    // NextTag found a ">" after the "<", so the byte after it exists.
    if (open[1] != '?' && open[1] != '!') break;
    MoveTo(&parser->doc, close + 1);
  }
  return 0;
}

int ReadRoot(zyl_xml_parser* parser) {
  const uint8_t* open = FindXmlByte(parser->doc, '<');
  // SkipPrologue either fails, stops at a "<" or uses up the text, so only an empty rest gets
  // here. No callback is made then, and the result is 0 unless an error was set.
  if (open == nullptr) return parser->error;
  MoveTo(&parser->doc, open);
  const uint8_t* close = nullptr;
  if (!NextTag(parser->doc, &open, &close)) return InvalidDocument(parser);

  zyl_xml_node node = {};
  node.parser = parser;
  const zyl_byte_cursor declaration =
      zyl_byte_cursor_from_array(open + 1, static_cast<size_t>(close - open - 1));
  MoveTo(&parser->doc, close + 1);
  // Recorded before the callback runs, because the callback may move parser->doc while the body's
  // start must stay known.
  node.doc_at_body = parser->doc;
  if (LoadDeclaration(parser, declaration, &node) != 0) return -1;
  if (CallTop(parser, &node) != 0) return -1;
  // If the callback neither traversed the node nor read its body, the cursor still stands at the
  // body. Skipping it also confirms that the end tag exists.
  if (!node.processed && SkipToEndTag(&node, nullptr) != 0) return -1;
  return parser->error;
}

}  // namespace

extern "C" {

// Returns 0 or -1. Reading stops with the root element, and text after its end tag is not looked
// at.
int zyl_xml_parse(zyl_allocator* allocator, const zyl_xml_parser_options* options) {
  zyl_xml_parser parser = {};
  parser.allocator = allocator;
  parser.doc = options->doc;
  parser.max_depth = options->max_depth != 0 ? options->max_depth : ZYL_XML_PARSER_DEFAULT_MAX_DEPTH;
  if (zyl_array_list_init_dynamic(&parser.callback_stack, allocator, 4, sizeof(callback_entry)) !=
      0) {
    return -1;
  }
  int result = SkipPrologue(&parser);
  if (result == 0) {
    const callback_entry root = {options->on_root_encountered, options->user_data};
    result = zyl_array_list_push_back(&parser.callback_stack, &root);
  }
  if (result == 0) result = ReadRoot(&parser);
  // Reached whether or not the parse succeeded, because the callback stack was allocated above.
  zyl_array_list_clean_up(&parser.callback_stack);
  return result != 0 ? -1 : parser.error;
}

int zyl_xml_node_traverse(zyl_xml_node* node,
                          zyl_xml_parser_on_node_encountered_fn* on_node_encountered,
                          void* user_data) {
  ZYL_FATAL_ASSERT_TEXT(!node->processed,
                        "!node->processed && \"XML node can be traversed, or read as body, but "
                        "not both.\"");
  node->processed = true;
  zyl_xml_parser* parser = node->parser;
  // The root's callback already counts as one entry. With max_depth 2 the root can be traversed
  // (length 1), but traversing one of its children is refused (length 2).
  if (zyl_array_list_length(&parser->callback_stack) >= parser->max_depth) {
    return Invalid(parser, "XML document exceeds max depth.");
  }
  const callback_entry entry = {on_node_encountered, user_data};
  if (zyl_array_list_push_back(&parser->callback_stack, &entry) != 0) {
    parser->error = -1;
    return -1;
  }

  // Checked again for each child, because a nested traversal may have failed although the callback
  // around it returned 0.
  while (parser->error == 0) {
    const uint8_t* open = nullptr;
    const uint8_t* close = nullptr;
    if (!NextTag(parser->doc, &open, &close)) {
      InvalidDocument(parser);
      break;
    }
    // A child uses up its own end tag, whether it was traversed, read as body or skipped, so an
    // end tag met here closes the current node.
    const bool end_tag = open[1] == '/';
    const zyl_byte_cursor declaration =
        zyl_byte_cursor_from_array(open + 1, static_cast<size_t>(close - open - 1));
    MoveTo(&parser->doc, close + 1);
    if (end_tag) break;  // any end tag ends the children; its name is not compared

    zyl_xml_node child = {};
    child.parser = parser;
    child.doc_at_body = parser->doc;
    if (LoadDeclaration(parser, declaration, &child) != 0 || CallTop(parser, &child) != 0 ||
        (!child.processed && SkipToEndTag(&child, nullptr) != 0)) {
      parser->error = -1;
      break;
    }
  }
  // Both ways out of the loop pass here, so the enclosing level finds its own callback on top
  // again for the next sibling.
  zyl_array_list_pop_back(&parser->callback_stack);
  return parser->error;
}

// Meant to be called from the node's own callback, while the parser still stands at the start of
// the body. The text comes back raw, with nested tags and entities as written, and the cursor ends
// up past the end tag.
int zyl_xml_node_as_body(zyl_xml_node* node, zyl_byte_cursor* out_body) {
  ZYL_FATAL_ASSERT_TEXT(!node->processed,
                        "!node->processed && \"XML node can be traversed, or read as body, but "
                        "not both.\"");
  node->processed = true;
  return SkipToEndTag(node, out_body);
}

zyl_byte_cursor zyl_xml_node_get_name(const zyl_xml_node* node) { return node->name; }

}  // extern "C"
