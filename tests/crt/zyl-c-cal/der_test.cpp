/*
 * Checks the DER writer and reader byte by byte against hand-written encodings. On the write side,
 * a test either encodes one INTEGER through a helper that returns a copy of the bytes, or drives
 * an encoder directly to try its open and closed containers. On the read side, the decoder parses
 * the whole input when it is created, then has to be stepped with next before the current element
 * can be asked about. Refusals show in the return value, with the reason left in zyl_last_error.
 */
#include <zyl/cal/cal.h>
#include <zyl/cal/der.h>
#include <zyl/common/allocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class CalDerTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_cal_library_init(zyl_default_allocator()); }

  // Returns an empty vector when the write is refused. A successful result can't be empty, since
  // it holds at least a tag and a length byte. The default capacity leaves room for a 65536-byte
  // value with its 6-byte header.
  static Bytes EncodeInteger(const Bytes& value, size_t capacity = 70000) {
    zyl_der_encoder* encoder = zyl_der_encoder_new(zyl_default_allocator(), capacity);
    Bytes result;
    if (zyl_der_encoder_write_unsigned_integer(
            encoder, zyl_byte_cursor_from_array(value.data(), value.size())) == 0) {
      zyl_byte_cursor contents{};
      EXPECT_EQ(zyl_der_encoder_get_contents(encoder, &contents), 0);
      // The cursor only points at the bytes, so they are copied before the encoder is destroyed.
      result.assign(contents.ptr, contents.ptr + contents.len);
    }
    zyl_der_encoder_destroy(encoder);
    return result;
  }

  static zyl_der_decoder* Decode(const Bytes& input) {
    return zyl_der_decoder_new(zyl_default_allocator(),
                               zyl_byte_cursor_from_array(input.data(), input.size()));
  }
};

TEST_F(CalDerTest, IntegerLengthForms) {
  struct Case {
    size_t length;
    Bytes header;  // tag and length bytes
  };
  // Up to 127 the length is a single byte. From 128 on, the first length byte is 0x80 plus the
  // number of length bytes that follow. After two length bytes the encoder goes straight to four,
  // so 65536 gives 0x84 0x00 0x01 0x00 0x00.
  const Case cases[] = {
      {127, {0x02, 0x7F}},
      {128, {0x02, 0x81, 0x80}},
      {255, {0x02, 0x81, 0xFF}},
      {256, {0x02, 0x82, 0x01, 0x00}},
      {65536, {0x02, 0x84, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // 0x11 has a clear high bit, so no padding zero is added and the content length equals
    // c.length.
    const Bytes value(c.length, 0x11);
    const Bytes encoded = EncodeInteger(value);
    ASSERT_EQ(encoded.size(), c.header.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + c.header.size()), c.header) << c.length;
  }
  // A high first bit gets one 0x00; the value must fit the capacity.
  EXPECT_EQ(EncodeInteger({0x80, 0x01}), (Bytes{0x02, 0x03, 0x00, 0x80, 0x01}));
  EXPECT_EQ(EncodeInteger({0x7F}), (Bytes{0x02, 0x01, 0x7F}));
  // The same value needs 5 bytes: tag, length, padding zero and two value bytes. A capacity of 4
  // is one short.
  EXPECT_TRUE(EncodeInteger({0x80, 0x01}, 4).empty());
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_BUFFER_SIZE);
}

TEST_F(CalDerTest, EncoderStateRules) {
  zyl_der_encoder* encoder = zyl_der_encoder_new(zyl_default_allocator(), 64);
  zyl_byte_cursor contents{};
  EXPECT_EQ(zyl_der_encoder_get_contents(encoder, &contents), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  EXPECT_EQ(zyl_der_encoder_end_sequence(encoder), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_LIST_EMPTY);
  ASSERT_EQ(zyl_der_encoder_begin_sequence(encoder), 0);
  ASSERT_EQ(zyl_der_encoder_begin_sequence(encoder), 0);
  const uint8_t five = 5;
  ASSERT_EQ(zyl_der_encoder_write_unsigned_integer(encoder, zyl_byte_cursor_from_array(&five, 1)),
            0);
  ASSERT_EQ(zyl_der_encoder_end_sequence(encoder), 0);
  EXPECT_EQ(zyl_der_encoder_get_contents(encoder, &contents), -1);  // one still open
  ASSERT_EQ(zyl_der_encoder_end_sequence(encoder), 0);
  ASSERT_EQ(zyl_der_encoder_get_contents(encoder, &contents), 0);
  // Lengths build up from the inside: the INTEGER takes 3 bytes, so the inner sequence has length
  // 3 and, with its own 2-byte header, the outer one has length 5.
  EXPECT_EQ(Bytes(contents.ptr, contents.ptr + contents.len),
            (Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x05}));
  zyl_der_encoder_destroy(encoder);

  // Destroying with containers still open frees them.
  encoder = zyl_der_encoder_new(zyl_default_allocator(), 16);
  ASSERT_EQ(zyl_der_encoder_begin_sequence(encoder), 0);
  zyl_der_encoder_destroy(encoder);
}

TEST_F(CalDerTest, DecodedElementsComeInDocumentOrder) {
  // The decoder points into its input, which must outlive it.
  const Bytes document{0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x0A, 0x0A};
  zyl_der_decoder* decoder = Decode(document);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(zyl_der_decoder_next(decoder));
  EXPECT_EQ(zyl_der_decoder_tlv_type(decoder), ZYL_DER_SEQUENCE);
  // Counts the direct children. The sequence spans 2 + 6 bytes, so the two 0x0A bytes behind it
  // belong to no element and are ignored.
  EXPECT_EQ(zyl_der_decoder_tlv_count(decoder), 2u);
  zyl_byte_cursor value{};
  // A request for the wrong type fails without moving the decoder: the loop below still meets 5
  // first.
  EXPECT_EQ(zyl_der_decoder_tlv_unsigned_integer(decoder, &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_MISMATCHED_DER_TYPE);
  for (const uint8_t expected : {0x05, 0x07}) {
    ASSERT_TRUE(zyl_der_decoder_next(decoder));
    ASSERT_EQ(zyl_der_decoder_tlv_unsigned_integer(decoder, &value), 0);
    ASSERT_EQ(value.len, 1u);
    EXPECT_EQ(value.ptr[0], expected);
  }
  EXPECT_FALSE(zyl_der_decoder_next(decoder));
  EXPECT_FALSE(zyl_der_decoder_next(decoder));
  zyl_der_decoder_destroy(decoder);

  // The leading zero only keeps 0x80 from reading as negative, so the decoder drops it and reports
  // one byte.
  const Bytes padded{0x02, 0x02, 0x00, 0x80};
  decoder = Decode(padded);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(zyl_der_decoder_next(decoder));
  ASSERT_EQ(zyl_der_decoder_tlv_unsigned_integer(decoder, &value), 0);
  ASSERT_EQ(value.len, 1u);
  EXPECT_EQ(value.ptr[0], 0x80);
  zyl_der_decoder_destroy(decoder);
}

TEST_F(CalDerTest, MalformedInputIsRefused) {
  struct Case {
    Bytes input;
    int error;
  };
  // The three-byte and five-byte length forms are refused for their form alone: both declare
  // length 1 and one content byte follows. The last case holds a negative INTEGER inside a
  // sequence, which reports the general malformed error and not the specific one that the first
  // case gives at top level.
  const Case cases[] = {
      {{0x02, 0x01, 0x80}, ZYL_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT},
      {{0x02, 0x00}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x03, 0x00}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04, 0x83, 0x00, 0x00, 0x01, 0x00}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04, 0x80}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04, 0x85, 0, 0, 0, 0, 1, 0}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04, 0x05, 0x01}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x04}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
      {{0x30, 0x03, 0x02, 0x01, 0x80}, ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED},
  };
  for (const Case& c : cases) {
    // Most cases expect the same code, so a value left by the case before could hide a missing
    // error.
    zyl_reset_error();
    EXPECT_EQ(Decode(c.input), nullptr) << testing::PrintToString(c.input);
    EXPECT_EQ(zyl_last_error(), c.error) << testing::PrintToString(c.input);
  }
}

TEST_F(CalDerTest, NestingStopsAtFifteenContainers) {
  // Wraps an empty sequence from the inside out. Each level adds 2 bytes, so 16 levels make 32
  // bytes and the one-byte length is enough.
  auto nested = [](int depth) {
    Bytes document;
    for (int i = 0; i < depth; ++i) {
      Bytes outer{0x30, static_cast<uint8_t>(document.size())};
      outer.insert(outer.end(), document.begin(), document.end());
      document = outer;
    }
    return document;
  };
  const Bytes fifteen = nested(15);
  zyl_der_decoder* decoder = Decode(fifteen);
  ASSERT_NE(decoder, nullptr);
  int elements = 0;
  while (zyl_der_decoder_next(decoder)) ++elements;
  EXPECT_EQ(elements, 15);
  zyl_der_decoder_destroy(decoder);
  EXPECT_EQ(Decode(nested(16)), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
}

}  // namespace
