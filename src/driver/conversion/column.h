#pragma once
// A cell: one column of the current result row, or one bound parameter.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"
#include "driver/conversion/converter.h"

// What a cell keeps of a value whose service text it could not read as its type: the text, and
// the failure that read gave. Copies are deep, so copied cells never share it.
class UnreadableValue {
 public:
  UnreadableValue() = default;
  UnreadableValue(const UnreadableValue& other) { *this = other; }
  UnreadableValue& operator=(const UnreadableValue& other) {
    if (this != &other) kept_ = other.kept_ ? std::make_unique<Kept>(*other.kept_) : nullptr;
    return *this;
  }
  UnreadableValue(UnreadableValue&&) noexcept = default;
  UnreadableValue& operator=(UnreadableValue&&) noexcept = default;
  ~UnreadableValue() = default;

  // Reuses the room of the cell's earlier unreadable values.
  void Keep(std::string_view text, const std::runtime_error& failure);
  std::string_view Text() const { return kept_->text; }
  // The read's failure again: its SqlException, or 22018 for another error.
  [[noreturn]] void Rethrow() const;

 private:
  struct Kept {
    std::string text;
    std::string message;
    std::string sqlstate;
  };
  std::unique_ptr<Kept> kept_;
};

struct DataColumn {
  ColumnValue value;
  // False means SQL NULL; the old value then stays in place and is never read.
  bool hasValue = false;
  // With hasValue: the service's text could not be read as the cell's type, so `value` means
  // nothing. Character targets get the text kept in `unreadableValue`; every other conversion
  // fails as the read failed.
  bool unreadable = false;
  // A high surrogate that ended the last wide piece sent at execution time. Until the next piece
  // brings its low half the text ends in U+FFFD, so the text is whole even if no piece follows.
  char16_t pendingHighSurrogate = 0;
  // Data at execution: the length or indicator of the last piece (from the first piece on, the
  // parameter's indicator) and whether the first piece has arrived.
  std::int64_t pieceLength = 0;
  bool firstPieceReceived = false;

  UnreadableValue unreadableValue;

  // Fills the cell from the service's text of one value; absent means NULL. Parse failures
  // propagate; parse warnings are dropped.
  void SetFromText(std::string_view text, bool present) {
    hasValue = present;
    unreadable = false;
    if (present) ParseText(text);
  }

  // The same as a fetch fills a cell: a text that cannot be read as the cell's type costs no
  // more than reads of this cell as that type (the cell becomes unreadable); warnings are dropped.
  void FillFromServiceText(std::string_view text, bool present) {
    hasValue = present;
    unreadable = false;
    if (!present) return;
    try {
      ParseText(text);
    } catch (const std::runtime_error& failure) {
      KeepUnreadable(text, failure);
    }
  }

  // Parses the service's text into the current alternative.
  void ParseText(std::string_view text);

  // Copies the application's parameter buffer that the context describes into the current
  // alternative and marks the cell as having a value. The caller handles SQL_NULL_DATA and
  // data-at-execution lengths before calling.
  void CopyFromBuffer(const ConversionContext& context);

  // Moves the cell into the application's binding: NULL as SQL_NULL_DATA, otherwise the
  // conversion of the cell's alternative. Returns 0, or 1 with a warning pending in the context.
  std::int16_t GetData(ConversionContext& context) const;
  // The same, with the converter taken from (and kept in) the cache of the reading column.
  // Inline: every cell of a rowset comes here.
  std::int16_t GetData(ConversionContext& context, CellConverterCache& converters) const {
    if (!hasValue) return DeliverNullCell(context);
    if (unreadable) return DeliverUnreadable(context);
    // None only for a value left without an alternative by a failed parse; the visit reports it.
    const CellConverter convert = converters.For(value.index(), context.targetType);
    return convert != nullptr ? convert(value, context) : Convert(context);
  }

  // The conversion of the cell's current alternative into the context's target type.
  std::int16_t Convert(ConversionContext& context) const;

  // SQL_NULL_DATA into the indicator; without one, 22002.
  static std::int16_t DeliverNullCell(ConversionContext& context);

 private:
  [[gnu::cold, gnu::noinline]] void KeepUnreadable(std::string_view text,
                                                   const std::runtime_error& failure);
  // The kept text into SQL_C_CHAR or SQL_C_WCHAR; any other target fails as the read failed.
  [[gnu::cold, gnu::noinline]] std::int16_t DeliverUnreadable(ConversionContext& context) const;
};

// Gives the cell the alternative for an ODBC type code and a zero value; isCType says whether the
// code is a parameter buffer's C type (true) or a result column's SQL type (false). Every
// SQL_C_INTERVAL_* code gives an interval of its own kind; as SQL types only year to month and
// day to second do. Unknown codes give text. hasValue is left alone.
void BuildDataColumn(DataColumn& column, std::int16_t typeCode, bool isCType);
