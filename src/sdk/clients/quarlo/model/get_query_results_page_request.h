#pragma once
// The request of GetQueryResultsPage: a GetQueryResults request on the wire (same target, same
// body), whose answer body is kept in one block for the page reader instead of being parsed into
// a document.

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/clients/quarlo/model/get_query_results_request.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Quarlo::Model {

class GetQueryResultsPageRequest : public GetQueryResultsRequest {
 public:
  GetQueryResultsPageRequest() { SetResponseStreamFactory(Zyl::Utils::Stream::MakeBodyBufferStream); }
  // spare: a page already used up, whose room (its block, lists and answer body) the new page
  // takes; the caller keeps it for the length of the call.
  explicit GetQueryResultsPageRequest(const GetQueryResultsRequest& request,
                                      GetQueryResultsPageResult* spare = nullptr)
      : GetQueryResultsRequest(request), spare_(spare) {
    SetResponseStreamFactory([spare] {
      return Zyl::Utils::Stream::MakeBodyBufferStreamReusing(spare != nullptr ? spare->BodyRoom()
                                                                              : nullptr);
    });
  }
  GetQueryResultsPageResult* SparePage() const { return spare_; }

 private:
  GetQueryResultsPageResult* spare_ = nullptr;
};

}  // namespace Zyl::Quarlo::Model
