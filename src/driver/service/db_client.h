#pragma once
// The connection's wrapper around the query-service clients. The connection owns one once a
// connect has built it; statements keep a non-owning pointer and reach the service only through
// it. `QuarloClient` is what the statements use; `QuarloServiceClient` is the wrapper over the
// SDK's clients, whose constructor verifies the connection with the service.

#include <cstdint>
#include <memory>
#include <string>

#include "driver/service/catalog_data.h"

class CatalogDataCalls;
class ConnectionSettings;
struct StreamingEndpoint;
class QueryServiceCalls;
struct QueryContext;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
namespace Zyl::Client {
class ClientConfiguration;
}
namespace Zyl::Quarlo {
class QuarloClient;
}
namespace Zyl::QuarloStreaming {
class QuarloStreamingClient;
}

// What a failed connection check adds to the service's text: the setting its answer came from
// (UID for a key it does not know, PWD for a signature made with another secret, both only where
// the static-key sign-in takes the keys from them; ZylRegion for a region it does not sign in),
// or, for a transfer that timed out, the setting that bounded each attempt's wait, said to be the
// default when it has the default's value. Empty for every other failure.
std::string ConnectionCheckHint(const ConnectionSettings& settings,
                                const std::string& exception_name, const std::string& message);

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

  // The catalog data calls, with the connection's work group, paging through the service's lists.
  // A client without a service refuses each with SqlException HY000.
  virtual CatalogList RetrieveCatalogs();
  virtual SchemaList RetrieveSchemas(const std::string& catalog);
  // Chooses the table-listing statement or the list API by the catalog's type and settings.
  virtual TableList RetrieveTables(const std::string& catalog, const std::string& catalog_type,
                                   const std::string& schema, const std::string& table_pattern,
                                   bool with_columns);
  virtual TableList RetrieveTablesWithQuarloAPI(const std::string& catalog,
                                                const std::string& schema,
                                                const std::string& expression, bool with_columns);
  virtual TableList RetrieveTablesWithQuery(const std::string& catalog, const std::string& schema,
                                            const std::string& table_pattern);
  virtual ColumnList RetrieveColumns(const std::string& catalog, const std::string& schema,
                                     const std::string& table);
};

// The wrapper over the SDK's query-service and streaming clients of one connection. It keeps a
// reference to the connection's settings (which outlive it) and reads each setting when it needs
// it.
class QuarloServiceClient : public QuarloClient {
 public:
  // Checks ZylRegion (SqlException HY000 "Required connection parameter is missing: ZylRegion",
  // before any request), builds the clients, clamps RowsToFetchPerBlock and verifies the
  // connection by reading the work group (SqlException 08001 when the service gave no answer,
  // 28000 when it refused).
  QuarloServiceClient(ConnectionSettings& settings,
                      std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider);
  ~QuarloServiceClient() override;
  QuarloServiceClient(const QuarloServiceClient&) = delete;
  QuarloServiceClient& operator=(const QuarloServiceClient&) = delete;

  bool IsConnected() const override { return connected_; }
  void ExecuteQuery(QueryContext& context) override;
  QueryServiceCalls& GetQueryServiceCalls() override;

  // The catalog data calls over the SDK client (CatalogDataCalls).
  CatalogList RetrieveCatalogs() override;
  SchemaList RetrieveSchemas(const std::string& catalog) override;
  TableList RetrieveTables(const std::string& catalog, const std::string& catalog_type,
                           const std::string& schema, const std::string& table_pattern,
                           bool with_columns) override;
  TableList RetrieveTablesWithQuarloAPI(const std::string& catalog, const std::string& schema,
                                        const std::string& expression, bool with_columns) override;
  TableList RetrieveTablesWithQuery(const std::string& catalog, const std::string& schema,
                                    const std::string& table_pattern) override;
  ColumnList RetrieveColumns(const std::string& catalog, const std::string& schema,
                             const std::string& table) override;

 private:
  // GetWorkGroup for the Workgroup setting; on success the work group's effective engine version
  // becomes the settings' engine-version text (what SQL_DBMS_VER reports).
  void VerifyConnection();

  std::unique_ptr<Zyl::Quarlo::QuarloClient> query_client_;
  // The streaming results endpoint's client, on the configuration of AdjustStreamConfig.
  std::unique_ptr<Zyl::QuarloStreaming::QuarloStreamingClient> streaming_client_;
  // The calls over both clients; released before them.
  std::unique_ptr<QueryServiceCalls> calls_;
  std::unique_ptr<CatalogDataCalls> catalog_;
  ConnectionSettings& settings_;
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider_;
  bool connected_ = false;
};

// Builds the client for the connection's settings (which it keeps and reads for its whole life)
// and a copy of its provider. Throws SqlException HY000 when ZylRegion is missing, 08001 when the
// service cannot be reached and 28000 when it refuses the connection.
std::unique_ptr<QuarloClient> BuildQuarloClient(
    ConnectionSettings* settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider);

// The configuration of both query-service clients: the legacy defaults mode without the instance
// metadata region, the proxy and TLS settings of service clients, the region, EndpointOverride,
// ConnectionTimeout (0 when empty), RequestTimeout (10000 when empty), 25 connections and the
// driver's user agent, and the SDK's retry strategy wrapped so that a service that cannot be
// reached before it ever answered is not retried (FirstContactRetryStrategy). A time-out that is
// negative or not a number fails.
Zyl::Client::ClientConfiguration BuildQuarloClientConfiguration(const ConnectionSettings& settings);

// The streaming client's configuration: the query client's with the endpoint override of the
// streaming endpoint: StreamingEndpointOverride as given; else, with EndpointOverride set, its
// scheme (if any) and host with port 444; else the regional host "quarlo.<region>.zylapis.com:444".
// With FIPS or dual-stack endpoints on, only StreamingEndpointOverride is applied: the rule set
// resolves those endpoints and refuses an override beside them.
// The retry strategy stays the query client's when both speak to the same endpoint; for another
// endpoint it is a FirstContactRetryStrategy of its own over the same wrapped strategy.
Zyl::Client::ClientConfiguration AdjustStreamConfig(const ConnectionSettings& settings,
                                                    Zyl::Client::ClientConfiguration config);

// The streaming endpoint as its failures name it: the address of `stream_config` (https:// in
// front when it has no scheme; empty when the rule set resolves it) and, when no
// StreamingEndpointOverride gave it, the setting it was derived from.
StreamingEndpoint StreamingEndpointOf(const ConnectionSettings& settings,
                                      const Zyl::Client::ClientConfiguration& stream_config);

// The client's rule for RowsToFetchPerBlock: the integer value limited to 1-1,000, written back as
// decimal text. The parse errors of ConnectionSettings::GetAsInteger propagate.
void ClampRowsToFetchPerBlock(ConnectionSettings& settings);
