/*
 * Exercises byte buffers, which track a length within a capacity, and byte cursors, which are
 * pointer and length views of bytes held elsewhere. The buffer tests cover growth through an
 * allocator, fixed caller storage, fixed-width writes and copies. The cursor tests cover
 * splitting, searching, trimming, comparing and number parsing. Failing calls are checked for what
 * they leave untouched as well as for their result, and often for the last error they set.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cursor points at the argument's own bytes, so the text has to outlive it. That is why the
// longer pieces below are named strings and not temporaries.
zyl_byte_cursor Cursor(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// Copies by length, so it also works on a range without a terminator, such as a piece from the
// middle of a split text.
std::string Text(const zyl_byte_cursor& cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

TEST(ByteBufTest, DynamicAppendDoublesOrTakesWhatIsNeeded) {
  zyl_byte_buf buf;
  ASSERT_EQ(zyl_byte_buf_init(&buf, zyl_default_allocator(), 16), 0);
  const std::string twelve(12, 'a'), ten(10, 'b'), fifty(50, 'c');
  zyl_byte_cursor piece = Cursor(twelve.c_str());
  ASSERT_EQ(zyl_byte_buf_append_dynamic(&buf, &piece), 0);
  EXPECT_EQ(buf.capacity, 16u);
  // 12 + 10 = 22 bytes no longer fit in 16, and doubling to 32 is enough.
  piece = Cursor(ten.c_str());
  ASSERT_EQ(zyl_byte_buf_append_dynamic(&buf, &piece), 0);
  EXPECT_EQ(buf.capacity, 32u);
  // 22 + 50 = 72 bytes exceed even the doubled 64, so the capacity becomes exactly what is needed.
  piece = Cursor(fifty.c_str());
  ASSERT_EQ(zyl_byte_buf_append_dynamic_secure(&buf, &piece), 0);
  EXPECT_EQ(buf.capacity, 72u);
  // The buffer is full at 72, so the terminator forces another growth. It counts in len, and it
  // lets the next check read the buffer as a C string.
  ASSERT_EQ(zyl_byte_buf_append_null_terminator(&buf), 0);
  EXPECT_EQ(buf.len, 73u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.buffer)), twelve + ten + fifty);
  zyl_byte_buf_clean_up_secure(&buf);
  EXPECT_EQ(buf.buffer, nullptr);
  EXPECT_EQ(buf.capacity, 0u);
}

TEST(ByteBufTest, CallerStorageNeverGrows) {
  uint8_t storage[8];
  zyl_byte_buf buf = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  zyl_byte_cursor piece = Cursor("abc");
  // Three bytes would fit in the eight, but dynamic append refuses a buffer over caller storage
  // outright and not just when it is full.
  EXPECT_EQ(zyl_byte_buf_append_dynamic(&buf, &piece), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_byte_buf_reserve(&buf, 64), -1);
  EXPECT_EQ(buf.len, 0u);

  piece = Cursor("ABCDEF");
  // Each byte goes through the table on its way in, so the upper-case piece is stored in lower
  // case while the source stays as it was.
  ASSERT_EQ(zyl_byte_buf_append_with_lookup(&buf, &piece, zyl_lookup_table_to_lower_get()), 0);
  EXPECT_EQ(Text(zyl_byte_cursor_from_buf(&buf)), "abcdef");
  // Two bytes are left and six are needed. Nothing is copied, which the unchanged length confirms.
  EXPECT_EQ(zyl_byte_buf_append(&buf, &piece), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_DEST_COPY_TOO_SMALL);
  EXPECT_EQ(buf.len, 6u);
}

TEST(ByteBufTest, WritesAreAllOrNothing) {
  uint8_t storage[8];
  zyl_byte_buf buf = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  // 0x1000000 is one more than 24 bits can hold, so the value is refused although the buffer is
  // empty.
  EXPECT_FALSE(zyl_byte_buf_write_be24(&buf, 0x1000000));
  EXPECT_TRUE(zyl_byte_buf_write_be24(&buf, 0xABCDEF));
  EXPECT_TRUE(zyl_byte_buf_write_be16(&buf, 0x0102));
  EXPECT_FALSE(zyl_byte_buf_write_be32(&buf, 1));  // 3 bytes left
  // 3 + 2 bytes are used, so three more fill the storage exactly and the next single byte has to
  // fail.
  EXPECT_TRUE(zyl_byte_buf_write_u8_n(&buf, 0x7F, 3));
  EXPECT_FALSE(zyl_byte_buf_write_u8(&buf, 0));
  EXPECT_EQ(std::vector<uint8_t>(storage, storage + buf.len),
            (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x7F, 0x7F, 0x7F}));
  // Writing nothing succeeds even with a null source and a full buffer.
  EXPECT_TRUE(zyl_byte_buf_write(&buf, nullptr, 0));

  // Resetting the length makes the whole storage writable again without touching its bytes.
  buf.len = 0;
  zyl_byte_cursor source = Cursor("0123456789");
  // Unlike the plain writes, this one takes what fits: 8 of the 10 bytes. The source moves past
  // them and keeps "89", and a further call on the full buffer yields an empty range.
  EXPECT_EQ(Text(zyl_byte_buf_write_to_capacity(&buf, &source)), "01234567");
  EXPECT_EQ(Text(source), "89");
  EXPECT_EQ(zyl_byte_buf_write_to_capacity(&buf, &source).len, 0u);

  // This constructor counts the eight bytes as content already present, where the one for an empty
  // array starts at length zero. The cursor made from it therefore covers all eight.
  zyl_byte_buf reading = zyl_byte_buf_from_array(storage, 8);
  zyl_byte_cursor cursor = zyl_byte_cursor_from_buf(&reading);
  uint32_t be32 = 0;
  ASSERT_TRUE(zyl_byte_cursor_read_be32(&cursor, &be32));
  // The digits '0' to '3' are the bytes 0x30 to 0x33, with the first one most significant.
  EXPECT_EQ(be32, 0x30313233u);
  zyl_byte_cursor four = Cursor("abcd");
  // Advancing too far gives a null range and leaves the cursor where it was.
  EXPECT_EQ(zyl_byte_cursor_advance(&four, 5).ptr, nullptr);
  EXPECT_EQ(Text(four), "abcd");
  uint8_t hex = 0;
  // Two digits of either case make one byte. The single "z" left over fails and is not consumed.
  zyl_byte_cursor digits = Cursor("aFz");
  ASSERT_TRUE(zyl_byte_cursor_read_hex_u8(&digits, &hex));
  EXPECT_EQ(hex, 0xAF);
  EXPECT_FALSE(zyl_byte_cursor_read_hex_u8(&digits, &hex));
  EXPECT_EQ(Text(digits), "z");
}

TEST(ByteBufTest, CopiesOfNothingAcquireNothing) {
  zyl_byte_buf copy;
  ASSERT_EQ(zyl_byte_buf_init_copy_from_cursor(&copy, zyl_default_allocator(), Cursor("")), 0);
  // An empty copy has a null buffer and still counts as valid, so callers must not take the null
  // pointer for a failure.
  EXPECT_EQ(copy.buffer, nullptr);
  EXPECT_TRUE(zyl_byte_buf_is_valid(&copy));
  // A length without a pointer contradicts itself and is refused, unlike the empty cursor above.
  zyl_byte_cursor broken = {3, nullptr};
  EXPECT_EQ(zyl_byte_buf_init_copy_from_cursor(&copy, zyl_default_allocator(), broken), -1);

  zyl_byte_cursor a = Cursor(""), b = Cursor("");
  zyl_byte_buf packed;
  // The null cursor pointer ends the argument list, and the cast gives it the type of the other
  // entries.
  ASSERT_EQ(zyl_byte_buf_init_packing_cursors(&packed, zyl_default_allocator(), &a, &b,
                                              static_cast<zyl_byte_cursor*>(nullptr)),
            0);
  EXPECT_EQ(packed.capacity, 0u);

  static char host[] = "host", path[] = "/p";
  a = Cursor(host);
  b = Cursor(path);
  ASSERT_EQ(zyl_byte_buf_init_packing_cursors(&packed, zyl_default_allocator(), &a, &b,
                                              static_cast<zyl_byte_cursor*>(nullptr)),
            0);
  // Packing copies the texts one after the other and points the callers' cursors at the copies, so
  // "/p" starts 4 bytes in. Both cursors depend on packed from here on and are dead once it is
  // cleaned up.
  EXPECT_EQ(a.ptr, packed.buffer);
  EXPECT_EQ(b.ptr, packed.buffer + 4);
  EXPECT_EQ(Text(b), "/p");
  zyl_byte_buf_clean_up(&packed);
  zyl_byte_cursor sizeless = {2, nullptr};
  a = Cursor(host);
  EXPECT_EQ(zyl_byte_buf_init_packing_cursors(&packed, zyl_default_allocator(), &a, &sizeless,
                                              static_cast<zyl_byte_cursor*>(nullptr)),
            -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // The first cursor was fine, yet it still points at its own text: a failed packing moves none of
  // them.
  EXPECT_EQ(a.ptr, reinterpret_cast<uint8_t*>(host));

  zyl_byte_buf original;
  ASSERT_EQ(zyl_byte_buf_init(&original, zyl_default_allocator(), 0), 0);
  ASSERT_EQ(zyl_byte_buf_init_copy(&copy, zyl_default_allocator(), &original), 0);
  EXPECT_EQ(copy.buffer, nullptr);
}

std::vector<std::string> Pieces(const zyl_byte_cursor& input, char separator) {
  std::vector<std::string> out;
  // The input is const, so the position in the split is carried by piece itself. It has to start
  // zeroed and be handed back unchanged between calls.
  zyl_byte_cursor piece{};
  while (zyl_byte_cursor_next_split(&input, separator, &piece)) out.push_back(Text(piece));
  return out;
}

TEST(ByteCursorTest, SplitsKeepEmptyPieces) {
  using Texts = std::vector<std::string>;
  // The number of pieces is the number of separators plus one, so a trailing separator adds an
  // empty piece, and empty or null input gives one empty piece.
  EXPECT_EQ(Pieces(Cursor("a,,b"), ','), (Texts{"a", "", "b"}));
  EXPECT_EQ(Pieces(Cursor("a,"), ','), (Texts{"a", ""}));
  EXPECT_EQ(Pieces(Cursor(""), ','), (Texts{""}));
  EXPECT_EQ(Pieces(zyl_byte_cursor{}, ','), (Texts{""}));

  zyl_array_list list;
  // With room for one item at first, the list has to grow to hold the three pieces.
  ASSERT_EQ(zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 1, sizeof(zyl_byte_cursor)),
            0);
  const zyl_byte_cursor path = Cursor("a/b/c");
  // The count limits the cuts and not the pieces: 1 cuts once and leaves "b/c" whole, while 0 sets
  // no limit.
  for (auto [n, expected] : {std::pair<size_t, Texts>{1, {"a", "b/c"}}, {0, {"a", "b", "c"}}}) {
    list.length = 0;
    ASSERT_EQ(zyl_byte_cursor_split_on_char_n(&path, '/', n, &list), 0);
    Texts got;
    for (size_t i = 0; i < list.length; ++i)
      got.push_back(Text(static_cast<zyl_byte_cursor*>(list.data)[i]));
    EXPECT_EQ(got, expected) << n;
  }
  zyl_array_list_clean_up(&list);

  zyl_byte_cursor storage[2];
  zyl_array_list small;
  zyl_array_list_init_static(&small, storage, 2, sizeof(zyl_byte_cursor));
  // Three pieces do not fit a static list of two, which cannot grow.
  EXPECT_EQ(zyl_byte_cursor_split_on_char(&path, '/', &small), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
}

TEST(ByteCursorTest, FindTrimAndPredicates) {
  zyl_byte_cursor found{};
  const zyl_byte_cursor haystack = Cursor("xxabcabc");
  zyl_byte_cursor needle = Cursor("abc");
  ASSERT_EQ(zyl_byte_cursor_find(&haystack, &needle, &found), 0);
  // The result runs from the first match to the end of the haystack, not just over the needle.
  EXPECT_EQ(Text(found), "abcabc");
  needle = Cursor("abd");
  EXPECT_EQ(zyl_byte_cursor_find(&haystack, &needle, &found), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_STRING_MATCH_NOT_FOUND);
  // An empty needle is an error here, not a match at the start.
  needle = Cursor("");
  EXPECT_EQ(zyl_byte_cursor_find(&haystack, &needle, &found), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);

  const zyl_byte_cursor padded = Cursor(" \t value \r\n");
  EXPECT_EQ(Text(zyl_byte_cursor_trim_pred(&padded, zyl_isspace)), "value");
  EXPECT_EQ(Text(zyl_byte_cursor_left_trim_pred(&padded, zyl_isspace)), "value \r\n");
  const zyl_byte_cursor blank = Cursor("   ");
  EXPECT_EQ(zyl_byte_cursor_trim_pred(&blank, zyl_isspace).len, 0u);
  const zyl_byte_cursor digits = Cursor("123");
  EXPECT_TRUE(zyl_byte_cursor_satisfies_pred(&digits, zyl_isdigit));
  EXPECT_FALSE(zyl_byte_cursor_satisfies_pred(&padded, zyl_isdigit));
  const zyl_byte_cursor prefix = Cursor("xxa");
  EXPECT_TRUE(zyl_byte_cursor_starts_with(&haystack, &prefix));
}

TEST(ByteCursorTest, Comparisons) {
  const zyl_byte_cursor header = Cursor("Content-Length");
  EXPECT_TRUE(zyl_byte_cursor_eq_c_str_ignore_case(&header, "content-length"));
  EXPECT_FALSE(zyl_byte_cursor_eq_c_str(&header, "content-length"));
  // Lengths have to agree in both directions: neither a longer text nor a mere prefix is equal.
  EXPECT_FALSE(zyl_byte_cursor_eq_c_str_ignore_case(&header, "content-lengthx"));
  EXPECT_FALSE(zyl_byte_cursor_eq_c_str_ignore_case(&header, "content"));

  // An embedded NUL ends the text, so it never equals the longer range.
  const char with_nul[] = {'a', '\0', 'b'};
  const zyl_byte_cursor nul_cursor = zyl_byte_cursor_from_array(with_nul, 3);
  EXPECT_FALSE(zyl_byte_cursor_eq_c_str_ignore_case(&nul_cursor, "a"));
  // Comparing two cursors goes by length, so the bytes after the NUL count as well: 'b' and 'B'
  // match only when case is ignored.
  const zyl_byte_cursor upper_nul = zyl_byte_cursor_from_array("A\0B", 3);
  EXPECT_TRUE(zyl_byte_cursor_eq_ignore_case(&nul_cursor, &upper_nul));
  EXPECT_FALSE(zyl_byte_cursor_eq(&nul_cursor, &upper_nul));

  const zyl_byte_cursor ab = Cursor("ab"), abc = Cursor("abc"), b = Cursor("B"), none{};
  EXPECT_LT(zyl_byte_cursor_compare_lexical(&ab, &abc), 0);
  EXPECT_GT(zyl_byte_cursor_compare_lexical(&abc, &ab), 0);
  EXPECT_EQ(zyl_byte_cursor_compare_lexical(&ab, &ab), 0);
  const uint8_t* lower = zyl_lookup_table_to_lower_get();
  // As raw bytes 'a' (0x61) comes after 'B' (0x42), so -1 shows that both sides go through the
  // table. This function is held to exactly -1, 0 or 1, the lexical one above only to the sign.
  EXPECT_EQ(zyl_byte_cursor_compare_lookup(&ab, &b, lower), -1);
  EXPECT_EQ(zyl_byte_cursor_compare_lookup(&abc, &ab, lower), 1);
  EXPECT_EQ(zyl_byte_cursor_compare_lookup(&none, &ab, lower), -1);
  EXPECT_EQ(zyl_byte_cursor_compare_lookup(&none, &none, lower), 0);
}

TEST(ByteCursorTest, ParsesNumbers) {
  // The first two rows sit on either side of the 64-bit limit, and 17 hex digits pass it in the
  // same way. Leading zeros do not count toward overflow, and neither a sign nor a "0x" prefix is
  // accepted.
  struct Case {
    const char* text;
    bool hex;
    int result;
    uint64_t value;
    int error;
  } cases[] = {
      {"18446744073709551615", false, 0, UINT64_MAX, 0},
      {"18446744073709551616", false, -1, 0, ZYL_ERROR_OVERFLOW_DETECTED},
      {"0000000000000000000042", false, 0, 42, 0},
      {"", false, -1, 0, ZYL_ERROR_INVALID_ARGUMENT},
      {"12a", false, -1, 0, ZYL_ERROR_INVALID_ARGUMENT},
      {"-1", false, -1, 0, ZYL_ERROR_INVALID_ARGUMENT},
      {"ffffFFFFffffFFFF", true, 0, UINT64_MAX, 0},
      {"10000000000000000", true, -1, 0, ZYL_ERROR_OVERFLOW_DETECTED},
      {"0x1", true, -1, 0, ZYL_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a failed parse writes 0 and does not leave the old value.
    uint64_t value = 99;
    zyl_reset_error();
    const int result = c.hex ? zyl_byte_cursor_parse_hex_u64(Cursor(c.text), &value)
                             : zyl_byte_cursor_parse_u64(Cursor(c.text), &value);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(zyl_last_error(), c.error) << c.text;
  }
}

}  // namespace
