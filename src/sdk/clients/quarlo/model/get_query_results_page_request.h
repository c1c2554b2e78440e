#pragma once
// The request of GetQueryResultsPage: a GetQueryResults request on the wire (same target, same
// body), whose answer body is kept in one block for the page reader instead of being parsed into
// a document.

#include "sdk/clients/quarlo/model/get_query_results_request.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Quarlo::Model {

class GetQueryResultsPageRequest : public GetQueryResultsRequest {
 public:
  GetQueryResultsPageRequest() { SetResponseStreamFactory(Zyl::Utils::Stream::MakeBodyBufferStream); }
  explicit GetQueryResultsPageRequest(const GetQueryResultsRequest& request)
      : GetQueryResultsRequest(request) {
    SetResponseStreamFactory(Zyl::Utils::Stream::MakeBodyBufferStream);
  }
};

}  // namespace Zyl::Quarlo::Model
