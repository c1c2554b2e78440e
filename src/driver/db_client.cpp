#include "driver/db_client.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "driver/connection_settings.h"

#include "driver/zyl_logger.h"

// Until the query-service client exists, no connection can reach the service.
std::unique_ptr<QuarloClient> BuildQuarloClient(ConnectionSettings*,
                                                std::shared_ptr<CredentialsProvider>) {
  LOG_MSG("Log enter.");
  throw std::runtime_error("No query-service client is available in this build of the driver.");
}

void ClampRowsToFetchPerBlock(ConnectionSettings& settings) {
  const int32_t rows = std::clamp(settings.GetAsInteger("RowsToFetchPerBlock"), 1, 1000);
  settings.Set("RowsToFetchPerBlock", std::to_string(rows));
}
