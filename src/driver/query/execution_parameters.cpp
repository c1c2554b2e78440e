#include "driver/query/execution_parameters.h"

#include <stdexcept>

#include "driver/zyl_logger.h"

// Until the literal writer exists, a query with parameters is refused rather than sent with
// values that were never quoted.
std::vector<std::string> ContructExecutionParameters(const std::vector<DataColumn>&,
                                                     const std::vector<ConversionContext>&) {
  LOG_MSG("Log enter.");
  throw std::runtime_error("Parameter literals are not available in this build of the driver.");
}
