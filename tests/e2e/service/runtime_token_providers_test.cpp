// The runtime's role, web identity and identity-pool credentials providers through the runtime's
// connection manager and HTTP/1.1 against the local test service in the process: credentials
// from each module (the role request passing the token service's own signature check), scripted
// errors, resets and stalls, TLS with the test CA, queries from several threads, and a log that
// never holds a secret or token.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/common/thread.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local_service.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::seconds;

// Each test talks to a fresh in-process service through real event loops, a resolver, a bootstrap
// and a retry strategy. The fixture builds these in dependency order. A test then creates a
// provider, asks it for credentials and compares the answer with the service's mint and its
// request log. Callbacks arrive on other threads, so answers and shutdowns go through small
// mutex-and-condition objects that must outlive the call they were handed to. Teardown releases
// the parts one at a time, waits for the bootstrap, resolver and loop group to report their end,
// and only then searches the captured log for secrets.
constexpr char kWireIdentityToken[] = "wire/identity+token=";
constexpr char kWirePoolIdentity[] = "us-east-1:11111111-2222-4333-8444-555555555555";
constexpr char kWireLoginToken[] = "wire-login-token";
constexpr char kWireServiceSecret[] = "wire-service-secret/+=";

// The cursor borrows the string's bytes and owns nothing, so the string must live for as long as
// the cursor is read.
zyl_byte_cursor WireText(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
// Copies by length, so the result stays valid after the credentials object that owned the bytes is
// released.
std::string WireString(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Every runtime log line, from whatever thread writes it.
class WireLogCapture {
 public:
  // The members are already built when this body runs, so the runtime gets a logger that is ready
  // for calls from any thread.
  WireLogCapture() { zyl_logger_set(&logger_); }
  // Unhooks the global pointer before the mutex, the lines and the logger are destroyed.
  ~WireLogCapture() { zyl_logger_set(nullptr); }
  // The runtime holds the address of logger_, and logger_ holds this, so a copy would still point
  // at the first object.
  WireLogCapture(const WireLogCapture&) = delete;
  WireLogCapture& operator=(const WireLogCapture&) = delete;

  // The lines holding `text`.
  std::vector<std::string> Holding(const std::string& text) {
    // Loop threads may append while a test searches, so reading the lines takes the same lock as
    // writing them.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      // find("") matches at position 0 of any line. Skipping empty text lets Ask pass the empty
      // secret and token of a failed query without a false hit.
      if (!text.empty() && line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  static int Log(zyl_logger* logger, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
    // vsnprintf keeps at most 2047 characters and the terminator, so a longer line is stored cut
    // at that length.
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    auto* self = static_cast<WireLogCapture*>(logger->p_impl);
    // The line is formatted on the caller's own stack first, and the lock covers only the append.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line);
    return 0;
  }
  // Trace level asks the runtime for its most detailed lines, so the search for secrets covers
  // those too.
  static zyl_log_level Level(zyl_logger*, zyl_log_subject_t) { return ZYL_LL_TRACE; }
  // The logger is a member of this object, so there is nothing to free here.
  static void CleanUp(zyl_logger*) {}

  std::mutex mutex_;
  std::vector<std::string> lines_;
  zyl_logger_vtable vtable_{Log, Level, CleanUp, nullptr};
  // Declared after vtable_, whose address it takes. The last field is what Log casts back to find
  // this object.
  zyl_logger logger_{&vtable_, nullptr, this};
};

// One query's answer, delivered on a loop thread.
struct WireAnswer {
  std::mutex mutex;
  std::condition_variable done;
  // A count instead of a flag, so a callback that runs twice for one query shows up as 2.
  int calls = 0;
  // Starts at -1 so that an answer that never came cannot be taken for success, which is 0.
  int error = -1;
  std::string id;
  std::string secret;
  std::string token;

  // Runs as the provider's callback, with user_data being the WireAnswer given to the query. The
  // strings are copied here, so the test can read them later without holding the credentials.
  static void Record(zyl_credentials* credentials, int error_code, void* user_data) {
    auto* self = static_cast<WireAnswer*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->calls;
    self->error = error_code;
    // A failed query brings no credentials; the three strings then stay empty and only the error
    // is set.
    if (credentials != nullptr) {
      self->id = WireString(zyl_credentials_get_access_key_id(credentials));
      self->secret = WireString(zyl_credentials_get_secret_access_key(credentials));
      self->token = WireString(zyl_credentials_get_session_token(credentials));
    }
    // Notifying under the lock matters: a waiter can return and destroy this object as soon as it
    // gets the mutex, which it cannot do before notify_all has finished.
    self->done.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // After 60 seconds without an answer the result is false, so a hang becomes a test failure.
    return done.wait_for(lock, seconds(60), [&] { return calls > 0; });
  }
};

// A one-way latch for the end of an asynchronous teardown. shut_down is never reset, so each
// provider or runtime object needs its own instance.
struct WireShutdown {
  std::mutex mutex;
  std::condition_variable done;
  bool shut_down = false;

  static void Signal(void* user_data) {
    auto* self = static_cast<WireShutdown*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->shut_down = true;
    self->done.notify_all();
  }
  // The returned options carry this object's address, so it must stay in place until Signal has
  // run.
  zyl_credentials_provider_shutdown_options Options() { return {Signal, this}; }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, seconds(60), [&] { return shut_down; });
  }
};

class RuntimeTokenProvidersOnTheWire : public ::testing::Test {
 protected:
  void SetUp() override { StartEverything(false); }

  // Builds the service first and then the client side from the bottom up, since the resolver, the
  // bootstrap and the retry strategy each take the loop group. With tls set, the service speaks
  // TLS and a client context that trusts its CA is made as well.
  void StartEverything(bool tls) {
    zyl_auth_library_init(nullptr);
    quarlo_local::LocalServiceOptions options;
    options.credentials.access_key_id = "QWIRESERVICEKEY";
    options.credentials.secret_key = kWireServiceSecret;
    options.tls = tls;
    // The only web identity token the service is told to accept; the test with "forged-token"
    // relies on that.
    options.token_service.web_identity_tokens = {kWireIdentityToken};
    options.token_service.refused_roles = {"nuv:qor:role/closed"};
    options.identity_pool.identities = {kWirePoolIdentity};
    options.identity_pool.login_tokens = {{"login.wire.example", kWireLoginToken}};
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();

    // Two loops, so callbacks may come from more than one thread.
    group_ = zyl_event_loop_group_new_default(zyl_default_allocator(), 2, &group_shutdown_);
    zyl_host_resolver_default_options resolver = {8, group_, &resolver_shutdown_, nullptr};
    resolver_ = zyl_host_resolver_new_default(zyl_default_allocator(), &resolver);
    zyl_client_bootstrap_options bootstrap{};
    bootstrap.event_loop_group = group_;
    bootstrap.host_resolver = resolver_;
    bootstrap.on_shutdown_complete = WireShutdown::Signal;
    bootstrap.user_data = &bootstrap_gone_;
    bootstrap_ = zyl_client_bootstrap_new(zyl_default_allocator(), &bootstrap);
    zyl_standard_retry_options retry{};
    retry.backoff_retry_options.el_group = group_;
    // Two retries after the first attempt make three requests at most for one query. The 10 ms
    // scale below keeps the waits between them short.
    retry.backoff_retry_options.max_retries = 2;
    retry.backoff_retry_options.backoff_scale_factor_ms = 10;
    retry_ = zyl_retry_strategy_new_standard(zyl_default_allocator(), &retry);
    if (tls) {
      std::ifstream file(service_->CaCertificateFile());
      const std::string ca((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
      zyl_tls_ctx_options tls_options;
      zyl_tls_ctx_options_init_default_client(&tls_options, zyl_default_allocator());
      // The PEM text is copied into the options, which own that buffer until the clean-up below;
      // the local string may then go.
      zyl_byte_buf_init_copy_from_cursor(&tls_options.ca_file, zyl_default_allocator(),
                                         WireText(ca));
      tls_ctx_ = zyl_tls_client_ctx_new(zyl_default_allocator(), &tls_options);
      zyl_tls_ctx_options_clean_up(&tls_options);
    }
  }

  // Releases in the reverse of the building order. Each shutdown is awaited before the next
  // release, because the bootstrap, the resolver and the group finish asynchronously and signal
  // members of this fixture.
  void TearDown() override {
    zyl_tls_ctx_release(tls_ctx_);
    zyl_retry_strategy_release(retry_);
    // Loop threads may log until the group is gone, and the log capture outlives them.
    zyl_client_bootstrap_release(bootstrap_);
    EXPECT_TRUE(bootstrap_gone_.Wait());
    zyl_host_resolver_release(resolver_);
    EXPECT_TRUE(resolver_gone_.Wait());
    zyl_event_loop_group_release(group_);
    EXPECT_TRUE(group_gone_.Wait());
    EXPECT_EQ(zyl_thread_join_all_managed(), 0);  // the group's clean-up thread
    // Stopped only after the client side is gone, so no connection of the runtime is still in use.
    service_->Stop();
    // Searched last, when the loop threads have ended and can add no more lines. "wire%2Fidentity"
    // is the start of the identity token as a form body writes it, with "/" percent-encoded.
    for (const std::string& secret :
         {std::string(kWireServiceSecret), std::string(kWireIdentityToken),
          std::string("wire%2Fidentity"), std::string(kWireLoginToken)}) {
      EXPECT_EQ(log_.Holding(secret), std::vector<std::string>{}) << secret;
    }
  }

  // Releases the provider and waits until its teardown ended.
  static void ReleaseAndWait(zyl_credentials_provider* provider, WireShutdown& shutdown) {
    // The shutdown object must be the one the provider was created with. Waiting here lets it
    // leave the test's scope safely and keeps provider teardown ahead of the fixture's.
    zyl_credentials_provider_release(provider);
    EXPECT_TRUE(shutdown.Wait());
  }

  // Asks once and waits; the answer's secrets must not reach the log.
  void Ask(zyl_credentials_provider* provider, WireAnswer& answer) {
    // A nonzero return means the query was not started, so there would be no answer to wait for.
    // An ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider, WireAnswer::Record, &answer), 0);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(log_.Holding(answer.secret), std::vector<std::string>{});
    EXPECT_EQ(log_.Holding(answer.token), std::vector<std::string>{});
  }

  // Counts requests that reached the service, so every retry adds one. The tests use the running
  // total to tell how many attempts a query took.
  size_t Logged(const std::string& operation) {
    size_t count = 0;
    for (const auto& entry : service_->Requests().Entries()) count += entry.operation == operation;
    return count;
  }

  // Queues one fault for an operation. The tests count on a rule being used up by one request, so
  // two rules make two attempts fail and the third goes through.
  void Script(const std::string& operation, quarlo_local::FaultKind kind, int status = 500,
              const std::string& error_name = "", int delay_ms = 0) {
    quarlo_local::FaultRule rule;
    rule.operation = operation;
    rule.kind = kind;
    rule.status = status;
    rule.error_name = error_name;
    rule.delay_ms = delay_ms;
    service_->Faults().Add(rule);
  }

  // Signs with the same keys the service was configured with, which is what lets the request pass
  // its signature check.
  zyl_credentials_provider* NewRole(const std::string& role, WireShutdown& shutdown) {
    const auto& keys = service_->Options().credentials;
    zyl_credentials* signing_keys =
        zyl_credentials_new(zyl_default_allocator(), WireText(keys.access_key_id),
                            WireText(keys.secret_key), WireText(keys.session_token), UINT64_MAX);
    zyl_credentials_provider_static_options signing_options{};
    signing_options.credentials = signing_keys;
    zyl_credentials_provider* signing =
        zyl_credentials_provider_new_static(zyl_default_allocator(), &signing_options);
    // Drops this function's own reference once the static provider has been made from the keys;
    // the signing provider is released the same way after the role provider exists.
    zyl_credentials_release(signing_keys);
    zyl_credentials_provider_sts_options options{};
    options.shutdown_options = shutdown.Options();
    options.bootstrap = bootstrap_;
    options.host = WireText(host_);
    options.port = static_cast<uint16_t>(service_->Port());
    options.signing_provider = signing;
    options.role_nuv = WireText(role);
    options.role_session_name = WireText(session_);
    options.duration_seconds = 1800;
    options.retry_strategy = retry_;
    zyl_credentials_provider* provider =
        zyl_credentials_provider_new_sts(zyl_default_allocator(), &options);
    zyl_credentials_provider_release(signing);
    return provider;
  }

  // Writes the token to a fixed file name, so a second call replaces the token of the first. Tests
  // therefore release one provider before they make the next.
  zyl_credentials_provider* NewWebIdentity(const std::string& token, WireShutdown& shutdown) {
    token_file_ = dir_.File("web-identity-token");
    // The temporary stream closes at the end of this statement, so the whole token is on disk
    // before the provider is created. The newline is in the file but not in the token the service
    // accepts.
    std::ofstream(token_file_, std::ios::trunc) << token << "\n";
    zyl_credentials_provider_sts_web_identity_options options{};
    options.shutdown_options = shutdown.Options();
    options.bootstrap = bootstrap_;
    options.tls_ctx = tls_ctx_;
    options.host = WireText(host_);
    options.port = static_cast<uint16_t>(service_->Port());
    options.role_nuv = WireText(web_role_);
    options.role_session_name = WireText(session_);
    options.token_file_path = WireText(token_file_);
    // Points at a path in the temporary directory that the fixture never writes, so settings from
    // the machine's own config file stay out of the test. No retry strategy is passed to this
    // kind.
    options.config_file_name_override = WireText(no_config_);
    return zyl_credentials_provider_new_sts_web_identity(zyl_default_allocator(), &options);
  }

  zyl_credentials_provider* NewIdentityPool(const std::string& identity, WireShutdown& shutdown) {
    // options.logins points at this local, so it has to stay in scope through the call that
    // creates the provider.
    const zyl_vessik_identity_provider_token_pair login = {WireText(login_name_),
                                                           WireText(login_token_)};
    zyl_credentials_provider_vessik_options options{};
    options.shutdown_options = shutdown.Options();
    options.bootstrap = bootstrap_;
    options.endpoint = WireText(host_);
    options.port = static_cast<uint16_t>(service_->Port());
    options.identity = WireText(identity);
    options.logins = &login;
    options.login_count = 1;
    options.retry_strategy = retry_;
    return zyl_credentials_provider_new_vessik(zyl_default_allocator(), &options);
  }

  // Declared first, so it is destroyed last and can take log lines for as long as any other member
  // lives.
  WireLogCapture log_;
  quarlo::testing::TempDir dir_;
  std::string host_ = "127.0.0.1";
  std::string session_ = "wire session";
  std::string token_file_;
  std::string web_role_ = "nuv:qor:role/web";
  // Its initializer uses dir_, which therefore has to be declared above it.
  std::string no_config_ = dir_.File("no-config");
  std::string login_name_ = "login.wire.example";
  std::string login_token_ = kWireLoginToken;
  std::unique_ptr<quarlo_local::LocalService> service_;
  zyl_event_loop_group* group_ = nullptr;
  zyl_host_resolver* resolver_ = nullptr;
  zyl_client_bootstrap* bootstrap_ = nullptr;
  zyl_retry_strategy* retry_ = nullptr;
  zyl_tls_ctx* tls_ctx_ = nullptr;
  WireShutdown bootstrap_gone_;
  WireShutdown resolver_gone_;
  WireShutdown group_gone_;
  // The resolver gets a pointer to these options, and they point at resolver_gone_, so both are
  // members and not locals of StartEverything.
  zyl_shutdown_callback_options resolver_shutdown_{WireShutdown::Signal, &resolver_gone_};
  zyl_shutdown_callback_options group_shutdown_{WireShutdown::Signal, &group_gone_};
};

TEST_F(RuntimeTokenProvidersOnTheWire, RoleKindPassesTheSignatureCheckAndRetriesServerFaults) {
  WireShutdown shutdown;
  zyl_credentials_provider* provider = NewRole("nuv:qor:role/reader", shutdown);
  ASSERT_NE(provider, nullptr);
  WireAnswer first;
  Ask(provider, first);
  EXPECT_EQ(first.error, 0);
  // Looks the key up in the service's own record, which proves that the answer came from this
  // service and was issued for the role asked for.
  const auto minted = service_->Mint().Find(first.id);
  ASSERT_TRUE(minted.has_value());
  EXPECT_EQ(minted->credentials.secret_key, first.secret);
  EXPECT_EQ(minted->credentials.session_token, first.token);
  EXPECT_EQ(minted->issued_for, "nuv:qor:role/reader");

  // An error answer and a reset, each retried once.
  Script("AssumeRole", quarlo_local::FaultKind::kStatus, 500);
  Script("AssumeRole", quarlo_local::FaultKind::kReset);
  WireAnswer retried;
  Ask(provider, retried);
  EXPECT_EQ(retried.error, 0);
  // One request for the first query and three for the second: the 500, the reset and the success.
  // The two faults use up both retries.
  EXPECT_EQ(Logged("AssumeRole"), 4u);
  ReleaseAndWait(provider, shutdown);

  WireShutdown refused_shutdown;
  provider = NewRole("nuv:qor:role/closed", refused_shutdown);
  WireAnswer refused;
  Ask(provider, refused);
  EXPECT_EQ(refused.error, ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE);
  EXPECT_EQ(Logged("AssumeRole"), 5u);  // a 403 is not retried
  ReleaseAndWait(provider, refused_shutdown);
}

TEST_F(RuntimeTokenProvidersOnTheWire, WebIdentityKindExchangesTheTokenFileAndRetriesItsCodes) {
  WireShutdown shutdown;
  zyl_credentials_provider* provider = NewWebIdentity(kWireIdentityToken, shutdown);
  ASSERT_NE(provider, nullptr);
  Script("AssumeRoleWithWebIdentity", quarlo_local::FaultKind::kStatus, 400,
         "IDPCommunicationError");
  WireAnswer answer;
  Ask(provider, answer);
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(service_->Mint().Find(answer.id).has_value());
  // The scripted 400 names a code this kind retries, so the first attempt fails and the second
  // succeeds.
  EXPECT_EQ(Logged("AssumeRoleWithWebIdentity"), 2u);
  // The service's request log must show the token redacted in each attempt, the failed one
  // included.
  for (const auto& entry : service_->Requests().Entries()) {
    EXPECT_NE(entry.body.find("WebIdentityToken=<redacted>"), std::string::npos) << entry.body;
  }

  // A reset and a stall end the query: the kind retries only the service's named codes.
  Script("AssumeRoleWithWebIdentity", quarlo_local::FaultKind::kReset);
  WireAnswer reset;
  Ask(provider, reset);
  EXPECT_EQ(reset.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  Script("AssumeRoleWithWebIdentity", quarlo_local::FaultKind::kStall, 500, "", 200);
  WireAnswer stalled;
  Ask(provider, stalled);
  EXPECT_EQ(stalled.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  // Two requests from the first query, then one each for the reset and the stall: 2 + 1 + 1 = 4.
  EXPECT_EQ(Logged("AssumeRoleWithWebIdentity"), 4u);
  ReleaseAndWait(provider, shutdown);

  WireShutdown forged_shutdown;
  provider = NewWebIdentity("forged-token", forged_shutdown);
  WireAnswer forged;
  Ask(provider, forged);
  EXPECT_EQ(forged.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  EXPECT_EQ(Logged("AssumeRoleWithWebIdentity"), 7u);  // three attempts in all
  ReleaseAndWait(provider, forged_shutdown);
}

TEST_F(RuntimeTokenProvidersOnTheWire, IdentityPoolKindGetsCredentialsForItsIdentity) {
  WireShutdown shutdown;
  zyl_credentials_provider* provider = NewIdentityPool(kWirePoolIdentity, shutdown);
  ASSERT_NE(provider, nullptr);
  Script("GetCredentialsForIdentity", quarlo_local::FaultKind::kStatus, 500);
  WireAnswer answer;
  Ask(provider, answer);
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(service_->Mint().Find(answer.id).has_value());
  // The scripted 500 and the retry that succeeded.
  EXPECT_EQ(Logged("GetCredentialsForIdentity"), 2u);
  ReleaseAndWait(provider, shutdown);

  WireShutdown unknown_shutdown;
  provider = NewIdentityPool("us-east-1:unknown", unknown_shutdown);
  WireAnswer unknown;
  Ask(provider, unknown);
  EXPECT_EQ(unknown.error, ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE);
  EXPECT_EQ(Logged("GetCredentialsForIdentity"), 3u);  // a 400 is not retried
  ReleaseAndWait(provider, unknown_shutdown);
}

TEST_F(RuntimeTokenProvidersOnTheWire, QueriesFromSeveralThreadsAreAnsweredOnLoopThreads) {
  WireShutdown shutdown;
  zyl_credentials_provider* provider = NewRole("nuv:qor:role/reader", shutdown);
  ASSERT_NE(provider, nullptr);
  constexpr int kThreads = 4;
  constexpr int kQueriesEach = 3;
  // WireAnswer holds a mutex and cannot be moved, and the callbacks keep its address, so each one
  // is allocated on its own.
  std::vector<std::unique_ptr<WireAnswer>> answers;
  for (int i = 0; i < kThreads * kQueriesEach; ++i)
    answers.push_back(std::make_unique<WireAnswer>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int q = 0; q < kQueriesEach; ++q) {
        // Gives each query its own slot: with three queries per thread, t = 2 and q = 1 use slot
        // 7.
        WireAnswer* answer = answers[t * kQueriesEach + q].get();
        EXPECT_EQ(zyl_credentials_provider_get_credentials(provider, WireAnswer::Record, answer),
                  0);
      }
    });
  }
  // Joining shows only that the queries were submitted; the answers are awaited one by one below.
  for (std::thread& thread : threads) thread.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->error, 0);
  }
  // 4 threads with 3 queries each make 12 requests, so this provider neither caches an answer nor
  // merges queries that overlap.
  EXPECT_EQ(Logged("AssumeRole"), static_cast<size_t>(kThreads * kQueriesEach));
  ReleaseAndWait(provider, shutdown);
}

class RuntimeTokenProvidersOverTls : public RuntimeTokenProvidersOnTheWire {
 protected:
  void SetUp() override { StartEverything(true); }
};

TEST_F(RuntimeTokenProvidersOverTls, WebIdentityTrustsOnlyTheTestCa) {
  WireShutdown shutdown;
  zyl_credentials_provider* provider = NewWebIdentity(kWireIdentityToken, shutdown);
  ASSERT_NE(provider, nullptr);
  WireAnswer answer;
  Ask(provider, answer);
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(service_->Mint().Find(answer.id).has_value());
  ReleaseAndWait(provider, shutdown);

  // A context of the system's trust store does not know the test CA: nothing is sent.
  zyl_tls_ctx_release(tls_ctx_);
  zyl_tls_ctx_options defaults;
  zyl_tls_ctx_options_init_default_client(&defaults, zyl_default_allocator());
  tls_ctx_ = zyl_tls_client_ctx_new(zyl_default_allocator(), &defaults);
  zyl_tls_ctx_options_clean_up(&defaults);
  WireShutdown untrusted_shutdown;
  provider = NewWebIdentity(kWireIdentityToken, untrusted_shutdown);
  WireAnswer untrusted;
  Ask(provider, untrusted);
  EXPECT_EQ(untrusted.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_WEB_IDENTITY_SOURCE_FAILURE);
  // The one entry is from the first query. The second fails in the TLS handshake, before any HTTP
  // request is sent.
  EXPECT_EQ(service_->Requests().Entries().size(), 1u);
  ReleaseAndWait(provider, untrusted_shutdown);
}

}  // namespace
