// The runtime's network credentials providers through its own connection manager and HTTP/1.1
// (TLS where used) against the local test service: the instance metadata module, the container
// endpoint and the device endpoint, with its faults, and the default chain pointed at them.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-auth/fake_auth_http.h"
#include "crt/zyl-c-auth/no_platform_credentials.h"
#include "crt/zyl-c-http/h1_test_support.h"
#include "local_service.h"
#include "support/scoped_environment_variable.h"

namespace {

using crt_test::FetchedCredentials;
using quarlo::testing::ScopedEnvironmentVariable;

// Fetches credentials with the runtime's providers from the service's metadata, container and
// device endpoints, and compares what arrives with the service's own record of what it minted. A
// test calls StartService first, because the provider builders read the service's port, then
// builds a provider, calls Fetch, checks the answer and calls Release. Answers and shut-downs come
// through callbacks, so FetchedCredentials and the fixture's signal do the waiting. The
// default-chain fixture reuses all of this and adds a builder of its own.
constexpr size_t kWireRetries = 4;

// Over the caller's text, which must outlive the cursor's use.
zyl_byte_cursor WireBytes(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
// Without this overload a C string would convert to a temporary std::string, and the cursor would
// point at freed text as soon as the full expression ended.
zyl_byte_cursor WireBytes(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// A bootstrap over the runtime's loop and resolver, and providers torn down until their shut-down.
class RuntimeCredentialsOnTheWire : public ::testing::Test {
 protected:
  // Called by each test rather than by SetUp, since the options differ: the device test turns TLS
  // on. The token is set here, and tests read it back from the service's options.
  void StartService(quarlo_local::LocalServiceOptions options) {
    options.container.authorization_token = "container-token-of-the-wire-test";
    service_ = std::make_unique<quarlo_local::LocalService>(std::move(options));
    service_->Start();
  }
  void SetUp() override {
    // The library comes up before the loops, the bootstrap and the strategy below, and TearDown
    // cleans it up after they are gone.
    zyl_auth_library_init(nullptr);
    client_ = std::make_unique<http_test::LoopbackClient>();
    bootstrap_ = client_->bootstrap;
    // Retries enough that a slow run (a first byte later than the client's second) still ends
    // the way the case means.
    retry_group_ = zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr);
    zyl_exponential_backoff_retry_options retry{};
    retry.el_group = retry_group_;
    // Four retries after the first attempt, so a request that keeps failing is sent five times.
    retry.max_retries = kWireRetries;
    retry.backoff_scale_factor_ms = 20;
    retry_ = zyl_retry_strategy_new_exponential_backoff(zyl_default_allocator(), &retry);
    ASSERT_NE(retry_, nullptr);
  }
  // The strategy goes before the loop group it was created on. service_ is still null when a test
  // ended before StartService.
  void TearDown() override {
    zyl_retry_strategy_release(retry_);
    zyl_event_loop_group_release(retry_group_);
    client_.reset();  // waits until the bootstrap is gone
    if (service_ != nullptr) service_->Stop();
    zyl_auth_library_clean_up();
  }

  // The lambda captures nothing, so it converts to a C function pointer, and the fixture travels
  // as user data. The callback writes into the fixture, so a provider built with these options
  // must go through Release before the fixture ends.
  zyl_credentials_provider_shutdown_options Shutdown() {
    return {[](void* user_data) {
              auto* self = static_cast<RuntimeCredentialsOnTheWire*>(user_data);
              self->signal_.Update([&] { ++self->providers_gone_; });
            },
            this};
  }
  // Releases the provider and waits for its shut-down.
  void Release(zyl_credentials_provider* provider) {
    int expected = 0;
    // The target is fixed before the release. Shut-down may finish on another thread straight
    // away, and a count read afterwards could already include it and wait for one too many. With
    // one provider already gone, this waits for two.
    signal_.Update([&] { expected = providers_gone_ + 1; });
    zyl_credentials_provider_release(provider);
    EXPECT_TRUE(signal_.Wait([&] { return providers_gone_ >= expected; }));
  }
  // Asks once and waits for the answer.
  void Fetch(zyl_credentials_provider* provider, FetchedCredentials* into) {
    // Zero means that the query was accepted; the answer comes later through Record, so into must
    // live until then. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, into), 0);
    ASSERT_TRUE(into->Wait());
  }
  // The credentials were minted by the service, for what it says.
  void ExpectMinted(FetchedCredentials& fetched, const std::string& issued_for) {
    ASSERT_EQ(fetched.Error(), 0);
    // Looks the record up by the fetched id, so the secret and the token must belong to that same
    // record and not merely be known to the service.
    const auto minted = service_->Mint().Find(fetched.Id());
    ASSERT_TRUE(minted.has_value());
    EXPECT_EQ(minted->issued_for, issued_for);
    EXPECT_EQ(fetched.Secret(), minted->credentials.secret_key);
    EXPECT_EQ(fetched.Token(), minted->credentials.session_token);
  }
  // An operation that was never requested has to count as 0, which the check on MetadataToken in
  // the container chain test depends on.
  int Received(const std::string& operation) { return service_->Requests().Counts()[operation]; }

  zyl_credentials_provider* NewImds() {
    zyl_credentials_provider_imds_options options{};
    options.shutdown_options = Shutdown();
    options.client.bootstrap = bootstrap_;
    options.client.host = WireBytes("127.0.0.1");
    options.client.port = static_cast<uint16_t>(service_->Port());
    options.client.path_prefix = WireBytes(metadata_prefix_);
    options.client.retry_strategy = retry_;
    return zyl_credentials_provider_new_imds(zyl_default_allocator(), &options);
  }
  // Takes the token as an argument so that a test can offer a wrong one. Unlike NewImds it sets no
  // retry strategy.
  zyl_credentials_provider* NewContainer(const std::string& token) {
    zyl_credentials_provider_tuvo_options options{};
    options.shutdown_options = Shutdown();
    options.bootstrap = bootstrap_;
    options.host = WireBytes("127.0.0.1");
    options.port = static_cast<uint16_t>(service_->Port());
    options.path_and_query = WireBytes(service_->Options().container.path);
    options.auth_token = WireBytes(token);
    return zyl_credentials_provider_new_tuvo(zyl_default_allocator(), &options);
  }

  // A member rather than a local, so the cursors made over it stay valid after the builder has
  // returned.
  const std::string metadata_prefix_{quarlo_local::kInstanceMetadataPrefix};
  std::unique_ptr<quarlo_local::LocalService> service_;
  std::unique_ptr<http_test::LoopbackClient> client_;
  // Borrowed from client_, which TearDown resets; it is not released separately.
  zyl_client_bootstrap* bootstrap_ = nullptr;
  zyl_event_loop_group* retry_group_ = nullptr;
  zyl_retry_strategy* retry_ = nullptr;
  io_test::Signal signal_;
  int providers_gone_ = 0;  // under the signal's mutex
};

TEST_F(RuntimeCredentialsOnTheWire, InstanceMetadataCredentialsThroughTheTokenForm) {
  StartService({});
  // Captures at the most detailed level, so the checks below also cover trace output for the
  // secret and the session token.
  io_test::CapturingLogger logger(ZYL_LL_TRACE);
  zyl_credentials_provider* provider = NewImds();
  ASSERT_NE(provider, nullptr);
  FetchedCredentials fetched;
  Fetch(provider, &fetched);
  ExpectMinted(fetched, "instance:quarlo-local-role");
  // In order; an attempt that a slow run repeats counts once.
  std::vector<std::string> operations;
  for (const auto& entry : service_->Requests().Entries()) {
    // Compares with the last name kept, so a repeated MetadataToken entry folds into one while the
    // order of the three steps is still checked.
    if (operations.empty() || operations.back() != entry.operation) operations.push_back(entry.operation);
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"MetadataToken", "MetadataRoleList",
                                                  "MetadataRoleCredentials"}));
  // The role list ends with a line feed; the name asked for does not.
  EXPECT_EQ(service_->Requests().Entries().back().path,
            std::string(quarlo_local::kInstanceMetadataPrefix) +
                "/latest/meta-data/iam/security-credentials/quarlo-local-role");
  EXPECT_EQ(logger.Count(fetched.Secret()), 0u);
  EXPECT_EQ(logger.Count(fetched.Token()), 0u);
  Release(provider);
}

TEST_F(RuntimeCredentialsOnTheWire, InstanceMetadataFaultsRetriedOrFailedWithTheKindsCode) {
  StartService({});
  struct Case {
    const char* name;
    quarlo_local::FaultKind kind;
    const char* operation;
    int times;  // 0: every request
    int delay_ms;
    bool delivered;
    int error;  // when not delivered; 0: any error
  };
  // The first two cases spoil one request and expect a retry to deliver. The others spoil every
  // request, and expect either exhausted retries or the error code of the step that was answered
  // with 500.
  const Case cases[] = {
      {"a reset, retried", quarlo_local::FaultKind::kReset, "MetadataRoleCredentials", 1, 0, true, 0},
      {"a stall past the first-byte time-out, retried", quarlo_local::FaultKind::kStall,
       "MetadataRoleCredentials", 1, 3000, true, 0},
      {"resets beyond the retries", quarlo_local::FaultKind::kReset, "MetadataRoleCredentials", 0, 0,
       false, 0},
      {"role list answered 500", quarlo_local::FaultKind::kStatus, "MetadataRoleList", 0, 0, false,
       ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE},
      {"credentials answered 500", quarlo_local::FaultKind::kStatus, "MetadataRoleCredentials", 0, 0,
       false, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules and log are emptied for each case, so an earlier fault cannot strike again and
    // Received counts this case's requests alone.
    service_->Faults().Clear();
    service_->Requests().Clear();
    quarlo_local::FaultRule rule;
    rule.operation = c.operation;
    rule.kind = c.kind;
    rule.times = c.times;
    // The stall case waits 3,000 ms, well past the client's one second for a first byte, so the
    // attempt is given up and repeated.
    rule.delay_ms = c.delay_ms;
    service_->Faults().Add(rule);
    zyl_credentials_provider* provider = NewImds();
    ASSERT_NE(provider, nullptr);
    FetchedCredentials fetched;
    Fetch(provider, &fetched);
    EXPECT_EQ(fetched.HadCredentials(), c.delivered);
    if (c.delivered) {
      ExpectMinted(fetched, "instance:quarlo-local-role");
      // A lower bound, because a slow run may add attempts of its own.
      EXPECT_GE(Received(c.operation), 2);  // the failed attempt and its retry
    } else if (c.error != 0) {
      EXPECT_EQ(fetched.Error(), c.error);  // statuses are answers, never retried
    } else {
      EXPECT_NE(fetched.Error(), 0);
      // The first attempt and four retries: five requests.
      EXPECT_EQ(Received(c.operation), static_cast<int>(kWireRetries) + 1);
    }
    Release(provider);
  }
}

TEST_F(RuntimeCredentialsOnTheWire, InstanceMetadataQueriesFromSeveralThreads) {
  StartService({});
  zyl_credentials_provider* provider = NewImds();
  ASSERT_NE(provider, nullptr);
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  std::vector<std::unique_ptr<FetchedCredentials>> answers;
  // All slots exist before the threads start, so the vector does not grow while they read it.
  for (int i = 0; i < kThreads * kEach; ++i) answers.push_back(std::make_unique<FetchedCredentials>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each query a slot of its own: thread 2 with i = 1 writes to slot 7, and the twelve
        // queries fill slots 0 to 11.
        FetchedCredentials* into = answers[static_cast<size_t>(t * kEach + i)].get();
        EXPECT_EQ(zyl_credentials_provider_get_credentials(provider, FetchedCredentials::Record, into), 0);
      }
    });
  }
  // Joining shows that the queries were issued, not that they were answered; the loop below waits
  // for the answers.
  for (std::thread& thread : threads) thread.join();
  for (auto& answer : answers) {
    ASSERT_TRUE(answer->Wait());
    // Exactly one callback per query: a second one would be a fault even if it carried good
    // credentials.
    EXPECT_EQ(answer->Calls(), 1);
    EXPECT_EQ(answer->Error(), 0);
  }
  Release(provider);
}

TEST_F(RuntimeCredentialsOnTheWire, ContainerCredentialsWithItsTokenAndItsFaults) {
  StartService({});
  io_test::CapturingLogger logger(ZYL_LL_TRACE);
  const std::string token = service_->Options().container.authorization_token;
  zyl_credentials_provider* provider = NewContainer(token);
  ASSERT_NE(provider, nullptr);
  FetchedCredentials fetched;
  Fetch(provider, &fetched);
  ExpectMinted(fetched, "container");
  EXPECT_EQ(logger.Count(token), 0u);
  EXPECT_EQ(logger.Count(fetched.Secret()), 0u);

  quarlo_local::FaultRule reset;
  reset.operation = "ContainerCredentials";
  reset.kind = quarlo_local::FaultKind::kReset;
  // The later case with a wrong token expects a status, not a broken connection, so this rule has
  // to be used up by a single request.
  service_->Faults().Add(reset);
  FetchedCredentials after_reset;
  // The same provider is asked again and must send a new request; credentials answered from memory
  // would hide the reset and lower the final count.
  Fetch(provider, &after_reset);
  EXPECT_FALSE(after_reset.HadCredentials());
  EXPECT_NE(after_reset.Error(), 0);
  Release(provider);

  // A wrong token is refused by the endpoint: an answer other than 200.
  provider = NewContainer("not-the-token");
  ASSERT_NE(provider, nullptr);
  FetchedCredentials refused;
  Fetch(provider, &refused);
  EXPECT_EQ(refused.Error(), ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE);
  Release(provider);
  // One request delivered, one reset and one refused.
  EXPECT_EQ(Received("ContainerCredentials"), 3);  // one request each, no retry
}

TEST_F(RuntimeCredentialsOnTheWire, X509CredentialsOnlyWithACertificateOfTheTestAuthority) {
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  // The alias in this path has to match the role_alias given to the provider below.
  options.x509.role_alias_path = "/role-aliases/quarlo-alias/credentials";
  StartService(std::move(options));
  const quarlo_local::ClientCertificate issued = service_->IssueClientCertificate("thing-1");
  std::string ca_pem;
  {
    std::FILE* file = std::fopen(service_->CaCertificateFile().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) ca_pem.append(buffer, got);
    std::fclose(file);
  }
  // Both rounds trust the test authority and differ in the client's own certificate. Without one
  // the connection is still made, and the refusal arrives as an HTTP status.
  for (bool with_certificate : {true, false}) {
    SCOPED_TRACE(with_certificate);
    zyl_tls_ctx_options tls_options;
    zyl_tls_ctx_options_init_default_client(&tls_options, zyl_default_allocator());
    // The options get their own copy of the text, which zyl_tls_ctx_options_clean_up frees once
    // the context has been built.
    zyl_byte_buf_init_copy_from_cursor(&tls_options.ca_file, zyl_default_allocator(), WireBytes(ca_pem));
    if (with_certificate) {
      zyl_byte_buf_init_copy_from_cursor(&tls_options.certificate, zyl_default_allocator(),
                                         WireBytes(issued.certificate_pem));
      zyl_byte_buf_init_copy_from_cursor(&tls_options.private_key, zyl_default_allocator(),
                                         WireBytes(issued.key_pem));
    }
    zyl_tls_ctx* tls = zyl_tls_client_ctx_new(zyl_default_allocator(), &tls_options);
    zyl_tls_ctx_options_clean_up(&tls_options);
    ASSERT_NE(tls, nullptr);
    zyl_credentials_provider_x509_options x509{};
    x509.shutdown_options = Shutdown();
    x509.bootstrap = bootstrap_;
    x509.tls_ctx = tls;
    x509.thing_name = WireBytes("thing-1");
    x509.role_alias = WireBytes("quarlo-alias");
    x509.endpoint = WireBytes("127.0.0.1");
    x509.port = static_cast<uint16_t>(service_->Port());
    zyl_credentials_provider* provider = zyl_credentials_provider_new_x509(zyl_default_allocator(), &x509);
    // Gives up the test's own reference. It stands before the ASSERT so that a failed creation
    // does not leak the context.
    zyl_tls_ctx_release(tls);
    ASSERT_NE(provider, nullptr);
    FetchedCredentials fetched;
    Fetch(provider, &fetched);
    if (with_certificate) {
      ExpectMinted(fetched, "device:thing-1");
    } else {
      EXPECT_EQ(fetched.Error(), ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE);
    }
    Release(provider);
  }
}

// The default chain with no file of the platform's in reach.
class DefaultChainOnTheWire : public RuntimeCredentialsOnTheWire {
 protected:
  // Points just the chain's metadata step at the service. The container endpoint is not an option
  // here; the chain learns of it from environment variables, so those must be set before this is
  // called.
  zyl_credentials_provider* NewChain() {
    zyl_credentials_provider_chain_default_options options{};
    options.shutdown_options = Shutdown();
    options.bootstrap = bootstrap_;
    options.imds_host = WireBytes("127.0.0.1");
    options.imds_port = static_cast<uint16_t>(service_->Port());
    options.imds_path_prefix = WireBytes(metadata_prefix_);
    options.imds_retry_strategy = retry_;
    return zyl_credentials_provider_new_chain_default(zyl_default_allocator(), &options);
  }

  // As a fixture member it is in place before SetUp and stays until after TearDown, and so covers
  // every chain a test builds.
  crt_test::NoPlatformCredentials no_platform_credentials_;
};

TEST_F(DefaultChainOnTheWire, MetadataModuleAnswersAndEnvironmentKeysSendNothing) {
  StartService({});
  zyl_credentials_provider* chain = NewChain();
  ASSERT_NE(chain, nullptr);
  FetchedCredentials fetched;
  Fetch(chain, &fetched);
  ExpectMinted(fetched, "instance:quarlo-local-role");
  Release(chain);

  // Cleared after the first chain is gone, so that an empty log at the end speaks for the second
  // chain alone.
  service_->Requests().Clear();
  // Set after the first half on purpose: with keys in the environment the chain would not have
  // asked the metadata endpoint. Both variables last until the end of the test.
  ScopedEnvironmentVariable key_id("ZYL_ACCESS_KEY_ID", "EID");
  ScopedEnvironmentVariable secret("ZYL_SECRET_ACCESS_KEY", "ESECRET");
  chain = NewChain();
  ASSERT_NE(chain, nullptr);
  FetchedCredentials from_environment;
  Fetch(chain, &from_environment);
  EXPECT_EQ(from_environment.Id(), "EID");
  Release(chain);
  EXPECT_TRUE(service_->Requests().Entries().empty());
}

TEST_F(DefaultChainOnTheWire, ContainerEndpointFromItsVariables) {
  StartService({});
  ScopedEnvironmentVariable full("ZYL_CONTAINER_CREDENTIALS_FULL_URI",
                                 (service_->BaseUrl() + service_->Options().container.path).c_str());
  ScopedEnvironmentVariable token("ZYL_CONTAINER_AUTHORIZATION_TOKEN",
                                  service_->Options().container.authorization_token.c_str());
  // With metadata switched off, the credentials cannot come from that step if the container step
  // fails. The last check confirms that no metadata token was asked for.
  ScopedEnvironmentVariable disabled("ZYL_JARN_METADATA_DISABLED", "true");
  zyl_credentials_provider* chain = NewChain();
  ASSERT_NE(chain, nullptr);
  FetchedCredentials fetched;
  Fetch(chain, &fetched);
  ExpectMinted(fetched, "container");
  Release(chain);
  EXPECT_EQ(Received("MetadataToken"), 0);
}

}  // namespace
