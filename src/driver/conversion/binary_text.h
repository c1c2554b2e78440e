#pragma once
// Binary values travel from the service as hexadecimal text ("0a 1b"); the cell holds the bytes
// that text denotes, and reading it as characters gives the hexadecimal text back.

#include <string>
#include <string_view>

#include "driver/conversion/column_value.h"

// White space is ignored and either letter case is accepted; an odd number of digits or a
// character that is not a hexadecimal digit fails with 22018.
void NormalizeBinaryText(std::string_view text, ByteString& target);

// Two upper-case hexadecimal digits per byte.
std::string BytesToHexText(std::string_view bytes);
