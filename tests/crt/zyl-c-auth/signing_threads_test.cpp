// Signing runs at once on several threads: they share only the read-only tables and the
// reference-counted credentials and providers.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/common/date_time.h>
#include <zyl/http/request_response.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth_test_support.h"

namespace {

using namespace crt_test;

// The two counters in the first test must reach kThreads * kRunsPerThread, here 4 * 8 = 32, so
// these values can change without touching the expectations.
constexpr int kThreads = 4;
constexpr int kRunsPerThread = 8;

class SigningThreads : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  void TearDown() override { zyl_auth_library_clean_up(); }
};

// One signed GET with the given credentials; the signature property, or "" on error.
std::string SignOnce(zyl_signing_algorithm algorithm, const zyl_credentials* credentials,
                     SigningOutcome* outcome) {
  // The request and the signable live for one call and belong to the calling thread, so concurrent
  // runs have just the credentials and the library's own state in common.
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, Cur("GET"));
  zyl_http_message_set_request_path(request, Cur("/p?b=2&a=1"));
  zyl_http_message_add_header(request, {Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
  zyl_signing_config_zyl config{};
  config.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config.algorithm = algorithm;
  config.region = Cur("r");
  config.service = Cur("s");
  // The date is pinned to 2024-01-05T07:08:09.045Z. A clock reading would change the signed text
  // from run to run, and the HMAC signatures could no longer be compared.
  zyl_date_time_init_epoch_millis(&config.date, 1704438489045ULL);
  config.credentials = credentials;
  // The config is a local and the outcome is read as soon as this call returns. The helper
  // therefore suits configs that carry their credentials directly, where the callback has run by
  // then, and not ones that wait for a provider.
  const int started = zyl_sign_request(zyl_default_allocator(), signable,
                                       reinterpret_cast<const zyl_signing_config_base*>(&config),
                                       RecordSigningOutcome, outcome);
  zyl_signable_destroy(signable);
  zyl_http_message_release(request);
  // A refusal to start and an error passed to the callback both become "", so callers need one
  // emptiness check.
  return started == 0 && outcome->error == 0 ? outcome->signature : "";
}

TEST_F(SigningThreads, SharedCredentialsSignTheSameOnEveryThread) {
  zyl_credentials* keys = zyl_credentials_new(zyl_default_allocator(), Cur("AKID"),
                                              Cur("secret"), Cur("token"), 0);
  // The reference is computed before any worker starts, so it shows what signing yields without
  // concurrency.
  SigningOutcome reference;
  const std::string expected = SignOnce(ZYL_SIGNING_ALGORITHM_V4, keys, &reference);
  // 64 characters are a 32-byte HMAC-SHA256 in hex. Stopping here also matters for the count
  // below: an empty expected value would equal the "" of failed runs and count them as matches.
  ASSERT_EQ(expected.size(), 64u);

  std::atomic<int> matching{0};
  std::atomic<int> asymmetric_signed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda captures by reference, which holds because the threads are joined before the
    // counters, the keys or the expected text go away.
    threads.emplace_back([&] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        SigningOutcome hmac;
        if (SignOnce(ZYL_SIGNING_ALGORITHM_V4, keys, &hmac) == expected) ++matching;
        // Each asymmetric run derives its own key from the shared record.
        SigningOutcome ecdsa;
        // This checks for success and not for equal text, because ECDSA signatures of the same
        // input need not be identical.
        if (!SignOnce(ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC, keys, &ecdsa).empty()) {
          ++asymmetric_signed;
        }
      }
    });
  }
  // Joining comes before the counters are read and the credentials released, as a running worker
  // still uses both.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(matching.load(), kThreads * kRunsPerThread);
  EXPECT_EQ(asymmetric_signed.load(), kThreads * kRunsPerThread);
  zyl_credentials_release(keys);
}

// One signing is parked until its provider answers. The answer then arrives on one thread while
// another signs with the same credentials object, so its reference count is used from both sides.
TEST_F(SigningThreads, ProviderAnswersOnItsOwnThreadWhileOthersSign) {
  ScriptedProvider provider;
  zyl_credentials* keys = zyl_credentials_new(zyl_default_allocator(), Cur("AKID"),
                                              Cur("secret"), zyl_byte_cursor{}, 0);
  // The request the provider's run signs stays alive here.
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, Cur("GET"));
  zyl_http_message_set_request_path(request, Cur("/"));
  zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
  zyl_signing_config_zyl config{};
  config.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config.algorithm = ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC;
  config.region = Cur("r");
  config.service = Cur("s");
  // With a provider in place of credentials, the call below returns 0 while the signing is still
  // outstanding.
  config.credentials_provider = provider.Get();
  SigningOutcome pending;
  ASSERT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                             reinterpret_cast<const zyl_signing_config_base*>(&config),
                             RecordSigningOutcome, &pending),
            0);
  // The provider must have been asked before the thread below starts, since Answer has to find a
  // waiting callback.
  ASSERT_TRUE(provider.Asked());

  // The parked signing finishes inside Answer, so pending is written on this thread. The main
  // thread reads it after the join.
  std::thread answering([&] { provider.Answer(keys, 0); });
  std::thread signing([&] {
    for (int i = 0; i < kRunsPerThread; ++i) {
      SigningOutcome outcome;
      EXPECT_FALSE(SignOnce(ZYL_SIGNING_ALGORITHM_V4, keys, &outcome).empty());
    }
  });
  answering.join();
  signing.join();
  EXPECT_EQ(pending.calls, 1);
  EXPECT_EQ(pending.error, 0);
  // The remaining reference is the test's own, which shows that the finished signing let go of the
  // provider.
  EXPECT_EQ(provider.References(), 1);
  // The parked signing reads the signable and its request, so they are freed after both joins.
  zyl_signable_destroy(signable);
  zyl_http_message_release(request);
  zyl_credentials_release(keys);
}

}  // namespace
