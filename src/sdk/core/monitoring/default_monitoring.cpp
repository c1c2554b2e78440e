/*
 * Turns the events of one operation into JSON datagrams sent over UDP: one for each recorded
 * attempt and one for the whole operation. OnRequestStarted allocates a context that the caller
 * passes to every later hook; attempts are recorded into it, OnRequestRetry restarts the attempt
 * clock, and OnFinish must come last because it frees the context. The factory decides whether a
 * monitor exists at all, merging settings from an installable profile reader and the environment.
 */
#include "sdk/core/monitoring/default_monitoring.h"

#include <cstdlib>
#include <mutex>

#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Monitoring {

namespace {

constexpr const char* kDefaultMonitoringTag = "DefaultMonitoringAllocTag";
constexpr size_t kMaxClientIdLength = 256;
constexpr size_t kMaxUserAgentLength = 256;
constexpr size_t kMaxMessageLength = 512;

// Guards `profileReader`. It is held while the reader runs, so a reader must not call
// SetProfileValueReader itself.
std::mutex profileReaderMutex;
ProfileValueReader profileReader;

// With no reader installed the result is empty, which the factory treats as "not set".
std::string ReadProfileValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(profileReaderMutex);
  return profileReader ? profileReader(key) : std::string();
}

// State of one operation, carried between hooks as an opaque pointer. `operationStart` stays fixed
// while `attemptStart` moves with each retry, so the two kinds of datagram measure different
// spans.
struct CallContext {
  Utils::DateTime operationStart;
  Utils::DateTime attemptStart;
  int32_t retryCount = 0;
  bool lastAttemptSucceeded = false;
  bool lastErrorRetryable = false;
  // A copy: the operation datagram must not depend on the caller keeping the outcome alive.
  bool hasOutcome = false;
  AttemptOutcome lastOutcome;
};

// The lookup is exact, so `name` must be lower-case like the map's keys. A missing header gives an
// empty string.
std::string Header(const HeaderMap& headers, const char* name) {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// Only "true", in any letter case, enables; "1" or "yes" counts as disabled.
bool ParseEnabled(const std::string& text) {
  return Utils::StringUtils::CaselessCompare(text, "true");
}

unsigned short ParsePort(const std::string& text) {
  return static_cast<unsigned short>(std::strtol(text.c_str(), nullptr, 10));
}

// Builds the members shared by both datagrams. The caller picks the timestamp: the attempt's start
// for "ApiCallAttempt", the operation's start for "ApiCall". Longer values are cut, so a
// 300-character client id is sent as its first 256 characters; shorter ones pass whole.
Utils::Json::JsonValue CommonMembers(const char* type, const std::string& serviceName,
                                     const std::string& requestName, const std::string& clientId,
                                     const MonitoredRequest& request,
                                     const Utils::DateTime& timestamp) {
  Utils::Json::JsonValue json;
  json.WithString("Type", type)
      .WithString("Service", serviceName)
      .WithString("Api", requestName)
      .WithString("ClientId", clientId.substr(0, kMaxClientIdLength))
      .WithInt64("Timestamp", timestamp.Millis())
      .WithInteger("Version", 1)
      .WithString("UserAgent",
                  Header(request.headers, "user-agent").substr(0, kMaxUserAgentLength));
  return json;
}

}  // namespace

// The reader is consulted only while the factory creates a monitor, so installing one later does
// not change monitors that already exist.
void SetProfileValueReader(ProfileValueReader reader) {
  std::lock_guard<std::mutex> lock(profileReaderMutex);
  profileReader = std::move(reader);
}

DefaultMonitoring::DefaultMonitoring(const std::string& clientId, const std::string& host,
                                     unsigned short port)
    : udp_(host, port, 8192, 8192, true), clientId_(clientId) {}

void* DefaultMonitoring::OnRequestStarted(const std::string& serviceName,
                                          const std::string& requestName,
                                          const RequestPointer&) const {
  ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                "OnRequestStart Service: " << serviceName << "Request: " << requestName);
  CallContext* context = New<CallContext>(kDefaultMonitoringTag);
  // A null context switches monitoring off for this operation: the later hooks return early when
  // they get it back.
  if (context != nullptr) {
    context->operationStart = Utils::DateTime::Now();
    context->attemptStart = context->operationStart;
  }
  return context;
}

void DefaultMonitoring::OnRequestSucceeded(const std::string& serviceName,
                                           const std::string& requestName,
                                           const RequestPointer& request,
                                           const AttemptOutcome& outcome, const MetricsMap& metrics,
                                           void* context) const {
  ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                "OnRequestSucceeded Service: " << serviceName << "Request: " << requestName);
  // Success and failure share one path; RecordAttempt goes by `outcome.succeeded`, not by which
  // hook was called.
  RecordAttempt(serviceName, requestName, request, outcome, metrics, context);
}

void DefaultMonitoring::OnRequestFailed(const std::string& serviceName,
                                        const std::string& requestName,
                                        const RequestPointer& request,
                                        const AttemptOutcome& outcome, const MetricsMap& metrics,
                                        void* context) const {
  ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                "OnRequestFailed Service: " << serviceName << "Request: " << requestName);
  RecordAttempt(serviceName, requestName, request, outcome, metrics, context);
}

void DefaultMonitoring::OnRequestRetry(const std::string& serviceName,
                                       const std::string& requestName, const RequestPointer&,
                                       void* context) const {
  auto* call = static_cast<CallContext*>(context);
  if (call == nullptr) return;
  ++call->retryCount;
  // The next attempt's latency counts from here. Without the reset it would include the earlier
  // attempts as well.
  call->attemptStart = Utils::DateTime::Now();
  ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                "OnRequestRetry Service: " << serviceName << "Request: " << requestName
                                           << " RetryCnt:" << call->retryCount);
}

void DefaultMonitoring::RecordAttempt(const std::string& serviceName,
                                      const std::string& requestName, const RequestPointer& request,
                                      const AttemptOutcome& outcome, const MetricsMap& metrics,
                                      void* context) const {
  auto* call = static_cast<CallContext*>(context);
  // Without a request nothing is recorded, and the context keeps the outcome of the attempt
  // before.
  if (call == nullptr || !request) return;
  call->lastAttemptSucceeded = outcome.succeeded;
  // A successful attempt never counts as retryable, even if its outcome has the flag set. OnFinish
  // relies on this pair of flags.
  call->lastErrorRetryable = !outcome.succeeded && outcome.retryable;
  call->hasOutcome = true;
  call->lastOutcome = outcome;

  Utils::Json::JsonValue json = CommonMembers("ApiCallAttempt", serviceName, requestName, clientId_,
                                              *request, call->attemptStart);
  json.WithString("Fqdn", request->authority)
      .WithInt64("AttemptLatency", Utils::DateTime::Now() - call->attemptStart);
  // The session token and the access key id are credentials: no datagram carries them.
  if (!request->signingRegion.empty()) json.WithString("Region", request->signingRegion);
  // Pairs of JSON member and lower-case response header. A header the response lacks leaves its
  // member out rather than sending it empty.
  static const std::pair<const char*, const char*> kRequestIds[] = {
      {"XQorxRequestId", "x-qorx-requestid"},
      {"XQorRequestId", "x-qor-request-id"},
      {"XQorId2", "x-qor-id-2"}};
  for (const auto& [member, header] : kRequestIds) {
    auto found = outcome.responseHeaders.find(header);
    if (found != outcome.responseHeaders.end()) json.WithString(member, found->second);
  }
  if (!outcome.succeeded) {
    // A named exception is reported under the Zyl members; a failure without a name goes out as an
    // SDK message alone. Either message is cut to 512 characters.
    if (!outcome.exceptionName.empty()) {
      json.WithString("ZylException", outcome.exceptionName)
          .WithString("ZylExceptionMessage", outcome.message.substr(0, kMaxMessageLength));
    } else {
      json.WithString("SdkExceptionMessage", outcome.message.substr(0, kMaxMessageLength));
    }
  }
  json.WithInteger("HttpStatusCode", outcome.responseCode);
  // Only these metrics are sent, and they are added in this order. Other entries of `metrics` are
  // ignored, and a listed one that was not measured is left out.
  static const char* const kMetricOrder[] = {"AcquireConnectionLatency",
                                             "ConnectionReused",
                                             "ConnectLatency",
                                             "DestinationIp",
                                             "DnsLatency",
                                             "RequestLatency",
                                             "SslLatency",
                                             "TcpLatency"};
  for (const char* name : kMetricOrder) {
    auto found = metrics.find(name);
    if (found != metrics.end()) json.WithInt64(name, found->second);
  }

  const std::string datagram = json.View().WriteCompact();
  Utils::Logging::LogSystemInterface* log = Utils::Logging::GetLogSystem();
  if (log != nullptr && log->GetLogLevel() >= Utils::Logging::LogLevel::Debug) {
    // The log gets its own copy, so the redacted key marker shows up in the debug text only. Copy
    // and readable text are made only when the level calls for them.
    Utils::Json::JsonValue logged = json;
    if (!request->signingAccessKeyId.empty()) logged.WithString("AccessKey", "<redacted>");
    ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag, "Send Attempt Metrics: \n" << logged.View().WriteReadable());
  }
  udp_.Send(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
}

void DefaultMonitoring::OnFinish(const std::string& serviceName, const std::string& requestName,
                                 const RequestPointer& request, void* context) const {
  ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                "OnRequestFinish Service: " << serviceName << "Request: " << requestName);
  auto* call = static_cast<CallContext*>(context);
  // A null context means there are no start times to report and nothing to free.
  if (call == nullptr) return;
  if (request) {
    Utils::Json::JsonValue json = CommonMembers("ApiCall", serviceName, requestName, clientId_,
                                                *request, call->operationStart);
    // The first attempt is not a retry, so two retries are reported as three attempts.
    json.WithInteger("AttemptCount", call->retryCount + 1)
        .WithInt64("Latency", Utils::DateTime::Now() - call->operationStart)
        .WithInteger("MaxRetriesExceeded",
                     (!call->lastAttemptSucceeded && call->lastErrorRetryable) ? 1 : 0);
    if (!request->signingRegion.empty()) json.WithString("Region", request->signingRegion);
    // Null when no attempt was recorded. In that case, as after a success, the final exception and
    // status members are left out.
    const AttemptOutcome* last = call->hasOutcome ? &call->lastOutcome : nullptr;
    if (last != nullptr && !last->succeeded) {
      if (!last->exceptionName.empty()) {
        json.WithString("FinalZylException", last->exceptionName)
            .WithString("FinalZylExceptionMessage", last->message.substr(0, kMaxMessageLength));
      } else {
        json.WithString("FinalSdkExceptionMessage", last->message.substr(0, kMaxMessageLength));
      }
      json.WithInteger("FinalHttpStatusCode", last->responseCode);
    }
    const std::string datagram = json.View().WriteCompact();
    udp_.Send(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
    ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag, "Send API Metrics: \n" << json.View().WriteReadable());
  }
  // Runs even when `request` is null, since this is where the context is released. The caller's
  // pointer is dangling afterwards and must not reach another hook.
  Delete(call);
}

UniquePtr<MonitoringInterface> DefaultMonitoringFactory::CreateMonitoringInstance() const {
  bool enabled = false;
  std::string clientId;
  std::string host = "127.0.0.1";
  unsigned short port = 31000;

  // One place to read settings from. `keys` has a fixed order that the loop indexes by position:
  // enabled, client id, host, port. The lambdas capture nothing, which lets them convert to the
  // plain function pointer `read`.
  struct Source {
    const char* name;
    std::string (*read)(const char* key);
    const char* keys[4];
  };
  const Source sources[] = {
      {"profile_config",
       [](const char* key) { return ReadProfileValue(key); },
       {"csm_enabled", "csm_client_id", "csm_host", "csm_port"}},
      {"Environment variable",
       [](const char* key) { return Environment::GetEnv(key); },
       {"ZYL_CSM_ENABLED", "ZYL_CSM_CLIENT_ID", "ZYL_CSM_HOST", "ZYL_CSM_PORT"}},
  };
  // Later sources override earlier ones, key by key, so the environment beats the profile. With
  // csm_port 4000 in the profile and ZYL_CSM_PORT 5000 the port is 5000; with neither it stays
  // 31000. An empty value never overrides.
  for (const Source& source : sources) {
    std::string value = source.read(source.keys[0]);
    if (!value.empty()) {
      // Any non-empty value decides, so "false" in the environment turns off what the profile
      // enabled.
      enabled = ParseEnabled(value);
      ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                    "Resolved " << source.keys[0] << " from " << source.name << " to be "
                                << (enabled ? 1 : 0));
    }
    value = source.read(source.keys[1]);
    if (!value.empty()) {
      clientId = value;
      ZYL_LOGSTREAM(
          Debug, kDefaultMonitoringTag,
          "Resolved " << source.keys[1] << " from " << source.name << " to be " << clientId);
    }
    value = source.read(source.keys[2]);
    if (!value.empty()) {
      host = value;
      ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                    "Resolved " << source.keys[2] << " from " << source.name << " to be " << host);
    }
    value = source.read(source.keys[3]);
    if (!value.empty()) {
      port = ParsePort(value);
      ZYL_LOGSTREAM(Debug, kDefaultMonitoringTag,
                    "Resolved " << source.keys[3] << " from " << source.name << " to be " << port);
    }
  }
  // Checked after both sources are read, because the environment may still change the profile's
  // answer. When disabled, no monitor and no UDP sender are created.
  if (!enabled) return nullptr;
  return UniquePtr<MonitoringInterface>(New<DefaultMonitoring>(kDefaultMonitoringTag, clientId, host, port));
}

}  // namespace Zyl::Monitoring
