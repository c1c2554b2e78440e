/*
 * Drives SymmetricCryptoStream against a string sink to pin down when bytes go through the cipher,
 * what reaches the sink, and when the result counts as authenticated. Three tests use a
 * pass-through cipher, so the sink's text shows buffering, offset and finalization directly; the
 * last does a real AES-GCM round trip. The stream works on a sink and a cipher it is given, so
 * each test declares both first and they outlive it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "sdk/core/utils/crypto/crypto_stream.h"
#include "sdk/core/utils/crypto/factories.h"

namespace {

using Zyl::testing::Bytes;
using Zyl::testing::Hex;
using namespace Zyl::Utils;
using namespace Zyl::Utils::Crypto;

// Passes chunks through unchanged and ends with a fixed final part, counting the calls.
class RecordingCipher : public SymmetricCipher {
 public:
  CryptoBuffer EncryptBuffer(const CryptoBuffer& data) override {
    // Both directions land here, since DecryptBuffer forwards to this method, so chunks holds the
    // sizes in call order.
    chunks.push_back(data.GetLength());
    return data;
  }
  CryptoBuffer FinalizeEncryption() override {
    ++finalizations;
    return Zyl::testing::Text("<final>");
  }
  CryptoBuffer DecryptBuffer(const CryptoBuffer& data) override { return EncryptBuffer(data); }
  CryptoBuffer FinalizeDecryption() override { return FinalizeEncryption(); }
  void Reset() override {}

  std::vector<size_t> chunks;
  int finalizations = 0;
};

TEST(CipherStream, DataReachesTheCipherOnlyWhenThePutAreaOverflows) {
  RecordingCipher cipher;
  std::ostringstream sink;
  SymmetricCryptoStream stream(sink, CipherMode::Encrypt, cipher, 1024);
  stream << std::string(1023, 'a');
  EXPECT_TRUE(cipher.chunks.empty());
  // The 1024th character completes the buffer size given above, so one chunk of 1024 arrives, not
  // 1023 and then 1.
  stream << 'b';
  EXPECT_EQ(cipher.chunks, std::vector<size_t>{1024});
  EXPECT_EQ(sink.str(), std::string(1023, 'a') + "b");

  stream << "cd";
  stream.Finalize();
  stream.Finalize();
  EXPECT_EQ(cipher.finalizations, 1);
  EXPECT_EQ(sink.str(), std::string(1023, 'a') + "bcd<final>");
  EXPECT_TRUE(stream.IsAuthenticated());
}

TEST(CipherStream, DestructionWithoutFinalizeDeliversEverything) {
  RecordingCipher cipher;
  std::ostringstream sink;
  {
    // The 12 characters stay below the buffer size of 16, so they wait for the destructor; the
    // inner scope ends before the sink is read.
    SymmetricCryptoStream stream(sink, CipherMode::Encrypt, cipher, 16);
    stream << "hello, world";
  }
  EXPECT_EQ(sink.str(), "hello, world<final>");
  EXPECT_EQ(cipher.finalizations, 1);

  RecordingCipher nothing;
  std::ostringstream empty;
  { SymmetricCryptoStream stream(empty, CipherMode::Encrypt, nothing, 16); }
  EXPECT_EQ(empty.str(), "<final>");
}

TEST(CipherStream, BlockOffsetDropsLeadingOutput) {
  RecordingCipher cipher;
  std::ostringstream sink;
  SymmetricCryptoStream stream(sink, CipherMode::Encrypt, cipher, 17, 20);
  stream << std::string(16, 'x');
  stream.flush();
  EXPECT_EQ(sink.str(), "");
  // The offset of 20 spans both writes: the first 16 bytes use up 16 of it, and the remaining 4
  // remove "0123" here.
  stream << "0123456789abcdef";
  stream.flush();
  EXPECT_EQ(sink.str(), "456789abcdef");
}

TEST(CipherStream, GcmRoundTripIsAuthenticatedOnlyWhenTheTagVerifies) {
  const CryptoBuffer key =
      Bytes("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string secret(3000, 's');
  auto encryptor = CreateAES_GCMImplementation(key);
  std::ostringstream encrypted;
  {
    // Destroying the stream finalizes the encryption, so the tag is read only after this scope.
    SymmetricCryptoStream stream(encrypted, CipherMode::Encrypt, *encryptor, 1024);
    stream << secret;
  }
  ASSERT_TRUE(*encryptor);
  ASSERT_EQ(encrypted.str().size(), secret.size());

  for (bool tamper : {false, true}) {
    SCOPED_TRACE(tamper);
    CryptoBuffer tag(encryptor->GetTag());
    if (tamper) tag[3] ^= 0x10;
    auto decryptor = CreateAES_GCMImplementation(key, encryptor->GetIV(), tag, CryptoBuffer());
    std::ostringstream plain;
    SymmetricCryptoStream stream(plain, CipherMode::Decrypt, *decryptor, 1024);
    stream << encrypted.str();
    EXPECT_FALSE(stream.IsAuthenticated());  // released, but not yet verified
    stream.Finalize();
    EXPECT_EQ(stream.IsAuthenticated(), !tamper);
    if (!tamper) {
      EXPECT_EQ(plain.str(), secret);
    }
  }
}

}  // namespace
