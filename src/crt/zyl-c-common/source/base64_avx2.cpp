#include <zyl/common/base64_avx2.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)

#define ZYL_AVX2 __attribute__((target("avx2")))

// 32 input bytes, of which the first 24 are used, become 32 characters.
ZYL_AVX2 __m256i EncodeBlock(const uint8_t* in) {
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  // Bytes 0..11 to the low lane and 12..23 to the high lane.
  const __m256i lanes = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
  // Each 3-byte group (a, b, c) becomes the 32-bit word with bytes (b, a, c, b).
  const __m256i groups = _mm256_shuffle_epi8(
      lanes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                              5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // Move the four 6-bit fields of every word into their own bytes, first field first.
  const __m256i t0 = _mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(t1, t3);
  // Alphabet offset by range: 0-25 +'A', 26-51 +('a'-26), 52-61 +('0'-52), 62 '+', 63 '/'.
  __m256i reduced = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  reduced = _mm256_or_si256(reduced, _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0, 71, -4, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, reduced));
}

ZYL_AVX2 __m256i InRange(__m256i c, char low, char high) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(low - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), c));
}

// 32 characters become 24 bytes in `out`; false when a character is outside the alphabet.
ZYL_AVX2 bool DecodeBlock(const uint8_t* in, uint8_t* out) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i upper = InRange(c, 'A', 'Z');
  const __m256i lower = InRange(c, 'a', 'z');
  const __m256i digit = InRange(c, '0', '9');
  const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
  const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
  const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                        _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
  if (_mm256_movemask_epi8(valid) != -1) return false;
  __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
  shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
  shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
  shift = _mm256_or_si256(shift, _mm256_and_si256(plus, _mm256_set1_epi8(62 - '+')));
  shift = _mm256_or_si256(shift, _mm256_and_si256(slash, _mm256_set1_epi8(63 - '/')));
  const __m256i values = _mm256_add_epi8(c, shift);
  // Pairs of fields into 12 bits, then pairs of those into the 24-bit group of each word.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                              4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  alignas(32) uint8_t block[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(block), packed);
  std::memcpy(out, block, 24);
  return true;
}

#endif

}  // namespace

extern "C" {

bool zyl_base64_avx2_choice(const char* env_value, bool cpu_has_avx2) {
  // The variable can only turn the vector path off: forcing it on a processor (or an operating
  // system) without AVX2 would end the process on an illegal instruction.
  if (!cpu_has_avx2) return false;
  return env_value == nullptr || std::atoi(env_value) != 0;
}

#if defined(__x86_64__)

ZYL_AVX2 void zyl_base64_encode_avx2(const uint8_t* input, uint8_t* output, size_t input_length) {
  size_t done = 0;
  if (input_length >= 32) {
    // Every 32-byte load ends at least 8 bytes inside the input.
    const size_t blocks = (input_length - 8) / 24;
    for (size_t b = 0; b < blocks; ++b, done += 24, output += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output), EncodeBlock(input + done));
    }
  }
  while (done < input_length) {
    alignas(32) uint8_t chunk[32] = {};
    const size_t take = input_length - done < 24 ? input_length - done : 24;
    std::memcpy(chunk, input + done, take);
    alignas(32) uint8_t text[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(text), EncodeBlock(chunk));
    const size_t chars = (take + 2) / 3 * 4;
    std::memcpy(output, text, chars);
    done += take;
    output += chars;
  }
  switch (input_length % 3) {
    case 1:
      output[-2] = '=';
      output[-1] = '=';
      break;
    case 2:
      output[-1] = '=';
      break;
    default:
      break;
  }
}

ZYL_AVX2 ptrdiff_t zyl_base64_decode_avx2(const uint8_t* input, uint8_t* output,
                                          size_t input_length) {
  if (input_length % 4 != 0) return -1;
  if (input_length == 0) return 0;
  size_t read = 0;
  size_t written = 0;
  while (input_length - read > 32) {
    if (!DecodeBlock(input + read, output + written)) return -1;
    read += 32;
    written += 24;
  }
  // The last 4 to 32 characters, over a block of "A" (value 0).
  uint8_t tail[32];
  std::memset(tail, 'A', sizeof(tail));
  const size_t tail_len = input_length - read;
  std::memcpy(tail, input + read, tail_len);
  size_t tail_bytes = tail_len / 4 * 3;
  if (tail[tail_len - 1] == '=') {
    tail[tail_len - 1] = 'A';
    --tail_bytes;
    if (tail[tail_len - 2] == '=') {
      tail[tail_len - 2] = 'A';
      --tail_bytes;
    }
  }
  uint8_t decoded[24];
  if (!DecodeBlock(tail, decoded)) return -1;
  // Bits under the padding must be zero.
  for (size_t i = tail_bytes; i < sizeof(decoded); ++i) {
    if (decoded[i] != 0) return -1;
  }
  std::memcpy(output + written, decoded, tail_bytes);
  return static_cast<ptrdiff_t>(written + tail_bytes);
}

#else

void zyl_base64_encode_avx2(const uint8_t*, uint8_t*, size_t) { std::abort(); }
ptrdiff_t zyl_base64_decode_avx2(const uint8_t*, uint8_t*, size_t) { return -1; }

#endif

}  // extern "C"
