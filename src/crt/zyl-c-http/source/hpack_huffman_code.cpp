/*
 * Translates single octets to and from HPACK's fixed Huffman code, for a general Huffman coder
 * that calls in through two callbacks. Encoding is a direct look-up by octet. Decoding finds which
 * code length fits the top of a 32-bit window, then uses the code's offset within that length as a
 * position in a symbol list. The three tables describe one and the same code and must agree with
 * each other. The callbacks keep no state between calls, so the one coder object can serve many
 * encoders and decoders.
 */
#include <zyl/http/hpack.h>

// The static HPACK string code. It is canonical: the codes of one length are consecutive numbers,
// so decoding compares the window with the first code of each length, shortest first.

namespace {

// One octet's code. No code is the beginning of another, which lets a reader split the bit stream
// without separators.
struct HpackCodeEntry {
  // Right-aligned, with leading zeros that count, so the pattern means nothing without num_bits.
  // Octet 48 has pattern 0 in 5 bits and is sent as 00000.
  uint32_t pattern;
  uint8_t num_bits;
};

// Indexed by octet.
const HpackCodeEntry kHpackCodes[256] = {
    {0x1ff8, 13},  // 0
    {0x7fffd8, 23},  // 1
    {0xfffffe2, 28},  // 2
    {0xfffffe3, 28},  // 3
    {0xfffffe4, 28},  // 4
    {0xfffffe5, 28},  // 5
    {0xfffffe6, 28},  // 6
    {0xfffffe7, 28},  // 7
    {0xfffffe8, 28},  // 8
    {0xffffea, 24},  // 9
    {0x3ffffffc, 30},  // 10
    {0xfffffe9, 28},  // 11
    {0xfffffea, 28},  // 12
    {0x3ffffffd, 30},  // 13
    {0xfffffeb, 28},  // 14
    {0xfffffec, 28},  // 15
    {0xfffffed, 28},  // 16
    {0xfffffee, 28},  // 17
    {0xfffffef, 28},  // 18
    {0xffffff0, 28},  // 19
    {0xffffff1, 28},  // 20
    {0xffffff2, 28},  // 21
    {0x3ffffffe, 30},  // 22
    {0xffffff3, 28},  // 23
    {0xffffff4, 28},  // 24
    {0xffffff5, 28},  // 25
    {0xffffff6, 28},  // 26
    {0xffffff7, 28},  // 27
    {0xffffff8, 28},  // 28
    {0xffffff9, 28},  // 29
    {0xffffffa, 28},  // 30
    {0xffffffb, 28},  // 31
    {0x14, 6},  // 32
    {0x3f8, 10},  // 33
    {0x3f9, 10},  // 34
    {0xffa, 12},  // 35
    {0x1ff9, 13},  // 36
    {0x15, 6},  // 37
    {0xf8, 8},  // 38
    {0x7fa, 11},  // 39
    {0x3fa, 10},  // 40
    {0x3fb, 10},  // 41
    {0xf9, 8},  // 42
    {0x7fb, 11},  // 43
    {0xfa, 8},  // 44
    {0x16, 6},  // 45
    {0x17, 6},  // 46
    {0x18, 6},  // 47
    {0x0, 5},  // 48
    {0x1, 5},  // 49
    {0x2, 5},  // 50
    {0x19, 6},  // 51
    {0x1a, 6},  // 52
    {0x1b, 6},  // 53
    {0x1c, 6},  // 54
    {0x1d, 6},  // 55
    {0x1e, 6},  // 56
    {0x1f, 6},  // 57
    {0x5c, 7},  // 58
    {0xfb, 8},  // 59
    {0x7ffc, 15},  // 60
    {0x20, 6},  // 61
    {0xffb, 12},  // 62
    {0x3fc, 10},  // 63
    {0x1ffa, 13},  // 64
    {0x21, 6},  // 65
    {0x5d, 7},  // 66
    {0x5e, 7},  // 67
    {0x5f, 7},  // 68
    {0x60, 7},  // 69
    {0x61, 7},  // 70
    {0x62, 7},  // 71
    {0x63, 7},  // 72
    {0x64, 7},  // 73
    {0x65, 7},  // 74
    {0x66, 7},  // 75
    {0x67, 7},  // 76
    {0x68, 7},  // 77
    {0x69, 7},  // 78
    {0x6a, 7},  // 79
    {0x6b, 7},  // 80
    {0x6c, 7},  // 81
    {0x6d, 7},  // 82
    {0x6e, 7},  // 83
    {0x6f, 7},  // 84
    {0x70, 7},  // 85
    {0x71, 7},  // 86
    {0x72, 7},  // 87
    {0xfc, 8},  // 88
    {0x73, 7},  // 89
    {0xfd, 8},  // 90
    {0x1ffb, 13},  // 91
    {0x7fff0, 19},  // 92
    {0x1ffc, 13},  // 93
    {0x3ffc, 14},  // 94
    {0x22, 6},  // 95
    {0x7ffd, 15},  // 96
    {0x3, 5},  // 97
    {0x23, 6},  // 98
    {0x4, 5},  // 99
    {0x24, 6},  // 100
    {0x5, 5},  // 101
    {0x25, 6},  // 102
    {0x26, 6},  // 103
    {0x27, 6},  // 104
    {0x6, 5},  // 105
    {0x74, 7},  // 106
    {0x75, 7},  // 107
    {0x28, 6},  // 108
    {0x29, 6},  // 109
    {0x2a, 6},  // 110
    {0x7, 5},  // 111
    {0x2b, 6},  // 112
    {0x76, 7},  // 113
    {0x2c, 6},  // 114
    {0x8, 5},  // 115
    {0x9, 5},  // 116
    {0x2d, 6},  // 117
    {0x77, 7},  // 118
    {0x78, 7},  // 119
    {0x79, 7},  // 120
    {0x7a, 7},  // 121
    {0x7b, 7},  // 122
    {0x7ffe, 15},  // 123
    {0x7fc, 11},  // 124
    {0x3ffd, 14},  // 125
    {0x1ffd, 13},  // 126
    {0xffffffc, 28},  // 127
    {0xfffe6, 20},  // 128
    {0x3fffd2, 22},  // 129
    {0xfffe7, 20},  // 130
    {0xfffe8, 20},  // 131
    {0x3fffd3, 22},  // 132
    {0x3fffd4, 22},  // 133
    {0x3fffd5, 22},  // 134
    {0x7fffd9, 23},  // 135
    {0x3fffd6, 22},  // 136
    {0x7fffda, 23},  // 137
    {0x7fffdb, 23},  // 138
    {0x7fffdc, 23},  // 139
    {0x7fffdd, 23},  // 140
    {0x7fffde, 23},  // 141
    {0xffffeb, 24},  // 142
    {0x7fffdf, 23},  // 143
    {0xffffec, 24},  // 144
    {0xffffed, 24},  // 145
    {0x3fffd7, 22},  // 146
    {0x7fffe0, 23},  // 147
    {0xffffee, 24},  // 148
    {0x7fffe1, 23},  // 149
    {0x7fffe2, 23},  // 150
    {0x7fffe3, 23},  // 151
    {0x7fffe4, 23},  // 152
    {0x1fffdc, 21},  // 153
    {0x3fffd8, 22},  // 154
    {0x7fffe5, 23},  // 155
    {0x3fffd9, 22},  // 156
    {0x7fffe6, 23},  // 157
    {0x7fffe7, 23},  // 158
    {0xffffef, 24},  // 159
    {0x3fffda, 22},  // 160
    {0x1fffdd, 21},  // 161
    {0xfffe9, 20},  // 162
    {0x3fffdb, 22},  // 163
    {0x3fffdc, 22},  // 164
    {0x7fffe8, 23},  // 165
    {0x7fffe9, 23},  // 166
    {0x1fffde, 21},  // 167
    {0x7fffea, 23},  // 168
    {0x3fffdd, 22},  // 169
    {0x3fffde, 22},  // 170
    {0xfffff0, 24},  // 171
    {0x1fffdf, 21},  // 172
    {0x3fffdf, 22},  // 173
    {0x7fffeb, 23},  // 174
    {0x7fffec, 23},  // 175
    {0x1fffe0, 21},  // 176
    {0x1fffe1, 21},  // 177
    {0x3fffe0, 22},  // 178
    {0x1fffe2, 21},  // 179
    {0x7fffed, 23},  // 180
    {0x3fffe1, 22},  // 181
    {0x7fffee, 23},  // 182
    {0x7fffef, 23},  // 183
    {0xfffea, 20},  // 184
    {0x3fffe2, 22},  // 185
    {0x3fffe3, 22},  // 186
    {0x3fffe4, 22},  // 187
    {0x7ffff0, 23},  // 188
    {0x3fffe5, 22},  // 189
    {0x3fffe6, 22},  // 190
    {0x7ffff1, 23},  // 191
    {0x3ffffe0, 26},  // 192
    {0x3ffffe1, 26},  // 193
    {0xfffeb, 20},  // 194
    {0x7fff1, 19},  // 195
    {0x3fffe7, 22},  // 196
    {0x7ffff2, 23},  // 197
    {0x3fffe8, 22},  // 198
    {0x1ffffec, 25},  // 199
    {0x3ffffe2, 26},  // 200
    {0x3ffffe3, 26},  // 201
    {0x3ffffe4, 26},  // 202
    {0x7ffffde, 27},  // 203
    {0x7ffffdf, 27},  // 204
    {0x3ffffe5, 26},  // 205
    {0xfffff1, 24},  // 206
    {0x1ffffed, 25},  // 207
    {0x7fff2, 19},  // 208
    {0x1fffe3, 21},  // 209
    {0x3ffffe6, 26},  // 210
    {0x7ffffe0, 27},  // 211
    {0x7ffffe1, 27},  // 212
    {0x3ffffe7, 26},  // 213
    {0x7ffffe2, 27},  // 214
    {0xfffff2, 24},  // 215
    {0x1fffe4, 21},  // 216
    {0x1fffe5, 21},  // 217
    {0x3ffffe8, 26},  // 218
    {0x3ffffe9, 26},  // 219
    {0xffffffd, 28},  // 220
    {0x7ffffe3, 27},  // 221
    {0x7ffffe4, 27},  // 222
    {0x7ffffe5, 27},  // 223
    {0xfffec, 20},  // 224
    {0xfffff3, 24},  // 225
    {0xfffed, 20},  // 226
    {0x1fffe6, 21},  // 227
    {0x3fffe9, 22},  // 228
    {0x1fffe7, 21},  // 229
    {0x1fffe8, 21},  // 230
    {0x7ffff3, 23},  // 231
    {0x3fffea, 22},  // 232
    {0x3fffeb, 22},  // 233
    {0x1ffffee, 25},  // 234
    {0x1ffffef, 25},  // 235
    {0xfffff4, 24},  // 236
    {0xfffff5, 24},  // 237
    {0x3ffffea, 26},  // 238
    {0x7ffff4, 23},  // 239
    {0x3ffffeb, 26},  // 240
    {0x7ffffe6, 27},  // 241
    {0x3ffffec, 26},  // 242
    {0x3ffffed, 26},  // 243
    {0x7ffffe7, 27},  // 244
    {0x7ffffe8, 27},  // 245
    {0x7ffffe9, 27},  // 246
    {0x7ffffea, 27},  // 247
    {0x7ffffeb, 27},  // 248
    {0xffffffe, 28},  // 249
    {0x7ffffec, 27},  // 250
    {0x7ffffed, 27},  // 251
    {0x7ffffee, 27},  // 252
    {0x7ffffef, 27},  // 253
    {0x7fffff0, 27},  // 254
    {0x3ffffee, 26},  // 255
};

// The decoder's summary of all codes of one length. A code belongs to the row when it lies less
// than count above first_code, and that same distance, added to first_symbol, finds its symbol.
struct HpackCodeLength {
  uint8_t num_bits;
  // Follows from the row before: add that row's count to its first code and shift left by the
  // difference in length. From 5 bits to 6, (0x0 + 10) << 1 is 0x14; from 8 bits to 10, (0xf8 + 6)
  // << 2 is 0x3f8.
  uint32_t first_code;
  // Counts the end-of-string code too, so the 30-bit row has 4 codes for only three octets: 10, 13
  // and 22.
  uint16_t count;
  // The sum of the counts in the rows before: 10 + 26 puts the 7-bit row at 36. The last row
  // starts at 253 and its 4 codes fill the list of 257.
  uint16_t first_symbol;  // position in kHpackSymbolsByCode
};

// Rows ascend by length, so the short codes are found within the first few steps. Lengths without
// codes, such as 9 or 16 to 18, have no row. A change to a code in kHpackCodes has to be carried
// into its row here and into the symbol list.
const HpackCodeLength kHpackCodeLengths[] = {
    {5, 0x0, 10, 0},
    {6, 0x14, 26, 10},
    {7, 0x5c, 32, 36},
    {8, 0xf8, 6, 68},
    {10, 0x3f8, 5, 74},
    {11, 0x7fa, 3, 79},
    {12, 0xffa, 2, 82},
    {13, 0x1ff8, 6, 84},
    {14, 0x3ffc, 2, 90},
    {15, 0x7ffc, 3, 92},
    {19, 0x7fff0, 3, 95},
    {20, 0xfffe6, 8, 98},
    {21, 0x1fffdc, 13, 106},
    {22, 0x3fffd2, 26, 119},
    {23, 0x7fffd8, 29, 145},
    {24, 0xffffea, 12, 174},
    {25, 0x1ffffec, 4, 186},
    {26, 0x3ffffe0, 15, 190},
    {27, 0x7ffffde, 19, 205},
    {28, 0xfffffe2, 29, 224},
    {30, 0x3ffffffc, 4, 253},
};

// Symbols in code order; 256 is the end-of-string code, which decodes to nothing.
const uint16_t kHpackSymbolsByCode[257] = {
    48, 49, 50, 97, 99, 101, 105, 111, 115, 116, 32, 37, 45, 46, 47, 51,
    52, 53, 54, 55, 56, 57, 61, 65, 95, 98, 100, 102, 103, 104, 108, 109,
    110, 112, 114, 117, 58, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76,
    77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 89, 106, 107, 113, 118,
    119, 120, 121, 122, 38, 42, 44, 59, 88, 90, 33, 34, 40, 41, 63, 39,
    43, 124, 35, 62, 0, 36, 64, 91, 93, 126, 94, 125, 60, 96, 123, 92,
    195, 208, 128, 130, 131, 162, 184, 194, 224, 226, 153, 161, 167, 172, 176, 177,
    179, 209, 216, 217, 227, 229, 230, 129, 132, 133, 134, 136, 146, 154, 156, 160,
    163, 164, 169, 170, 173, 178, 181, 185, 186, 187, 189, 190, 196, 198, 228, 232,
    233, 1, 135, 137, 138, 139, 140, 141, 143, 147, 149, 150, 151, 152, 155, 157,
    158, 165, 166, 168, 174, 175, 180, 182, 183, 188, 191, 197, 231, 239, 9, 142,
    144, 145, 148, 159, 171, 206, 215, 225, 236, 237, 199, 207, 234, 235, 192, 193,
    200, 201, 202, 205, 210, 213, 218, 219, 238, 240, 242, 243, 255, 203, 204, 211,
    212, 214, 221, 222, 223, 241, 244, 245, 246, 247, 248, 250, 251, 252, 253, 254,
    2, 3, 4, 5, 6, 7, 8, 11, 12, 14, 15, 16, 17, 18, 19, 20,
    21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 127, 220, 249, 10, 13, 22,
    256,
};

// One above the largest octet, which is why the symbol list is uint16_t. It has to be tested
// before the cast to uint8_t, which would turn it into octet 0.
constexpr uint16_t kHpackEndOfString = 256;

// Needs no range check or error result, because each uint8_t value has an entry in the 256-entry
// table.
zyl_huffman_code HpackEncodeSymbol(uint8_t symbol, void* /*userdata*/) {
  return {kHpackCodes[symbol].pattern, kHpackCodes[symbol].num_bits};
}

// The window is left-aligned: the next unread bit of the stream is the top bit of bits. Returns
// how many bits the symbol used, or 0 with *symbol untouched when there is none. For a window
// starting 010100, the 5-bit code is 10, just past that row's ten codes; the 6-bit code is 0x14,
// offset 0, so position 10 gives octet 32 and the result is 6.
uint8_t HpackDecodeSymbol(uint32_t bits, uint8_t* symbol, void* /*userdata*/) {
  for (const HpackCodeLength& length : kHpackCodeLengths) {
    // The lengths run from 5 to 30, so the shift stays between 2 and 27; a shift by 32 would be
    // undefined.
    const uint32_t code = bits >> (32 - length.num_bits);
    // The first test keeps the unsigned subtraction from wrapping. Ranges of different lengths
    // cannot both match one window: 6-bit codes begin at 0x14 because 0x00 to 0x13 are the 5-bit
    // codes with one more bit.
    if (code < length.first_code || code - length.first_code >= length.count) continue;
    // For 0x5e in 7 bits the offset from 0x5c is 2, so position 36 + 2 gives octet 67.
    const uint16_t found = kHpackSymbolsByCode[length.first_symbol + (code - length.first_code)];
    // A window of all ones ends up here: its top 30 bits are 0x3fffffff, offset 3 in the last row.
    // The caller sees 0 bits used instead of a symbol.
    if (found == kHpackEndOfString) return 0;
    *symbol = static_cast<uint8_t>(found);
    return length.num_bits;
  }
  return 0;
}

// The user data is null because both callbacks ignore theirs.
zyl_huffman_symbol_coder hpack_coder = {HpackEncodeSymbol, HpackDecodeSymbol, nullptr};

}  // namespace

extern "C" {

// Gives code outside this file access to the file-local function, for coding one symbol without a
// coder object. userdata is ignored and may be null.
zyl_huffman_code zyl_hpack_huffman_encode_symbol(uint8_t symbol, void* userdata) {
  return HpackEncodeSymbol(symbol, userdata);
}

// Follows the same contract as HpackDecodeSymbol: a left-aligned window in, and 0 out when it
// holds no symbol, so callers must check the result before they read *symbol.
uint8_t zyl_hpack_huffman_decode_symbol(uint32_t bits, uint8_t* symbol, void* userdata) {
  return HpackDecodeSymbol(bits, symbol, userdata);
}

// Each call returns the same static object. Callers must not free it, and a change made through
// the pointer would reach everyone who uses it.
zyl_huffman_symbol_coder* zyl_hpack_get_coder(void) { return &hpack_coder; }

}  // extern "C"
