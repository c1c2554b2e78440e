/*
 * Checks the hash and HMAC objects against known digests and pins down their life cycle. A hash is
 * created, fed by any number of updates, finalized once into a caller's buffer and then destroyed,
 * while the compute functions do all of this in one call. Output is appended after the bytes the
 * buffer already holds, and a truncation size of 0 asks for the full digest. The last test fixes
 * the library's error codes and names.
 */
#include <zyl/cal/cal.h>
#include <zyl/cal/hash.h>
#include <zyl/common/allocator.h>
#include <zyl/common/encoding.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CalHashTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_cal_library_init(zyl_default_allocator()); }
};

// Turns bytes into text so that a failed comparison prints readable digests. Each byte takes two
// digits, and the text is copied out before the buffer is cleaned up.
std::string Hex(const uint8_t* bytes, size_t length) {
  zyl_byte_buf hex;
  zyl_byte_buf_init(&hex, zyl_default_allocator(), 2 * length + 1);
  const zyl_byte_cursor in = zyl_byte_cursor_from_array(bytes, length);
  zyl_hex_encode_append_dynamic(&in, &hex);
  std::string text(reinterpret_cast<char*>(hex.buffer), hex.len);
  zyl_byte_buf_clean_up(&hex);
  return text;
}

TEST_F(CalHashTest, KnownDigests) {
  struct Case {
    zyl_hash* (*make)(zyl_allocator*);
    const char* name;
    const char* input;
    const char* hex;
  };
  const Case cases[] = {
      {zyl_sha256_new, "SHA256", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {zyl_sha256_new, "SHA256", "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {zyl_sha1_new, "SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {zyl_md5_new, "MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of '" + c.input + "'");
    zyl_hash* hash = c.make(zyl_default_allocator());
    ASSERT_NE(hash, nullptr);
    EXPECT_STREQ(hash->vtable->alg_name, c.name);
    EXPECT_STREQ(hash->vtable->provider, "OpenSSL");
    // Fed in two pieces, so the running state carries over.
    const std::string input = c.input;
    // For "abc" the split is 3 / 2 = 1, so "a" goes in first and "bc" second. For the empty input
    // both pieces have length 0, and such an update must succeed too.
    const zyl_byte_cursor head = zyl_byte_cursor_from_array(input.data(), input.size() / 2);
    const zyl_byte_cursor tail =
        zyl_byte_cursor_from_array(input.data() + head.len, input.size() - head.len);
    ASSERT_EQ(zyl_hash_update(hash, &head), 0);
    ASSERT_EQ(zyl_hash_update(hash, &tail), 0);
    // Larger than the digests tested here, so out.len shows the real digest size and not the size
    // of the buffer.
    uint8_t digest[64];
    zyl_byte_buf out = zyl_byte_buf_from_empty_array(digest, sizeof(digest));
    ASSERT_EQ(zyl_hash_finalize(hash, &out, 0), 0);
    EXPECT_EQ(out.len, hash->digest_size);
    EXPECT_EQ(Hex(digest, out.len), c.hex);
    zyl_hash_destroy(hash);
  }
}

TEST_F(CalHashTest, OneShotFormsAndTruncation) {
  uint8_t storage[40] = {};
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  // Four bytes count as used, so the 16 bytes of the truncated digest land at storage + 4 and the
  // length becomes 20.
  out.len = 4;
  const zyl_byte_cursor empty = zyl_byte_cursor_from_c_str("");
  ASSERT_EQ(zyl_sha256_compute(zyl_default_allocator(), &empty, &out, 16), 0);
  EXPECT_EQ(out.len, 20u);
  EXPECT_EQ(Hex(storage + 4, 16), "e3b0c44298fc1c149afbf4c8996fb924");

  // HMAC-SHA-256, the first published test case: 20 bytes of 0x0b over "Hi There".
  const std::vector<uint8_t> key(20, 0x0b);
  const zyl_byte_cursor secret = zyl_byte_cursor_from_array(key.data(), key.size());
  const zyl_byte_cursor message = zyl_byte_cursor_from_c_str("Hi There");
  zyl_byte_buf mac = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  ASSERT_EQ(zyl_sha256_hmac_compute(zyl_default_allocator(), &secret, &message, &mac, 0), 0);
  EXPECT_EQ(Hex(storage, mac.len),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");

  // Too little room for the truncated digest.
  zyl_byte_buf small = zyl_byte_buf_from_empty_array(storage, 8);
  // Room is measured against the truncated size: 16 bytes are wanted and 8 are free. Nothing is
  // added to the length on failure.
  EXPECT_EQ(zyl_sha256_compute(zyl_default_allocator(), &empty, &small, 16), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_EQ(small.len, 0u);
}

TEST_F(CalHashTest, ObjectIsSingleUseAndSurvivesAShortBuffer) {
  const zyl_byte_cursor no_secret{0, nullptr};  // an empty HMAC key is still a key
  zyl_hash* hash = zyl_sha256_hmac_new(zyl_default_allocator(), &no_secret);
  ASSERT_NE(hash, nullptr);
  EXPECT_TRUE(hash->good);
  uint8_t storage[32];
  // One byte less than a SHA-256 digest. The refusal comes before the state is used up, so good
  // stays true and the second finalize, with enough room, succeeds on the same object.
  zyl_byte_buf short_out = zyl_byte_buf_from_empty_array(storage, 31);
  EXPECT_EQ(zyl_hash_finalize(hash, &short_out, 0), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_TRUE(hash->good);
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage, 32);
  ASSERT_EQ(zyl_hash_finalize(hash, &out, 0), 0);
  EXPECT_FALSE(hash->good);
  const zyl_byte_cursor more = zyl_byte_cursor_from_c_str("x");
  EXPECT_EQ(zyl_hash_update(hash, &more), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  // Makes the buffer empty again. Without this it would still be full with 32 bytes, and the
  // failure could come from lack of room and not from the spent hash.
  out.len = 0;
  EXPECT_EQ(zyl_hash_finalize(hash, &out, 0), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  zyl_hash_destroy(hash);
}

TEST_F(CalHashTest, ErrorTableIsRegisteredWithItsNames) {
  EXPECT_STREQ(zyl_error_name(ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED),
               "ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED");
  // The codes are fixed numbers, so an entry added in the middle of the list would shift the later
  // ones. First and last are 7168 and 7179, which makes the 12 entries counted below.
  EXPECT_EQ(ZYL_ERROR_CAL_SIGNATURE_VALIDATION_FAILED, 7168);
  EXPECT_EQ(ZYL_ERROR_CAL_CRYPTO_OPERATION_FAILED, 7179);
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT),
               "DER decoder does support negative integers.");
  EXPECT_EQ(zyl_cal_error_info_list()->count, 12);
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_CAL_DER), "der");
}

}  // namespace
