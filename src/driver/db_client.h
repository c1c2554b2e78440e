#pragma once
// The connection's wrapper around the query-service clients. The connection owns one once a
// connect has built it; statements keep a non-owning pointer and reach the service only through
// it. `QuarloClient` is what the statements use; `QuarloServiceClient` is the wrapper over the
// SDK's clients, whose constructor verifies the connection with the service.

#include <cstdint>
#include <memory>
#include <string>

class ConnectionSettings;
struct QueryContext;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}
namespace Zyl::Client {
class ClientConfiguration;
}

class QuarloClient {
 public:
  virtual ~QuarloClient() = default;
  // True once the service has confirmed the connection.
  virtual bool IsConnected() const = 0;
  // Starts the context's query with its execution parameters, polls it until it ends and records
  // what the service reported (execution id, statement type, output location, encryption) in the
  // context. Failures are thrown as SqlException (HY000, HYT00 when the poll limit passes).
  virtual void ExecuteQuery(QueryContext& context) = 0;
};

// Builds the client for the connection's settings (which it keeps and reads for its whole life)
// and a copy of its provider. Throws std::runtime_error when ZylRegion is missing and SqlException
// 28000 when the service refuses the connection.
std::unique_ptr<QuarloClient> BuildQuarloClient(
    ConnectionSettings* settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider);

// The configuration of both query-service clients: the legacy defaults mode without the instance
// metadata region, the proxy and TLS settings of service clients, the region, EndpointOverride,
// ConnectionTimeout (0 when empty), RequestTimeout (10000 when empty), 25 connections and the
// driver's user agent. A time-out that is negative or not a number fails.
Zyl::Client::ClientConfiguration BuildQuarloClientConfiguration(const ConnectionSettings& settings);

// The streaming client's configuration: the query client's with the endpoint override of the
// streaming endpoint: StreamingEndpointOverride as given; else, with EndpointOverride set, its
// scheme (if any) and host with port 444; else the regional host "quarlo.<region>.zylapis.com:444".
// With FIPS or dual-stack endpoints on, only StreamingEndpointOverride is applied: the rule set
// resolves those endpoints and refuses an override beside them.
Zyl::Client::ClientConfiguration AdjustStreamConfig(const ConnectionSettings& settings,
                                                    Zyl::Client::ClientConfiguration config);

// The client's rule for RowsToFetchPerBlock: the integer value limited to 1-1,000, written back as
// decimal text. The parse errors of ConnectionSettings::GetAsInteger propagate.
void ClampRowsToFetchPerBlock(ConnectionSettings& settings);

// "[VeltroQuarlo][QuarloClientError]: ExceptionName: <name>, ErrorType: <type>, ExceptionMessage:
// <message>".
std::string QuarloClientErrorMessage(const std::string& exception_name, int32_t error_type,
                                     const std::string& message);

// Throws SqlException (the message above, `sqlstate`, -1) for a failed outcome of the query or
// streaming client, after logging it.
[[noreturn]] void ThrowQuarloClientError(const std::string& exception_name, int32_t error_type,
                                         const std::string& message, const std::string& sqlstate);
template <class FailedOutcome>
[[noreturn]] void ThrowOnFailureResponse(const FailedOutcome& outcome,
                                         const std::string& sqlstate) {
  const auto& error = outcome.GetError();
  ThrowQuarloClientError(error.GetExceptionName(), static_cast<int32_t>(error.GetErrorType()),
                         error.GetMessage(), sqlstate);
}
