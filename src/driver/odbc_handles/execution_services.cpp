#include "driver/odbc_handles/execution_services.h"

#include <stdexcept>
#include <utility>

#include "driver/query/execution_parameters.h"
#include "driver/result_set_fetcher/result_set_base.h"

namespace {

// Until the fetchers exist, a finished query's result cannot be read.
[[noreturn]] void Unavailable(const char* fetcher) {
  throw std::runtime_error(std::string("The ") + fetcher +
                           " is not available in this build of the driver.");
}

ExecutionServices DefaultServices() {
  ExecutionServices services;
  services.createAutoFetcher = [](QuarloClient&, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>,
                                  ConnectionSettings&, QueryContext&,
                                  Statement&) -> ExecutionServices::Fetcher {
    Unavailable("automatic result fetcher");
  };
  services.buildBrelkFetcher = [](QuarloClient&, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>,
                                  ConnectionSettings&, QueryContext&,
                                  Statement&) -> ExecutionServices::Fetcher {
    Unavailable("object-storage result fetcher");
  };
  services.buildStreamResultSetBlock = [](QuarloClient&, QueryContext&,
                                          Statement&) -> ExecutionServices::Fetcher {
    Unavailable("streaming result fetcher");
  };
  services.buildResultSetBlock = [](QuarloClient&, QueryContext&,
                                    Statement&) -> ExecutionServices::Fetcher {
    Unavailable("paged result fetcher");
  };
  services.constructExecutionParameters = ContructExecutionParameters;
  return services;
}

ExecutionServices& Current() {
  static ExecutionServices* const services = new ExecutionServices(DefaultServices());
  return *services;
}

template <class F>
void KeepDefault(F& member, const F& fallback) {
  if (!member) member = fallback;
}

}  // namespace

const ExecutionServices& GetExecutionServices() { return Current(); }

ExecutionServices SetExecutionServices(ExecutionServices services) {
  const ExecutionServices defaults = DefaultServices();
  KeepDefault(services.createAutoFetcher, defaults.createAutoFetcher);
  KeepDefault(services.buildBrelkFetcher, defaults.buildBrelkFetcher);
  KeepDefault(services.buildStreamResultSetBlock, defaults.buildStreamResultSetBlock);
  KeepDefault(services.buildResultSetBlock, defaults.buildResultSetBlock);
  KeepDefault(services.constructExecutionParameters, defaults.constructExecutionParameters);
  std::swap(Current(), services);
  return services;
}
