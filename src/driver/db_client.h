#pragma once
// The connection's wrapper around the query-service clients. The connection owns one once a
// connect has built it; statements keep a non-owning pointer. The query subsystem provides the
// implementation; its constructor verifies the connection with the service.

#include <memory>

class ConnectionSettings;
class CredentialsProvider;
class QueryServiceCalls;
struct QueryContext;

class QuarloClient {
 public:
  virtual ~QuarloClient() = default;
  // True once the service has confirmed the connection.
  virtual bool IsConnected() const = 0;
  // Starts the context's query with its execution parameters, polls it until it ends and records
  // what the service reported (execution id, statement type, output location, encryption) in the
  // context. Failures are thrown as SqlException (HY000, HYT00 when the poll limit passes).
  virtual void ExecuteQuery(QueryContext& context) = 0;
  // The service operations behind queries and their result pages, over this client's SDK clients;
  // a client that has none refuses with SqlException HY000.
  virtual QueryServiceCalls& GetQueryServiceCalls();
};

// Builds the client for the connection's settings (which it keeps and reads for its whole life)
// and a copy of its provider. Throws when a basic setting is missing or the service refuses the
// connection (SqlException 28000).
std::unique_ptr<QuarloClient> BuildQuarloClient(ConnectionSettings* settings,
                                                std::shared_ptr<CredentialsProvider> provider);

// The client's rule for RowsToFetchPerBlock: the integer value limited to 1-1,000, written back as
// decimal text. The parse errors of ConnectionSettings::GetAsInteger propagate.
void ClampRowsToFetchPerBlock(ConnectionSettings& settings);
