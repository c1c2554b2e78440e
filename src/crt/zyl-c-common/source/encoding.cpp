/*
 * Converts bytes to and from base64 and appends bytes as hex text. Both base64 directions first
 * compute the exact size and compare it with the buffer's capacity, then take either the AVX2
 * routine or the scalar loop, a choice made once for the process. Encoding appends to the buffer,
 * while decoding writes from its start and replaces the length. Only the hex encoder grows its
 * output.
 */
#include <zyl/common/base64_avx2.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/cpuid.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>

#include <array>
#include <atomic>
#include <cstdlib>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks lie above 63, so a single `> 63` test refuses foreign characters and padding alike.
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPadding = 0xFE;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;  // the NUL byte included
  for (int i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  table['='] = kPadding;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();
// Lengths up to this bound can be doubled without wrapping, which the hex encoder depends on.
constexpr size_t kEncodingSizeLimit = SIZE_MAX >> 1;

// Decided on the first encode or decode of the process and kept: 0 undecided, 1 on, 2 off.
std::atomic<int> avx2_state{0};

bool UseAvx2() {
  // Threads that arrive together may each make the decision and store it. Relaxed order is enough
  // because no other data is published through this value.
  int state = avx2_state.load(std::memory_order_relaxed);
  if (state == 0) {
    state =
        zyl_base64_avx2_choice(std::getenv("ZYL_COMMON_AVX2"), zyl_cpu_has_feature(ZYL_CPU_AVX2))
            ? 1
            : 2;
    avx2_state.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

}  // namespace

extern "C" {

// Counts the closing NUL: 5 bytes make (5 + 2) / 3 = 2 groups, so 8 characters and a result of 9.
int zyl_base64_compute_encoded_len(size_t to_encode_len, size_t* encoded_len) {
  // Refused here because adding 2 below would wrap round.
  if (to_encode_len >= SIZE_MAX - 1) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  size_t groups_len = 0;
  if (zyl_mul_size_checked((to_encode_len + 2) / 3, 4, &groups_len) != 0) return -1;
  if (zyl_add_size_checked(groups_len, 1, encoded_len) != 0) return -1;
  return 0;
}

// Looks only at the length and the last two characters: 8 characters ending in "==" give 8 * 3 / 4
// - 2 = 4 bytes. Whether the text is valid is left to the decoder.
int zyl_base64_compute_decoded_len(const zyl_byte_cursor* to_decode, size_t* decoded_len) {
  const size_t len = to_decode->len;
  if (len == 0) {
    *decoded_len = 0;
    return 0;
  }
  if (len % 4 != 0) return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
  size_t tripled = 0;
  if (zyl_mul_size_checked(len, 3, &tripled) != 0) return -1;
  size_t result = tripled / 4;
  if (to_decode->ptr[len - 1] == '=') {
    // The length is a multiple of four and not zero, so `len - 2` stays inside the text.
    result -= to_decode->ptr[len - 2] == '=' ? 2 : 1;
  }
  *decoded_len = result;
  return 0;
}

int zyl_base64_encode(const zyl_byte_cursor* to_encode, zyl_byte_buf* output) {
  size_t encoded_len = 0;
  if (zyl_base64_compute_encoded_len(to_encode->len, &encoded_len) != 0) return -1;
  size_t needed = 0;
  // The need includes what the buffer already holds, since the new text goes after it.
  if (zyl_add_size_checked(output->len, encoded_len, &needed) != 0) return -1;
  if (needed > output->capacity) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);

  if (UseAvx2()) {
    zyl_base64_encode_avx2(to_encode->ptr, output->buffer + output->len, to_encode->len);
    output->buffer[output->len + encoded_len - 1] = '\0';
    output->len += encoded_len - 1;
    return 0;
  }

  const uint8_t* in = to_encode->ptr;
  uint8_t* out = output->buffer + output->len;
  size_t i = 0;
  for (; i + 3 <= to_encode->len; i += 3) {
    // Three bytes form 24 bits, which are cut from the top into four 6-bit indexes at shifts 18,
    // 12, 6 and 0.
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    for (int k = 0; k < 4; ++k) *out++ = kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F];
  }
  const size_t rest = to_encode->len - i;
  if (rest != 0) {
    // One or two bytes remain, and the missing low bits stay zero. The single byte 0x41 gives
    // 0x410000, whose top indexes are 16 and 16, so the text is "QQ==".
    uint32_t group = uint32_t{in[i]} << 16;
    if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
    *out++ = kBase64Alphabet[(group >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *out++ = rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  *out = '\0';
  output->len += encoded_len - 1;  // the NUL does not count
  return 0;
}

int zyl_base64_decode(const zyl_byte_cursor* to_decode, zyl_byte_buf* output) {
  if (to_decode->len > kEncodingSizeLimit) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  size_t decoded_len = 0;
  if (zyl_base64_compute_decoded_len(to_decode, &decoded_len) != 0) return -1;
  if (output->capacity < decoded_len) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);

  if (UseAvx2()) {
    const ptrdiff_t written =
        zyl_base64_decode_avx2(to_decode->ptr, output->buffer, to_decode->len);
    if (written < 0) return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
    output->len = static_cast<size_t>(written);
    return 0;
  }

  // One rule everywhere: four alphabet characters per group, "=" only as the last one or two
  // characters of the text, and zero bits under the padding. On refusal `len` is left as it was.
  const uint8_t* in = to_decode->ptr;
  uint8_t* out = output->buffer;
  size_t written = 0;
  for (size_t i = 0; i < to_decode->len; i += 4) {
    const bool last_group = i + 4 == to_decode->len;
    uint8_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = kDecode[in[i + k]];
    // The first two characters carry the first output byte, so padding is refused here too.
    if (v[0] > 63 || v[1] > 63) return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
    size_t bytes = 3;
    if (v[2] == kPadding || v[3] == kPadding) {
      // Padding may stand only in the last group and must reach its end: "QQ=Q" is refused,
      // whereas "QUI=" holds two bytes and "QQ==" one.
      if (!last_group || v[3] != kPadding) return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
      bytes = v[2] == kPadding ? 1 : 2;
    }
    if ((bytes >= 2 && v[2] > 63) || (bytes == 3 && v[3] > 63)) {
      return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
    }
    const uint32_t group = (uint32_t{v[0]} << 18) | (uint32_t{v[1]} << 12) |
                           (bytes >= 2 ? uint32_t{v[2]} << 6 : 0) | (bytes == 3 ? v[3] : 0);
    // Refuses leftover bits that would otherwise be dropped. "QQ==" gives 0x410000 and passes, but
    // "QR==" gives 0x411000 and fails, so two texts cannot stand for the same byte.
    if ((bytes == 1 && (group & 0xFFFF) != 0) || (bytes == 2 && (group & 0xFF) != 0)) {
      return zyl_raise_error(ZYL_ERROR_INVALID_BASE64_STR);
    }
    out[written++] = static_cast<uint8_t>(group >> 16);
    if (bytes >= 2) out[written++] = static_cast<uint8_t>(group >> 8);
    if (bytes == 3) out[written++] = static_cast<uint8_t>(group);
  }
  output->len = written;
  return 0;
}

// Writes two lowercase digits per byte, the high half first, and adds no NUL. Space is reserved
// before `out` is taken, because growing may move the buffer.
int zyl_hex_encode_append_dynamic(const zyl_byte_cursor* to_encode, zyl_byte_buf* output) {
  if (to_encode->len > kEncodingSizeLimit) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  if (zyl_byte_buf_reserve_relative(output, to_encode->len * 2) != 0) return -1;
  if (to_encode->len == 0) return 0;
  static const char kDigits[] = "0123456789abcdef";
  uint8_t* out = output->buffer + output->len;
  for (size_t i = 0; i < to_encode->len; ++i) {
    *out++ = static_cast<uint8_t>(kDigits[to_encode->ptr[i] >> 4]);
    *out++ = static_cast<uint8_t>(kDigits[to_encode->ptr[i] & 0x0F]);
  }
  output->len += to_encode->len * 2;
  return 0;
}

}  // extern "C"
