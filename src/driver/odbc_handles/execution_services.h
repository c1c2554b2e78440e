#pragma once
// What a statement's execution asks of the subsystems behind it: the result fetchers the
// ResultFetcher setting names and the parameter literals. The process uses the subsystems' own
// builders; tests install fakes.

#include <functional>
#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"
#include "driver/result_set_fetcher/fetcher_builders.h"

struct ExecutionServices {
  // The fetchers by ResultFetcher value (ResultFetcherTable() by default).
  std::vector<ResultFetcherRow> resultFetchers;
  std::function<std::vector<std::string>(const std::vector<DataColumn>&,
                                         const std::vector<ConversionContext>&)>
      constructExecutionParameters;
};

// The services in use. Replaced only while no statement is working (start-up, tests).
const ExecutionServices& GetExecutionServices();
// Installs `services`, returning the previous ones; an empty member keeps the subsystem's own.
ExecutionServices SetExecutionServices(ExecutionServices services);
