/*
 * Runs one HTTP or HTTPS server on the loopback address that stands in for several services at
 * once. Start prepares folders, databases and handlers, binds the port and runs the listening loop
 * on its own thread; Stop undoes this in a fixed order. Every request the server hands over goes
 * through Dispatch, which picks an endpoint, logs the request with its secrets replaced, checks
 * the signature or control token, applies a scripted fault and lets Serve produce the answer.
 * State holds what the request threads share, and Start and Stop exclude each other through its
 * lifecycle mutex.
 */
#include "local_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "browser_sign_in_pages.h"
#include "connection_reset.h"
#include "connection_threads.h"
#include "control_api.h"
#include "crypto.h"
#include "database_set.h"
#include "directory_buckets.h"
#include "object_store.h"
#include "result_pages.h"
#include "sample_database.h"
#include "service_response.h"
#include "state_folder.h"
#include "sso_device_page.h"
#include "sso_oidc.h"
#include "tls_material.h"
#include "xml_reader.h"

namespace quarlo_local {
namespace {

// The kind of service a request is meant for, chosen once in Dispatch. It then decides how the
// request is redacted in the log, which signing name is expected, what shape errors take and which
// handler Serve calls, so a new value needs a look at each of those places.
enum class Endpoint {
  kQueryApi, kStreaming, kObjectStorage, kControl, kContainer, kTokenService, kDataLake, kSsoAdmin,
  kIdentityPool, kIdentityProvider, kSignIn, kOkta, kX509
};

// The peer sent a certificate that the test authority signed (the handshake checked it).
bool PeerCertificateVerified(const httplib::Request& request) {
  // On a plain HTTP connection there is no ssl object. The certificate has to be looked for as
  // well, because OpenSSL also reports X509_V_OK when the peer sent none. The get0 call lends the
  // certificate without adding a reference, so nothing is freed here.
  return request.ssl != nullptr && SSL_get0_peer_certificate(request.ssl) != nullptr &&
         SSL_get_verify_result(request.ssl) == X509_V_OK;
}

// Comes before the operation name in the X-Qor-Target header of query API requests; Dispatch cuts
// it off.
constexpr std::string_view kTargetPrefix = "VeltroQuarlo.";

OktaExchange OktaExchangeOf(const httplib::Request& request) {
  // The query is cut from the raw target, so it keeps the percent-encoding the client sent.
  const std::size_t question = request.target.find('?');
  return {request.method, request.path,
          question == std::string::npos ? "" : request.target.substr(question + 1),
          request.get_header_value("Accept"), request.get_header_value("Content-Type"),
          request.get_header_value("Cache-Control"), request.body};
}
// The largest MaxResults that Stream accepts for one page.
constexpr std::size_t kMaxStreamRows = 100000;

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so a char above 0x7f has to go
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The bucket of a virtual-hosted request ("<bucket>.localhost:<port>"), or empty.
std::string VirtualBucket(const std::string& host_header) {
  // Drops the port; without a colon rfind gives npos and the whole header is kept.
  // "Data.localhost:8080" becomes "data.localhost" and then gives the bucket "data".
  const std::string host = Lower(host_header.substr(0, host_header.rfind(':')));
  for (std::string_view suffix : {std::string_view(".localhost"), std::string_view(".127.0.0.1")}) {
    // The host must be longer than the suffix, so ".localhost" with nothing before it names no
    // bucket.
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(),
                                                    suffix) == 0) {
      return host.substr(0, host.size() - suffix.size());
    }
  }
  return "";
}

// The bucket and key of an object-storage request, virtual-hosted or path-style.
std::pair<std::string, std::string> BucketAndKey(const httplib::Request& request) {
  std::string bucket = VirtualBucket(request.get_header_value("Host"));
  std::string key = request.path.size() > 1 ? request.path.substr(1) : "";
  if (bucket.empty()) {
    // Path-style: the first path segment is the bucket and the rest is the key. "/b/x/y.txt" gives
    // "b" and "x/y.txt", while "/b" and "/b/" both give "b" with an empty key. In the
    // virtual-hosted form the whole path without its first slash stays the key.
    const std::size_t slash = key.find('/');
    bucket = key.substr(0, slash);
    key = slash == std::string::npos ? "" : key.substr(slash + 1);
  }
  return {bucket, key};
}

// A presigned URL's session token, replaced in the query the log keeps.
std::string RedactedSessionTokenQuery(const std::string& query) {
  std::string redacted;
  std::size_t start = 0;
  // The bound includes the end of the query so that an empty last pair survives: "a=1&" is rebuilt
  // as "a=1&". An empty query passes once and stays empty.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    // The name is decoded before it is compared, so a percent-encoded spelling of the parameter is
    // redacted too. The name itself is written back as it was sent.
    if (equals != std::string::npos && PercentDecode(pair.substr(0, equals)) == kSessionTokenQueryParameter) {
      pair = pair.substr(0, equals + 1) + "<redacted>";
    }
    redacted += (start == 0 ? "" : "&") + pair;
    start = end + 1;
  }
  return redacted;
}

// "GET /<bucket>?session" of a directory bucket.
bool IsSessionRequest(const httplib::Request& request, const std::string& query) {
  // The query must be exactly "session"; with a further parameter or an equals sign the request
  // stays an ordinary object read.
  return request.method == "GET" && query == "session" &&
         IsDirectoryBucket(BucketAndKey(request).first) && BucketAndKey(request).second.empty();
}

// Turns a failed signature check into the error form the endpoint's clients parse: the token
// service has its own builder, object storage gets XML, and the others get JSON. The same failure
// carries different names and statuses, for example an unknown key is InvalidAccessKeyId for
// object storage and UnrecognizedClientException in the JSON form.
ServiceResponse SignatureError(Endpoint endpoint, const SignatureVerdict& verdict,
                               const std::string& request_id) {
  if (endpoint == Endpoint::kTokenService) return TokenServiceSignatureError(verdict, request_id);
  if (endpoint == Endpoint::kObjectStorage) {
    switch (verdict.failure) {
      case SignatureFailure::kMissing:
        return XmlError(403, "AccessDenied", "Access Denied", "", request_id);
      case SignatureFailure::kUnknownKey:
        return XmlError(403, "InvalidAccessKeyId",
                        "The access key id you provided does not exist in our records.", "", request_id);
      case SignatureFailure::kBadToken:
        return XmlError(400, "InvalidToken", "The provided token is malformed or otherwise invalid.",
                        "", request_id);
      case SignatureFailure::kStale:
        return XmlError(403, "RequestTimeTooSkewed",
                        "The difference between the request time and the current time is too large.",
                        "", request_id);
      case SignatureFailure::kPayloadMismatch:
        return XmlError(400, "XQorContentSHA256Mismatch", verdict.message, "", request_id);
      case SignatureFailure::kMismatch:
        return XmlError(403, "SignatureDoesNotMatch", verdict.message, "", request_id);
      default:
        return XmlError(400, "AuthorizationHeaderMalformed", verdict.message, "", request_id);
    }
  }
  // The streaming and data-lake endpoints label their JSON errors with the stream content type.
  const std::string_view type =
      endpoint == Endpoint::kStreaming || endpoint == Endpoint::kDataLake ? kStreamContentType
                                                                          : kJsonContentType;
  switch (verdict.failure) {
    case SignatureFailure::kMissing:
      return JsonError(403, "MissingAuthenticationTokenException", verdict.message, type);
    case SignatureFailure::kMalformed:
      return JsonError(400, "IncompleteSignatureException", verdict.message, type);
    case SignatureFailure::kUnknownKey:
    case SignatureFailure::kBadToken:
      return JsonError(403, "UnrecognizedClientException", verdict.message, type);
    case SignatureFailure::kPayloadMismatch:
      return JsonError(400, "InvalidSignatureException", verdict.message, type);
    // A stale request and a signature that does not match both end here, and only the verdict's
    // message tells them apart.
    default:
      return JsonError(403, "InvalidSignatureException", verdict.message, type);
  }
}

// Builds the error for a status or throttle fault in the endpoint's own form. A name given in the
// rule wins; otherwise the name depends on the endpoint and on whether the rule throttles.
ServiceResponse InjectedError(Endpoint endpoint, const FaultRule& rule,
                              const std::string& request_id) {
  const bool throttle = rule.kind == FaultKind::kThrottle;
  if (endpoint == Endpoint::kTokenService) {
    const std::string name = !rule.error_name.empty() ? rule.error_name
                             : throttle                ? "Throttling"
                                                       : "InternalFailure";
    return TokenServiceError(throttle && rule.status == 500 ? 400 : rule.status, name,
                             rule.message, request_id);
  }
  if (endpoint == Endpoint::kContainer) {
    // The container's error carries only a code. The rule's message is not sent, and the name goes
    // into the JSON text without escaping, so it must hold no quotes or backslashes.
    ServiceResponse answer;
    answer.status = rule.status;
    answer.content_type = "application/json";
    answer.body = "{\"code\":\"" + (rule.error_name.empty() ? std::string("InternalError")
                                                               : rule.error_name) +
                  "\"}";
    return answer;
  }
  if (endpoint == Endpoint::kObjectStorage) {
    // A throttle rule with status 500 goes out as 503 here and as 400 for the token service and
    // the JSON endpoints; another status, such as 429, is sent unchanged. A rule that does not
    // throttle keeps its 500.
    const int status = throttle && rule.status == 500 ? 503 : rule.status;
    const std::string name = !rule.error_name.empty() ? rule.error_name
                             : throttle                ? "SlowDown"
                                                       : "InternalError";
    return XmlError(status, name, rule.message, "", request_id);
  }
  const int status = throttle && rule.status == 500 ? 400 : rule.status;
  const std::string name = !rule.error_name.empty()        ? rule.error_name
                           : throttle && endpoint == Endpoint::kSsoAdmin ? "ThrottlingException"
                           : throttle                       ? "TooManyRequestsException"
                           : endpoint == Endpoint::kDataLake ? "InternalServiceException"
                                                            : "InternalServerException";
  return JsonError(status, name, rule.message,
                   endpoint == Endpoint::kStreaming ? kStreamContentType : kJsonContentType);
}

}  // namespace

// All that the service owns, kept behind a pointer so the header does not need these types.
// Members created by Start are empty before it; the plain ones, such as the mint, the fault script
// and the request log, live as long as the service object and keep their content across a Stop and
// a new Start.
struct LocalService::State {
  LocalServiceOptions options;
  // True only while the state folder is a temporary one that Start made; Stop deletes the folder
  // only then.
  bool own_state_folder = false;
  std::filesystem::path data_folder;
  std::unique_ptr<StateFolder> state_folder;  // held while serving
  std::filesystem::path ca_file;
  std::optional<DatabaseSet> databases;
  std::unique_ptr<QueryExecutions> executions;
  std::unique_ptr<QueryApi> api;
  std::unique_ptr<ObjectStore> objects;
  DirectoryBuckets directory_buckets;
  std::unique_ptr<SignatureVerifier> verifier;
  FaultScript faults;
  RequestLog requests;
  // Shared by the endpoints that hand out temporary credentials and by the verifier's lookup,
  // which is how a minted key is accepted on later signed requests.
  CredentialMint mint;
  SamlAssertionRegistry saml_assertions;
  SsoAdminTags sso_admin_tags;
  SsoAdminTags workgroup_tags;
  std::unique_ptr<InstanceMetadata> metadata;
  SsoSessions sso;
  // Atomic because SetMintedLifetime may change it while request threads read it.
  std::atomic<int64_t> minted_lifetime_seconds{3600};
  std::unique_ptr<TlsMaterial> tls_material;
  std::unique_ptr<httplib::Server> server;
  std::thread server_thread;
  IdentityProvider idp;
  // Built with a reference to idp, so idp has to be declared before it.
  OktaIdentityProvider okta{idp};
  std::unique_ptr<IdpSignIn> idp_sign_in;
  // Set by the server thread when its loop ends. Start reads it so as not to wait for a loop that
  // is already over, and Stop reads it to skip stopping such a loop.
  std::atomic<bool> listen_returned{false};
  std::mutex lifecycle_mutex;  // Start and Stop one at a time, whatever the threads
  int port = 0;
  // Guards the stopping flag. It is separate from lifecycle_mutex because Stop holds that one
  // while it joins the server thread; a request sleeping in Pause that needed the same mutex would
  // block the join for ever.
  std::mutex stop_mutex;
  std::condition_variable stop_wake;
  bool stopping = false;

  void Dispatch(LocalService& service, const httplib::Request& request,
                httplib::Response& response);
  ServiceResponse Serve(LocalService& service, Endpoint endpoint, const std::string& operation,
                        const httplib::Request& request, const std::string& request_id,
                        bool ignore_range = false);
  ServiceResponse Stream(const httplib::Request& request);
  // Sleeps unless the service stops first; false when it stopped.
  bool Pause(int milliseconds);
};

bool LocalService::State::Pause(int milliseconds) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  // wait_for returns the value of the predicate, which is true when the service is stopping, hence
  // the negation. The predicate is tested before sleeping, so a Pause begun after the stop returns
  // false at once. A negative time counts as zero.
  return !stop_wake.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)),
                             [&] { return stopping; });
}

// Answers one page of a query's rows. The checks go from the query to the page: the id must be
// known, the query must have succeeded and its rows must still be held before the page size and
// token are looked at.
ServiceResponse LocalService::State::Stream(const httplib::Request& request) {
  auto invalid = [](const std::string& message) {
    return JsonError(400, "InvalidRequestException", message, kStreamContentType);
  };
  if (!request.has_param("QueryExecutionId")) {
    return invalid("QueryExecutionId is required.");
  }
  const std::string id = request.get_param_value("QueryExecutionId");
  const auto info = executions->Get(id);
  if (!info) {
    return invalid("QueryExecution " + id + " was not found.");
  }
  if (info->state != QueryState::kSucceeded) {
    return invalid(std::string("Query has not succeeded. Current state: ") +
                   QueryStateName(info->state));
  }
  // A query can be known and succeeded while its result is no longer held; the reader is then told
  // so with the executions' own message.
  if (!info->result) {
    return invalid(executions->ExpiredMessage(id));
  }
  std::size_t limit = 1000;
  if (request.has_param("MaxResults")) {
    const std::string text = request.get_param_value("MaxResults");
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the terminator, so "10x" is refused instead of being read as 10.
    // A number too large for long long is clamped by strtoll to its maximum, which the upper bound
    // then refuses.
    if (text.empty() || *end != '\0' || value < 1 || value > static_cast<long long>(kMaxStreamRows)) {
      return invalid("MaxResults must be a number from 1 to " + std::to_string(kMaxStreamRows) + ".");
    }
    limit = static_cast<std::size_t>(value);
  }
  const std::size_t total = info->result->LogicalRowCount();
  std::size_t offset = 0;
  if (request.has_param("NextToken")) {
    const auto token = ReadPageToken(request.get_param_value("NextToken"), id);
    // ReadPageToken is given the query id along with the token. An offset equal to the total
    // passes and gives an empty last page; a larger one would make the row count below wrap
    // around.
    if (!token || *token > total) {
      return invalid("The NextToken is not valid for this query.");
    }
    offset = *token;
  }
  // With 2500 rows and a limit of 1000, offset 1000 gives rows 1000 to 1999 and a token for 2000;
  // offset 2000 ends at 2500 and gives no token, which tells the reader that it is done.
  const std::size_t end = std::min(total, offset + limit);
  const std::string next = end < total ? PageToken(id, end) : "";
  // The last argument says whether this page was the last one.
  executions->NoteRead(info->result, id, next.empty());
  ServiceResponse response = PageResponse(
      StreamPage(info->result, PageContext{info->request.catalog, info->request.database}, offset,
                 end - offset, next),
      kStreamContentType);
  response.headers.emplace_back("x-qorx-quarlo-update-count",
                                std::to_string(info->result->update_count));
  return response;
}

// Runs the handler of an endpoint and returns its answer. Dispatch calls it only once the
// signature or control token has passed, or the endpoint needs neither, so the handlers reached
// here do not repeat that check.
ServiceResponse LocalService::State::Serve(LocalService& service, Endpoint endpoint,
                                           const std::string& operation,
                                           const httplib::Request& request,
                                           const std::string& request_id, bool ignore_range) {
  switch (endpoint) {
    case Endpoint::kControl:
      // The prefix can be cut without a test because Dispatch chose this endpoint by that very
      // prefix.
      return HandleControl(service, request.method,
                           request.path.substr(kControlPrefix.size()), request.body);
    case Endpoint::kStreaming:
      return Stream(request);
    case Endpoint::kObjectStorage: {
      const auto [bucket, key] = BucketAndKey(request);
      if (operation == "CreateSession") return directory_buckets.CreateSession(bucket);
      // A document body that is not well-formed is refused before the operation runs, as the
      // platform's storage does.
      if (!request.body.empty() &&
          StartsWith(Lower(request.get_header_value("Content-Type")), "application/xml") &&
          !ReadXmlItems(request.body)) {
        return XmlError(400, "MalformedXML",
                        "The XML you provided was not well-formed or did not validate against our "
                        "published schema.",
                        "/" + bucket + (key.empty() ? "" : "/" + key), request_id);
      }
      // Under an ignore-range fault the handler gets an empty range, as if the client had sent no
      // Range header.
      return objects->Handle(request.method, bucket, key,
                             ignore_range ? std::string() : request.get_header_value("Range"),
                             request_id);
    }
    case Endpoint::kX509:
      return HandleX509Credentials(PeerCertificateVerified(request),
                                   request.get_header_value(kX509ThingNameHeader),
                                   std::chrono::seconds(minted_lifetime_seconds.load()), mint);
    case Endpoint::kContainer:
      return HandleContainerCredentials(request.get_header_value("Authorization"),
                                        options.container,
                                        std::chrono::seconds(minted_lifetime_seconds.load()), mint);
    case Endpoint::kTokenService:
      // The last argument lets the token service ask whether a given context was issued by this
      // service's own sign-in module.
      return HandleTokenService(
          request.body, options.token_service,
          std::chrono::seconds(minted_lifetime_seconds.load()), mint, request_id,
          [this](const std::string& context) { return sso.IamTokens().ContextIssued(context); });
    case Endpoint::kDataLake:
      return HandleDataLake({operation, request.get_header_value("Content-Type"),
                             request.get_header_value("x-qor-api-version"),
                             request.has_header("X-Qor-Target"), request.body},
                            saml_assertions, std::chrono::seconds(minted_lifetime_seconds.load()), mint);
    case Endpoint::kSsoAdmin: {
      // get_header_value gives only one value of a repeated header, so the count is taken here.
      // The flag is false when any of the three headers is missing or sent twice, and the handler
      // receives it with the request.
      bool one_of_each = true;
      for (const char* name : {"X-Qor-Target", "Content-Type", "x-qor-api-version"}) {
        one_of_each = one_of_each && request.get_header_value_count(name) == 1;
      }
      return HandleSsoAdmin({operation, request.get_header_value("Content-Type"),
                             request.get_header_value("x-qor-api-version"), one_of_each, request.body},
                            sso_admin_tags);
    }
    case Endpoint::kIdentityPool:
      return HandleIdentityPool({operation, request.get_header_value("Content-Type"), request.body},
                                options.identity_pool,
                                std::chrono::seconds(minted_lifetime_seconds.load()), mint);
    case Endpoint::kIdentityProvider:
      // The more particular pages are tried first: the browser sign-in pages, then the device
      // page, then the configured sign-in, which may decline by giving nothing. What none of them
      // takes goes to the general page handler.
      if (IsBrowserSignInPage(request.path)) return HandleBrowserSignInPage(idp, request.method, request.path);
      if (request.path == kSsoDevicePagePath) {
        return HandleSsoDevicePage(request.method, request.get_param_value("user_code"), sso);
      }
      if (auto page = idp_sign_in->Handle(idp, request)) return *page;
      return idp.HandlePage(request.method, request.path);
    case Endpoint::kOkta:
      return okta.Handle(OktaExchangeOf(request), request.get_header_value("Host"));
    case Endpoint::kSignIn: {
      SignInRequest sign_in{request.method, request.path, request.body,
                            request.get_header_value("Content-Type"),
                            request.get_header_value("x-zyl-jarn-metadata-token"),
                            request.get_header_value("x-zyl-jarn-metadata-token-ttl-seconds"),
                            request.get_header_value("x-qor-sso_bearer_token"),
                            request.get_param_value("account_id"),
                            request.get_param_value("role_name"),
                            request.get_param_value("next_token"),
                            request.get_param_value("max_result")};
      return ServeSignIn(operation, sign_in, *metadata, sso,
                         std::chrono::seconds(minted_lifetime_seconds.load()), mint);
    }
    case Endpoint::kQueryApi:
      // The only case that leaves the switch; the code below it serves the query API alone.
      break;
  }
  const std::string content_type = request.get_header_value("Content-Type");
  // Comparing only the start lets a parameter such as a charset follow the type.
  if (!StartsWith(content_type, "application/x-qor-json-1.1") &&
      !StartsWith(content_type, "application/x-qor-json-1.0")) {
    return JsonError(400, "UnknownOperationException",
                     "Requests must have the content type application/x-qor-json-1.1.");
  }
  // An unknown name is refused here, so the API's handler sees only operations that it knows.
  if (!QueryApi::IsKnownOperation(operation)) {
    return JsonError(400, "UnknownOperationException",
                     "The target '" + request.get_header_value("X-Qor-Target") +
                         "' names no operation of this service.");
  }
  return api->Handle(operation, request.body);
}

// Takes one request from routing to the finished response. Three views of the request are kept
// apart: the raw request that handlers read, the sent query and headers that the signature check
// reads, and the redacted copy that goes to the log. Mixing them up would either break signatures
// or put secrets into the log.
void LocalService::State::Dispatch(LocalService& service, const httplib::Request& request,
                                   httplib::Response& response) {
  // Ranges are this service's to answer (object storage), not the HTTP library's.
  const_cast<httplib::Request&>(request).ranges.clear();
  const std::string request_id = RequestId();

  // The tests below run in order and the first match wins, so their order is part of the routing.
  // Object storage is the default, which is why some branches set only the operation.
  Endpoint endpoint = Endpoint::kObjectStorage;
  std::string operation;
  if (StartsWith(request.path, kControlPrefix)) {
    endpoint = Endpoint::kControl;
    operation = "Control";
  } else if (StartsWith(request.path, kIdentityProviderPrefix) || IdpSignIn::Serves(request)) {
    endpoint = Endpoint::kIdentityProvider;
    operation = "IdentityProvider";
  } else if (IsOktaPath(request.path)) {
    endpoint = Endpoint::kOkta;
    operation = "Okta";
  } else if (!options.container.path.empty() && request.path == options.container.path &&
             request.method == "GET") {
    // The container and role-alias routes exist only when their paths are configured; an empty
    // path would otherwise have to be told apart from a real one.
    endpoint = Endpoint::kContainer;
    operation = "ContainerCredentials";
  } else if (!options.x509.role_alias_path.empty() && request.path == options.x509.role_alias_path &&
             request.method == "GET") {
    endpoint = Endpoint::kX509;
    operation = "X509Credentials";
  } else if (auto sign_in = SignInOperation(
                 request.method, request.path, request.get_header_value("Content-Type"),
                 request.target.find('?') == std::string::npos
                     ? ""
                     : request.target.substr(request.target.find('?') + 1))) {
    endpoint = Endpoint::kSignIn;
    operation = *sign_in;
  } else if (request.method == "POST" &&
             StartsWith(request.get_header_value("Content-Type"), kFormContentType)) {
    endpoint = Endpoint::kTokenService;
    operation = TokenServiceOperation(request.body);
  } else if (std::string data_lake = DataLakeOperation(request.method, request.path,
                                                        request.get_header_value("Host"));
             !data_lake.empty()) {
    endpoint = Endpoint::kDataLake;
    operation = std::move(data_lake);
  } else if (!VirtualBucket(request.get_header_value("Host")).empty()) {
    // Tested before the branches for the path "/", since a GET of "/" on a bucket's host belongs
    // to object storage and would otherwise be taken for a result stream. Only HEAD is told apart,
    // so another method is also named GetObject.
    operation = request.method == "HEAD" ? "HeadObject" : "GetObject";
  } else if (request.path == "/" && request.method == "POST" &&
             !SsoAdminOperation(request.get_header_value("X-Qor-Target")).empty()) {
    endpoint = Endpoint::kSsoAdmin;
    operation = SsoAdminOperation(request.get_header_value("X-Qor-Target"));
  } else if (request.path == "/" && request.method == "POST" &&
             !IdentityPoolOperation(request.get_header_value("X-Qor-Target")).empty()) {
    endpoint = Endpoint::kIdentityPool;
    operation = IdentityPoolOperation(request.get_header_value("X-Qor-Target"));
  } else if (request.path == "/" && request.method == "POST") {
    endpoint = Endpoint::kQueryApi;
    const std::string target = request.get_header_value("X-Qor-Target");
    // "VeltroQuarlo.X" becomes "X". A target without the prefix is kept whole, so it still appears
    // in the log and in fault matching before Serve judges it.
    operation = StartsWith(target, kTargetPrefix) ? target.substr(kTargetPrefix.size()) : target;
  } else if (request.path == "/" && (request.method == "GET" || request.method == "HEAD")) {
    endpoint = Endpoint::kStreaming;
    operation = "GetQueryResultsStream";
  } else {
    operation = request.method == "HEAD" ? "HeadObject" : "GetObject";
  }

  const std::size_t question = request.target.find('?');
  if (endpoint == Endpoint::kObjectStorage && question != std::string::npos &&
      IsSessionRequest(request, request.target.substr(question + 1))) {
    // A session request was routed as an ordinary read of a bucket with an empty key. The name
    // must change before the request is logged, because the signature check, the fault script and
    // Serve all go by it.
    operation = "CreateSession";
  }
  LoggedRequest logged;
  logged.operation = operation;
  logged.method = request.method;
  logged.path = request.path;
  logged.query = question == std::string::npos ? "" : request.target.substr(question + 1);
  // The check reads the query as sent.
  const std::string sent_query = logged.query;
  for (const auto& [name, value] : request.headers) {
    // These four names are added to the headers by the HTTP library and were not sent by the
    // client, so they belong neither in the log nor in the headers being verified.
    if (Lower(name) != "remote_addr" && Lower(name) != "remote_port" &&
        Lower(name) != "local_addr" && Lower(name) != "local_port") {
      logged.headers.emplace_back(name, value);
    }
  }
  // The check reads the headers as sent.
  const HeaderList sent_headers = logged.headers;
  // Tokens never reach the log: the container's authorization, the token service's assertions,
  // a directory bucket's session token.
  for (auto& [name, value] : logged.headers) {
    if ((endpoint == Endpoint::kContainer || endpoint == Endpoint::kIdentityProvider) &&
        Lower(name) == "authorization") {
      value = "<redacted>";
    }
    if (endpoint == Endpoint::kObjectStorage && Lower(name) == kSessionTokenHeader) value = "<redacted>";
  }
  if (endpoint == Endpoint::kObjectStorage) logged.query = RedactedSessionTokenQuery(logged.query);
  // Endpoints whose bodies can carry assertions, tokens or passwords log a redacted form. The
  // signature check further down uses request.body, so redaction cannot change its outcome.
  logged.body = endpoint == Endpoint::kTokenService ? RedactTokenServiceForm(request.body)
                 : endpoint == Endpoint::kDataLake   ? RedactSamlAssertion(request.body)
                 : endpoint == Endpoint::kIdentityPool ? RedactIdentityPoolBody(request.body)
                 : endpoint == Endpoint::kOkta       ? std::string("<redacted>")
                 : endpoint == Endpoint::kIdentityProvider ? RedactSignInPasswords(request.body)
                                                     : request.body;
  if (endpoint == Endpoint::kSignIn) RedactSignInRequest(operation, logged.headers, logged.body);
  // Control requests are not logged and get the number 0, which the end of this method takes to
  // mean that there is no entry to complete.
  const uint64_t sequence = endpoint == Endpoint::kControl ? 0 : requests.Add(logged);

  ServiceResponse answer;
  std::optional<FaultRule> fault;
  // The data-lake role assumption is unsigned too: its assertion is the credential.
  const bool unsigned_endpoint =
      endpoint == Endpoint::kContainer || endpoint == Endpoint::kIdentityProvider ||
      endpoint == Endpoint::kOkta || endpoint == Endpoint::kIdentityPool ||
      endpoint == Endpoint::kX509 ||
      (endpoint == Endpoint::kSignIn && !SignInNeedsSignature(operation)) ||
      (endpoint == Endpoint::kTokenService &&
       !TokenServiceNeedsSignature(operation, request.has_header("Authorization"))) ||
      (endpoint == Endpoint::kDataLake && operation == "AssumeDecoratedRoleWithSAML");
  if (endpoint == Endpoint::kControl) {
    // Control routes are guarded by the token instead of a signature. The constant-time comparison
    // keeps the answer's timing from showing how much of a guess was right. Scripted faults are
    // not applied on this path, so a fault rule cannot cut off the routes that manage it.
    if (!ConstantTimeEquals(request.get_header_value(std::string(kControlTokenHeader)),
                            options.control_token)) {
      answer = JsonError(403, "AccessDeniedException",
                         "The control routes need the header " + std::string(kControlTokenHeader) +
                             " with the service's control token.",
                         "application/json");
    } else {
      answer = Serve(service, endpoint, operation, request, request_id);
    }
  } else {
    SignedRequest signed_request;
    signed_request.method = request.method;
    // Without a question mark the position is npos and the whole target is the path. It stays
    // encoded as sent, because the signature was made over that form.
    signed_request.raw_path = request.target.substr(0, question);
    signed_request.raw_query = sent_query;
    signed_request.headers = sent_headers;
    signed_request.body = request.body;
    SignatureScope scope;
    scope.region = options.region;
    // The service name is part of what the client signed, so each endpoint expects its own; the
    // query and streaming endpoints share the last one.
    scope.service = endpoint == Endpoint::kObjectStorage ? "brelk"
                    : endpoint == Endpoint::kTokenService  ? std::string(kTokenServiceSigningName)
                    : endpoint == Endpoint::kDataLake      ? std::string(kDataLakeSigningName)
                    : endpoint == Endpoint::kSsoAdmin      ? std::string(kSsoAdminSigningName)
                    : endpoint == Endpoint::kSignIn        ? std::string(kSsoOidcSigningName)
                                                           : "quarlo";
    // Signers encode the path a second time for most services but not for object storage, so keys
    // with special characters would fail to verify under the wrong form.
    scope.path_form =
        endpoint == Endpoint::kObjectStorage ? PathForm::kAsSent : PathForm::kEncodedAgain;
    scope.unsigned_payload_allowed = endpoint == Endpoint::kObjectStorage;
    // The container endpoint and the token service's identity calls may come unsigned.
    const std::string bucket = endpoint == Endpoint::kObjectStorage ? BucketAndKey(request).first : "";
    // Endpoints that need no signature get a default verdict and rely on it being ok(). A
    // directory bucket has its own check, which is told whether the request is the CreateSession
    // call. The others go straight to the verifier.
    const SignatureVerdict verdict =
        unsigned_endpoint ? SignatureVerdict{}
        : IsDirectoryBucket(bucket)
            ? VerifyDirectoryBucketRequest(directory_buckets, *verifier, options.credentials,
                                           options.allowed_clock_skew, bucket,
                                           operation == "CreateSession", signed_request, scope,
                                           std::chrono::system_clock::now())
            : verifier->Verify(signed_request, scope, std::chrono::system_clock::now());
    if (!verdict.ok()) {
      answer = SignatureError(endpoint, verdict, request_id);
    } else {
      // Faults are looked up by operation name, and only after the signature has passed, so a
      // refused request does not draw one from the script.
      fault = faults.Take(operation);
      if (fault && fault->kind == FaultKind::kDelay) {
        // A delay only postpones the answer; the request is then served as usual.
        Pause(fault->delay_ms);
      }
      if (fault && fault->kind == FaultKind::kBare) {
        // The log entry is completed here because the early return skips the completion at the end
        // of the method. The bare answer, a status line with no headers, is written to the
        // connection directly and not through the library.
        requests.Complete(sequence, fault->status, FaultKindName(fault->kind));
        AnswerAndClose(request.local_port, request.remote_addr, request.remote_port,
                       "HTTP/1.1 " + std::to_string(fault->status) + " OK\r\n\r\n");
        response.status = 500;
        return;
      }
      if (fault && (fault->kind == FaultKind::kReset || fault->kind == FaultKind::kStall)) {
        // A stall is a reset that first waits in silence. A stop of the service cuts the wait
        // short through Pause, and the connection is reset all the same.
        if (fault->kind == FaultKind::kStall) {
          Pause(fault->delay_ms);
        }
        // Logged with status 0, as the client gets no HTTP status.
        requests.Complete(sequence, 0, FaultKindName(fault->kind));
        ResetConnection(request.local_port, request.remote_addr, request.remote_port);
        response.status = 500;
        return;
      }
      if (fault && (fault->kind == FaultKind::kStatus || fault->kind == FaultKind::kThrottle)) {
        // Injected errors and canned answers replace Serve, so the operation does not run and has
        // no effect on the service's state.
        answer = InjectedError(endpoint, *fault, request_id);
      } else if (fault && fault->kind == FaultKind::kAnswer) {
        answer.status = fault->status;
        answer.body = fault->body;
        answer.content_type = fault->content_type;
        answer.headers = fault->headers;
      } else {
        // With the remaining kinds of fault, or with none, the operation really runs; a fault such
        // as truncation changes only how its answer is sent.
        answer = Serve(service, endpoint, operation, request, request_id,
                       fault && fault->kind == FaultKind::kIgnoreRange);
      }
      if (fault && fault->kind == FaultKind::kHeaders) {
        for (const auto& [faultName, value] : fault->headers) {
          const std::string& name = faultName;  // lambdas cannot capture a structured binding in C++17
          // Headers of the same name are removed first, whatever their case, so the fault's value
          // replaces the handler's instead of being sent beside it. If a rule lists one name
          // twice, its last value stays.
          answer.headers.erase(
              std::remove_if(answer.headers.begin(), answer.headers.end(),
                             [&](const auto& header) { return Lower(header.first) == Lower(name); }),
              answer.headers.end());
          answer.headers.emplace_back(name, value);
        }
      }
    }
  }

  response.status = answer.status;
  // Object storage names its request id headers differently and adds a second id derived from the
  // first, so the pair always belongs together. Control and container answers carry no id.
  if (endpoint == Endpoint::kObjectStorage) {
    response.set_header("x-qor-request-id", request_id);
    response.set_header("x-qor-id-2", Sha256Hex(request_id).substr(0, 24));
  } else if (endpoint != Endpoint::kControl && endpoint != Endpoint::kContainer) {
    response.set_header("x-qorx-requestid", request_id);
  }
  for (const auto& [name, value] : answer.headers) {
    response.set_header(name, value);
  }
  const bool truncate = fault && fault->kind == FaultKind::kTruncate;
  const bool lying_length = fault && fault->kind == FaultKind::kLength;
  const uint64_t real_length = answer.BodyLength();
  // A lying Content-Length: announced, and never more than that sent (a longer one cut).
  const int64_t announced_length =
      lying_length ? std::max<int64_t>(0, static_cast<int64_t>(real_length) + fault->bytes)
                   : static_cast<int64_t>(real_length);
  const uint64_t length = static_cast<uint64_t>(announced_length);
  // For a body of 100 bytes, a length fault of +10 announces 110 and allows 100 to be sent, and
  // one of -10 announces and allows 90. Truncation keeps 100 announced: a negative count sends
  // half, 50, and a count of 30 sends 30.
  const uint64_t sent = lying_length ? std::min(length, real_length)
                        : !truncate  ? length
                        : fault->bytes < 0 ? length / 2
                                           : std::min<uint64_t>(length, static_cast<uint64_t>(fault->bytes));
  if (fault && fault->kind == FaultKind::kTrickle && answer.pieces.empty() && !answer.file &&
      !answer.head_only) {
    // The library calls the provider after Dispatch has returned, so the body moves into shared
    // memory that the lambda keeps alive.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const int pause = fault->delay_ms;
    response.set_content_provider(
        body->size(), answer.content_type,
        [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
          // Sends one byte a call and then waits, so 100 bytes take 100 pauses. Bodies that come
          // from a file or in pieces do not trickle; they go out through their own branches below.
          if (offset >= body->size() || !sink.write(body->data() + offset, 1)) return false;
          // A stopping service ends the answer.
          return Pause(pause);
        });
  } else if (answer.head_only) {
    const int64_t head_length =
        static_cast<int64_t>(answer.head_length) + (lying_length ? fault->bytes : 0);
    // Announces the length that a read would have had, while the provider writes no bytes. A
    // length fault that would make it negative is held at 0.
    response.set_content_provider(
        static_cast<uint64_t>(std::max<int64_t>(0, head_length)), answer.content_type,
        [](size_t, size_t, httplib::DataSink&) { return false; });
    // The HTTP library announces no length of nothing; object storage says an empty object's.
    if (head_length <= 0) {
      response.set_header("Content-Length", "0");
    }
  } else if (answer.file) {
    std::shared_ptr<const FileDescriptor> file = std::move(answer.file);
    const uint64_t start = answer.file_offset;
    response.set_content_provider(
        length, answer.content_type,
        [file, start, sent](size_t offset, size_t wanted, httplib::DataSink& sink) {
          // Once the allowed bytes are out, false tells the library to give up. When more was
          // announced than sent, the client sees the body break off early.
          if (offset >= sent) return false;
          char buffer[65536];
          const std::size_t chunk = std::min<std::size_t>({sizeof buffer, wanted, sent - offset});
          // pread takes its own position and leaves the descriptor's alone. A read that fails or
          // meets the end of the file ends the answer, since the announced length can no longer be
          // met.
          const ssize_t got =
              ::pread(file->Get(), buffer, chunk, static_cast<off_t>(start + offset));
          if (got <= 0) return false;
          return sink.write(buffer, static_cast<std::size_t>(got));
        });
  } else if (!answer.pieces.empty()) {
    // The pieces go out as they lie: text as it is, the page's rows from the result's file a
    // buffer at a time.
    auto owner = answer.owner;
    // The lambda holds the pieces and also their owner, which it never reads; holding it keeps the
    // owner alive until the last byte is sent.
    auto pieces = std::make_shared<std::vector<BodyPiece>>(std::move(answer.pieces));
    response.set_content_provider(
        length, answer.content_type,
        [owner, pieces, sent](size_t offset, size_t wanted, httplib::DataSink& sink) {
          if (offset >= sent) return false;
          // Finds the piece that holds the offset by adding up sizes, then writes one chunk from
          // that piece alone. With pieces of 10 and 100 bytes, offset 25 skips the first and
          // starts at byte 15 of the second. The library calls again with a higher offset for what
          // remains.
          uint64_t start = 0;
          for (const BodyPiece& piece : *pieces) {
            if (offset < start + piece.Size()) {
              const uint64_t at = offset - start;
              if (piece.file == nullptr) {
                // At most 4 MiB of text goes out per call, and never more than the library wanted
                // or the fault allows.
                const std::size_t chunk = std::min<std::size_t>(
                    {piece.text.size() - at, wanted, sent - offset, std::size_t{4} << 20});
                return sink.write(piece.text.data() + at, chunk);
              }
              // One buffer of 256 KiB a serving thread: a read of that size costs less than four.
              static thread_local char buffer[1 << 18];
              const std::size_t chunk = std::min<uint64_t>(
                  {sizeof buffer, piece.length - at, wanted, sent - offset});
              return piece.file->Read(piece.offset + at, buffer, chunk) &&
                     sink.write(buffer, chunk);
            }
            start += piece.Size();
          }
          return false;
        });
  } else if (truncate) {
    auto body = std::make_shared<std::string>(std::move(answer.body));
    response.set_content_provider(
        length, answer.content_type, [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
          // The full length is announced but only the allowed part is written; the false that
          // follows makes the library break off instead of waiting for the rest.
          if (offset < sent) sink.write(body->data() + offset, sent - offset);
          return false;
        });
  } else {
    response.set_content(std::move(answer.body), answer.content_type.c_str());
  }
  if (sequence != 0) {
    requests.Complete(sequence, answer.status, fault ? FaultKindName(fault->kind) : "");
  }
}

// Only stores the options; folders, the port and threads are first touched in Start.
LocalService::LocalService(LocalServiceOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

// Also correct for a service that was never started, as Stop tests what exists before it uses it.
LocalService::~LocalService() { Stop(); }

void LocalService::Start() {
  // The order matters: the state folder is locked before anything in it is changed, the data is
  // complete before the port is bound, and earlier leftovers are removed only once both are held.
  // A step that fails throws, and a later Start may try again.
  State& s = *state_;
  std::lock_guard<std::mutex> lifecycle(s.lifecycle_mutex);
  // The server pointer marks a running service. A failed bind resets it, so that failure does not
  // block the next Start.
  if (s.server) {
    throw std::logic_error("the service is running already");
  }
  // A client that goes away must not end the process through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  LocalServiceOptions& options = s.options;
  // Missing keys and the control token are generated and written back into the options, so callers
  // can read them through Options() and a restart of the same object keeps them.
  if (options.credentials.access_key_id.empty()) {
    options.credentials.access_key_id = "QLOCAL" + RandomHex(7);
  }
  if (options.credentials.secret_key.empty()) {
    options.credentials.secret_key = RandomHex(20);
  }
  if (options.control_token.empty()) {
    options.control_token = RandomHex(16);
  }
  if (options.state_folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarlo-local-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so the string holds the
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder");
    }
    options.state_folder = pattern;
    s.own_state_folder = true;
  }
  // Held until Stop; a Start that fails lets it go with the lock. Every file below is reached
  // through the descriptors checked here.
  auto folder = std::make_unique<StateFolder>(options.state_folder);
  const auto results = std::make_shared<const ResultsFolder>(*folder);
  results->CheckEarlierRuns(*folder);
  const std::shared_ptr<const HeldFolder> objects = folder->Subfolder("objects");
  std::shared_ptr<const HeldFolder> data;
  if (options.data_folder.empty()) {
    data = folder->Subfolder("data");
    // Samples are made only when default.db is absent, so a state folder used before keeps its
    // databases.
    if (!data->Entry("default.db")) {
      CreateSampleDatabases(*data);
    }
    // The second catalog holds a database of its own, so no table is listed twice.
    if (options.description.catalogs.size() > 1) {
      const std::string& second = options.description.catalogs[1].name;
      // Looked up before the folder is asked for below; an entry that was already there keeps its
      // content and gets no second sample.
      const bool made = data->Entry(second).has_value();
      const std::optional<HeldFolder> place = data->Subfolder(second, true);
      if (!made) CreateSecondCatalogSample(*place);
    }
  } else {
    data = std::make_shared<const HeldFolder>(options.data_folder, false, "the data folder",
                                              "give --data a folder of your own");
  }
  s.data_folder = data->Shown();
  std::vector<std::string> catalogs;
  for (const CatalogInfo& catalog : options.description.catalogs) catalogs.push_back(catalog.name);
  s.databases.emplace(data, catalogs);
  // Mostly concerns a data folder given by the user, as the default one has just received its
  // samples.
  if (s.databases->Names().empty()) {
    throw std::runtime_error("no <database>.db file in " + s.data_folder.string());
  }
  // Before the port is bound: no client that knows the port finds the sample half made.
  if (options.bench_rows >= 0) {
    // A negative row count means that no table is wanted, so the database is required only when
    // one is.
    if (!s.databases->Has("default")) {
      throw std::runtime_error("no database default for bench_rows");
    }
    quarlo_local::GenerateBenchTable(*s.databases, "default", options.bench_rows,
                                     options.stop_starting);
  }
  // At least one worker runs even if the option is zero or negative. The catalog names are moved
  // away here, so they must not be used further down.
  s.executions = std::make_unique<QueryExecutions>(
      *s.databases, results, std::max(1, options.query_workers), std::move(catalogs), options.kept);
  s.executions->SetTiming(options.timing);
  s.api = std::make_unique<QueryApi>(*s.executions, *s.databases, options.description,
                                     s.workgroup_tags);
  s.objects = std::make_unique<ObjectStore>(*s.executions, objects);
  s.metadata = std::make_unique<InstanceMetadata>(options.instance_metadata);
  s.idp_sign_in = std::make_unique<IdpSignIn>(options.idp_sign_in);
  s.sso.Seed(options.sso);
  s.minted_lifetime_seconds = options.minted_lifetime.count();
  for (const std::string& assertion : options.saml_assertions) s.saml_assertions.Register(assertion);
  // The lambda lets the verifier accept keys minted while serving, along with their expiry; an id
  // the mint does not know gives nothing. It refers to the State, which owns the verifier and so
  // outlives it.
  s.verifier = std::make_unique<SignatureVerifier>(
      options.credentials, options.allowed_clock_skew,
      [&s](const std::string& access_key_id) -> std::optional<TemporaryCredentials> {
        const std::optional<MintedCredentials> minted = s.mint.Find(access_key_id);
        if (!minted) return std::nullopt;
        return TemporaryCredentials{minted->credentials, minted->expiration};
      });

  if (options.tls) {
    s.tls_material = std::make_unique<TlsMaterial>(MakeTlsMaterial());
    const TlsMaterial& material = *s.tls_material;
    // The authority's certificate is written into the state folder so that clients can be told to
    // trust it.
    s.ca_file = folder->Path() / "ca.pem";
    WriteCaCertificate(material, folder->Folder(), "ca.pem");
    auto tls_server = std::make_unique<httplib::SSLServer>(material.server_certificate.get(),
                                                           material.server_key.get());
    if (!tls_server->is_valid()) {
      throw std::runtime_error("the TLS server could not be set up");
    }
    if (!options.x509.role_alias_path.empty()) {
      // Asked, never required: the other endpoints serve peers without one.
      SSL_CTX* context = tls_server->ssl_context();
      // The first call lets the server verify certificates signed by the test authority; the
      // second names that authority to clients, which helps them pick a certificate to send.
      if (X509_STORE_add_cert(SSL_CTX_get_cert_store(context), material.ca_certificate.get()) != 1 ||
          SSL_CTX_add_client_CA(context, material.ca_certificate.get()) != 1) {
        throw std::runtime_error("the TLS server cannot ask for client certificates");
      }
      // Without the flag that makes a certificate mandatory, a peer that sends none still
      // connects, while one that sends a bad certificate fails the handshake.
      // PeerCertificateVerified tells the first case apart later.
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    s.server = std::move(tls_server);
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *s.server;
  // The library takes ownership of the queue it gets here and deletes it.
  server.new_task_queue = [] { return new ConnectionThreads(); };
  server.set_tcp_nodelay(true);
  // Accepted connections inherit the listening socket's buffers: a page then goes out in one
  // send, without the sleeps and wake-ups of a small buffer.
  server.set_socket_options([](socket_t sock) {
    // A restart may bind a port whose old connections linger, but never one another listener
    // holds (the library's default would share it, splitting the connections between the two).
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // 4 MiB, requested before the socket listens so that accepted connections start with it.
    const int size = 4 << 20;
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  });
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(30);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // Bodies above 32 MiB are refused by the library before Dispatch sees them.
  server.set_payload_max_length(std::size_t{32} << 20);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    state_->Dispatch(*this, request, response);
  };
  // One pattern matches every path because Dispatch does its own routing. The library passes HEAD
  // requests to the Get handlers, so they need no line of their own.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        // Kept for exceptions that do not derive from std::exception, which have no message to
        // show.
        std::string message = "unexpected failure";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& failure) {
          message = failure.what();
        } catch (...) {
        }
        const ServiceResponse answer = JsonError(500, "InternalServerException", message);
        response.status = answer.status;
        response.set_content(answer.body, answer.content_type.c_str());
      });

  // Only the loopback address: the service is never reachable from another machine.
  errno = 0;
  // Port 0 lets the system pick a free port, and the chosen number is returned. A failure of
  // either call ends up as a value that is not positive.
  if (options.port == 0) {
    s.port = server.bind_to_any_port("127.0.0.1");
  } else {
    s.port = server.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (s.port <= 0) {
    // Copied before the server is destroyed, since closing its socket may change errno. It was
    // cleared before binding, so 0 means that the system gave no reason.
    const int failure = errno;
    s.server.reset();
    throw std::runtime_error(
        "cannot listen on 127.0.0.1:" + std::to_string(options.port) +
        (failure == EADDRINUSE ? ": the port is in use (another program or service listens on it)"
         : failure != 0        ? std::string(": ") + std::strerror(failure)
                               : std::string()));
  }
  // What an earlier run left (killed before it could clean up) belongs to no query of this one;
  // only now, with the folder's lock and the port held, is it surely no other service's.
  results->RemoveEarlierRuns(*folder);
  // From here the lock on the folder lives until Stop; until now a local pointer held it and
  // released it on a throw.
  s.state_folder = std::move(folder);
  // A restart of the same object therefore asks for the same port, even if the first one was
  // picked by the system.
  options.port = s.port;
  // The page's address contains the port, so it can be set only after binding.
  s.sso.SetOwnVerificationPage((options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                               std::to_string(s.port) + std::string(kSsoDevicePagePath));
  {
    std::lock_guard<std::mutex> lock(s.stop_mutex);
    // Cleared before the loop runs; after a restart, a flag left set would make each Pause return
    // at once.
    s.stopping = false;
  }
  s.listen_returned = false;
  s.server_thread = std::thread([&server, &s] {
    server.listen_after_bind();
    s.listen_returned = true;
  });
  // The server's stop() only acts once its loop runs: a Stop that came earlier would leave the
  // listener bound and the thread serving for ever.
  while (!server.is_running() && !s.listen_returned) {
    // Watching listen_returned as well ends the wait when the loop has come and gone between two
    // looks; is_running alone would then stay false and this would never finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LocalService::Stop() {
  // May be called repeatedly or without a Start. Paused requests are woken first, so that the join
  // below does not have to wait out their delays.
  State& s = *state_;
  std::lock_guard<std::mutex> lifecycle(s.lifecycle_mutex);
  {
    std::lock_guard<std::mutex> lock(s.stop_mutex);
    // Set under the mutex so that a Pause that has just tested the flag, but does not sleep yet,
    // cannot miss the wake-up.
    s.stopping = true;
  }
  s.stop_wake.notify_all();
  if (s.executions) {
    // Only shut down at this point, because request threads may still use the object; it is
    // destroyed after they have ended.
    s.executions->Shutdown();
  }
  if (s.server_thread.joinable()) {
    // Start returned only once the loop ran, so this closes the listening socket; the join waits
    // for the loop and its request workers to end.
    if (!s.listen_returned) s.server->stop();
    s.server_thread.join();
  }
  // With no request thread left, the parts are destroyed before what they were built on: the API
  // and the object store before the executions, and those before the databases.
  s.server.reset();
  s.api.reset();
  s.objects.reset();
  s.executions.reset();
  s.databases.reset();
  if (s.own_state_folder) {
    // Emptied through the folder's descriptor; its name goes last, and only while empty.
    try {
      if (s.state_folder) {
        s.state_folder->Folder().Empty();
      } else {
        // Reached when Start made the temporary folder and then failed before handing over its
        // lock; the folder is opened again just to empty it. Errors are swallowed, since Stop also
        // runs from the destructor.
        HeldFolder(s.options.state_folder, false, "the state folder", "").Empty();
      }
    } catch (const std::exception&) {
    }
    s.state_folder.reset();
    ::rmdir(s.options.state_folder.c_str());
    s.own_state_folder = false;
    // A later Start makes a new temporary folder instead of reusing the removed one unowned.
    s.options.state_folder.clear();
    s.data_folder.clear();
    s.ca_file.clear();
  }
  // A folder chosen by the caller is only released here; its content stays for a later run.
  s.state_folder.reset();
}

int LocalService::Port() const { return state_->port; }
std::string LocalService::HostPort() const { return "127.0.0.1:" + std::to_string(state_->port); }
std::string LocalService::BaseUrl() const {
  return (state_->options.tls ? "https://" : "http://") + HostPort();
}
const LocalServiceOptions& LocalService::Options() const { return state_->options; }
std::filesystem::path LocalService::CaCertificateFile() const { return state_->ca_file; }
std::filesystem::path LocalService::DataFolder() const { return state_->data_folder; }
FaultScript& LocalService::Faults() { return state_->faults; }
RequestLog& LocalService::Requests() { return state_->requests; }
DirectoryBuckets& LocalService::DirectoryBucketSessions() { return state_->directory_buckets; }
// The executions exist only between Start and Stop, so this call, SetTiming and Timing must not be
// used outside that time.
QueryExecutions& LocalService::Executions() { return *state_->executions; }
void LocalService::SetTiming(const QueryTiming& timing) { state_->executions->SetTiming(timing); }
SamlAssertionRegistry& LocalService::SamlAssertions() { return state_->saml_assertions; }

SsoAdminTags& LocalService::SsoAdminTagStore() { return state_->sso_admin_tags; }
SsoAdminTags& LocalService::WorkGroupTagStore() { return state_->workgroup_tags; }

void LocalService::SetMintedLifetime(std::chrono::seconds lifetime) {
  // Applies to credentials minted from now on. The next Start puts the configured lifetime back.
  state_->minted_lifetime_seconds = lifetime.count();
}
CredentialMint& LocalService::Mint() { return state_->mint; }
IdentityProvider& LocalService::IdentityProviderModule() { return state_->idp; }
OktaIdentityProvider& LocalService::OktaModule() { return state_->okta; }
// Needs a Start first, as the module is created there. It is not destroyed by Stop, but a new
// Start replaces it, and references to the old one then dangle.
InstanceMetadata& LocalService::Metadata() { return *state_->metadata; }
IamIdTokens& LocalService::IamTokens() { return state_->sso.IamTokens(); }

ClientCertificate LocalService::IssueClientCertificate(const std::string& common_name) const {
  // The material is made only in a Start with TLS, and it holds the authority that signs the
  // certificate.
  if (state_->tls_material == nullptr) {
    throw std::runtime_error("client certificates need the service started with TLS");
  }
  return quarlo_local::IssueClientCertificate(*state_->tls_material, common_name);
}
SsoSessions& LocalService::Sso() { return state_->sso; }
QueryTiming LocalService::Timing() const { return state_->executions->Timing(); }

void LocalService::PutObject(const std::string& bucket, const std::string& key,
                             const std::string& bytes) {
  if (!state_->objects) throw std::logic_error("the service is not started");
  // The store is given one path made of bucket and key: "b" and "x/y" become "b/x/y".
  state_->objects->PutObject(bucket + "/" + key, bytes);
}

void LocalService::GenerateBenchTable(int64_t rows, const std::string& database) {
  if (!state_->databases) throw std::logic_error("the service is not started");
  if (!state_->databases->Has(database)) {
    throw std::invalid_argument("no database " + database);
  }
  // Qualified because the method's own name would otherwise hide the free function that does the
  // work.
  quarlo_local::GenerateBenchTable(*state_->databases, database, rows);
}

}  // namespace quarlo_local
