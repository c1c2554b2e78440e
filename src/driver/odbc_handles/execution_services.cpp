/*
 * Keeps one process-wide set of execution services, built from the subsystems' own builders on
 * first use and exchangeable as a whole; readers get a reference to the live set, which a swap
 * changes under them.
 */
#include "driver/odbc_handles/execution_services.h"

#include <utility>

#include "driver/query/execution_parameters.h"

namespace {

ExecutionServices DefaultExecutionServices() {
  ExecutionServices services;
  services.resultFetchers = ResultFetcherTable();
  services.constructExecutionParameters = ContructExecutionParameters;
  return services;
}

ExecutionServices& CurrentExecutionServices() {
  // Allocated once and never deleted, so it stays usable during static destruction.
  static ExecutionServices* const services = new ExecutionServices(DefaultExecutionServices());
  return *services;
}

}  // namespace

const ExecutionServices& GetExecutionServices() { return CurrentExecutionServices(); }

ExecutionServices SetExecutionServices(ExecutionServices services) {
  ExecutionServices defaults = DefaultExecutionServices();
  if (services.resultFetchers.empty()) services.resultFetchers = std::move(defaults.resultFetchers);
  if (!services.constructExecutionParameters) {
    services.constructExecutionParameters = std::move(defaults.constructExecutionParameters);
  }
  // After the swap the parameter holds the previous set.
  std::swap(CurrentExecutionServices(), services);
  return services;
}
