#pragma once
// The fetcher that the ResultFetcher setting "auto" chooses for a finished query: the result file
// in object storage when the query wrote one the driver can read, else the streaming endpoint.
// The paged results API is used only when the setting names it.

#include <functional>
#include <memory>

#include "driver/result_set_fetcher/result_set_base.h"

struct QueryContext;

using FetcherBuilder = std::function<std::unique_ptr<ResultSetFetcherBase>()>;

// Streams when the query reported no output location or a client-side encrypted result (CSE_KMS),
// or when the object-storage fetcher refuses with the SQLSTATE text "AccessDenied" (the result
// object may not be read); any other failure of either builder is thrown on. An empty
// objectStorage builder (none in this build) streams in every case.
std::unique_ptr<ResultSetFetcherBase> ChooseAutoFetcher(const QueryContext& context,
                                                        const FetcherBuilder& objectStorage,
                                                        const FetcherBuilder& streaming);
