/*
 * Tests the HPACK encoder and decoder against each other and against fixed octets. The fixture
 * gives each test a fresh encoder, decoder and output buffer; Encode turns fields into a block,
 * and Decode feeds a block in pieces of a chosen size and collects the fields. Encoder and decoder
 * each own a dynamic table that lasts from block to block, so the order of calls within a test is
 * part of what it checks. Other tests work on the table directly, through inserts, resizes and
 * look-ups.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/compression/compression.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

#include <gtest/gtest.h>

#include "crt/cursor_text.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "hpack_examples.h"

namespace {

using crt_test::Str;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Takes two digits at a time, so "8286" gives 0x82 and 0x86. An odd last digit would be dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The cursor is a view, not a copy: the string must outlive it and stay unchanged.
zyl_byte_cursor Cursor(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}

// The texts live as long as the test program, so fields can be built from temporaries.
zyl_http_header Field(const std::string& name, const std::string& value,
                      zyl_http_header_compression compression = ZYL_HTTP_HEADER_COMPRESSION_DEFAULT) {
  // A deque leaves its elements in place when it grows at the end. In a vector, growth could move
  // short strings, whose characters lie inside the string object, and leave earlier cursors
  // dangling.
  static std::deque<std::string> texts;
  texts.push_back(name);
  const zyl_byte_cursor name_cursor = Cursor(texts.back());
  texts.push_back(value);
  return {name_cursor, Cursor(texts.back()), compression};
}

// HPACK gives indexes 1 to 61 to the static table, so the dynamic table starts at 62 with its
// newest entry. Two entries are read at 62 and 63, and the result is newest first, like the tables
// in the examples.
Fields TableOf(const zyl_hpack_context& context) {
  Fields table;
  for (size_t i = 0; i < context.count; ++i) {
    const zyl_http_header* entry = zyl_hpack_get_header(&context, 62 + i);
    table.emplace_back(Str(entry->name), Str(entry->value));
  }
  return table;
}

// The encoder and decoder share no table. They agree only if the octets passed between them carry
// every change.
class HpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(alloc);
    zyl_hpack_encoder_init(&encoder, alloc, this);
    zyl_hpack_decoder_init(&decoder, alloc, this);
    // Sixteen octets is just the starting capacity; several tests encode longer blocks, so the
    // encoder has to grow the buffer.
    ASSERT_EQ(zyl_byte_buf_init(&output, alloc, 16), 0);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, with the library last because the encoder and decoder were
    // set up after it.
    zyl_byte_buf_clean_up(&output);
    zyl_hpack_decoder_clean_up(&decoder);
    zyl_hpack_encoder_clean_up(&encoder);
    zyl_http_library_clean_up();
  }

  // Uses the fixture's encoder, so entries stored by one call can be referred to by the next.
  // Without `result` a failure fails the test; with it the code goes to the caller, and the
  // returned octets are whatever was written before the error.
  std::vector<uint8_t> Encode(const std::vector<zyl_http_header>& fields, int* result = nullptr) {
    zyl_http_headers* headers = zyl_http_headers_new(alloc);
    for (const zyl_http_header& field : fields) {
      EXPECT_EQ(zyl_http_headers_insert_header(headers, &field, false), 0);
    }
    // Drops the previous block but keeps the buffer's memory. The return value is a copy for the
    // same reason: the next call writes over the buffer.
    output.len = 0;
    const int encoded = zyl_hpack_encode_header_block(&encoder, headers, &output);
    if (result != nullptr) {
      *result = encoded;
    } else {
      EXPECT_EQ(encoded, 0);
    }
    zyl_http_headers_release(headers);
    return std::vector<uint8_t>(output.buffer, output.buffer + output.len);
  }

  // Feeds the block in pieces of `piece` bytes (0: whole); the fields in order, or the error.
  int Decode(zyl_hpack_decoder* into, const std::vector<uint8_t>& block, size_t piece,
             Fields* fields, std::vector<size_t>* size_updates = nullptr) {
    // Tells the decoder that a new block starts, which is what makes a table size update
    // acceptable again.
    zyl_hpack_decoder_begin_header_block(into);
    size_t offset = 0;
    // The body runs once even for an empty block, whose single piece has length 0 and skips the
    // inner loop.
    do {
      const size_t take = piece == 0 ? block.size() : std::min(piece, block.size() - offset);
      zyl_byte_cursor input = zyl_byte_cursor_from_array(block.data() + offset, take);
      offset += take;
      // One call reports at most one result, so a piece holding several fields needs several
      // calls. An entry that is still incomplete uses up the piece and goes on with the next one.
      while (input.len > 0) {
        zyl_hpack_decode_result result;
        const size_t before = input.len;
        if (zyl_hpack_decode(into, &input, &result) != 0) return zyl_last_error();
        if (input.len > before) return -2;  // the cursor never runs backwards
        if (result.type == ZYL_HPACK_DECODE_HEADER_FIELD) {
          // The strings are copied at once, so the list does not depend on how long the result's
          // cursors stay valid.
          fields->emplace_back(Str(result.data.header_field.name),
                               Str(result.data.header_field.value));
        } else if (result.type == ZYL_HPACK_DECODE_TABLE_SIZE_UPDATE && size_updates) {
          size_updates->push_back(result.data.dynamic_table_resize);
        }
      }
    } while (offset < block.size());
    // Between entries the state is INIT. Any other state means the block stopped inside an entry,
    // reported as -3, a code of this helper and not of the library.
    return into->progress_entry.state == ZYL_HPACK_ENTRY_STATE_INIT ? 0 : -3;  // block ended whole
  }

  zyl_allocator* alloc = zyl_default_allocator();
  zyl_hpack_encoder encoder;
  zyl_hpack_decoder decoder;
  zyl_byte_buf output;
};

TEST_F(HpackTest, StandardExamplesEncodeAndDecodeToTheStandardsBytesAndTables) {
  for (const HpackExampleSequence& sequence : HpackExampleSequences()) {
    SCOPED_TRACE(sequence.name);
    // Each sequence counts on an empty table, so the encoder from SetUp or from the last sequence
    // is replaced.
    zyl_hpack_encoder_clean_up(&encoder);
    zyl_hpack_encoder_init(&encoder, alloc, this);
    // Forced either way, since the encoder's own choice depends on which form is shorter and could
    // differ from the expected octets.
    encoder.huffman_mode = sequence.huffman ? ZYL_HPACK_HUFFMAN_ALWAYS : ZYL_HPACK_HUFFMAN_NEVER;
    // Resizing the context directly changes the table without queuing a size update, which would
    // put extra octets at the front of the first block. The decoders below are resized the same
    // way to match.
    ASSERT_EQ(zyl_hpack_resize_dynamic_table(&encoder.context, sequence.max_table_size), 0);
    // The decoder is fed whole blocks, the second one byte at a time: same fields, same table.
    zyl_hpack_decoder decoders[2];
    for (zyl_hpack_decoder& d : decoders) {
      zyl_hpack_decoder_init(&d, alloc, this);
      ASSERT_EQ(zyl_hpack_resize_dynamic_table(&d.context, sequence.max_table_size), 0);
    }
    for (const HpackExampleBlock& block : sequence.blocks) {
      std::vector<zyl_http_header> fields;
      for (const auto& field : block.headers) fields.push_back(Field(field.first, field.second));
      // The decoders get these octets and not the encoder's output, so an encoder mistake cannot
      // hide one in the decoder.
      const std::vector<uint8_t> expected = FromHex(block.hex);
      EXPECT_EQ(Encode(fields), expected);
      EXPECT_EQ(TableOf(encoder.context), block.table);
      EXPECT_EQ(encoder.context.size, block.table_size);
      for (size_t i = 0; i < 2; ++i) {
        Fields decoded;
        // The index doubles as the piece size: decoder 0 gets the block whole, decoder 1 gets it
        // one octet at a time.
        ASSERT_EQ(Decode(&decoders[i], expected, i, &decoded), 0);
        EXPECT_EQ(decoded, block.headers);
        EXPECT_EQ(TableOf(decoders[i].context), block.table);
        EXPECT_EQ(decoders[i].context.size, block.table_size);
      }
    }
    for (zyl_hpack_decoder& d : decoders) zyl_hpack_decoder_clean_up(&d);
  }
}

// Every split of a block decodes to the same fields.
TEST_F(HpackTest, BlocksDecodeTheSameInPiecesOfAnySize) {
  // The first block of a sequence refers to no earlier entries, so a fresh decoder can read it. It
  // is Huffman-coded, so the pieces also cut through coded strings.
  const std::vector<uint8_t> block = FromHex(HpackExampleSequences()[3].blocks[0].hex);
  Fields whole;
  {
    zyl_hpack_decoder fresh;
    zyl_hpack_decoder_init(&fresh, alloc, this);
    ASSERT_EQ(Decode(&fresh, block, 0, &whole), 0);
    zyl_hpack_decoder_clean_up(&fresh);
  }
  for (size_t piece = 1; piece < block.size(); ++piece) {
    // Decoding stores entries, so each piece size gets a new decoder and starts from the same
    // empty table.
    zyl_hpack_decoder fresh;
    zyl_hpack_decoder_init(&fresh, alloc, this);
    Fields fields;
    EXPECT_EQ(Decode(&fresh, block, piece, &fields), 0) << piece;
    EXPECT_EQ(fields, whole) << piece;
    zyl_hpack_decoder_clean_up(&fresh);
  }
}

// A value below 2^prefix - 1 fits in the first octet. Otherwise the prefix is all ones and the
// rest follows in groups of 7 bits, lowest first, with the top bit set on all but the last. For
// 1337 with a 5-bit prefix: 1337 - 31 = 1306, whose low 7 bits are 0x1a, sent as 0x9a, and 1306 >>
// 7 is 0x0a.
TEST_F(HpackTest, IntegersUseThePrefixAndContinuationOctets) {
  const struct {
    size_t value;
    // The bits above the prefix in the first octet, which the encoder must keep: 0x20 with a full
    // 5-bit prefix gives 0x3f.
    uint8_t bits;
    uint8_t prefix;
    std::vector<uint8_t> encoded;
  } cases[] = {
      {10, 0x00, 5, {0x0a}},
      {1337, 0x00, 5, {0x1f, 0x9a, 0x0a}},
      {42, 0x00, 8, {0x2a}},
      {31, 0x20, 5, {0x3f, 0x00}},  // the prefix's own maximum needs one more octet
      {size_t{1} << 62, 0x80, 7, {0xff, 0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f}},
  };
  for (const auto& c : cases) {
    output.len = 0;
    ASSERT_EQ(zyl_hpack_encode_integer(c.value, c.bits, c.prefix, &output), 0);
    EXPECT_EQ(std::vector<uint8_t>(output.buffer, output.buffer + output.len), c.encoded)
        << c.value;
    // Decoded back one octet at a time.
    size_t value = 0;
    bool complete = false;
    // Each octet comes in a cursor of its own, so the decoder has to remember a partial integer
    // between calls. The assertion catches one that finishes early, and going on to the next case
    // needs the progress to be cleared on completion.
    for (uint8_t octet : c.encoded) {
      ASSERT_FALSE(complete);
      zyl_byte_cursor input = zyl_byte_cursor_from_array(&octet, 1);
      ASSERT_EQ(zyl_hpack_decode_integer(&decoder, &input, c.prefix, &value, &complete), 0);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(HpackTest, EncoderPicksTheRepresentationByMatchAndHint) {
  // The rows run in order on one encoder and depend on each other. The first DELETE is stored, so
  // the second shrinks to one octet, 0x80 | 62 = 0xbe. Moving a row changes the octets and counts
  // of those after it.
  const struct {
    zyl_http_header field;
    // Only the front of the block is compared, enough to show the representation, the name index
    // and, in some rows, the value's length octet.
    std::vector<uint8_t> starts_with;
    size_t table_count_after;
  } cases[] = {
      {Field(":method", "GET"), {0x82}, 0},
      {Field(":method", "DELETE"), {0x42, 0x06}, 1},  // becomes dynamic index 62
      {Field(":method", "DELETE"), {0xbe}, 1},
      {Field("authorization", "secret", ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX), {0x1f, 0x08}, 1},
      // Not a full match without the default hint: the stored entry names it.
      {Field(":method", "DELETE", ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX), {0x0f, 0x2f, 0x06}, 1},
      {Field(":authority", ""), {0x41, 0x00}, 2},  // an empty value is no full match
      // Huffman only where strictly shorter: "XZ" codes to two octets too, "aaaa" to three.
      {Field("etag", "XZ", ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX), {0x0f, 0x13, 0x02, 'X', 'Z'}, 2},
      {Field("etag", "aaaa", ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX), {0x0f, 0x13, 0x83}, 2},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> block = Encode({c.field});
    ASSERT_GE(block.size(), c.starts_with.size());
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + c.starts_with.size()),
              c.starts_with)
        << Str(c.field.name) << ": " << Str(c.field.value);
    EXPECT_EQ(encoder.context.count, c.table_count_after) << Str(c.field.name);
  }
  int result = 0;
  output.len = 0;
  zyl_http_header bad = Field("x", "y");
  // The header list accepts this hint and the encoder refuses it, so the error comes up in the
  // middle of a block.
  bad.compression = static_cast<zyl_http_header_compression>(3);
  Encode({Field("x-ok", "1"), bad}, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_GT(output.len, 0u);  // the header before the bad one stays written
}

TEST_F(HpackTest, NeverIndexedFieldsAreNeverStored) {
  // Neither name is in the static table, so both go out as literals in full, and storing either
  // would show in the entry count.
  const std::vector<uint8_t> block =
      Encode({Field("password", "secret", ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX),
              Field("x-quiet", "v", ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX)});
  EXPECT_EQ(encoder.context.count, 0u);
  Fields fields;
  ASSERT_EQ(Decode(&decoder, block, 0, &fields), 0);
  EXPECT_EQ(fields, (Fields{{"password", "secret"}, {"x-quiet", "v"}}));
  EXPECT_EQ(decoder.context.count, 0u);
  // The decoder reports the representation, so a relay can keep it.
  zyl_byte_cursor input = zyl_byte_cursor_from_array(block.data(), block.size());
  zyl_hpack_decode_result result;
  // Reads just the first field of the same block again. The earlier Decode ended between entries,
  // so the decoder can start here.
  ASSERT_EQ(zyl_hpack_decode(&decoder, &input, &result), 0);
  EXPECT_EQ(result.data.header_field.compression, ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX);
}

// A field larger than the whole table empties it and is not stored, on both sides, and the
// block goes through (a long cookie or credential must be sendable).
TEST_F(HpackTest, AnEntryLargerThanTheTableEmptiesItAndIsNotStored) {
  // Counts 6 + 5000 + 32 = 5038 against the default table size of 4096. "x-small" is stored and
  // then evicted by the cookie, and "x-after" goes into the emptied table.
  const std::string long_value(5000, 'c');
  const std::vector<uint8_t> block =
      Encode({Field("x-small", "1"), Field("cookie", long_value), Field("x-after", "2")});
  EXPECT_EQ(TableOf(encoder.context), (Fields{{"x-after", "2"}}));
  Fields fields;
  ASSERT_EQ(Decode(&decoder, block, 0, &fields), 0);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].second, long_value);
  EXPECT_EQ(TableOf(decoder.context), (Fields{{"x-after", "2"}}));
}

TEST_F(HpackTest, TableSizeUpdatesGoFirstSmallestThenLast) {
  // Two changes before one block. The peer must hear of the lowest, 0, because it empties the
  // table, and then of the final 2048. Sending just the last would leave old entries in the
  // decoder's table.
  zyl_hpack_encoder_update_max_table_size(&encoder, 0);
  zyl_hpack_encoder_update_max_table_size(&encoder, 2048);
  const std::vector<uint8_t> block = Encode({Field(":method", "GET")});
  // 0x20 is an update to 0. For 2048 the 5-bit prefix is full, 0x3f, and 2048 - 31 = 2017 = 15 *
  // 128 + 97 follows as 0xe1 0x0f. The field itself is the last octet.
  EXPECT_EQ(block, (std::vector<uint8_t>{0x20, 0x3f, 0xe1, 0x0f, 0x82}));
  EXPECT_EQ(zyl_hpack_get_dynamic_table_max_size(&encoder.context), 2048u);
  Fields fields;
  std::vector<size_t> updates;
  ASSERT_EQ(Decode(&decoder, block, 1, &fields, &updates), 0);
  EXPECT_EQ(updates, (std::vector<size_t>{0, 2048}));
  EXPECT_EQ(zyl_hpack_get_dynamic_table_max_size(&decoder.context), 2048u);
  // The next block may open with an update again; after a field, even in a later piece, not.
  EXPECT_EQ(Decode(&decoder, {0x3f, 0xe1, 0x07, 0x82}, 0, &fields, &updates), 0);
  // The list is not cleared between calls, so the new 1024 comes after the earlier two.
  EXPECT_EQ(updates, (std::vector<size_t>{0, 2048, 1024}));
  // Fed one octet at a time, so the decoder must remember across calls that this block already had
  // a field.
  EXPECT_EQ(Decode(&decoder, {0x82, 0x3f, 0xe1, 0x07}, 1, &fields), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_hpack_get_dynamic_table_max_size(&decoder.context), 1024u);

  zyl_hpack_encoder_update_max_table_size(&encoder, 1024);
  // A pending update goes out even with no fields. After a single change the lowest and the last
  // size are the same, so one update is enough.
  EXPECT_EQ(Encode({}), (std::vector<uint8_t>{0x3f, 0xe1, 0x07}));
  EXPECT_EQ(Encode({}), std::vector<uint8_t>{});  // announced once
}

// Each entry here counts 3 + 1 + 32 = 36, which explains the sizes used below.
TEST_F(HpackTest, ResizingEvictsAndBounds) {
  zyl_hpack_context& context = encoder.context;
  const zyl_http_header a = Field("x-a", "1"), b = Field("x-b", "2");
  ASSERT_EQ(zyl_hpack_insert_header(&context, &a), 0);
  ASSERT_EQ(zyl_hpack_insert_header(&context, &b), 0);
  ASSERT_EQ(zyl_hpack_resize_dynamic_table(&context, 36), 0);  // room for one entry
  // Eviction takes the oldest first, so "x-a" goes.
  EXPECT_EQ(TableOf(context), (Fields{{"x-b", "2"}}));
  ASSERT_EQ(zyl_hpack_resize_dynamic_table(&context, 100), 0);
  // The ring now has one slot; it must grow to hold a second entry.
  ASSERT_EQ(zyl_hpack_insert_header(&context, &a), 0);
  EXPECT_EQ(TableOf(context), (Fields{{"x-a", "1"}, {"x-b", "2"}}));
  bool found = false;
  // "x-a" was put back later and holds 62, which moves the older "x-b" to 63.
  EXPECT_EQ(zyl_hpack_find_index(&context, &b, true, &found), 63u);
  EXPECT_TRUE(found);

  ASSERT_EQ(zyl_hpack_resize_dynamic_table(&context, 0), 0);
  EXPECT_EQ(context.count, 0u);
  // A size of 0 also gives up the ring's memory, so later inserts must cope with a null `entries`.
  // Inserting then succeeds and stores nothing.
  EXPECT_EQ(context.entries, nullptr);
  ASSERT_EQ(zyl_hpack_insert_header(&context, &a), 0);
  EXPECT_EQ(context.count, 0u);
  // One above the largest size accepted, 16777216. The resize after it takes exactly that limit,
  // and the insert shows that the table works again after its ring was given up.
  EXPECT_EQ(zyl_hpack_resize_dynamic_table(&context, 16777217), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
  ASSERT_EQ(zyl_hpack_resize_dynamic_table(&context, 16777216), 0);
  ASSERT_EQ(zyl_hpack_insert_header(&context, &a), 0);
  EXPECT_EQ(context.count, 1u);
}

TEST_F(HpackTest, TheRingKeepsItsEntriesInOrderAcrossGrowthAndWrapping) {
  zyl_hpack_context& context = encoder.context;
  std::vector<std::string> values;
  for (int i = 0; i < 1200; ++i) values.push_back(std::to_string(i));
  // Entries count 33 plus the digits of the value, so 36 for three digits and 37 for four. All
  // 1200 do not fit in 39600: the 200 four-digit ones take 7400 and leave room for 894 more, so
  // 106 to 1199 remain and the older ones are evicted along the way.
  ASSERT_EQ(zyl_hpack_resize_dynamic_table(&context, 1100 * 36), 0);
  for (const std::string& value : values) {
    const zyl_http_header field = Field("x", value);
    ASSERT_EQ(zyl_hpack_insert_header(&context, &field), 0);
  }
  ASSERT_GT(context.count, 512u);
  EXPECT_LE(context.size, context.max_size);
  for (size_t i = 0; i < context.count; ++i) {
    // Index 62 is the last value inserted, 1199, and each step up is one older.
    EXPECT_EQ(Str(zyl_hpack_get_header(&context, 62 + i)->value), values[1199 - i]);
  }
  // The newest of equal names answers a name look-up.
  bool found = true;
  const zyl_http_header probe = Field("x", "none");
  EXPECT_EQ(zyl_hpack_find_index(&context, &probe, true, &found), 62u);
  EXPECT_FALSE(found);
}

TEST_F(HpackTest, MalformedBlocksAreRefused) {
  // Each row breaks one rule and names the error expected for it. The update row encodes 31 + 98 +
  // 31 * 128 = 4097, one above the default limit of 4096.
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    int error;
  } cases[] = {
      {"index 0", {0x80}, ZYL_ERROR_INVALID_INDEX},
      {"index past the table", {0xbe}, ZYL_ERROR_INVALID_INDEX},
      {"name index past the table", {0x7f, 0x00, 0x01, 'v'}, ZYL_ERROR_INVALID_INDEX},
      {"integer too long",
       {0xff, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       ZYL_ERROR_OVERFLOW_DETECTED},
      {"size update above the limit", {0x3f, 0xe2, 0x1f}, ZYL_ERROR_INVALID_ARGUMENT},
      {"size update after a literal field",
       {0x40, 0x01, 'x', 0x01, 'y', 0x20},
       ZYL_ERROR_INVALID_ARGUMENT},
      {"end of string inside a Huffman literal",
       {0x00, 0x85, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 'v'},
       ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL},
  };
  for (const auto& c : cases) {
    // An error leaves the decoder in the middle of a block, so no row may inherit the state of the
    // one before.
    zyl_hpack_decoder fresh;
    zyl_hpack_decoder_init(&fresh, alloc, this);
    // A copy with nothing after it, so ASan sees any read past the end.
    std::vector<uint8_t> exact(c.block);
    Fields fields;
    EXPECT_EQ(Decode(&fresh, exact, 0, &fields), c.error) << c.what;
    zyl_hpack_decoder_clean_up(&fresh);
  }
  // A literal cut short is still going on, never a field.
  Fields fields;
  // The name claims five octets and two arrive. That is no library error, since more input could
  // follow, so the helper answers -3.
  EXPECT_EQ(Decode(&decoder, {0x40, 0x05, 'x', '-'}, 0, &fields), -3);
  EXPECT_TRUE(fields.empty());
}

TEST_F(HpackTest, TheSizeLimitAPeerMaySetIsTheDecodersSetting) {
  // Raises the limit from its default of 4096. It bounds the updates a block may carry and does
  // not itself resize the table.
  decoder.dynamic_table_protocol_max_size_setting = 8192;
  Fields fields;
  std::vector<size_t> updates;
  EXPECT_EQ(Decode(&decoder, {0x3f, 0xe1, 0x3f}, 0, &fields, &updates), 0);  // 8192
  EXPECT_EQ(updates, std::vector<size_t>{8192});
  // One more than the limit, 8193. Decode begins a new block, so the update stands where one is
  // allowed and its size is the reason for the refusal.
  EXPECT_EQ(Decode(&decoder, {0x3f, 0xe2, 0x3f}, 0, &fields), ZYL_ERROR_INVALID_ARGUMENT);
}

}  // namespace
