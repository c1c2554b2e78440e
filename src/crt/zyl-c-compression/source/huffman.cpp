/*
 * Packs octets into a bit string and unpacks them, leaving the code table to the symbol coder's
 * two callbacks. Encoding sends each code through HuffmanWriteCode into a working octet; if the
 * output fills inside a code, the rest of it waits in the encoder. Decoding tops up a 64-bit
 * register from the input, shows its upper 32 bits to the coder and shifts out what matched. A
 * reset between unrelated strings drops the bits carried over.
 */
#include <zyl/common/error.h>
#include <zyl/compression/compression.h>
#include <zyl/compression/huffman.h>

namespace {

constexpr uint8_t kHuffmanWindowBits = 32;

// The octet being filled; it lives only for one encode call, since every call but a failing one
// ends on an octet boundary and a failing one stores what is left as the overflow code.
struct HuffmanWorkingOctet {
  uint8_t bits = 0;
  // Bits are placed from the top, so the low free_bits bits of the octet are still zero.
  uint8_t free_bits = 8;
};

int HuffmanWriteCode(zyl_huffman_encoder* encoder, HuffmanWorkingOctet* octet,
                     zyl_huffman_code code, zyl_byte_buf* output) {
  if (code.num_bits == 0) return zyl_raise_error(ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
  uint8_t remaining = code.num_bits;
  // Takes the code from its top bits down, as many as the octet has room for. With 3 bits free,
  // the code 10110 gives 101 to this octet and 10 to the top of the next.
  while (remaining > 0) {
    const uint8_t take = remaining < octet->free_bits ? remaining : octet->free_bits;
    const uint32_t chunk = (code.pattern >> (remaining - take)) & ((1u << take) - 1u);
    octet->bits = static_cast<uint8_t>(octet->bits | (chunk << (octet->free_bits - take)));
    octet->free_bits = static_cast<uint8_t>(octet->free_bits - take);
    remaining = static_cast<uint8_t>(remaining - take);
    if (octet->free_bits == 0) {
      zyl_byte_buf_write_u8(output, octet->bits);
      *octet = HuffmanWorkingOctet{};
      // Stopping here keeps a started octet from ever meeting a full output. Only the bits not yet
      // written are kept, 10 in the example above; a code that ended exactly here leaves an empty
      // remainder and succeeds.
      if (output->len == output->capacity) {
        encoder->overflow_bits.num_bits = remaining;
        encoder->overflow_bits.pattern = code.pattern & ((1u << remaining) - 1u);
        if (remaining > 0) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" {

void zyl_huffman_encoder_init(zyl_huffman_encoder* encoder, zyl_huffman_symbol_coder* coder) {
  *encoder = zyl_huffman_encoder{};
  encoder->coder = coder;
  encoder->eos_padding = 0xFF;
}

void zyl_huffman_encoder_reset(zyl_huffman_encoder* encoder) {
  encoder->overflow_bits = zyl_huffman_code{};
}

size_t zyl_huffman_get_encoded_length(zyl_huffman_encoder* encoder,
                                      zyl_byte_cursor to_encode) {
  size_t bits = 0;
  for (size_t i = 0; i < to_encode.len; ++i) {
    bits += encoder->coder->encode(to_encode.ptr[i], encoder->coder->userdata).num_bits;
  }
  // Rounds up for the padded last octet: 13 bits need 2. Bits held in overflow_bits are not
  // counted.
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

int zyl_huffman_encode(zyl_huffman_encoder* encoder, zyl_byte_cursor* to_encode,
                       zyl_byte_buf* output) {
  HuffmanWorkingOctet octet;
  if (encoder->overflow_bits.num_bits > 0) {
    if (output->len == output->capacity) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
    const zyl_huffman_code pending = encoder->overflow_bits;
    // Cleared first, because HuffmanWriteCode stores a new remainder here if the output fills up
    // again.
    encoder->overflow_bits = zyl_huffman_code{};
    if (HuffmanWriteCode(encoder, &octet, pending, output) != 0) return -1;
  }
  while (to_encode->len > 0) {
    if (output->len == output->capacity) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
    const uint8_t symbol = *to_encode->ptr;
    // Consumed before it is written: if the code does not fit, its rest is in overflow_bits and
    // the octet must not be encoded again.
    zyl_byte_cursor_advance(to_encode, 1);
    const zyl_huffman_code code = encoder->coder->encode(symbol, encoder->coder->userdata);
    if (HuffmanWriteCode(encoder, &octet, code, output) != 0) return -1;
  }
  if (octet.free_bits < 8) {
    const zyl_huffman_code padding = {encoder->eos_padding, octet.free_bits};
    // Keeps the top bits of the padding: with 3 bits free, 0xFF >> 5 is 111, which completes the
    // octet and so gets it written.
    const zyl_huffman_code fill = {padding.pattern >> (8 - padding.num_bits), padding.num_bits};
    if (HuffmanWriteCode(encoder, &octet, fill, output) != 0) return -1;
  }
  return 0;
}

void zyl_huffman_decoder_init(zyl_huffman_decoder* decoder, zyl_huffman_symbol_coder* coder) {
  *decoder = zyl_huffman_decoder{};
  decoder->coder = coder;
}

void zyl_huffman_decoder_reset(zyl_huffman_decoder* decoder) {
  decoder->working_bits = 0;
  decoder->num_bits = 0;
}

void zyl_huffman_decoder_allow_growth(zyl_huffman_decoder* decoder, bool allow_growth) {
  decoder->allow_growth = allow_growth;
}

int zyl_huffman_decode(zyl_huffman_decoder* decoder, zyl_byte_cursor* to_decode,
                       zyl_byte_buf* output) {
  // Counts the real unread bits, in the register and in the input, to tell them from the zeros
  // that follow them in the window.
  size_t available = to_decode->len * 8 + decoder->num_bits;
  while (true) {
    while (decoder->num_bits < kHuffmanWindowBits && to_decode->len > 0) {
      const uint64_t next = *to_decode->ptr;
      zyl_byte_cursor_advance(to_decode, 1);
      // Places the octet right below the bits held: a shift of 56 when there are none, 25 when
      // there are 31.
      decoder->working_bits |= next << (56 - decoder->num_bits);
      decoder->num_bits = static_cast<uint8_t>(decoder->num_bits + 8);
    }
    const uint32_t window = static_cast<uint32_t>(decoder->working_bits >> 32);
    uint8_t symbol = 0;
    const uint8_t length = decoder->coder->decode(window, &symbol, decoder->coder->userdata);
    if (length == 0) {
      // Fewer than 32 bits may be padding or the start of a longer code, so they stay in the
      // register and the call succeeds.
      if (available < kHuffmanWindowBits) return 0;
      return zyl_raise_error(ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
    }
    // The match used zeros beyond the last real bit; the code's remaining bits have to come with a
    // later call.
    if (length > available) return 0;
    // Checked before the bits are shifted out, so after a short buffer or a failed growth the next
    // call finds the same symbol again.
    if (output->len == output->capacity) {
      if (!decoder->allow_growth) return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
      // Doubling rather than one octet at a time keeps a long string linear.
      const size_t room = output->capacity > 0 ? output->capacity : 1;
      if (zyl_byte_buf_reserve_relative(output, room) != 0) return -1;
    }
    // Relies on the coder reporting no more than the 32 bits it was shown.
    decoder->working_bits <<= length;
    decoder->num_bits = static_cast<uint8_t>(decoder->num_bits - length);
    available -= length;
    zyl_byte_buf_write_u8(output, symbol);
    if (available == 0) return 0;
  }
}

}  // extern "C"
