#pragma once
// The request of GetQueryResultsStream: one block of a finished query's rows, asked for with a GET
// whose query string carries the members that were set. It has no body and no target header.

#include <cstdint>
#include <string>
#include <utility>

#include "sdk/clients/quarlo-streaming/quarlo_streaming_request.h"
#include "sdk/core/http/uri.h"

namespace Zyl::QuarloStreaming::Model {

class GetQueryResultsStreamRequest : public QuarloStreamingRequest {
 public:
  GetQueryResultsStreamRequest() = default;

  const char* GetServiceRequestName() const override { return "GetQueryResultsStream"; }
  // Nothing to send in a body: the members travel in the query string.
  std::string SerializePayload() const override { return {}; }
  // "QueryExecutionId", "NextToken", "MaxResults", "WorkGroup", "Version" in this order, each
  // when set (also when set to an empty text), URL-encoded.
  void AddQueryStringParameters(Zyl::Http::URI& uri) const override;

  const std::string& GetQueryExecutionId() const { return m_queryExecutionId; }
  bool QueryExecutionIdHasBeenSet() const { return m_queryExecutionIdHasBeenSet; }
  void SetQueryExecutionId(std::string value) {
    m_queryExecutionId = std::move(value);
    m_queryExecutionIdHasBeenSet = true;
  }

  const std::string& GetNextToken() const { return m_nextToken; }
  bool NextTokenHasBeenSet() const { return m_nextTokenHasBeenSet; }
  void SetNextToken(std::string value) {
    m_nextToken = std::move(value);
    m_nextTokenHasBeenSet = true;
  }

  int32_t GetMaxResults() const { return m_maxResults; }
  bool MaxResultsHasBeenSet() const { return m_maxResultsHasBeenSet; }
  void SetMaxResults(int32_t value) {
    m_maxResults = value;
    m_maxResultsHasBeenSet = true;
  }

  const std::string& GetWorkGroup() const { return m_workGroup; }
  bool WorkGroupHasBeenSet() const { return m_workGroupHasBeenSet; }
  void SetWorkGroup(std::string value) {
    m_workGroup = std::move(value);
    m_workGroupHasBeenSet = true;
  }

  const std::string& GetVersion() const { return m_version; }
  bool VersionHasBeenSet() const { return m_versionHasBeenSet; }
  void SetVersion(std::string value) {
    m_version = std::move(value);
    m_versionHasBeenSet = true;
  }

 private:
  std::string m_queryExecutionId;
  bool m_queryExecutionIdHasBeenSet = false;
  std::string m_nextToken;
  bool m_nextTokenHasBeenSet = false;
  int32_t m_maxResults = 0;
  bool m_maxResultsHasBeenSet = false;
  std::string m_workGroup;
  bool m_workGroupHasBeenSet = false;
  std::string m_version;
  bool m_versionHasBeenSet = false;
};

}  // namespace Zyl::QuarloStreaming::Model
