/*
 * Covers the string object, the character classes and the Base64 and hex codecs, mostly through
 * tables of inputs and expected results. Inputs travel as cursors that borrow their bytes, and
 * outputs land in byte buffers whose len marks where the held data ends. Much of the checking
 * concerns that len: encoders append after it, a successful decode replaces what was there, and a
 * failed call leaves it as it was. Failures return -1 or null and leave a code in
 * zyl_last_error(), which is reset first where an earlier code could confuse the check.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

ZYL_STATIC_STRING_FROM_LITERAL(kStaticName, "static-name");

// The cursor borrows the string's bytes, so the argument must outlive it. Passing the size keeps
// embedded NULs, which a C string conversion would cut off.
zyl_byte_cursor Cursor(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}

TEST(RuntimeStringTest, ConstructionEqualityAndStaticStrings) {
  zyl_allocator* alloc = zyl_default_allocator();
  zyl_string* a = zyl_string_new_from_c_str(alloc, "same");
  const zyl_byte_cursor same = zyl_byte_cursor_from_c_str("SAME");
  zyl_string* b = zyl_string_new_from_cursor(alloc, &same);
  EXPECT_FALSE(zyl_string_eq(a, b));
  zyl_string* c = zyl_string_new_from_string(alloc, a);
  EXPECT_TRUE(zyl_string_eq(a, c));
  EXPECT_TRUE(zyl_string_eq_byte_cursor_ignore_case(a, &same));
  EXPECT_FALSE(zyl_string_eq_byte_cursor(a, &same));
  EXPECT_FALSE(zyl_string_eq_byte_cursor(a, nullptr));
  EXPECT_TRUE(zyl_string_eq_byte_cursor(nullptr, nullptr));
  EXPECT_TRUE(zyl_string_eq(nullptr, nullptr));
  EXPECT_STREQ(zyl_string_c_str(c), "same");

  zyl_string* empty = zyl_string_new_from_array(alloc, nullptr, 0);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_STREQ(zyl_string_c_str(empty), "");
  zyl_reset_error();
  // The header and terminator added to this length wrap around size_t. The overflow check has to
  // come before any copy, since the source pointer is null.
  EXPECT_EQ(zyl_string_new_from_array(alloc, nullptr, SIZE_MAX - 24), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);

  // A static string needs no copy, so the same pointer comes back. A heap string such as a is
  // cloned, and the clone must be destroyed separately.
  EXPECT_EQ(zyl_string_clone_or_reuse(alloc, kStaticName), kStaticName);
  zyl_string* owned = zyl_string_clone_or_reuse(alloc, a);
  EXPECT_NE(owned, a);
  EXPECT_EQ(zyl_byte_cursor_from_string(kStaticName).len, 11u);
  zyl_string_destroy(const_cast<zyl_string*>(kStaticName));  // does nothing
  zyl_string_destroy_secure(const_cast<zyl_string*>(kStaticName));
  EXPECT_STREQ(zyl_string_c_str(kStaticName), "static-name");

  for (zyl_string* s : {a, b, c, empty}) zyl_string_destroy(s);
  zyl_string_destroy_secure(owned);
  zyl_string_destroy(nullptr);
}

TEST(RuntimeStringTest, WideStringsFromUtf8) {
  zyl_allocator* alloc = zyl_default_allocator();
  // The second case needs a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose upper ten bits
  // 0x3D give D83D and lower ten bits 0x200 give DE00. In the last case each invalid byte becomes
  // its own U+FFFD, and decoding goes on with the x.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"a\xF0\x9F\x98\x80", u"a\xD83D\xDE00"},
      {"\xFF\xFEx", u"\uFFFD\uFFFDx"},  // not UTF-8
  };
  for (const Case& c : cases) {
    const zyl_byte_cursor cursor = Cursor(c.utf8);
    zyl_wide_string* wide = zyl_wide_string_new_from_cursor(alloc, &cursor);
    ASSERT_NE(wide, nullptr);
    // The length counts 16-bit units, not bytes or characters: the letter and emoji case has a len
    // of 3. The terminator checked next lies just past it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide->bytes), wide->len), c.utf16);
    EXPECT_EQ(wide->bytes[wide->len], 0);
    zyl_wide_string_destroy(wide);
  }
  // Unlike the narrow constructor, which makes an empty string from zero bytes, the wide one
  // treats empty input as an error.
  const zyl_byte_cursor empty{};
  EXPECT_EQ(zyl_wide_string_new_from_cursor(alloc, &empty), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST(RuntimeStringTest, CharacterClassesIgnoreTheLocale) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop. Bytes
  // 128 to 255 must belong to no class, whatever the locale says about them.
  for (int ch = 0; ch < 256; ++ch) {
    const uint8_t b = static_cast<uint8_t>(ch);
    const bool digit = ch >= '0' && ch <= '9';
    const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    EXPECT_EQ(zyl_isdigit(b), digit) << ch;
    EXPECT_EQ(zyl_isalpha(b), alpha) << ch;
    EXPECT_EQ(zyl_isalnum(b), digit || alpha) << ch;
    EXPECT_EQ(zyl_isxdigit(b), digit || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')) << ch;
    EXPECT_EQ(zyl_isspace(b), ch == ' ' || (ch >= 9 && ch <= 13)) << ch;
  }
}

TEST(Base64Test, EncodedLengths) {
  // Each started group of three bytes takes four characters, and the NUL is counted as well: 4
  // bytes make 2 groups, so 2 * 4 + 1 = 9.
  const std::pair<size_t, size_t> cases[] = {{0, 1}, {1, 5}, {3, 5}, {4, 9}, {6, 9}};
  for (auto [count, expected] : cases) {
    size_t len = 0;
    ASSERT_EQ(zyl_base64_compute_encoded_len(count, &len), 0);
    EXPECT_EQ(len, expected) << count;
  }
  size_t len = 0;
  // Rounding up to whole groups adds 2, which already wraps for SIZE_MAX - 1. For SIZE_MAX - 2 the
  // sum just fits, and the multiplication by 4 is what overflows.
  EXPECT_EQ(zyl_base64_compute_encoded_len(SIZE_MAX - 1, &len), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
  EXPECT_EQ(zyl_base64_compute_encoded_len(SIZE_MAX - 2, &len), -1);  // the product overflows
}

TEST(Base64Test, EncodesAfterWhatTheBufferHolds) {
  zyl_byte_buf out;
  ASSERT_EQ(zyl_byte_buf_init(&out, zyl_default_allocator(), 16), 0);
  out.buffer[0] = '>';
  out.len = 1;
  const zyl_byte_cursor abc = zyl_byte_cursor_from_c_str("abc");
  ASSERT_EQ(zyl_base64_encode(&abc, &out), 0);
  const zyl_byte_cursor ab = zyl_byte_cursor_from_c_str("ab");
  ASSERT_EQ(zyl_base64_encode(&ab, &out), 0);
  // One byte held before plus two groups of four makes 9. The NUL is written but not counted in
  // len, so the second encoding starts on top of the first one's terminator and the text stays
  // joined.
  EXPECT_EQ(out.len, 9u);
  EXPECT_STREQ(reinterpret_cast<char*>(out.buffer), ">YWJjYWI=");

  out.len = 11;  // 5 bytes left: "YQ==" and its NUL fit, one more byte would not
  const zyl_byte_cursor a = zyl_byte_cursor_from_c_str("a");
  ASSERT_EQ(zyl_base64_encode(&a, &out), 0);
  EXPECT_EQ(zyl_base64_encode(&a, &out), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  // The first call moved len from 11 to 15. The refused second one must not move it further.
  EXPECT_EQ(out.len, 15u);
  zyl_byte_buf_clean_up(&out);
}

TEST(Base64Test, DecoderAcceptsOnlyCanonicalText) {
  // Canonical means that the bits which do not reach the output are zero. In "TR==" the R is 17,
  // or 010001, and its low four bits are left over and not zero. In "YWJ=" the J is 9, or 001001,
  // with low bits 01, while the accepted "YWI=" has I, 001000. The case with an embedded NUL gives
  // its length explicitly, as std::string would otherwise stop at the NUL.
  struct Case {
    std::string text;
    int result;
    std::string decoded;
    int error;
  } cases[] = {
      {"YWJj", 0, "abc", 0},
      {"YWI=", 0, "ab", 0},
      {"YQ==", 0, "a", 0},
      {"", 0, "", 0},
      {"/+8=", 0, "\xFF\xEF", 0},
      {"YWJjZA", -1, "", ZYL_ERROR_INVALID_BASE64_STR},  // length not a multiple of 4
      {"YWJjZ", -1, "", ZYL_ERROR_INVALID_BASE64_STR},
      {"TR==", -1, "", ZYL_ERROR_INVALID_BASE64_STR},  // bits under the padding
      {"YWJ=", -1, "", ZYL_ERROR_INVALID_BASE64_STR},
      {"YQ=A", -1, "", ZYL_ERROR_INVALID_BASE64_STR},  // alphabet after "="
      {"YQ==YQ==", -1, "", ZYL_ERROR_INVALID_BASE64_STR},
      {std::string("YW\0j", 4), -1, "", ZYL_ERROR_INVALID_BASE64_STR},
      {"YW-j", -1, "", ZYL_ERROR_INVALID_BASE64_STR},
      {"====", -1, "", ZYL_ERROR_INVALID_BASE64_STR},
  };
  for (const Case& c : cases) {
    // The buffer starts with eight held bytes, so the two outcomes can be told apart: success
    // overwrites from the start and sets len to the decoded size, even 0 for empty text, while
    // failure keeps len at 8.
    uint8_t storage[16] = "previous";
    zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
    out.len = 8;
    // Success cases expect error 0, so a code left by an earlier test or case has to be cleared.
    zyl_reset_error();
    const zyl_byte_cursor text = Cursor(c.text);
    EXPECT_EQ(zyl_base64_decode(&text, &out), c.result) << c.text;
    EXPECT_EQ(zyl_last_error(), c.error) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), out.len), c.decoded) << c.text;
    } else {
      EXPECT_EQ(out.len, 8u) << c.text;
    }
  }
  uint8_t two[2];
  zyl_byte_buf small = zyl_byte_buf_from_empty_array(two, sizeof(two));
  const zyl_byte_cursor three = zyl_byte_cursor_from_c_str("YWJj");
  EXPECT_EQ(zyl_base64_decode(&three, &small), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
}

TEST(HexTest, EncodesLowerCaseAndGrows) {
  zyl_byte_buf out;
  // Starting with no capacity makes the first append allocate, and the second must keep the digits
  // already written.
  ASSERT_EQ(zyl_byte_buf_init(&out, zyl_default_allocator(), 0), 0);
  const uint8_t bytes[] = {0x00, 0xAB, 0x5F};
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(bytes, 2);
  ASSERT_EQ(zyl_hex_encode_append_dynamic(&cursor, &out), 0);
  const zyl_byte_cursor more = zyl_byte_cursor_from_array(bytes + 2, 1);
  ASSERT_EQ(zyl_hex_encode_append_dynamic(&more, &out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buffer), out.len), "00ab5f");
  zyl_byte_buf_clean_up(&out);

  uint8_t storage[4];
  // This buffer wraps a caller's array and has no allocator to grow with. It is refused as an
  // invalid argument even though the four digits would fit its four bytes.
  zyl_byte_buf fixed = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  EXPECT_EQ(zyl_hex_encode_append_dynamic(&cursor, &fixed), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

}  // namespace
