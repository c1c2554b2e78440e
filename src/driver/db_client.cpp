/*
 * Connects the driver to the query service through two SDK clients, one for queries and one for
 * streaming, that share a credentials provider. The constructor validates the settings, builds the
 * query configuration, derives the streaming one from it and ends with a request that proves the
 * connection. Queries then run through a calls object that refers to both clients, so it is
 * created after them and released before them. Failed outcomes become SqlExceptions whose text
 * holds the SDK's error name, type and message.
 */
#include "driver/db_client.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver/auth/parameter_validation.h"
#include "driver/client_utils.h"
#include "driver/connection_settings.h"
#include "driver/query_submission.h"
#include "driver/sdk_query_service_calls.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"
#include "sdk/clients/quarlo/model/get_work_group_request.h"
#include "sdk/clients/quarlo/model/get_work_group_result.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/client/client_configuration.h"

namespace {

// The platform's domain of its regional service hosts.
constexpr const char* kServiceDomain = "zylapis.com";
// Carries its colon so that it can be appended directly to a host.
constexpr const char* kStreamingPort = ":444";

// A time-out in milliseconds; the configuration holds it unsigned, so a negative value would
// turn into weeks of waiting.
uint32_t ReadTimeout(const ConnectionSettings& settings, const char* key, uint32_t when_empty) {
  // An empty setting takes the caller's default, while an explicit 0 is passed on as 0.
  if (settings.IsValueEmpty(key)) return when_empty;
  const int32_t value = settings.GetAsInteger(key);
  if (value < 0) {
    THROW_SQL_EXCEPTION(std::string("The setting ") + key +
                            " must be a number of milliseconds from 0 to 2147483647, not \"" +
                            settings.GetValue(key) + "\".",
                        "HY000");
  }
  return static_cast<uint32_t>(value);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: the subtraction below is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rule set chooses FIPS endpoints for these regions as for the switch.
bool UsesFipsOrDualStack(const Zyl::Client::ClientConfiguration& config) {
  return config.useFIPS || config.useDualStack || StartsWith(config.region, "fips-") ||
         EndsWith(config.region, "-fips");
}

// The scheme (when given) and host of an endpoint override, with the streaming port. A bracketed
// IPv6 host keeps its brackets; a port and a path are dropped.
std::string StreamingEndpointFrom(const std::string& endpoint_override) {
  std::string scheme;
  std::string rest = endpoint_override;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    // The 3 is the length of "://". For "https" the separator is found at 5, so the first 8
    // characters are kept as the scheme.
    scheme = rest.substr(0, scheme_end + 3);
    rest.erase(0, scheme_end + 3);
  }
  size_t host_end;
  if (!rest.empty() && rest[0] == '[') {
    host_end = rest.find(']');
    // Keeps the closing bracket. Colons inside the brackets belong to the host, which is why this
    // case is split from the one below; without a closing bracket the whole rest is taken.
    host_end = host_end == std::string::npos ? rest.size() : host_end + 1;
  } else {
    // The earlier separator ends the host: "host:8443/path" has them at 4 and 9, giving "host:444"
    // in the end. When neither is found both results are npos, and substr then takes everything.
    host_end = std::min(rest.find(':'), rest.find('/'));
  }
  return scheme + rest.substr(0, host_end) + kStreamingPort;
}

}  // namespace

// Each step depends on the one before it, and any of them can throw, in which case no client
// object comes into being. The provider parameter is moved from in the initializer list, so the
// body must use the member.
QuarloServiceClient::QuarloServiceClient(
    ConnectionSettings& settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider)
    : settings_(settings), provider_(std::move(provider)) {
  LOG_MSG("Log enter.");
  if (const MissingParameter missing = ValidateBasicRequiredParameters(settings_)) {
    throw std::runtime_error(*missing);
  }
  // Unusable time-outs are rejected here, before either SDK client is built.
  const Zyl::Client::ClientConfiguration config = BuildQuarloClientConfiguration(settings_);
  query_client_ = std::make_unique<Zyl::Quarlo::QuarloClient>(provider_, config);
  // The same provider signs both clients' requests.
  streaming_client_ = std::make_unique<Zyl::QuarloStreaming::QuarloStreamingClient>(
      provider_, AdjustStreamConfig(settings_, config));
  calls_ = std::make_unique<SdkQueryServiceCalls>(*query_client_,
                                                  StreamCallOver(*streaming_client_));
  // Writes the limited value back into the settings, so code that reads RowsToFetchPerBlock
  // afterwards gets a number from 1 to 1000.
  ClampRowsToFetchPerBlock(settings_);
  VerifyConnection();
}

QuarloServiceClient::~QuarloServiceClient() {
  LOG_MSG("Log enter.");
  // The calls refer to both clients.
  calls_.reset();
  query_client_.reset();
  streaming_client_.reset();
  connected_ = false;
  provider_.reset();
}

void QuarloServiceClient::ExecuteQuery(QueryContext& context) {
  RunQuery(*calls_, settings_, context);
}

// The reference is valid only as long as this client, whose destructor releases the calls.
QueryServiceCalls& QuarloServiceClient::GetQueryServiceCalls() { return *calls_; }

// Uses a lookup of the configured workgroup as the connection test, so a workgroup that can't be
// read fails the connect even when the credentials are accepted.
void QuarloServiceClient::VerifyConnection() {
  LOG_MSG("Log enter.");
  Zyl::Quarlo::Model::GetWorkGroupRequest request;
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  const Zyl::Quarlo::Model::GetWorkGroupOutcome outcome = query_client_->GetWorkGroup(request);
  // Every failed outcome is reported as 28000, whatever its cause, and connected_ is set only
  // after this point.
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "28000");
  connected_ = true;
  const std::string engine_version = outcome.GetResult()
                                         .GetWorkGroup()
                                         .GetConfiguration()
                                         .GetEngineVersion()
                                         .GetEffectiveEngineVersion();
  settings_.SetConnectionCheckText(engine_version);
  LOG_MSG("Successfully connected to Quarlo: ", engine_version);
}

// The settings pointer is dereferenced at once, so it must not be null, and the settings must
// outlive the returned client.
std::unique_ptr<QuarloClient> BuildQuarloClient(
    ConnectionSettings* settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider) {
  return std::make_unique<QuarloServiceClient>(*settings, std::move(provider));
}

Zyl::Client::ClientConfiguration BuildQuarloClientConfiguration(
    const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration config(true, "legacy", true);
  InitializeProxyOptionsForClients(config, settings);
  InitializeClientCertificate(config, settings);
  config.region = settings.GetValue("ZylRegion");
  const std::string endpoint_override = settings.GetValue("EndpointOverride");
  // Assigned only when given, so that otherwise the SDK's own endpoint resolution stays in effect.
  if (!endpoint_override.empty()) config.endpointOverride = endpoint_override;
  config.connectTimeoutMs = ReadTimeout(settings, "ConnectionTimeout", 0);
  config.requestTimeoutMs = ReadTimeout(settings, "RequestTimeout", 10000);
  config.maxConnections = 25;
  config.userAgent = BuildUserAgent(settings);
  LOG_MSG("connectTimeoutMs", config.connectTimeoutMs, "requestTimeoutMs", config.requestTimeoutMs);
  return config;
}

// The configuration is taken by value, so the changes here don't reach the query client's. The
// first matching case wins, which lets an explicit streaming override beat the FIPS and dual-stack
// rule.
Zyl::Client::ClientConfiguration AdjustStreamConfig(const ConnectionSettings& settings,
                                                    Zyl::Client::ClientConfiguration config) {
  LOG_MSG("Log enter.");
  const std::string streaming_override = settings.GetValue("StreamingEndpointOverride");
  const std::string endpoint_override = settings.GetValue("EndpointOverride");
  if (!streaming_override.empty()) {
    config.endpointOverride = streaming_override;
  } else if (UsesFipsOrDualStack(config)) {
    // The copied configuration may carry the query client's EndpointOverride, which has to be
    // removed here and not merely left unset.
    config.endpointOverride.clear();
  } else if (endpoint_override.empty()) {
    config.endpointOverride = std::string("quarlo.") + settings.GetValue("ZylRegion") + "." +
                              kServiceDomain + kStreamingPort;
  } else {
    config.endpointOverride = StreamingEndpointFrom(endpoint_override);
  }
  LOG_MSG("Streaming endpoint override:", config.endpointOverride);
  return config;
}

void ClampRowsToFetchPerBlock(ConnectionSettings& settings) {
  // 0 becomes 1, 250 stays 250 and 5000 becomes 1000.
  const int32_t rows = std::clamp(settings.GetAsInteger("RowsToFetchPerBlock"), 1, 1000);
  settings.Set("RowsToFetchPerBlock", std::to_string(rows));
}

std::string QuarloClientErrorMessage(const std::string& exception_name, int32_t error_type,
                                     const std::string& message) {
  return "[VeltroQuarlo][QuarloClientError]: ExceptionName: " + exception_name +
         ", ErrorType: " + std::to_string(error_type) + ", ExceptionMessage: " + message;
}

void ThrowQuarloClientError(const std::string& exception_name, int32_t error_type,
                            const std::string& message, const std::string& sqlstate) {
  THROW_SQL_EXCEPTION(QuarloClientErrorMessage(exception_name, error_type, message), sqlstate);
}
