/*
 * Checks that a supplied hash factory is used from set-up to clean-up and that the cipher factory
 * functions provide IVs of the expected length. The factory slots are shared state, so each test
 * calls InitCrypto before it uses them and CleanupCrypto before it ends. The supplied factory goes
 * into its slot ahead of InitCrypto, which sets it up and gives defaults to the others.
 */
#include <gtest/gtest.h>

#include "hex_bytes.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"

namespace {

using Zyl::testing::Hex;
using namespace Zyl::Utils;
using namespace Zyl::Utils::Crypto;

class FixedHash : public Hash {
 public:
  HashResult Calculate(std::istream&) override { return Fixed(); }
  HashResult Calculate(const std::string&) override { return Fixed(); }
  void Update(const unsigned char*, size_t) override {}
  HashResult GetHash() override { return Fixed(); }

 private:
  // The result is one byte where a real SHA-256 digest has 32, so the hex text "42" proves which
  // implementation answered.
  static HashResult Fixed() {
    ByteBuffer bytes(1);
    bytes[0] = 0x42;
    return HashResult(std::move(bytes));
  }
};

class CountingFactory : public HashFactory {
 public:
  std::shared_ptr<Hash> CreateImplementation() const override {
    return std::make_shared<FixedHash>();
  }
  void InitStaticState() override { ++inits; }
  void CleanupStaticState() override { ++cleanups; }
  int inits = 0;
  int cleanups = 0;
};

TEST(CryptoFactories, SuppliedFactoryIsSetUpAndCleanedUpAndServesTheFrontEnd) {
  auto factory = std::make_shared<CountingFactory>();
  SetSha256Factory(factory);
  InitCrypto();
  EXPECT_EQ(factory->inits, 1);
  EXPECT_EQ(Hex(Sha256().Calculate(std::string("x")).GetResult()), "42");
  // The other slots got their defaults.
  EXPECT_EQ(Hex(MD5().Calculate(std::string("")).GetResult()), "d41d8cd98f00b204e9800998ecf8427e");
  // Created before the clean-up, this object holds its own implementation and must go on working
  // once the slot is empty.
  Sha256 keptAcrossCleanup;
  CleanupCrypto();
  EXPECT_EQ(factory->cleanups, 1);
  EXPECT_EQ(Hex(keptAcrossCleanup.Calculate(std::string("x")).GetResult()), "42");
  // An empty slot falls back to the default implementation.
  EXPECT_EQ(Sha256().Calculate(std::string("")).GetResult().GetLength(), 32u);
}

TEST(CryptoFactories, CipherFactoryForms) {
  InitCrypto();
  CryptoBuffer key(32);
  key.Zero();
  const CryptoBuffer aad = Zyl::testing::Text("additional");
  auto gcm = CreateAES_GCMImplementation(key, &aad);
  ASSERT_TRUE(gcm);
  EXPECT_TRUE(*gcm);
  // No IV was passed in, so the cipher supplies one: 12 bytes for GCM, and below, a 16-byte AES
  // block for CBC and none for key wrap.
  EXPECT_EQ(gcm->GetIV().GetLength(), 12u);

  auto cbc = CreateAES_CBCImplementation(key);
  EXPECT_TRUE(*cbc);
  EXPECT_EQ(cbc->GetIV().GetLength(), 16u);
  EXPECT_EQ(CreateAES_KeyWrapImplementation(key)->GetIV().GetLength(), 0u);
  CleanupCrypto();
}

}  // namespace
