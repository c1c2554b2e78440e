/*
 * Runs AES in GCM, CBC, CTR and key-wrap mode against published vectors and checks the rules
 * around them: how much output a call releases, when a cipher stops being good, and what Reset
 * does to the IV. Encrypt and Decrypt feed a message in given chunk sizes, finalize once, and
 * return the output as hex with the length released by each call. For GCM the order matters: the
 * tag is read after encryption is finalized and then passed to the factory of the decrypting
 * cipher. The cipher's boolean value carries success or failure, so tests read it after
 * finalizing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../capturing_log_system.h"
#include "hex_bytes.h"
#include "sdk/core/utils/crypto/factories.h"

namespace {

using Zyl::testing::Bytes;
using Zyl::testing::Hex;
using namespace Zyl::Utils;
using namespace Zyl::Utils::Crypto;

// NIST SP 800-38D test cases 15 and 16.
const char kGcmKey[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
// 24 hex digits, which are the 12 bytes GCM expects here.
const char kGcmIv[] = "cafebabefacedbaddecaf888";
const char kGcmPlain[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// GCM encrypts like a stream, so the cipher text of a shorter message is a prefix of this one.
// Tests use that for lengths below 64.
const char kGcmCipher[] =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

// NIST SP 800-38A, AES-256.
const char kNistKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// Runs the chunks through the cipher and records how much each call released.
struct Released {
  std::string output;
  // Holds one length per chunk and a last one for finalization, so it is one longer than the chunk
  // list.
  std::vector<size_t> released;
};

// The chunk lengths must not add up to more than the data, since the pointer arithmetic is
// unchecked. If they add up to less, the rest is left out, as in the 20-byte CTR case.
Released Encrypt(SymmetricCipher& cipher, const CryptoBuffer& data, std::vector<size_t> chunks) {
  Released run;
  size_t offset = 0;
  for (size_t length : chunks) {
    CryptoBuffer out =
        cipher.EncryptBuffer(CryptoBuffer(data.GetUnderlyingData() + offset, length));
    offset += length;
    run.released.push_back(out.GetLength());
    run.output += Hex(out);
  }
  // Runs even when there are no chunks, so an empty message still gets its one entry and, in GCM,
  // its tag.
  CryptoBuffer last = cipher.FinalizeEncryption();
  run.released.push_back(last.GetLength());
  run.output += Hex(last);
  return run;
}

// Mirrors Encrypt. A failed tag or padding check does not show in the returned struct, so callers
// have to test the cipher afterwards.
Released Decrypt(SymmetricCipher& cipher, const CryptoBuffer& data, std::vector<size_t> chunks) {
  Released run;
  size_t offset = 0;
  for (size_t length : chunks) {
    CryptoBuffer out =
        cipher.DecryptBuffer(CryptoBuffer(data.GetUnderlyingData() + offset, length));
    offset += length;
    run.released.push_back(out.GetLength());
    run.output += Hex(out);
  }
  CryptoBuffer last = cipher.FinalizeDecryption();
  run.released.push_back(last.GetLength());
  run.output += Hex(last);
  return run;
}

TEST(AesGcm, NistVectorsWithTheOutputLag) {
  // GCM holds back the last full block and any partial one until finalization. With chunks 7, 9,
  // 30, 18 the totals fed are 7, 16, 46, 64 and the totals released 0, 0, 16, 48, so the calls
  // release 0, 0, 16, 32 and finalization the last 16. For 17 bytes the single full block is held
  // and all 17 come at the end.
  struct {
    size_t length;
    std::vector<size_t> chunks;
    std::vector<size_t> released;
  } const cases[] = {
      {64, {64}, {48, 16}}, {64, {7, 9, 30, 18}, {0, 0, 16, 32, 16}},
      {48, {48}, {32, 16}}, {17, {17}, {0, 17}},
      {16, {16}, {0, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // This relies on the constructor copying the bytes, because the temporary buffer from Bytes
    // ends with this statement.
    CryptoBuffer plain(Bytes(kGcmPlain).GetUnderlyingData(), c.length);
    auto cipher =
        CreateAES_GCMImplementation(Bytes(kGcmKey), Bytes(kGcmIv), CryptoBuffer(), CryptoBuffer());
    Released run = Encrypt(*cipher, plain, c.chunks);
    ASSERT_TRUE(*cipher);
    EXPECT_EQ(run.released, c.released);
    // Two hex digits stand for one byte, hence twice the length.
    EXPECT_EQ(run.output, std::string(kGcmCipher).substr(0, 2 * c.length));
    // The tag depends on the whole message, so unlike the cipher text it has no usable prefix; the
    // published one fits the full 64 bytes.
    if (c.length == 64) {
      EXPECT_EQ(Hex(cipher->GetTag()), "b094dac5d93471bdec1a502270e3cc6c");
    }

    auto decipher = CreateAES_GCMImplementation(Bytes(kGcmKey), Bytes(kGcmIv), cipher->GetTag(),
                                                CryptoBuffer());
    Released back = Decrypt(*decipher, Bytes(run.output), c.chunks);
    EXPECT_TRUE(*decipher);
    EXPECT_EQ(back.output, Hex(plain));
  }
}

TEST(AesGcm, AdditionalDataAndEmptyMessage) {
  // Test case 16: 60 bytes with additional data.
  const CryptoBuffer aad = Bytes("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  CryptoBuffer plain(Bytes(kGcmPlain).GetUnderlyingData(), 60);
  auto cipher = CreateAES_GCMImplementation(Bytes(kGcmKey), Bytes(kGcmIv), CryptoBuffer(), aad);
  Released run = Encrypt(*cipher, plain, {60});
  EXPECT_EQ(run.output, std::string(kGcmCipher).substr(0, 120));
  EXPECT_EQ(Hex(cipher->GetTag()), "76fc6ece0f4e1768cddf8853bb2d551b");

  // Key, IV, tag and cipher text are the right ones and just the additional data differs, so the
  // failure comes from authentication alone.
  auto otherAad = CreateAES_GCMImplementation(Bytes(kGcmKey), Bytes(kGcmIv), cipher->GetTag(),
                                              Bytes("feedfacedeadbeef"));
  Decrypt(*otherAad, Bytes(run.output), {60});
  EXPECT_FALSE(*otherAad);

  // Test case 13: no data at all still has a tag.
  auto empty =
      CreateAES_GCMImplementation(CryptoBuffer(Bytes(std::string(64, '0'))),
                                  Bytes(std::string(24, '0')), CryptoBuffer(), CryptoBuffer());
  // With no chunks EncryptBuffer is not called at all; the tag comes from finalization by itself.
  Released none = Encrypt(*empty, CryptoBuffer(), {});
  EXPECT_TRUE(*empty);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(Hex(empty->GetTag()), "530f8afbc74536b9a963b4f1c4cb738b");
}

TEST(AesGcm, TamperingFailsFinalizationAndResetRecovers) {
  CryptoBuffer plain = Bytes(kGcmPlain);
  // Given just a key, the factory chooses the IV itself. The decrypting side needs that IV as well
  // as the tag, so both are read back below.
  auto cipher = CreateAES_GCMImplementation(Bytes(kGcmKey));
  Released run = Encrypt(*cipher, plain, {64});
  const CryptoBuffer iv = cipher->GetIV();
  const CryptoBuffer tag = cipher->GetTag();
  ASSERT_EQ(iv.GetLength(), 12u);

  CryptoBuffer badTag(tag);
  badTag[0] ^= 1;
  CryptoBuffer changed = Bytes(run.output);
  changed[5] ^= 0x80;
  // The first case pairs intact data with a tag that has one bit flipped, the second pairs changed
  // data with the intact tag. Either mismatch must be caught.
  struct {
    CryptoBuffer data;
    CryptoBuffer tag;
  } const cases[] = {{Bytes(run.output), badTag}, {changed, tag}};
  for (const auto& c : cases) {
    auto decipher = CreateAES_GCMImplementation(Bytes(kGcmKey), iv, c.tag, CryptoBuffer());
    // The tag is not checked until finalization, so anything this call returns is unverified and
    // has to be discarded if the cipher turns bad.
    decipher->DecryptBuffer(c.data);
    EXPECT_EQ(decipher->FinalizeDecryption().GetLength(), 0u);
    EXPECT_FALSE(*decipher);
    // Reset makes it good again; a decrypting cipher keeps the IV it was given.
    decipher->Reset();
    EXPECT_TRUE(*decipher);
    EXPECT_EQ(Hex(decipher->GetIV()), Hex(iv));
  }
}

TEST(AesGcm, ResetAfterEncryptionNeverReusesTheIv) {
  auto cipher =
      CreateAES_GCMImplementation(Bytes(kGcmKey), Bytes(kGcmIv), CryptoBuffer(), CryptoBuffer());
  CryptoBuffer plain = Bytes(kGcmPlain);
  Released first = Encrypt(*cipher, plain, {64});
  // Taken before Reset, which replaces the IV inside the cipher.
  const std::string firstIv = Hex(cipher->GetIV());
  // Reset after encrypting must drop even an IV the caller supplied: in GCM, two messages under
  // the same key and IV reveal the XOR of their plain texts.
  cipher->Reset();
  Released second = Encrypt(*cipher, plain, {64});
  EXPECT_TRUE(*cipher);
  EXPECT_NE(Hex(cipher->GetIV()), firstIv);
  EXPECT_NE(second.output, first.output);

  // The fresh IV is the one that decrypts.
  auto decipher = CreateAES_GCMImplementation(Bytes(kGcmKey), cipher->GetIV(), cipher->GetTag(),
                                              CryptoBuffer());
  EXPECT_EQ(Decrypt(*decipher, Bytes(second.output), {64}).output, Hex(plain));
  EXPECT_TRUE(*decipher);
}

TEST(AesCiphers, WrongKeyOrIvSizeIsNotGoodFromConstruction) {
  // Each row has one wrong size. A 16-byte IV suits CBC and CTR but not GCM, and a 12-byte IV the
  // other way round; the second GCM row has a good IV and a short key.
  struct {
    const char* mode;
    size_t key;
    size_t iv;
    const char* line;
  } const cases[] = {
      {"GCM", 32, 16, "Expected Key size is: 32 and expected IV size is: 12"},
      {"GCM", 16, 12, "Expected Key size is: 32 and expected IV size is: 12"},
      {"CBC", 32, 12, "Expected Key size is: 32 and expected IV size is: 16"},
      {"CTR", 32, 12, "Expected Key size is: 32 and expected IV size is: 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Capture has to start before the factory runs, because the size message is expected as the
    // first line logged.
    Zyl::testing::ScopedCapturingLog log;
    CryptoBuffer key(c.key);
    key.Zero();
    CryptoBuffer iv(c.iv);
    iv.Zero();
    std::shared_ptr<SymmetricCipher> cipher =
        std::string(c.mode) == "GCM"
            ? CreateAES_GCMImplementation(key, iv, CryptoBuffer(), CryptoBuffer())
        : std::string(c.mode) == "CBC" ? CreateAES_CBCImplementation(key, iv)
                                       : CreateAES_CTRImplementation(key, iv);
    EXPECT_FALSE(*cipher);
    // A cipher that is not good gives an empty result instead of failing hard, so a caller that
    // ignores the boolean sees missing output.
    EXPECT_EQ(cipher->EncryptBuffer(Bytes("00112233")).GetLength(), 0u);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  }
}

TEST(AesCbc, NistVectorAndOutputLag) {
  const std::string nistCipher =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
  const CryptoBuffer iv = Bytes("000102030405060708090a0b0c0d0e0f");
  // Output comes in 32-byte steps with at least one byte held back: 20 bytes fed release nothing,
  // 33 release 32, and 64 also release 32. Finalization adds the rest with its padding, a whole
  // extra block when the length is a multiple of 16, so 16 bytes become 32 and 64 become 80. An
  // empty message is the exception and gives no output, not a block of padding.
  struct {
    size_t length;
    std::vector<size_t> chunks;
    std::vector<size_t> released;
  } const cases[] = {
      {16, {16}, {0, 32}},  {33, {33}, {32, 16}},
      {64, {64}, {32, 48}}, {64, {10, 10, 44}, {0, 0, 32, 48}},
      {0, {}, {0}},
  };
  const CryptoBuffer nist = Bytes(kNistPlain);
  const CryptoBuffer extra = Bytes("01");
  const CryptoBuffer message({&nist, &extra});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    CryptoBuffer plain(message.GetUnderlyingData(), c.length);
    auto cipher = CreateAES_CBCImplementation(Bytes(kNistKey), iv);
    Released run = Encrypt(*cipher, plain, c.chunks);
    EXPECT_TRUE(*cipher);
    EXPECT_EQ(run.released, c.released);
    // The padded last block is not part of the published vector, so the comparison stops at the
    // last full block: for 33 bytes it covers 32.
    const size_t whole = (c.length / 16) * 16;
    if (whole > 0) {
      EXPECT_EQ(run.output.substr(0, 2 * whole), nistCipher.substr(0, 2 * whole));
    }

    auto decipher = CreateAES_CBCImplementation(Bytes(kNistKey), iv);
    const CryptoBuffer encrypted = Bytes(run.output);
    std::vector<size_t> pieces;
    // Pieces of 13 bytes do not line up with the 16-byte blocks, so the cipher must join them
    // itself. 48 bytes are fed as 13, 13, 13 and 9.
    for (size_t left = encrypted.GetLength(); left > 0; left -= std::min<size_t>(left, 13)) {
      pieces.push_back(std::min<size_t>(left, 13));
    }
    EXPECT_EQ(Decrypt(*decipher, encrypted, pieces).output, Hex(plain));
    EXPECT_TRUE(*decipher);
  }
}

TEST(AesCbc, BadPaddingFailsFinalization) {
  const CryptoBuffer iv = Bytes("000102030405060708090a0b0c0d0e0f");
  auto decipher = CreateAES_CBCImplementation(Bytes(kNistKey), iv);
  // The NIST cipher text has no PKCS #7 padding in its last block.
  Decrypt(*decipher,
          Bytes(std::string("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d")),
          {32});
  // CBC carries no tag, so the padding is what finalization has to go by.
  EXPECT_FALSE(*decipher);
}

TEST(AesCtr, NistVectorLagAndRoundTrip) {
  const CryptoBuffer counter = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string nistCipher =
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
  auto cipher = CreateAES_CTRImplementation(Bytes(kNistKey), counter);
  Released whole = Encrypt(*cipher, Bytes(kNistPlain), {64});
  EXPECT_EQ(whole.output, nistCipher);

  auto partial = CreateAES_CTRImplementation(Bytes(kNistKey), counter);
  Released twenty = Encrypt(*partial, Bytes(kNistPlain), {20});
  // CTR adds no padding, so output and input have the same length: one full block at once and the
  // 4 leftover bytes at finalization.
  EXPECT_EQ(twenty.released, (std::vector<size_t>{16, 4}));
  EXPECT_EQ(twenty.output, nistCipher.substr(0, 40));

  auto uneven = CreateAES_CTRImplementation(Bytes(kNistKey), counter);
  // These chunks end at bytes 5, 25, 28 and 64, so three of the boundaries fall inside a block and
  // the keystream must continue from there.
  EXPECT_EQ(Encrypt(*uneven, Bytes(kNistPlain), {5, 20, 3, 36}).output, nistCipher);

  auto back = CreateAES_CTRImplementation(Bytes(kNistKey), counter);
  EXPECT_EQ(Decrypt(*back, Bytes(twenty.output), {20}).output,
            std::string(kNistPlain).substr(0, 40));
}

TEST(AesCtr, CounterWrapsInItsLastFourBytesWithoutCarry) {
  // The last four bytes go from ffffffff to 00000000, and the 0c before them stays 0c.
  EXPECT_EQ(Hex(SymmetricCipher::IncrementCTRCounter(Bytes("0102030405060708090a0b0cffffffff"), 1)),
            "0102030405060708090a0b0c00000000");
  // 00fffffe plus 3 is 01000001, so a carry does pass between bytes as long as it stays within the
  // last four.
  EXPECT_EQ(Hex(SymmetricCipher::IncrementCTRCounter(Bytes("00000000000000000000000000fffffe"), 3)),
            "00000000000000000000000001000001");

  // The second keystream block after ...FFFFFFFF is the one for ...00000000 with the front
  // unchanged.
  const CryptoBuffer zeros(Bytes(std::string(64, '0')));
  auto wrapping =
      CreateAES_CTRImplementation(Bytes(kNistKey), Bytes("0102030405060708090a0b0cffffffff"));
  // Encrypting zeros yields the keystream itself. The input is two blocks, and hex digits 32 to 63
  // of the result are the second one. No finalization is needed, since CTR releases full blocks at
  // once.
  const std::string both = Hex(wrapping->EncryptBuffer(zeros));
  auto afterWrap =
      CreateAES_CTRImplementation(Bytes(kNistKey), Bytes("0102030405060708090a0b0c00000000"));
  EXPECT_EQ(both.substr(32, 32),
            Hex(afterWrap->EncryptBuffer(CryptoBuffer(zeros.GetUnderlyingData(), 16))));
}

TEST(AesCtr, GeneratedCountersAndResetAfterEncryption) {
  auto cipher = CreateAES_CTRImplementation(Bytes(kNistKey));
  const std::string iv = Hex(cipher->GetIV());
  ASSERT_EQ(iv.size(), 32u);
  // A generated counter block ends in a four-byte big-endian count that starts at 1; the 12 bytes
  // before it have to differ between messages.
  EXPECT_EQ(iv.substr(24), "00000001");
  Released first = Encrypt(*cipher, Bytes(kNistPlain), {64});
  cipher->Reset();
  Released second = Encrypt(*cipher, Bytes(kNistPlain), {64});
  // Reset after encrypting picks a new block, because repeating one under the same key would
  // repeat the keystream. The count part starts at 1 again.
  EXPECT_NE(Hex(cipher->GetIV()), iv);
  EXPECT_EQ(Hex(cipher->GetIV()).substr(24), "00000001");
  EXPECT_NE(first.output, second.output);

  // Decryption keeps its counter block over Reset.
  auto decipher = CreateAES_CTRImplementation(Bytes(kNistKey), cipher->GetIV());
  Decrypt(*decipher, Bytes(second.output), {64});
  // The first pass has moved the counter forward. The second can give the plain text again only if
  // Reset returns to the starting block.
  decipher->Reset();
  EXPECT_EQ(Decrypt(*decipher, Bytes(second.output), {64}).output, kNistPlain);
}

TEST(RandomIv, CounterFormAndEmptyLength) {
  const std::string random = Hex(SymmetricCipher::GenerateIV(16, false));
  EXPECT_EQ(random.size(), 32u);
  // Two random 16-byte values match with a chance of 1 in 2^128, so equality here would mean a
  // broken generator.
  EXPECT_NE(random, Hex(SymmetricCipher::GenerateIV(16, false)));
  Zyl::testing::ScopedCapturingLog log;
  // Length zero is refused with an empty buffer and one log line, not an exception.
  EXPECT_EQ(SymmetricCipher::GenerateIV(0, false).GetLength(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("Unable to generate iv of length 0"), std::string::npos);
}

TEST(AesKeyWrap, Rfc3394VectorsAndIntegrityCheck) {
  const CryptoBuffer kek =
      Bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct {
    const char* key;
    const char* wrapped;
  } const cases[] = {
      {"00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {"00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  for (const auto& c : cases) {
    auto wrap = CreateAES_KeyWrapImplementation(kek);
    // Key wrapping mixes the whole key in several passes, so nothing can be released until
    // finalization. The result is 8 bytes longer than the key: 16 bytes become 24 and 32 become
    // 40.
    EXPECT_EQ(wrap->EncryptBuffer(Bytes(c.key)).GetLength(), 0u);
    EXPECT_EQ(Hex(wrap->FinalizeEncryption()), c.wrapped);

    auto unwrap = CreateAES_KeyWrapImplementation(kek);
    const CryptoBuffer wrapped = Bytes(c.wrapped);
    // A first piece of 5 bytes is shorter than the 8-byte unit of the algorithm, so the cipher has
    // to collect its input across calls.
    unwrap->DecryptBuffer(CryptoBuffer(wrapped.GetUnderlyingData(), 5));
    unwrap->DecryptBuffer(CryptoBuffer(wrapped.GetUnderlyingData() + 5, wrapped.GetLength() - 5));
    EXPECT_EQ(Hex(unwrap->FinalizeDecryption()), c.key);
    EXPECT_TRUE(*unwrap);

    Zyl::testing::ScopedCapturingLog log;
    CryptoBuffer damaged(wrapped);
    // One flipped bit in the last byte is enough: unwrapping recovers a fixed check value along
    // with the key, and a mismatch rejects the whole result.
    damaged[wrapped.GetLength() - 1] ^= 1;
    auto bad = CreateAES_KeyWrapImplementation(kek);
    bad->DecryptBuffer(damaged);
    // No part of the damaged key is handed out.
    EXPECT_EQ(bad->FinalizeDecryption().GetLength(), 0u);
    EXPECT_FALSE(*bad);
    ASSERT_FALSE(log.Lines().empty());
    // The match ends before the status code, so the test does not depend on its value.
    EXPECT_NE(log.Lines()[0].find("Failed to import symmetric key with status code "),
              std::string::npos);
  }
}

}  // namespace
