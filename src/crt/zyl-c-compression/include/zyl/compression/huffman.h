#pragma once
// A streaming Huffman encoder and decoder over a symbol coder that maps an octet to its code and
// the start of a 32-bit window back to an octet. Both resume after a short output buffer: the
// encoder keeps the bits that did not fit, the decoder its unread bits.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_huffman_code {
  uint32_t pattern;     // the code's bits, right-aligned
  uint8_t num_bits;     // 0: the octet has no code
};

typedef struct zyl_huffman_code(zyl_huffman_symbol_encoder_fn)(uint8_t symbol, void* userdata);
// The bit length of the code at the most significant end of the window, 0 when none matches.
typedef uint8_t(zyl_huffman_symbol_decoder_fn)(uint32_t bits, uint8_t* symbol, void* userdata);

struct zyl_huffman_symbol_coder {
  zyl_huffman_symbol_encoder_fn* encode;
  zyl_huffman_symbol_decoder_fn* decode;
  void* userdata;
};

struct zyl_huffman_encoder {
  struct zyl_huffman_symbol_coder* coder;  // borrowed
  uint8_t eos_padding;                     // completes the last octet
  struct zyl_huffman_code overflow_bits;   // written first on the next call
};

struct zyl_huffman_decoder {
  struct zyl_huffman_symbol_coder* coder;  // borrowed
  bool allow_growth;
  uint64_t working_bits;  // filled from the most significant bit
  uint8_t num_bits;
};

ZYL_EXTERN_C_BEGIN

void zyl_huffman_encoder_init(struct zyl_huffman_encoder* encoder,
                              struct zyl_huffman_symbol_coder* coder);
void zyl_huffman_encoder_reset(struct zyl_huffman_encoder* encoder);
// Octets the input needs; octets without a code count nothing.
size_t zyl_huffman_get_encoded_length(struct zyl_huffman_encoder* encoder,
                                      struct zyl_byte_cursor to_encode);
// Never grows the output: ZYL_ERROR_SHORT_BUFFER when it fills up, and a later call with room
// goes on where this one stopped.
int zyl_huffman_encode(struct zyl_huffman_encoder* encoder, struct zyl_byte_cursor* to_encode,
                       struct zyl_byte_buf* output);

void zyl_huffman_decoder_init(struct zyl_huffman_decoder* decoder,
                              struct zyl_huffman_symbol_coder* coder);
void zyl_huffman_decoder_reset(struct zyl_huffman_decoder* decoder);
void zyl_huffman_decoder_allow_growth(struct zyl_huffman_decoder* decoder, bool allow_growth);
// ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL when no code matches while a full window remains;
// ZYL_ERROR_SHORT_BUFFER on a full output unless growth is allowed.
int zyl_huffman_decode(struct zyl_huffman_decoder* decoder, struct zyl_byte_cursor* to_decode,
                       struct zyl_byte_buf* output);

ZYL_EXTERN_C_END
