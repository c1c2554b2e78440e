// SQLGetData: one column of the current row into the application's buffer; read as character or
// binary data a value comes in parts over several calls, as any other C type whole in one call.

#include <sqlext.h>

#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"

namespace {

bool IsIntervalCType(SQLSMALLINT cType) {
  return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}

// The variable-length targets, read in parts over several calls.
bool IsReadInPartsCType(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

}  // namespace

SQLRETURN Statement::GetColumnData(const GetDataRequest& request) {
  LOG_MSG("column_number:", request.column, "target_type:", request.targetType,
          "buffer_length:", request.bufferLength);
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked before anything else, as the driver manager does: a call without a buffer would
  // otherwise count the value as delivered and lose it. The column's state stays as it was.
  if (request.target == nullptr) THROW_SQL_EXCEPTION("Invalid use of null pointer", "HY009");
  // Nothing executed (or closed since), or data is still asked for.
  if (fetcher_ == nullptr || needData_) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  // No result set, or no current row: before the first fetch or past the last row.
  if (!fetcher_->HasResultSet() || position_ != CursorPosition::kOnRow) {
    THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  }
  // Only the first row of a block is current, and no SQLSetPos moves to the others: a block
  // cursor's rows are read through bound columns alone. The fetch noted the block, so the call
  // reads no descriptor.
  if (blockFetched_) THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
  // One plan per IRD record, made when the result was installed; the IRD of an open result
  // does not change, so the plans' count is its record count.
  const SQLUSMALLINT column = request.column;
  if (column == 0 || column > getDataPlans_.size() || column > fetcher_->DataColumns().size()) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  GetDataColumnPlan& plan = getDataPlans_[column - 1];
  // SQL_ARD_TYPE takes the bound column's type, SQL_C_DEFAULT the column's own. A column is mostly
  // read as the same type, so the type that passed last time is not looked up again.
  if (request.targetType != plan.acceptedCType) {
    if (request.targetType != SQL_C_DEFAULT && request.targetType != SQL_ARD_TYPE &&
        CTypeElementSize(request.targetType, 0) < 0) {
      THROW_SQL_EXCEPTION("Invalid application buffer type", "HY003");
    }
    plan.acceptedCType = request.targetType;
  }

  ConversionContext context;
  context.sourceType = plan.sourceType;
  context.targetType = request.targetType;
  context.precision = 38;
  context.scale = 0;
  context.fractionPrecision = 6;
  if (context.targetType == SQL_C_DEFAULT) {
    context.targetType = plan.defaultCType;
  } else if (context.targetType == SQL_ARD_TYPE) {
    const AttributeMap& ard = GetDescriptor(kDescriptorKindArd)->GetRecord(column).Fields();
    context.targetType = ard.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
    if (IsIntervalCType(context.targetType)) {
      context.precision =
          static_cast<int16_t>(ard.GetAttribute<SQLINTEGER>(SQL_DESC_DATETIME_INTERVAL_PRECISION));
      context.fractionPrecision = ard.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION);
    } else {
      context.precision = ard.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION);
    }
    context.scale = ard.GetAttribute<SQLSMALLINT>(SQL_DESC_SCALE);
  }
  context.buffer = request.target;
  context.bufferLength = request.bufferLength;
  context.lengthIndicator = request.indicator;

  // The state follows the column asked for, whatever the call answers: a call on another column
  // ends the parts read of the last one, even a call that fails.
  const bool sameColumn = static_cast<int32_t>(column) == partsColumn_;
  if (!sameColumn) {
    partsColumn_ = column;
    partsOffset_ = 0;
    partsEnd_ = false;
    partsCType_ = 0;
  }
  // Whatever the C type, a column whose whole value went has nothing more.
  if (partsEnd_) return SQL_NO_DATA;
  // A part went in one type: the rest of the value comes in that type alone.
  if (partsCType_ != 0 && context.targetType != partsCType_) {
    THROW_SQL_EXCEPTION("Data type was changed.", "HY000");
  }
  // The target decides: text and bytes come in parts, every other type whole in one call.
  const bool inParts = IsReadInPartsCType(context.targetType);
  if (inParts) {
    context.continuesColumn = partsCType_ != 0;
    context.partsEnabled = true;
    context.partsOffset = partsOffset_;
    context.partsCursor = partsCursor_;
  }

  const SQLRETURN rc = fetcher_->DataColumns()[column - 1].GetData(context, plan.converters);
  // Only a part cut by the buffer leaves more to read; a NULL, a whole value and a last part end
  // the column.
  partsEnd_ = !(inParts && rc == SQL_SUCCESS_WITH_INFO && !context.allDataReturned);
  if (!partsEnd_) {
    partsCType_ = context.targetType;
    partsOffset_ = context.partsOffset;
    partsCursor_ = context.partsCursor;
  }
  if (rc == SQL_SUCCESS_WITH_INFO && context.warningPending) {
    AddRecord(context.warningState, context.warningMessage);
    SetReturnCode(SQL_SUCCESS_WITH_INFO);
  }
  return rc;
}
