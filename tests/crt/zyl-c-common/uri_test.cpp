/*
 * Tests splitting a URI into its parts, listing its query parameters, building one from parts, and
 * percent encoding in both directions. Results come back as cursors or byte buffers, which S turns
 * into strings for comparison. Each test cleans up the uris, lists and buffers it filled, and
 * reads their contents before doing so. Failures are checked twice, by the -1 result and by the
 * last error code.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/error.h>
#include <zyl/common/uri.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies by pointer and length, since a cursor need not end in a zero byte.
std::string S(const zyl_byte_cursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// An owned copy of a parsed URI. The case table and the actual value both fill it by position, so
// a change in field order must be made in all three places.
struct Parsed {
  std::string scheme, authority, userinfo, user, password, host;
  uint16_t port;
  std::string path, query, path_and_query;
};

TEST(RuntimeUriTest, ParsesIntoViews) {
  // A missing port reads as 0. Userinfo splits at its first colon, so u:p:q gives user u and
  // password p:q. A scheme is only taken when :// follows, so "scheme:" is a host with an empty
  // port. The first slash ends the authority even after a question mark, which leaves "host?a=" as
  // the host of host?a=/b; without a slash, the question mark ends it.
  const struct Case {
    const char* text;
    Parsed expected;
  } cases[] = {
      {"scheme://name@host:8080/a/b?x=1&y",
       {"scheme", "name@host:8080", "name", "name", "", "host", 8080, "/a/b", "x=1&y",
        "/a/b?x=1&y"}},
      {"https://u:p:q@h/", {"https", "u:p:q@h", "u:p:q", "u", "p:q", "h", 0, "/", "", "/"}},
      {"host:8080", {"", "host:8080", "", "", "", "host", 8080, "", "", ""}},
      {"host:", {"", "host:", "", "", "", "host", 0, "", "", ""}},
      {"scheme:", {"", "scheme:", "", "", "", "scheme", 0, "", "", ""}},
      {"[::1]:443", {"", "[::1]:443", "", "", "", "[::1]", 443, "", "", ""}},
      {"host?a=/b", {"", "host?a=", "", "", "", "host?a=", 0, "/b", "", "/b"}},
      {"h?x=1", {"", "h", "", "", "", "h", 0, "", "x=1", "?x=1"}},
  };
  for (const Case& c : cases) {
    zyl_uri uri;
    const zyl_byte_cursor text = zyl_byte_cursor_from_c_str(c.text);
    ASSERT_EQ(zyl_uri_init_parse(&uri, zyl_default_allocator(), &text), 0) << c.text;
    // Copies the parts out before the clean-up below, so the comparisons don't lean on memory held
    // by the uri.
    const Parsed actual{S(uri.scheme),       S(uri.authority),     S(uri.userinfo), S(uri.user),
                        S(uri.password),     S(uri.host_name),     uri.port,        S(uri.path),
                        S(uri.query_string), S(uri.path_and_query)};
    EXPECT_EQ(actual.scheme, c.expected.scheme) << c.text;
    EXPECT_EQ(actual.authority, c.expected.authority) << c.text;
    EXPECT_EQ(actual.userinfo, c.expected.userinfo) << c.text;
    EXPECT_EQ(actual.user, c.expected.user) << c.text;
    EXPECT_EQ(actual.password, c.expected.password) << c.text;
    EXPECT_EQ(actual.host, c.expected.host) << c.text;
    EXPECT_EQ(actual.port, c.expected.port) << c.text;
    EXPECT_EQ(actual.path, c.expected.path) << c.text;
    EXPECT_EQ(actual.query, c.expected.query) << c.text;
    EXPECT_EQ(actual.path_and_query, c.expected.path_and_query) << c.text;
    zyl_uri_clean_up(&uri);
  }
}

TEST(RuntimeUriTest, RefusesMalformedTexts) {
  // In order: a port one above the 16-bit maximum of 65535, a port of six digits, a letter in the
  // port, a single slash after the scheme, an unclosed bracket, an empty text, a scheme with no
  // host, and a signed port.
  for (const char* text :
       {"host:65536", "host:123456", "host:8o", "scheme:/x", "[::1", "", "scheme://", "h:-1/"}) {
    zyl_uri uri;
    // Reset for each text, or the code left by the previous one would pass the check.
    zyl_reset_error();
    const zyl_byte_cursor cursor = zyl_byte_cursor_from_c_str(text);
    EXPECT_EQ(zyl_uri_init_parse(&uri, zyl_default_allocator(), &cursor), -1) << text;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_MALFORMED_INPUT_STRING) << text;
    EXPECT_EQ(uri.uri_str.buffer, nullptr) << text;  // nothing left to free
  }
}

TEST(RuntimeUriTest, QueryParametersSkipEmptyPieces) {
  zyl_uri uri;
  // The piece between the two ampersands and the one after the last are empty and give no entry; z
  // has no equals sign and gives a key with an empty value.
  const zyl_byte_cursor text = zyl_byte_cursor_from_c_str("h?x=1&&y=2&z&");
  ASSERT_EQ(zyl_uri_init_parse(&uri, zyl_default_allocator(), &text), 0);
  zyl_array_list params;
  // Starts with room for two entries while three are found, so the list also has to grow.
  zyl_array_list_init_dynamic(&params, zyl_default_allocator(), 2, sizeof(zyl_uri_param));
  ASSERT_EQ(zyl_uri_query_string_params(&uri, &params), 0);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < zyl_array_list_length(&params); ++i) {
    zyl_uri_param param;
    zyl_array_list_get_at(&params, &param, i);
    got.emplace_back(S(param.key), S(param.value));
  }
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}, {"z", ""}}));
  zyl_array_list_clean_up(&params);
  zyl_uri_clean_up(&uri);
}

TEST(RuntimeUriTest, BuildsFromParts) {
  zyl_array_list params;
  zyl_array_list_init_dynamic(&params, zyl_default_allocator(), 1, sizeof(zyl_uri_param));
  zyl_uri_builder_options options{};
  options.scheme = zyl_byte_cursor_from_c_str("s");
  options.host_name = zyl_byte_cursor_from_c_str("h");
  options.path = zyl_byte_cursor_from_c_str("/p");
  // The list is given but still empty: the question mark is written all the same, while the port,
  // being 0, is left out.
  options.query_params = &params;
  zyl_uri uri;
  ASSERT_EQ(zyl_uri_init_from_builder_options(&uri, zyl_default_allocator(), &options), 0);
  EXPECT_EQ(S(zyl_byte_cursor_from_buf(&uri.uri_str)), "s://h/p?");
  zyl_uri_clean_up(&uri);

  zyl_uri_param param{zyl_byte_cursor_from_c_str("k"), zyl_byte_cursor_from_c_str("v")};
  zyl_array_list_push_back(&params, &param);
  // The same pair is added twice; duplicates are kept, in order, and joined with an ampersand.
  zyl_array_list_push_back(&params, &param);
  options.port = 8443;
  ASSERT_EQ(zyl_uri_init_from_builder_options(&uri, zyl_default_allocator(), &options), 0);
  EXPECT_EQ(S(zyl_byte_cursor_from_buf(&uri.uri_str)), "s://h:8443/p?k=v&k=v");
  EXPECT_EQ(uri.port, 8443);
  zyl_uri_clean_up(&uri);

  // A ready query string and a parameter list exclude each other, so setting both is refused.
  options.query_string = zyl_byte_cursor_from_c_str("a=b");
  EXPECT_EQ(zyl_uri_init_from_builder_options(&uri, zyl_default_allocator(), &options), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  zyl_array_list_clean_up(&params);
}

TEST(RuntimeUriTest, PercentEncodingAndDecoding) {
  // A path keeps its slashes while a parameter encodes them as %2F. Letters, digits and the marks
  // - . _ ~ pass through both, and hex digits are written in upper case.
  const struct Case {
    const char* input;
    const char* as_path;
    const char* as_param;
  } cases[] = {{" ", "%20", "%20"},
               {"a/b", "a/b", "a%2Fb"},
               {"-._~Az9", "-._~Az9", "-._~Az9"},
               {"\xff", "%FF", "%FF"}};
  for (const Case& c : cases) {
    const zyl_byte_cursor input = zyl_byte_cursor_from_c_str(c.input);
    zyl_byte_buf path, param;
    // Room for one byte is too little for %20, so appending must enlarge the buffer.
    zyl_byte_buf_init(&path, zyl_default_allocator(), 1);
    zyl_byte_buf_init(&param, zyl_default_allocator(), 1);
    ASSERT_EQ(zyl_byte_buf_append_encoding_uri_path(&path, &input), 0);
    ASSERT_EQ(zyl_byte_buf_append_encoding_uri_param(&param, &input), 0);
    EXPECT_EQ(S(zyl_byte_cursor_from_buf(&path)), c.as_path);
    EXPECT_EQ(S(zyl_byte_cursor_from_buf(&param)), c.as_param);
    zyl_byte_buf_clean_up(&path);
    zyl_byte_buf_clean_up(&param);
  }
  zyl_byte_buf out;
  zyl_byte_buf_init(&out, zyl_default_allocator(), 1);
  // Hex digits of either case are read, 4a and 4A both being J, and a plus sign stays a plus sign
  // instead of becoming a blank.
  zyl_byte_cursor encoded = zyl_byte_cursor_from_c_str("%4a%4A+");
  ASSERT_EQ(zyl_byte_buf_append_decoding_uri(&out, &encoded), 0);
  EXPECT_EQ(S(zyl_byte_cursor_from_buf(&out)), "JJ+");
  // One digit missing, digits that are not hex, and no digits at all.
  for (const char* bad : {"%4", "x%zz", "%"}) {
    encoded = zyl_byte_cursor_from_c_str(bad);
    EXPECT_EQ(zyl_byte_buf_append_decoding_uri(&out, &encoded), -1) << bad;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_MALFORMED_INPUT_STRING);
  }
  zyl_byte_buf_clean_up(&out);
}

}  // namespace
