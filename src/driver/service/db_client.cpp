/*
 * Connects to the query service and hands the connection's work to the objects that do it. The
 * constructor checks the required settings, builds the query client's configuration, derives the
 * streaming client's from a copy of it, creates the calls and the catalog object over both
 * clients, and ends with a work group request that proves the connection. Query and catalog
 * methods then only delegate to those objects. When the check fails, the error is extended with a
 * hint that names the setting likely to be responsible. The base class answers the same methods by
 * throwing.
 */
#include "driver/service/db_client.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver/auth/auth.h"
#include "driver/auth/parameter_validation.h"
#include "driver/connection_settings.h"
#include "driver/service/catalog_data_calls.h"
#include "driver/service/client_utils.h"
#include "driver/service/first_contact_retry_strategy.h"
#include "driver/service/query_submission.h"
#include "driver/service/sdk_query_service_calls.h"
#include "driver/service/service_errors.h"
#include "driver/service/setting_hints.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_client.h"
#include "sdk/clients/quarlo/model/get_work_group_request.h"
#include "sdk/clients/quarlo/model/get_work_group_result.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/client/client_configuration.h"

namespace {

// The platform's domain of its regional service hosts.
constexpr const char* kServiceDomain = "zylapis.com";
// Holds the colon as well, because it is appended directly to a host name.
constexpr const char* kStreamingPort = ":444";
// RequestTimeout's value among the settings' defaults.
constexpr uint32_t kDefaultRequestTimeoutMs = 10000;

// A time-out in milliseconds; the configuration holds it unsigned, so a negative value would
// turn into weeks of waiting.
uint32_t ReadTimeout(const ConnectionSettings& settings, const char* key, uint32_t when_empty) {
  // Only an empty setting takes the fallback: a written 0 is returned as 0, also where the
  // fallback is another number.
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

// Searching backwards from position 0 can match only at the start, so a long text is not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Tries the known causes in turn and returns the text for the first that fits, or an empty string
// when none does. Each text starts with "; " because VerifyConnection appends it to the service's
// message. A setting that is empty is not blamed for a key, since the key then came from
// elsewhere.
std::string ConnectionCheckHint(const ConnectionSettings& settings,
                                const std::string& exception_name, const std::string& message) {
  // UID, PWD and SessionToken hold the keys only for the static-key sign-in; the others take UID
  // and PWD as an identity provider's user name and password, or not at all.
  const bool keysAreSettings =
      ConnectionAuthenticationType(settings) == AuthenticationType::IAM_CREDENTIALS;
  // The service's answers to a key or a signing region it does not know.
  if (keysAreSettings && exception_name == "UnrecognizedClientException" &&
      !settings.IsValueEmpty("UID")) {
    return settings.IsValueEmpty("SessionToken")
               ? "; the access key id is the one set in UID"
               : "; the access key id and session token are the ones set in UID and SessionToken";
  }
  // The service's answer to a signature made with another secret than the key id's.
  if (keysAreSettings && message.find("Check your secret access key") != std::string::npos &&
      !settings.IsValueEmpty("PWD")) {
    return "; the secret access key is the one set in PWD";
  }
  if (StartsWith(message, "Credential should be scoped to a valid region")) {
    return "; the region is the one set in ZylRegion (\"" + settings.GetValue("ZylRegion") + "\")";
  }
  // The connection check asks for the work group by name.
  const std::string workgroup = WorkgroupHint(settings, message);
  if (!workgroup.empty()) return workgroup;
  // A transfer that libcurl ended at its time-out ("curlCode: 28, ...").
  if (!StartsWith(message, "curlCode: 28, ")) return "";
  // These reads use the same keys and fallbacks as BuildQuarloClientConfiguration, so the numbers
  // in the hint are the ones the client ran with. A fallback changed in one place has to be
  // changed in the other.
  const uint32_t connect_ms = ReadTimeout(settings, "ConnectionTimeout", 0);
  const uint32_t request_ms = ReadTimeout(settings, "RequestTimeout", kDefaultRequestTimeoutMs);
  const bool connecting = message.find(" while connecting to ") != std::string::npos;
  std::string bound;
  // While connecting, the shorter of the two limits ends the attempt, and 0 counts as no limit.
  // With ConnectionTimeout 5000 and RequestTimeout 10000 the hint names ConnectionTimeout; with
  // 15000 and 10000 it names RequestTimeout, as it does once the connection stands.
  if (connecting && connect_ms != 0 && (request_ms == 0 || connect_ms < request_ms)) {
    bound = "the setting ConnectionTimeout (" + std::to_string(connect_ms) + " ms)";
  } else {
    // The defaults are written before the DSN's and the string's values: the same value may be
    // the default or a setting, and either way the user can change it.
    const bool defaulted = request_ms == kDefaultRequestTimeoutMs;
    bound = "the setting RequestTimeout (" + std::to_string(request_ms) + " ms" +
            (defaulted ? ", the default)" : ")");
  }
  return "; each attempt ended after " + bound +
         " without an answer, and the attempts were retried; SQL_ATTR_LOGIN_TIMEOUT bounds the "
         "whole connect";
}

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The length is tested first because the subtraction is unsigned: for a suffix longer than the
  // text it would wrap to a huge position, and compare would throw.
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
    scheme = rest.substr(0, scheme_end + 3);
    rest.erase(0, scheme_end + 3);
  }
  size_t host_end;
  // A bracketed host is full of colons, so its end is the closing bracket: "[a::b]:8443" gives
  // host_end 6 and "[a::b]:444". If the bracket is never closed, the whole rest counts as the
  // host.
  if (!rest.empty() && rest[0] == '[') {
    host_end = rest.find(']');
    host_end = host_end == std::string::npos ? rest.size() : host_end + 1;
  } else {
    // A search without a hit gives npos, the largest value, so the minimum picks whichever mark is
    // present, and substr keeps everything when neither is. "host:8443/x" gives host_end 4 and the
    // result "host:444".
    host_end = std::min(rest.find(':'), rest.find('/'));
  }
  return scheme + rest.substr(0, host_end) + kStreamingPort;
}

// Marked noreturn so that the methods below, which have to return lists or a reference, may end
// without a return statement.
[[noreturn]] void Unreachable() {
  THROW_SQL_EXCEPTION("The query service cannot be reached through this connection.", "HY000");
}

}  // namespace

// The base class has no service behind it, so its query and catalog methods throw HY000 until a
// derived class overrides them. An empty list instead would look like a service without catalogs
// or tables.
QueryServiceCalls& QuarloClient::GetQueryServiceCalls() { Unreachable(); }
CatalogList QuarloClient::RetrieveCatalogs() { Unreachable(); }
SchemaList QuarloClient::RetrieveSchemas(const std::string&) { Unreachable(); }
TableList QuarloClient::RetrieveTables(const std::string&, const std::string&, const std::string&,
                                       const std::string&, bool) {
  Unreachable();
}
TableList QuarloClient::RetrieveTablesWithQuarloAPI(const std::string&, const std::string&,
                                                    const std::string&, bool) {
  Unreachable();
}
TableList QuarloClient::RetrieveTablesWithQuery(const std::string&, const std::string&,
                                                const std::string&) {
  Unreachable();
}
ColumnList QuarloClient::RetrieveColumns(const std::string&, const std::string&,
                                         const std::string&) {
  Unreachable();
}

QuarloServiceClient::QuarloServiceClient(
    ConnectionSettings& settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider)
    : settings_(settings), provider_(std::move(provider)) {
  LOG_MSG("Log enter.");
  // Runs before any client is built, so a missing setting is reported by its own message and not
  // as a failed request.
  if (const MissingParameter missing = ValidateBasicRequiredParameters(settings_)) {
    throw SqlException(*missing, "HY000");
  }
  // The query client gets this configuration unchanged. AdjustStreamConfig takes it by value, so
  // the streaming endpoint never leaks back into it.
  const Zyl::Client::ClientConfiguration config = BuildQuarloClientConfiguration(settings_);
  query_client_ = std::make_unique<Zyl::Quarlo::QuarloClient>(provider_, config);
  // The same provider signs both clients' requests.
  const Zyl::Client::ClientConfiguration stream_config = AdjustStreamConfig(settings_, config);
  streaming_client_ =
      std::make_unique<Zyl::QuarloStreaming::QuarloStreamingClient>(provider_, stream_config);
  // The calls hold on to both clients, and the catalog object to the query client and the calls,
  // so the four have to be created in this order. The endpoint's description is taken from the
  // adjusted configuration, the one the streaming client uses.
  calls_ = std::make_unique<SdkQueryServiceCalls>(
      *query_client_,
      StreamCallOver(*streaming_client_, StreamingEndpointOf(settings_, stream_config)));
  catalog_ = std::make_unique<CatalogDataCalls>(*query_client_, *calls_, settings_);
  ClampRowsToFetchPerBlock(settings_);
  // Comes last because it needs the query client. If it throws, the constructor fails, so no
  // object exists whose connection was not checked.
  VerifyConnection();
}

QuarloServiceClient::~QuarloServiceClient() {
  LOG_MSG("Log enter.");
  // The calls refer to both clients.
  catalog_.reset();
  // The catalog object is already gone at this point, since it refers to the calls as well as to
  // the query client. Members are released in the reverse order of their creation.
  calls_.reset();
  query_client_.reset();
  streaming_client_.reset();
  connected_ = false;
  provider_.reset();
}

void QuarloServiceClient::ExecuteQuery(QueryContext& context) {
  RunQuery(*calls_, settings_, context);
}

// The reference is valid only while this client lives; the destructor frees the calls.
QueryServiceCalls& QuarloServiceClient::GetQueryServiceCalls() { return *calls_; }

CatalogList QuarloServiceClient::RetrieveCatalogs() { return catalog_->RetrieveCatalogs(); }

SchemaList QuarloServiceClient::RetrieveSchemas(const std::string& catalog) {
  return catalog_->RetrieveSchemas(catalog);
}

TableList QuarloServiceClient::RetrieveTables(const std::string& catalog,
                                              const std::string& catalog_type,
                                              const std::string& schema,
                                              const std::string& table_pattern, bool with_columns) {
  return catalog_->RetrieveTables(catalog, catalog_type, schema, table_pattern, with_columns);
}

TableList QuarloServiceClient::RetrieveTablesWithQuarloAPI(const std::string& catalog,
                                                           const std::string& schema,
                                                           const std::string& expression,
                                                           bool with_columns) {
  return catalog_->RetrieveTablesWithQuarloAPI(catalog, schema, expression, with_columns);
}

TableList QuarloServiceClient::RetrieveTablesWithQuery(const std::string& catalog,
                                                       const std::string& schema,
                                                       const std::string& table_pattern) {
  return catalog_->RetrieveTablesWithQuery(catalog, schema, table_pattern);
}

ColumnList QuarloServiceClient::RetrieveColumns(const std::string& catalog,
                                                const std::string& schema,
                                                const std::string& table) {
  return catalog_->RetrieveColumns(catalog, schema, table);
}

// Asks for the configured work group, a request that needs the endpoint, the signature and the
// work group's name to be right all at once. On success the engine version from the answer goes
// into the settings; each failure leaves as an exception.
void QuarloServiceClient::VerifyConnection() {
  LOG_MSG("Log enter.");
  Zyl::Quarlo::Model::GetWorkGroupRequest request;
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  const Zyl::Quarlo::Model::GetWorkGroupOutcome outcome = query_client_->GetWorkGroup(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    const std::string sqlstate = ConnectionCheckSqlState(error);
    // Without EndpointOverride the host was built from ZylRegion, so an unreachable host points to
    // that setting. With an override the user chose the host, and the general message below
    // applies.
    if (settings_.IsValueEmpty("EndpointOverride") &&
        IsUnreachableServiceError(Zyl::Client::CoreError(error))) {
      ThrowQuarloClientError(
          error.GetExceptionName(), static_cast<int32_t>(error.GetErrorType()),
          error.GetMessage() +
              "; that endpoint was derived from ZylRegion (the region's service host): set "
              "EndpointOverride to the service's endpoint",
          sqlstate);
    }
    const std::string hint =
        ConnectionCheckHint(settings_, error.GetExceptionName(), error.GetMessage());
    // The message is put together from the service's own text, the details of the answer and then
    // the hint, which may be empty. The SQLSTATE was worked out from the error alone, so the added
    // text cannot change it.
    ThrowQuarloClientError(
        error.GetExceptionName(), static_cast<int32_t>(error.GetErrorType()),
        error.GetMessage() +
            ServiceAnswerDetails(request.GetServiceRequestName(), error.GetEndpoint(),
                                 static_cast<int>(error.GetResponseCode()), error.GetMessage()) +
            hint,
        sqlstate);
  }
  // Reached only after a success, because both branches above throw. The result must not be read
  // before this point.
  connected_ = true;
  const std::string engine_version = outcome.GetResult()
                                         .GetWorkGroup()
                                         .GetConfiguration()
                                         .GetEngineVersion()
                                         .GetEffectiveEngineVersion();
  settings_.SetConnectionCheckText(engine_version);
  LOG_MSG("Successfully connected to Quarlo: ", engine_version);
}

std::unique_ptr<QuarloClient> BuildQuarloClient(
    ConnectionSettings* settings, std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider) {
  // The settings pointer must not be null, as it is dereferenced at once. The client keeps a
  // reference to the settings, which therefore have to outlive it. The constructor runs the
  // connection check, so a returned client has already reached the service.
  return std::make_unique<QuarloServiceClient>(*settings, std::move(provider));
}

Zyl::Client::ClientConfiguration BuildQuarloClientConfiguration(
    const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  Zyl::Client::ClientConfiguration config(true, "legacy", true);
  // The legacy strategy's back-off stays for failures worth waiting for; a service that cannot be
  // reached before it ever answered fails the connect at once.
  if (config.retryStrategy) {
    // The new strategy wraps the one the configuration came with: the argument is evaluated before
    // the assignment replaces the pointer. AdjustStreamConfig later recognises the wrapper by its
    // type.
    config.retryStrategy = std::make_shared<FirstContactRetryStrategy>(config.retryStrategy);
  }
  InitializeProxyOptionsForClients(config, settings);
  InitializeClientCertificate(config, settings);
  config.region = settings.GetValue("ZylRegion");
  const std::string endpoint_override = settings.GetValue("EndpointOverride");
  // The override is taken whole here, with its port and path. AdjustStreamConfig keeps only the
  // scheme and the host of it.
  if (!endpoint_override.empty()) config.endpointOverride = endpoint_override;
  config.connectTimeoutMs = ReadTimeout(settings, "ConnectionTimeout", 0);
  config.requestTimeoutMs = ReadTimeout(settings, "RequestTimeout", kDefaultRequestTimeoutMs);
  config.maxConnections = 25;
  config.userAgent = BuildUserAgent(settings);
  LOG_MSG("connectTimeoutMs", config.connectTimeoutMs, "requestTimeoutMs", config.requestTimeoutMs);
  return config;
}

Zyl::Client::ClientConfiguration AdjustStreamConfig(const ConnectionSettings& settings,
                                                    Zyl::Client::ClientConfiguration config) {
  LOG_MSG("Log enter.");
  const std::string streaming_override = settings.GetValue("StreamingEndpointOverride");
  const std::string endpoint_override = settings.GetValue("EndpointOverride");
  // The order sets the precedence. An explicit streaming endpoint wins and is used as written;
  // next come FIPS and dual stack, then the host built from the region, and last the host of
  // EndpointOverride with the streaming port.
  if (!streaming_override.empty()) {
    config.endpointOverride = streaming_override;
  } else if (UsesFipsOrDualStack(config)) {
    // The configuration is a copy that may carry EndpointOverride. Clearing it leaves the choice
    // of the host to the SDK's endpoint rules, which know the FIPS and dual-stack names.
    config.endpointOverride.clear();
  } else if (endpoint_override.empty()) {
    config.endpointOverride = std::string("quarlo.") + settings.GetValue("ZylRegion") + "." +
                              kServiceDomain + kStreamingPort;
  } else {
    config.endpointOverride = StreamingEndpointFrom(endpoint_override);
  }
  LOG_MSG("Streaming endpoint override:", config.endpointOverride);
  // An endpoint of its own has not answered when the query endpoint has: its refusal must not be
  // retried for half a minute as a restart of a service that answered would be.
  const auto first_contact =
      std::dynamic_pointer_cast<FirstContactRetryStrategy>(config.retryStrategy);
  // The two endpoints are compared as text. When they are equal, or both empty, the streaming
  // client goes on sharing the query client's strategy and what it has learned about the service.
  // The cast gives null when the configuration holds no strategy or one of another type, and that
  // one stays.
  if (first_contact && config.endpointOverride != endpoint_override) {
    config.retryStrategy = first_contact->ForAnotherEndpoint();
  }
  return config;
}

StreamingEndpoint StreamingEndpointOf(const ConnectionSettings& settings,
                                      const Zyl::Client::ClientConfiguration& stream_config) {
  StreamingEndpoint endpoint;
  endpoint.address = stream_config.endpointOverride;
  // An endpoint without a scheme is spoken to in TLS.
  if (!endpoint.address.empty() && endpoint.address.find("://") == std::string::npos) {
    endpoint.address.insert(0, "https://");
  }
  // The origin is recorded only for an address that the driver worked out itself. It stays unset
  // when the user wrote StreamingEndpointOverride, and also when the address is empty because the
  // SDK's rules choose the host.
  if (settings.IsValueEmpty("StreamingEndpointOverride") && !endpoint.address.empty()) {
    endpoint.derivedFrom =
        settings.IsValueEmpty("EndpointOverride") ? "ZylRegion" : "EndpointOverride";
  }
  return endpoint;
}

void ClampRowsToFetchPerBlock(ConnectionSettings& settings) {
  // Brings the value into 1 to 1000 and writes it back, so that later readers of the setting see
  // the corrected number: 0 becomes 1, 5000 becomes 1000, and 200 stays.
  const int32_t rows = std::clamp(settings.GetAsInteger("RowsToFetchPerBlock"), 1, 1000);
  settings.Set("RowsToFetchPerBlock", std::to_string(rows));
}
