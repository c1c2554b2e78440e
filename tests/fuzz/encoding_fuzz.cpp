// Base64 and hexadecimal texts from settings, headers and responses, decoded by the SDK
// (Base64, HashingUtils) and by the runtime (zyl_base64_*, its AVX2 routines, the hexadecimal
// cursor reader), and the input's bytes encoded by each.
//
// Properties: no decoder writes past an output of exactly the size it asks for; the strict
// runtime decoder and its AVX2 routine accept the same texts and give the same bytes, and what
// they accept is canonical (it encodes back to the very text); every encoder's text decodes back
// to the bytes.

#include <zyl/common/allocator.h>
#include <zyl/common/base64_avx2.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/cpuid.h>
#include <zyl/common/encoding.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "sdk/core/utils/base64/base64.h"
#include "sdk/core/utils/hashing_utils.h"

namespace {

using Zyl::Utils::ByteBuffer;
using Zyl::Utils::HashingUtils;

std::string Bytes(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetUnderlyingData()),
                     buffer.GetLength());
}

ByteBuffer Buffer(const std::string& bytes) {
  return ByteBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void CheckSdk(const std::string& input) {
  const Zyl::Utils::Base64::Base64 base64;
  (void)base64.Decode(input);  // lax: any text decodes to something
  FUZZ_CHECK(Bytes(base64.Decode(base64.Encode(Buffer(input)))) == input);
  FUZZ_CHECK(HashingUtils::Base64Encode(Buffer(input)) == base64.Encode(Buffer(input)));

  const ByteBuffer hex = HashingUtils::HexDecode(input);
  bool canonical = input.size() >= 2 && input.size() % 2 == 0;
  for (const char c : input) canonical = canonical && std::isxdigit(static_cast<unsigned char>(c));
  if (canonical) {
    std::string lower = input;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(HashingUtils::HexEncode(hex) == lower);
  }
  FUZZ_CHECK(Bytes(HashingUtils::HexDecode(HashingUtils::HexEncode(Buffer(input)))) == input);
}

// Decodes into a heap block of exactly the length the decoder asks for.
bool RuntimeDecode(const zyl_byte_cursor& text, std::string& bytes) {
  size_t length = 0;
  if (zyl_base64_compute_decoded_len(&text, &length) != 0) return false;
  const auto storage = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.get(), length);
  const bool ok = zyl_base64_decode(&text, &out) == 0;
  if (ok) bytes.assign(reinterpret_cast<const char*>(storage.get()), out.len);
  if (!ok) FUZZ_CHECK(out.len == 0);  // a refusal leaves the length alone
  return ok;
}

std::string RuntimeEncode(const std::string& bytes) {
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(bytes.data(), bytes.size());
  size_t length = 0;
  FUZZ_CHECK(zyl_base64_compute_encoded_len(bytes.size(), &length) == 0);
  const auto storage = std::make_unique<uint8_t[]>(length);
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage.get(), length);
  FUZZ_CHECK(zyl_base64_encode(&input, &out) == 0);
  FUZZ_CHECK(out.len + 1 == length && storage[out.len] == 0);
  return std::string(reinterpret_cast<const char*>(storage.get()), out.len);
}

void CheckRuntime(const std::string& input) {
  const zyl_byte_cursor text = zyl_byte_cursor_from_array(input.data(), input.size());
  std::string decoded;
  const bool ok = RuntimeDecode(text, decoded);
  if (ok) FUZZ_CHECK(RuntimeEncode(decoded) == input);

  if (zyl_cpu_has_feature(ZYL_CPU_AVX2) && !input.empty()) {
    const size_t room = input.size() / 4 * 3;
    const auto storage = std::make_unique<uint8_t[]>(room == 0 ? 1 : room);
    const ptrdiff_t length =
        zyl_base64_decode_avx2(reinterpret_cast<const uint8_t*>(input.data()), storage.get(),
                               input.size());
    FUZZ_CHECK((length >= 0) == ok);
    if (ok) {
      FUZZ_CHECK(std::string(reinterpret_cast<const char*>(storage.get()),
                             static_cast<size_t>(length)) == decoded);
    }
    const size_t encoded_length = (input.size() + 2) / 3 * 4;
    const auto encoded = std::make_unique<uint8_t[]>(encoded_length);
    zyl_base64_encode_avx2(reinterpret_cast<const uint8_t*>(input.data()), encoded.get(),
                           input.size());
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(encoded.get()), encoded_length) ==
               RuntimeEncode(input));
  }

  // Hexadecimal: the cursor reader takes exactly two digits, and the encoder's text reads back.
  zyl_byte_cursor pair = text;
  uint8_t value = 0;
  const bool two_digits = input.size() >= 2 && std::isxdigit(static_cast<unsigned char>(input[0])) &&
                          std::isxdigit(static_cast<unsigned char>(input[1]));
  FUZZ_CHECK(zyl_byte_cursor_read_hex_u8(&pair, &value) == two_digits);
  FUZZ_CHECK(pair.len == (two_digits ? input.size() - 2 : input.size()));
  zyl_byte_buf hex;
  FUZZ_CHECK(zyl_byte_buf_init(&hex, zyl_default_allocator(), 1) == 0);
  FUZZ_CHECK(zyl_hex_encode_append_dynamic(&text, &hex) == 0);
  FUZZ_CHECK(hex.len == 2 * input.size());
  zyl_byte_cursor digits = zyl_byte_cursor_from_buf(&hex);
  std::string back;
  while (zyl_byte_cursor_read_hex_u8(&digits, &value)) back.push_back(static_cast<char>(value));
  FUZZ_CHECK(back == input && digits.len == 0);
  zyl_byte_buf_clean_up(&hex);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's own decoder takes the portable path, so the AVX2 routine is compared with it.
  setenv("ZYL_COMMON_AVX2", "0", 1);
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckSdk(input);
  CheckRuntime(input);
  return 0;
}
