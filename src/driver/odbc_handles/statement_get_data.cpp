// SQLGetData: one column of the current row into the application's buffer; character and binary
// values come in parts over several calls.

#include <sqlext.h>

#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/types/sql_type_table.h"

namespace {

bool IsIntervalCType(SQLSMALLINT cType) {
  return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}

}  // namespace

SQLRETURN Statement::GetColumnData(const GetDataRequest& request) {
  LOG_MSG("column_number:", request.column, "target_type:", request.targetType,
          "buffer_length:", request.bufferLength);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fetcher_ == nullptr || !fetcher_->HasResultSet()) {
    THROW_SQL_EXCEPTION("Invalid cursor position", "HY109");
  }
  Descriptor& ird = *GetDescriptor(kDescriptorKindIrd);
  const SQLUSMALLINT column = request.column;
  if (column == 0 || column > ird.GetRecordCount() || column > fetcher_->DataColumns().size()) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }

  // Built when the result was installed; a column past it (none should be) reads the IRD.
  GetDataColumnPlan plan;
  if (column <= getDataPlans_.size()) {
    plan = getDataPlans_[column - 1];
  } else {
    plan.sourceType =
        ird.GetRecord(column).Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
    plan.defaultCType = GetDefaultCTypeFromSqlType(plan.sourceType);
    plan.inParts = sql_types::IsReadInPartsSqlType(plan.sourceType);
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

  const bool sameColumn = static_cast<int32_t>(column) == partsColumn_;
  if (!sameColumn) {
    partsOffset_ = 0;
    partsEnd_ = false;
  }
  const bool inParts = plan.inParts;
  if (inParts) {
    if (sameColumn && context.targetType != partsCType_) {
      THROW_SQL_EXCEPTION("Data type was changed.", "HY000");
    }
    partsColumn_ = column;
    partsCType_ = context.targetType;
    context.continuesColumn = sameColumn;
    context.partsEnabled = true;
    context.partsOffset = partsOffset_;
  }
  if (partsEnd_) return SQL_NO_DATA;

  const SQLRETURN rc = fetcher_->DataColumns()[column - 1].GetData(context);
  if (inParts) {
    partsOffset_ = context.partsOffset;
    partsEnd_ = context.allDataReturned;
  }
  if (rc == SQL_SUCCESS_WITH_INFO && context.warningPending) {
    AddRecord(context.warningState, context.warningMessage);
    SetReturnCode(SQL_SUCCESS_WITH_INFO);
  }
  return rc;
}
