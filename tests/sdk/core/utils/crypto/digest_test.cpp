/*
 * Checks the digest algorithms, HMAC-SHA256 and the secure random source against known answers and
 * against their own other call forms. Make turns a table's algorithm name into a fresh hash, and
 * digests are compared as hex text. A hash can be fed in one call, from a stream, or by Update
 * followed by GetHash, and the tests pin down what state is left after each form. The buffer test
 * goes below the front ends to the core object, and the random test captures the log to see how a
 * failure is reported.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../../capturing_log_system.h"
#include "hex_bytes.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "sdk/core/utils/crypto/platform_hash_impl.h"
#include "sdk/core/utils/crypto/platform_secure_random.h"

namespace {

using Zyl::testing::Bytes;
using Zyl::testing::Hex;
using namespace Zyl::Utils;
using namespace Zyl::Utils::Crypto;

// Names other than the four tested here fall through to CRC32C, so a misspelled name in a table
// shows up as a digest mismatch, not as an error.
std::shared_ptr<Hash> Make(const std::string& name) {
  if (name == "MD5") return CreateMD5Implementation();
  if (name == "SHA1") return CreateSha1Implementation();
  if (name == "SHA256") return CreateSha256Implementation();
  if (name == "CRC32") return CreateCRC32Implementation();
  return CreateCRC32CImplementation();
}

struct DigestCase {
  const char* algorithm;
  std::string input;
  const char* digest;
};

TEST(Digest, KnownVectors) {
  const std::string million(1000000, 'a');
  const DigestCase cases[] = {
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"CRC32", "", "00000000"},
      {"CRC32", "123456789", "cbf43926"},
      {"CRC32C", "", "00000000"},
      {"CRC32C", "123456789", "e3069283"},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " of " + c.input.substr(0, 10));
    HashResult result = Make(c.algorithm)->Calculate(c.input);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(Hex(result.GetResult()), c.digest);

    // The stream form covers the whole stream from its first byte, wherever it stood, and puts
    // the position back.
    std::istringstream stream(c.input);
    // The stream starts halfway, for "123456789" at position 4; a digest taken from there would
    // cover only "56789" and miss the expected value.
    stream.seekg(static_cast<std::streamoff>(c.input.size() / 2));
    const std::streampos before = stream.tellg();
    HashResult streamed = Make(c.algorithm)->Calculate(stream);
    ASSERT_TRUE(streamed.IsSuccess());
    EXPECT_EQ(Hex(streamed.GetResult()), c.digest);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.tellg(), before);
  }
}

TEST(Digest, PiecesEqualOneCallAndTheIncrementalDigestIsSingleUse) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (const char* algorithm : {"MD5", "SHA1", "SHA256"}) {
    SCOPED_TRACE(algorithm);
    std::shared_ptr<Hash> hash = Make(algorithm);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    hash->Update(bytes, 4);
    // The zero-length piece between the pieces of 4 and 39 bytes must leave the digest unchanged.
    hash->Update(bytes + 4, 0);
    hash->Update(bytes + 4, text.size() - 4);
    HashResult first = hash->GetHash();
    ASSERT_TRUE(first.IsSuccess());
    EXPECT_EQ(Hex(first.GetResult()), Hex(Make(algorithm)->Calculate(text).GetResult()));

    // One-call digests still work once the incremental digest is finished.
    EXPECT_TRUE(hash->Calculate(text).IsSuccess());

    // The first GetHash finished the incremental digest, so a second one must report failure with
    // an empty buffer, and a later Update must not start a new digest.
    HashResult second = hash->GetHash();
    EXPECT_FALSE(second.IsSuccess());
    EXPECT_EQ(second.GetResult().GetLength(), 0u);
    hash->Update(bytes, 3);
    EXPECT_FALSE(hash->GetHash().IsSuccess());
  }
}

// Unlike the digests above, the CRC stays readable: GetHash gives 00000000 before any input, and
// the same value twice after the pieces of 5 and 4 bytes.
TEST(Digest, CrcRunsAcrossUpdatesAndIsNotResetByGetHash) {
  std::shared_ptr<Hash> crc = CreateCRC32Implementation();
  EXPECT_EQ(Hex(crc->GetHash().GetResult()), "00000000");
  const std::string text = "123456789";
  crc->Update(reinterpret_cast<const unsigned char*>(text.data()), 5);
  crc->Update(reinterpret_cast<const unsigned char*>(text.data()) + 5, 4);
  EXPECT_EQ(Hex(crc->GetHash().GetResult()), "cbf43926");
  EXPECT_EQ(Hex(crc->GetHash().GetResult()), "cbf43926");
}

TEST(Digest, StreamWhosePositionCannotBeReadIsDigestedFromItsStart) {
  std::istringstream stream("123456789");
  // With failbit set, tellg returns -1 and there is no position to put back; the stream is
  // expected to come back in a good state at 0.
  stream.setstate(std::ios_base::failbit);
  HashResult crc = CreateCRC32Implementation()->Calculate(stream);
  EXPECT_EQ(Hex(crc.GetResult()), "cbf43926");
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(stream.tellg(), std::streampos(0));
}

TEST(Hmac, Rfc4231Vectors) {
  struct {
    std::string key;
    std::string data;
    const char* mac;
  } const cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // An empty secret is a valid key, not a missing one.
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // One object serves all the cases in turn, so a key left over from one would spoil the next. The
  // 131-byte key is longer than SHA-256's 64-byte block, so HMAC first hashes it down to 32 bytes.
  Sha256HMAC hmac;
  for (const auto& c : cases) {
    HashResult result = hmac.Calculate(Zyl::testing::Text(c.data), Zyl::testing::Text(c.key));
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(Hex(result.GetResult()), c.mac);
  }
}

// A keyed digest is key material (signing keys are derived from it): once handed out, no copy
// may stay in the core's own buffer, whichever form computed it.
TEST(Hmac, TheCoreKeepsNoDigestBehindInItsBuffer) {
  const auto wiped = [](const BcryptHashCore& core) {
    const ByteBuffer& digest = core.DigestBuffer();
    for (size_t i = 0; i < digest.GetLength(); ++i) {
      if (digest[i] != 0) return false;
    }
    // The length check keeps an empty buffer, which has no nonzero byte either, from passing as
    // wiped.
    return digest.GetLength() == 32;
  };
  const std::string text = "abc";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());

  BcryptHashCore keyed(quarlo::platform::HashAlgorithm::kSha256, true);
  ASSERT_TRUE(keyed.CalculateKeyed(Zyl::testing::Text(text), Zyl::testing::Text("Jefe")).IsSuccess());
  EXPECT_TRUE(wiped(keyed)) << "keyed one-call digest";

  // One core runs the three unkeyed forms with a check after each, because a later wipe would hide
  // bytes that an earlier form left behind.
  BcryptHashCore plain(quarlo::platform::HashAlgorithm::kSha256, false);
  ASSERT_TRUE(plain.Calculate(bytes, text.size()).IsSuccess());
  EXPECT_TRUE(wiped(plain)) << "one-call digest";
  std::istringstream stream(text);
  ASSERT_TRUE(plain.Calculate(stream).IsSuccess());
  EXPECT_TRUE(wiped(plain)) << "stream digest";
  plain.Update(bytes, text.size());
  ASSERT_TRUE(plain.GetHash().IsSuccess());
  EXPECT_TRUE(wiped(plain)) << "incremental digest";
}

TEST(SecureRandom, NullBufferWithLengthFailsAndZeroLengthDoesNothing) {
  Zyl::testing::ScopedCapturingLog log;
  SecureRandomBytes_BCrypt random;
  random.GetBytes(nullptr, 0);
  EXPECT_TRUE(static_cast<bool>(random));
  EXPECT_TRUE(log.Lines().empty());

  unsigned char a[32] = {};
  unsigned char b[32] = {};
  random.GetBytes(a, sizeof(a));
  random.GetBytes(b, sizeof(b));
  EXPECT_TRUE(static_cast<bool>(random));
  // Two independent 32-byte draws are equal with a chance of 2^-256, so a match means that the
  // output repeats or that the zeroed arrays were never filled.
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));

  // This call comes last because it leaves the object reporting failure, which would upset the
  // checks above.
  random.GetBytes(nullptr, 16);
  EXPECT_FALSE(static_cast<bool>(random));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("can't generate: 16 bytes with nullptr buffer."),
            std::string::npos);
}

}  // namespace
