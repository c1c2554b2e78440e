#pragma once
// The fetcher that the ResultFetcher setting "auto" chooses for a finished query: the result file
// in object storage when the query wrote one the driver can read, else the streaming endpoint.
// The paged results API is used only when the setting names it.

#include <functional>
#include <memory>

#include "driver/result_set_fetcher/result_set_base.h"

struct QueryContext;

using FetcherBuilder = std::function<std::unique_ptr<ResultSetFetcherBase>()>;

// What an attempt to read the result file gives: its fetcher, or none when object storage refused
// to let the result object be read (access denied), which is no failure of the query.
struct ObjectStorageAttempt {
  std::unique_ptr<ResultSetFetcherBase> fetcher;
  bool accessDenied = false;
};
using ObjectStorageBuilder = std::function<ObjectStorageAttempt()>;

// Streams when the query reported no output location or a client-side encrypted result (CSE_KMS),
// or when object storage denies access to the result object; any failure of either builder is
// thrown on. An empty objectStorage builder (none in this build) streams in every case.
std::unique_ptr<ResultSetFetcherBase> ChooseAutoFetcher(const QueryContext& context,
                                                        const ObjectStorageBuilder& objectStorage,
                                                        const FetcherBuilder& streaming);
