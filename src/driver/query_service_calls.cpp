#include "driver/query_service_calls.h"

#include "driver/db_client.h"
#include "driver/zyl_logger.h"

ResultStreamPage::~ResultStreamPage() = default;

QueryServiceCalls::~QueryServiceCalls() = default;

QueryServiceCalls& QuarloClient::GetQueryServiceCalls() {
  THROW_SQL_EXCEPTION("The query service cannot be reached through this connection.", "HY000");
}
