#include "driver/odbc_handles/execution_services.h"

#include <stdexcept>
#include <utility>

#include "driver/db_client.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/execution_parameters.h"
#include "driver/result_set_fetcher/fetcher_choice.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"

namespace {

// Until the object-storage fetcher exists, a result file cannot be read.
[[noreturn]] void Unavailable(const char* fetcher) {
  throw std::runtime_error(std::string("The ") + fetcher +
                           " is not available in this build of the driver.");
}

ExecutionServices::Fetcher BuildStreamFetcher(QuarloClient& client, QueryContext& context,
                                              Statement& statement) {
  return std::make_unique<StreamResultSetBlock>(
      StreamedPagesOf(client.GetQueryServiceCalls(), *statement.GetSettings()), context,
      statement);
}

ExecutionServices::Fetcher BuildPagedFetcher(QuarloClient& client, QueryContext& context,
                                             Statement& statement) {
  return std::make_unique<ResultSetBlock>(
      PagesOf(client.GetQueryServiceCalls(), *statement.GetSettings()), context, statement);
}

ExecutionServices DefaultServices() {
  ExecutionServices services;
  services.createAutoFetcher = [](QuarloClient& client, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>,
                                  ConnectionSettings&, QueryContext& context,
                                  Statement& statement) {
    // No object-storage fetcher yet: the results are streamed whenever it would be chosen.
    return ChooseAutoFetcher(context, nullptr,
                             [&] { return BuildStreamFetcher(client, context, statement); });
  };
  services.buildBrelkFetcher = [](QuarloClient&, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>,
                                  ConnectionSettings&, QueryContext&,
                                  Statement&) -> ExecutionServices::Fetcher {
    Unavailable("object-storage result fetcher");
  };
  services.buildStreamResultSetBlock = BuildStreamFetcher;
  services.buildResultSetBlock = BuildPagedFetcher;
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
