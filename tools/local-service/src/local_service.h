#pragma once
// The local test service: the query service's JSON API, its streaming results endpoint and object
// storage's result download on one port of 127.0.0.1, backed by SQLite, with every request's
// signature checked, and with faults, delays and a request log that tests can script; beside
// them the container credentials endpoint and the token service, whose minted credentials the
// signature check accepts until they expire.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "container_credentials.h"
#include "data_lake_permissions.h"
#include "directory_buckets.h"
#include "identity_pool.h"
#include "sso_admin_api.h"
#include "minted_credentials.h"
#include "query_api.h"
#include "query_executions.h"
#include "scripting.h"
#include "sign_in_modules.h"
#include "signature.h"
#include "identity_provider.h"
#include "okta_identity_provider.h"
#include "idp_sign_in_router.h"
#include "token_service.h"
#include "tls_material.h"
#include "x509_credentials.h"

namespace quarlo_local {

inline constexpr std::string_view kControlPrefix = "/__quarlo_local/";
inline constexpr std::string_view kControlTokenHeader = "x-quarlo-local-admin";

struct LocalServiceOptions {
  int port = 0;                       // 0: a free port, chosen at start
  std::filesystem::path data_folder;  // the "<database>.db" files; empty: the bundled sample
  std::filesystem::path state_folder; // results and certificates; empty: a temporary folder
  int64_t bench_rows = -1;            // >= 0: "bench_rows" made with that many rows before serving
  // Set while Start makes "bench_rows" (a signal to stop): Start ends early and throws.
  const std::atomic<bool>* stop_starting = nullptr;
  SigningCredentials credentials;     // an empty key id or secret: random ones at start
  std::string region = "us-east-1";
  bool tls = false;
  std::string control_token;          // for the control routes; empty: a random one
  int query_workers = 4;
  std::chrono::seconds allowed_clock_skew{900};
  QueryTiming timing;
  KeptResults kept;  // how many results (and bytes of them on disk) and queries are kept
  ServiceDescription description;
  ContainerCredentialsOptions container;
  X509CredentialsOptions x509;  // with tls: the device endpoint, which asks for a client certificate
  TokenServiceOptions token_service;
  IdentityPoolOptions identity_pool;
  // SAML assertions the data-lake permission service accepts from the start.
  std::set<std::string> saml_assertions;
  InstanceMetadataOptions instance_metadata;
  SsoOptions sso;  // empty secrets and tokens: random ones at start
  IdpSignInOptions idp_sign_in;  // the AzureAD, ADFS and Ping sign-in fakes
  // How long the credentials the container endpoint and the token service mint stay accepted.
  std::chrono::seconds minted_lifetime{3600};
};

class LocalService {
 public:
  explicit LocalService(LocalServiceOptions options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Prepares the data, binds 127.0.0.1 and serves on a thread of its own; throws on failure.
  void Start();
  // Ends the queries and the server; removes a temporary state folder.
  void Stop();

  int Port() const;
  std::string HostPort() const;  // "127.0.0.1:<port>"
  std::string BaseUrl() const;   // "http://127.0.0.1:<port>" or "https://..."
  // The options in force, with the generated credentials and tokens filled in.
  const LocalServiceOptions& Options() const;
  std::filesystem::path CaCertificateFile() const;  // empty without TLS
  // A client certificate the test authority signs (after Start, with TLS); throws without TLS.
  ClientCertificate IssueClientCertificate(const std::string& common_name) const;
  std::filesystem::path DataFolder() const;

  FaultScript& Faults();
  RequestLog& Requests();
  // Sessions of directory buckets: their lifetime, and how many each bucket opened.
  DirectoryBuckets& DirectoryBucketSessions();
  QueryExecutions& Executions();
  void SetTiming(const QueryTiming& timing);
  // For credentials minted from now on.
  void SetMintedLifetime(std::chrono::seconds lifetime);
  CredentialMint& Mint();
  // The SAML assertions the data-lake permission service accepts; others may register more.
  SamlAssertionRegistry& SamlAssertions();
  // The tags the SSO administration service lists per resource, and its page size.
  SsoAdminTags& SsoAdminTagStore();
  // The tags the query API lists per work group (ResourceNUV), and its page size.
  SsoAdminTags& WorkGroupTagStore();
  IdentityProvider& IdentityProviderModule();
  OktaIdentityProvider& OktaModule();
  InstanceMetadata& Metadata();
  SsoSessions& Sso();
  // The id tokens of the OIDC IAM exchange: their shape, and the exchanges received.
  IamIdTokens& IamTokens();
  QueryTiming Timing() const;
  // Places an object of any bytes in object storage (after Start), served with HEAD and ranges.
  void PutObject(const std::string& bucket, const std::string& key, const std::string& bytes);
  // Makes "bench_rows" in the database with `rows` rows of ten columns.
  void GenerateBenchTable(int64_t rows, const std::string& database = "default");

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarlo_local
