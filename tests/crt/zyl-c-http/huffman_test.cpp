#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/compression/compression.h>
#include <zyl/compression/huffman.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> HuffmanBytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

class HuffmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_http_library_init(zyl_default_allocator());
    zyl_huffman_encoder_init(&encoder, zyl_hpack_get_coder());
    zyl_huffman_decoder_init(&decoder, zyl_hpack_get_coder());
  }
  void TearDown() override { zyl_http_library_clean_up(); }

  std::vector<uint8_t> EncodeWhole(const std::string& text) {
    std::vector<uint8_t> out(text.size() * 4 + 1);
    zyl_byte_buf buf = zyl_byte_buf_from_empty_array(out.data(), out.size());
    zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
    EXPECT_EQ(zyl_huffman_encode(&encoder, &input, &buf), 0);
    out.resize(buf.len);
    return out;
  }

  zyl_huffman_encoder encoder;
  zyl_huffman_decoder decoder;
};

// Strings coded by the standard's own examples, with their bytes.
TEST_F(HuffmanTest, StandardStringsRoundTrip) {
  const struct {
    std::string text;
    std::vector<uint8_t> coded;
  } cases[] = {
      {"no-cache", HuffmanBytes({0xa8, 0xeb, 0x10, 0x64, 0x9c, 0xbf})},
      {"www.example.com",
       HuffmanBytes({0xf1, 0xe3, 0xc2, 0xe5, 0xf2, 0x3a, 0x6b, 0xa0, 0xab, 0x90, 0xf4, 0xff})},
      {"custom-key", HuffmanBytes({0x25, 0xa8, 0x49, 0xe9, 0x5b, 0xa9, 0x7d, 0x7f})},
      {"302", HuffmanBytes({0x64, 0x02})},
      {"private", HuffmanBytes({0xae, 0xc3, 0x77, 0x1a, 0x4b})},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeWhole(c.text), c.coded);
    EXPECT_EQ(zyl_huffman_get_encoded_length(
                  &encoder, zyl_byte_cursor_from_array(c.text.data(), c.text.size())),
              c.coded.size());

    zyl_byte_buf out;
    ASSERT_EQ(zyl_byte_buf_init(&out, zyl_default_allocator(), 1), 0);
    zyl_huffman_decoder_reset(&decoder);
    zyl_huffman_decoder_allow_growth(&decoder, true);
    zyl_byte_cursor input = zyl_byte_cursor_from_array(c.coded.data(), c.coded.size());
    EXPECT_EQ(zyl_huffman_decode(&decoder, &input, &out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buffer), out.len), c.text);
    EXPECT_EQ(input.len, 0u);
    zyl_byte_buf_clean_up(&out);
  }
}

TEST_F(HuffmanTest, EncodedLengthsRoundUpToWholeOctets) {
  const struct {
    const char* text;
    size_t length;
  } cases[] = {{"a", 1}, {"aaaa", 3}, {"", 0}, {"\x01", 3}};  // 5, 20, 0 and 23 bits
  for (const auto& c : cases) {
    EXPECT_EQ(zyl_huffman_get_encoded_length(&encoder, zyl_byte_cursor_from_c_str(c.text)),
              c.length)
        << c.text;
  }
}

// Every split of the output room ends with the bytes of one large call.
TEST_F(HuffmanTest, EncoderResumesAfterEveryShortOutput) {
  const std::string text = "Mon, 21 Oct 2013 20:13:21 GMT \x01\xfe";
  const std::vector<uint8_t> whole = EncodeWhole(text);
  for (size_t room = 1; room < whole.size(); ++room) {
    SCOPED_TRACE(room);
    zyl_huffman_encoder_init(&encoder, zyl_hpack_get_coder());
    std::vector<uint8_t> joined;
    zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
    int result = -1;
    for (int calls = 0; calls < 1000 && result != 0; ++calls) {
      std::vector<uint8_t> chunk(room);
      zyl_byte_buf buf = zyl_byte_buf_from_empty_array(chunk.data(), chunk.size());
      result = zyl_huffman_encode(&encoder, &input, &buf);
      if (result != 0) {
        ASSERT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
        ASSERT_EQ(buf.len, room);  // a short call fills its output
      }
      joined.insert(joined.end(), chunk.begin(), chunk.begin() + buf.len);
    }
    EXPECT_EQ(joined, whole);
  }
}

TEST_F(HuffmanTest, DecoderRefusesEndOfStringInsideTheData) {
  const struct {
    std::vector<uint8_t> coded;
    int result;
    size_t decoded;
  } cases[] = {
      {HuffmanBytes({0xff, 0xff, 0xff, 0xff}), ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL, 0},
      // "a" and then the end-of-string code with more bits after it.
      {HuffmanBytes({0x1f, 0xff, 0xff, 0xff, 0xfc}), ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL, 1},
      {HuffmanBytes({0xff}), 0, 0},  // padding only
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    zyl_huffman_decoder_reset(&decoder);
    zyl_huffman_decoder_allow_growth(&decoder, true);
    zyl_byte_buf out;
    ASSERT_EQ(zyl_byte_buf_init(&out, zyl_default_allocator(), 4), 0);
    zyl_byte_cursor input = zyl_byte_cursor_from_array(c.coded.data(), c.coded.size());
    const int result = zyl_huffman_decode(&decoder, &input, &out);
    EXPECT_EQ(result == 0 ? 0 : zyl_last_error(), c.result);
    EXPECT_EQ(out.len, c.decoded);
    zyl_byte_buf_clean_up(&out);
  }
}

TEST_F(HuffmanTest, DecoderGrowsOnlyWhenAllowed) {
  const std::vector<uint8_t> coded = {0xa8, 0xeb, 0x10, 0x64, 0x9c, 0xbf};  // no-cache
  uint8_t storage[3];
  zyl_byte_buf small = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  zyl_byte_cursor input = zyl_byte_cursor_from_array(coded.data(), coded.size());
  EXPECT_EQ(zyl_huffman_decode(&decoder, &input, &small), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small.buffer), small.len), "no-");

  // The unread bits stay: a second call with room goes on with the same string.
  zyl_byte_buf rest;
  ASSERT_EQ(zyl_byte_buf_init(&rest, zyl_default_allocator(), 1), 0);
  zyl_huffman_decoder_allow_growth(&decoder, true);
  EXPECT_EQ(zyl_huffman_decode(&decoder, &input, &rest), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.buffer), rest.len), "cache");
  EXPECT_GE(rest.capacity, 5u);
  zyl_byte_buf_clean_up(&rest);
}

TEST(CompressionLibraryTest, StartUpRegistersItsErrorOnce) {
  zyl_compression_library_init(zyl_default_allocator());
  zyl_compression_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_debug_str(ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL),
               "zyl-c-compression: ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL, Compression "
               "encountered an unknown symbol.");
  EXPECT_EQ(ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL, 3072);
  zyl_compression_library_clean_up();
  EXPECT_STREQ(zyl_error_str(3072), "Unknown Error Code");
  zyl_compression_library_clean_up();
}

}  // namespace
