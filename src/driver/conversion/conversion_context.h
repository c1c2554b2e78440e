#pragma once
// The binding that travels with every conversion: what to produce, where to write it, and the
// warning a conversion leaves for its caller to turn into a diagnostic record.

#include <cstdint>

// Where wide text read in parts stands in its UTF-8 source, so that each part decodes only what
// it delivers: the value's length in UTF-16 units, measured by its first part, and the code point
// that holds the next unit to deliver. A part that starts at offset 0 measures afresh, so
// resetting the parts offset also resets the cursor.
struct TextPartsCursor {
  bool measured = false;
  std::uint64_t totalUnits = 0;
  std::uint64_t sourceOffset = 0;  // octets, at the start of a code point
  std::uint64_t unitsBefore = 0;   // units of the text before sourceOffset
};

struct ConversionContext {
  // Reading a cell: the C type to produce. Filling a parameter: the parameter's SQL type.
  std::int16_t targetType = 0;
  void* buffer = nullptr;
  std::int64_t bufferLength = 0;
  std::int64_t* lengthIndicator = nullptr;
  // Reading a cell: the column's SQL type. Filling a parameter: the application buffer's C type.
  std::int16_t sourceType = 0;
  const char* warningMessage = nullptr;  // static text
  const char* warningState = nullptr;    // static text
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  std::int16_t fractionPrecision = 6;
  bool warningPending = false;
  // Set only where the service's own text is parsed; relaxes nothing, selects the strict readers.
  bool fromServiceText = false;
  bool continuesColumn = false;
  bool allDataReturned = false;
  bool partsEnabled = false;
  std::uint64_t partsOffset = 0;
  TextPartsCursor partsCursor;
  // Data sent at execution time in pieces: text and bytes are appended to the cell.
  bool appendToValue = false;

  void SetWarning(const char* message, const char* state) {
    warningPending = true;
    warningMessage = message;
    warningState = state;
  }
};
