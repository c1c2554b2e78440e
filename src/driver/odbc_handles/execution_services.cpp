#include "driver/odbc_handles/execution_services.h"

#include <utility>

#include "driver/query/execution_parameters.h"

namespace {

ExecutionServices DefaultServices() {
  ExecutionServices services;
  services.resultFetchers = ResultFetcherTable();
  services.constructExecutionParameters = ContructExecutionParameters;
  return services;
}

ExecutionServices& Current() {
  static ExecutionServices* const services = new ExecutionServices(DefaultServices());
  return *services;
}

}  // namespace

const ExecutionServices& GetExecutionServices() { return Current(); }

ExecutionServices SetExecutionServices(ExecutionServices services) {
  ExecutionServices defaults = DefaultServices();
  if (services.resultFetchers.empty()) services.resultFetchers = std::move(defaults.resultFetchers);
  if (!services.constructExecutionParameters) {
    services.constructExecutionParameters = std::move(defaults.constructExecutionParameters);
  }
  std::swap(Current(), services);
  return services;
}
