/*
 * Checks CryptoBuffer's byte operations and that it wipes its storage before the block is freed.
 * Filled makes short runs of counting bytes, and Bytes copies a buffer out for comparison. For the
 * wiping test, FreedBlock records a block's address, the free hook copies that block's content as
 * it goes, and Seen returns the copy. The hooks are plain function pointers, so this state is
 * static: one block is watched at a time, and Watch must come before the statement that frees it.
 */
#include "sdk/core/utils/crypto_buffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

// The sanitizer runtime calls this hook before it takes a block back, while the bytes can still be
// read; a build without it skips the wiping tests.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace Zyl::Utils {
namespace {

std::vector<unsigned char> Bytes(const ByteBuffer& buffer) {
  return {buffer.GetUnderlyingData(), buffer.GetUnderlyingData() + buffer.GetLength()};
}

// The bytes count up from first: Filled(4, 0x10) holds 0x10, 0x11, 0x12, 0x13.
CryptoBuffer Filled(size_t length, unsigned char first) {
  CryptoBuffer buffer(length);
  for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(first + i);
  return buffer;
}

// What a watched block held when it was freed.
struct FreedBlock {
  static inline const volatile void* watched = nullptr;
  static inline size_t length = 0;
  static inline unsigned char copied[16];  // the hook runs inside free: it must not allocate

  static void OnFree(const volatile void* block) {
    if (watched == nullptr || block != watched) return;
    const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(block);
    for (size_t i = 0; i < length; ++i) copied[i] = bytes[i];
    // Clearing the address after one hit keeps a later block at the same address from replacing
    // the copy.
    watched = nullptr;
  }

  static std::vector<unsigned char> Seen() { return {copied, copied + length}; }

  static void OnMalloc(const volatile void*, size_t) {}

  static bool Install() {
    // The hook function is declared weak, so its address is null when the runtime is not linked
    // in.
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) return false;
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
  }

  static void Watch(const ByteBuffer& buffer) {
    // The filler is neither zero nor one of the old bytes, so a block that was never freed cannot
    // pass as wiped.
    std::memset(copied, 0xEE, sizeof(copied));
    // A watched buffer must fit into the 16 bytes of copied; those used here are 6 long.
    length = buffer.GetLength();
    watched = buffer.GetUnderlyingData();
  }
};

TEST(CryptoBufferTest, XorCoversTheBytesBothBuffersHave) {
  CryptoBuffer longer = Filled(4, 0x10);
  // The first two bytes become 0x10 ^ 0x01 = 0x11 and 0x11 ^ 0x02 = 0x13; the other two have no
  // partner and stay.
  longer ^= Filled(2, 0x01);
  EXPECT_EQ(Bytes(longer), (std::vector<unsigned char>{0x11, 0x13, 0x12, 0x13}));

  CryptoBuffer shorter = Filled(2, 0x01);
  shorter ^= Filled(4, 0x10);
  EXPECT_EQ(Bytes(shorter), (std::vector<unsigned char>{0x11, 0x13}));
}

TEST(CryptoBufferTest, SlicesHoldTheBytesInOrder) {
  struct Case {
    size_t length;
    size_t sliceLength;
    std::vector<size_t> sliceLengths;
  };
  const Case cases[] = {
      {10, 4, {4, 4, 2}}, {8, 4, {4, 4}}, {3, 4, {3}}, {1, 1, {1}}, {0, 4, {}}, {5, 0, {}},
  };
  for (const Case& c : cases) {
    const CryptoBuffer whole = Filled(c.length, 1);
    const Array<CryptoBuffer> slices = whole.Slice(c.sliceLength);
    ASSERT_EQ(slices.GetLength(), c.sliceLengths.size()) << c.length << " by " << c.sliceLength;
    std::vector<unsigned char> joined;
    for (size_t i = 0; i < slices.GetLength(); ++i) {
      EXPECT_EQ(slices[i].GetLength(), c.sliceLengths[i]);
      const std::vector<unsigned char> piece = Bytes(slices[i]);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // Slicing 5 bytes by 0 gives no slices, so joined is empty there and cannot equal the whole.
    if (!c.sliceLengths.empty()) {
      EXPECT_EQ(joined, Bytes(whole));
    }
  }
}

TEST(CryptoBufferTest, ConcatenationKeepsListOrder) {
  const CryptoBuffer first = Filled(3, 1);
  const CryptoBuffer empty;
  const ByteBuffer last(Filled(2, 7));
  // The empty buffer and the null entry add nothing, which leaves 3 + 2 = 5 bytes.
  const CryptoBuffer joined({&first, &empty, nullptr, &last});
  EXPECT_EQ(Bytes(joined), (std::vector<unsigned char>{1, 2, 3, 7, 8}));
  EXPECT_EQ(CryptoBuffer({&empty}).GetUnderlyingData(), nullptr);
}

TEST(CryptoBufferTest, OldBytesAreZeroBeforeTheirBlockIsFreed) {
  if (!FreedBlock::Install()) GTEST_SKIP() << "needs the sanitizer runtime's free hook";
  const std::vector<unsigned char> zeros(6, 0);

  {  // A plain byte buffer is not wiped: this shows the watch sees what the block held.
    ByteBuffer plain(Filled(6, 1));
    // The temporary that filled plain is already gone, so the watch sees only plain's own block.
    FreedBlock::Watch(plain);
  }
  EXPECT_EQ(FreedBlock::Seen(), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

  {
    CryptoBuffer destroyed = Filled(6, 1);
    FreedBlock::Watch(destroyed);
  }
  EXPECT_EQ(FreedBlock::Seen(), zeros);

  CryptoBuffer target = Filled(6, 1);
  const CryptoBuffer source = Filled(2, 9);
  FreedBlock::Watch(target);
  target = source;
  EXPECT_EQ(FreedBlock::Seen(), zeros);
  EXPECT_EQ(Bytes(target), Bytes(source));

  target = Filled(6, 1);
  FreedBlock::Watch(target);
  // The source is a temporary that dies with this statement, so the old block must be zero
  // whichever of the two objects frees it.
  target = Filled(3, 4);
  EXPECT_EQ(FreedBlock::Seen(), zeros);
  EXPECT_EQ(Bytes(target), (std::vector<unsigned char>{4, 5, 6}));

  auto& sameBuffer = target;
  target = sameBuffer;  // a self-assignment keeps the bytes
  EXPECT_EQ(Bytes(target), (std::vector<unsigned char>{4, 5, 6}));
}

TEST(CryptoBufferTest, ZeroAndWipeBytes) {
  CryptoBuffer key = Filled(4, 1);
  key.Zero();
  EXPECT_EQ(Bytes(key), std::vector<unsigned char>(4, 0));
  CryptoBuffer().Zero();  // no storage: nothing to do
  WipeBytes(nullptr, 4);
}

}  // namespace
}  // namespace Zyl::Utils
