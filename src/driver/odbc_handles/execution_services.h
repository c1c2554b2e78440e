#pragma once
// What a statement's execution asks of the subsystems behind it: the result fetchers the
// ResultFetcher setting names and the parameter literals. The process uses the subsystems' own
// builders; tests install fakes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"

class ConnectionSettings;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
class QuarloClient;
class ResultSetFetcherBase;
class Statement;
struct QueryContext;

struct ExecutionServices {
  using Fetcher = std::unique_ptr<ResultSetFetcherBase>;
  // Fetchers that may read the result file from object storage (client, provider, settings,
  // context, statement).
  using StorageFetcherBuilder =
      std::function<Fetcher(QuarloClient&, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>,
                            ConnectionSettings&, QueryContext&, Statement&)>;
  // Fetchers over the service's own result endpoints (client, context, statement).
  using ServiceFetcherBuilder = std::function<Fetcher(QuarloClient&, QueryContext&, Statement&)>;

  // "auto": object storage when the finished query's result may be read there, else streaming.
  StorageFetcherBuilder createAutoFetcher;
  // "Brelk": the result file in object storage.
  StorageFetcherBuilder buildBrelkFetcher;
  // "GetQueryResultsStream": the streaming results endpoint.
  ServiceFetcherBuilder buildStreamResultSetBlock;
  // "GetQueryResults": the paged results API.
  ServiceFetcherBuilder buildResultSetBlock;
  std::function<std::vector<std::string>(const std::vector<DataColumn>&,
                                         const std::vector<ConversionContext>&)>
      constructExecutionParameters;
};

// The services in use. Replaced only while no statement is working (start-up, tests).
const ExecutionServices& GetExecutionServices();
// Installs `services`, returning the previous ones; an empty member keeps the subsystem's own.
ExecutionServices SetExecutionServices(ExecutionServices services);
