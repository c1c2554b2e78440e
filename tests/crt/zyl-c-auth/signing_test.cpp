#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crt/recording_logger.h"

namespace {

zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    request = zyl_http_message_new_request(alloc);
    zyl_http_message_set_request_method(request, Cur("GET"));
    zyl_http_message_set_request_path(request, Cur("/a?x=1"));
  }
  void TearDown() override {
    zyl_signing_set_computation(nullptr);
    zyl_http_message_release(request);
    zyl_credentials_release(credentials);
    zyl_auth_library_clean_up();
  }

  void AddHeader(const char* name, const char* value) {
    zyl_http_message_add_header(request, {Cur(name), Cur(value), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  }

  std::vector<std::string> Headers() const {
    std::vector<std::string> all;
    for (size_t i = 0; i < zyl_http_message_get_header_count(request); ++i) {
      zyl_http_header header;
      zyl_http_message_get_header(request, &header, i);
      all.push_back(Str(header.name) + ": " + Str(header.value));
    }
    return all;
  }

  std::string Path() const {
    zyl_byte_cursor path{};
    zyl_http_message_get_request_path(request, &path);
    return Str(path);
  }

  zyl_signing_config_zyl Config() {
    if (credentials == nullptr) {
      credentials = zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), Cur(""), 0);
    }
    zyl_signing_config_zyl config = {};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.algorithm = ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC;
    config.region = Cur("eu-west-1");
    config.service = Cur("brelk");
    config.credentials = credentials;
    return config;
  }

  zyl_allocator* alloc = zyl_default_allocator();
  zyl_http_message* request = nullptr;
  zyl_credentials* credentials = nullptr;
};

TEST_F(AuthTest, CredentialsNeedAKeyIdAndASecret) {
  zyl_reset_error();
  EXPECT_EQ(zyl_credentials_new(alloc, Cur("AKID"), Cur(""), Cur("t"), 0), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_credentials_new(alloc, zyl_byte_cursor{}, Cur("s"), Cur(""), 0), nullptr);

  zyl_credentials* made = zyl_credentials_new(alloc, Cur("AKID"), Cur("s"), Cur(""), 77);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(made)), "AKID");
  EXPECT_EQ(Str(zyl_credentials_get_secret_access_key(made)), "s");
  EXPECT_EQ(zyl_credentials_get_session_token(made).len, 0u);
  EXPECT_EQ(zyl_credentials_get_expiration_timepoint_seconds(made), 77u);
  zyl_credentials_acquire(made);
  zyl_credentials_release(made);
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(made)), "AKID");  // one reference is left
  zyl_credentials_release(made);
}

TEST_F(AuthTest, HttpRequestSignableAnswersFromTheRequest) {
  AddHeader("host", "h");
  AddHeader("x-b", "2");
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  ASSERT_NE(signable, nullptr);
  zyl_byte_cursor value;
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_request_uri_property_name, &value), 0);
  EXPECT_EQ(Str(value), "/a?x=1");
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value), 0);
  EXPECT_EQ(Str(value), "GET");
  zyl_reset_error();
  EXPECT_EQ(zyl_signable_get_property(signable, g_zyl_signature_property_name, &value), -1);
  EXPECT_EQ(value.len, 0u);
  EXPECT_EQ(zyl_last_error(), 0);

  zyl_array_list* headers = nullptr;
  ASSERT_EQ(zyl_signable_get_property_list(signable, g_zyl_http_headers_property_list_name,
                                           &headers),
            0);
  ASSERT_EQ(zyl_array_list_length(headers), 2u);
  zyl_signable_property_list_pair pair;
  zyl_array_list_get_at(headers, &pair, 1);
  EXPECT_EQ(Str(pair.name) + "=" + Str(pair.value), "x-b=2");
  EXPECT_EQ(zyl_signable_get_property_list(signable, g_zyl_http_query_params_property_list_name,
                                           &headers),
            -1);
  EXPECT_EQ(headers, nullptr);
  EXPECT_EQ(zyl_last_error(), 0);

  // The signable keeps the request alive.
  zyl_http_message* mine = request;
  request = nullptr;
  zyl_http_message_release(mine);
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value), 0);
  EXPECT_EQ(Str(value), "GET");
  zyl_signable_destroy(signable);
  zyl_signable_destroy(nullptr);
}

TEST_F(AuthTest, ResultsApplyParamsThenHeaders) {
  AddHeader("x-qor-date", "old");
  zyl_signing_result result;
  ASSERT_EQ(zyl_signing_result_init(&result, alloc), 0);
  zyl_byte_cursor name = Cur("X-Qor-Signature");
  zyl_byte_cursor value = Cur("abc%2F");
  ASSERT_EQ(zyl_signing_result_append_property_list(
                &result, g_zyl_http_query_params_property_list_name, &name, &value),
            0);
  name = Cur("X-Qor-Expires");
  value = Cur("60");
  zyl_signing_result_append_property_list(&result, g_zyl_http_query_params_property_list_name,
                                          &name, &value);
  name = Cur("x-qor-date");
  value = Cur("new");
  zyl_signing_result_append_property_list(&result, g_zyl_http_headers_property_list_name, &name,
                                          &value);
  value = Cur("first");
  zyl_signing_result_set_property(&result, g_zyl_signature_property_name, &value);
  value = Cur("second");
  zyl_signing_result_set_property(&result, g_zyl_signature_property_name, &value);
  zyl_string* signature = nullptr;
  zyl_signing_result_get_property(&result, g_zyl_signature_property_name, &signature);
  ASSERT_NE(signature, nullptr);
  EXPECT_STREQ(zyl_string_c_str(signature), "second");

  ASSERT_EQ(zyl_apply_signing_result_to_http_request(request, alloc, &result), 0);
  EXPECT_EQ(Path(), "/a?x=1&X-Qor-Signature=abc%2F&X-Qor-Expires=60");
  EXPECT_EQ(Headers(), (std::vector<std::string>{"x-qor-date: old", "x-qor-date: new"}));
  zyl_signing_result_clean_up(&result);

  // Without lists nothing changes.
  ASSERT_EQ(zyl_signing_result_init(&result, alloc), 0);
  zyl_http_message_set_request_path(request, Cur("/b"));
  ASSERT_EQ(zyl_apply_signing_result_to_http_request(request, alloc, &result), 0);
  EXPECT_EQ(Path(), "/b");
  zyl_signing_result_clean_up(&result);
}

struct Completion {
  int calls = 0;
  int error = -1;
  bool had_result = false;
};

void Complete(zyl_signing_result* result, int error_code, void* user_data) {
  auto* completion = static_cast<Completion*>(user_data);
  ++completion->calls;
  completion->error = error_code;
  completion->had_result = result != nullptr;
}

TEST_F(AuthTest, SigningRefusesBadConfigurationsWithoutCallingBack) {
  crt_test::RecordingLogger log;
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  Completion completion;
  const zyl_signing_config_base other_kind = {static_cast<zyl_signing_config_type>(2)};
  EXPECT_EQ(zyl_sign_request(alloc, signable, &other_kind, Complete, &completion), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION);

  struct Case {
    void (*change)(zyl_signing_config_zyl*);
    int error;
    const char* line;  // after "(id=0x...) "
  } cases[] = {
      {[](zyl_signing_config_zyl* c) { c->region = zyl_byte_cursor{}; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Signing config is missing a region identifier"},
      {[](zyl_signing_config_zyl* c) { c->service = zyl_byte_cursor{}; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Signing config is missing a service identifier"},
      {[](zyl_signing_config_zyl* c) { c->credentials = nullptr; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION,
       "Sigv4 asymmetric signing config is missing a credentials provider or credentials"},
      {[](zyl_signing_config_zyl* c) {
         c->algorithm = ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS;  // needs a session token
       },
       ZYL_AUTH_SIGNING_INVALID_CREDENTIALS,
       "Sigv4 Brelk Express signing configured with invalid credentials"},
      {[](zyl_signing_config_zyl* c) {
         c->signature_type = ZYL_ST_HTTP_REQUEST_EVENT;
       },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Event signing is only supported for Sigv4 yet"},
  };
  for (const Case& c : cases) {
    log.Clear();
    zyl_signing_config_zyl config = Config();
    c.change(&config);
    EXPECT_EQ(zyl_sign_request(alloc, signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config), Complete,
                               &completion),
              -1)
        << c.line;
    EXPECT_EQ(zyl_last_error(), c.error) << c.line;
    ASSERT_EQ(log.Lines().size(), 1u) << c.line;
    EXPECT_NE(log.Lines()[0].text.find(c.line), std::string::npos) << log.Joined();
    EXPECT_EQ(log.Lines()[0].level, ZYL_LL_ERROR);
  }
  EXPECT_EQ(completion.calls, 0);
  zyl_signable_destroy(signable);
}

TEST_F(AuthTest, RunsReportTheirComputationThroughTheCallback) {
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  zyl_signing_config_zyl config = Config();
  const auto* base = reinterpret_cast<const zyl_signing_config_base*>(&config);

  // No signature computation in this build: the run ends with its code, nothing is signed.
  Completion completion;
  ASSERT_EQ(zyl_sign_request(alloc, signable, base, Complete, &completion), 0);
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.error, ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
  EXPECT_FALSE(completion.had_result);

  zyl_signing_set_computation([](zyl_allocator*, const zyl_signable*,
                                 const zyl_signing_config_zyl* seen, zyl_signing_result* result) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str("x-region");
    return zyl_signing_result_append_property_list(result, g_zyl_http_headers_property_list_name,
                                                   &name, &seen->region) == 0
               ? 0
               : ZYL_ERROR_UNKNOWN;
  });
  completion = Completion();
  ASSERT_EQ(zyl_sign_request(alloc, signable, base, Complete, &completion), 0);
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.error, 0);
  EXPECT_TRUE(completion.had_result);

  // Only a provider (none exist yet) cannot be signed with.
  config.credentials = nullptr;
  config.credentials_provider = reinterpret_cast<zyl_credentials_provider*>(&completion);
  EXPECT_EQ(zyl_sign_request(alloc, signable, base, Complete, &completion), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_AUTH_SIGNING_NO_CREDENTIALS);
  EXPECT_EQ(completion.calls, 1);
  zyl_signable_destroy(signable);
}

TEST(AuthLibraryTest, StartAndCleanUpRegisterTheTables) {
  zyl_auth_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(6161), "Attempt to sign using an unusupported signature type");
  EXPECT_STREQ(zyl_error_debug_str(ZYL_AUTH_SIGNING_NO_CREDENTIALS),
               "zyl-c-auth: ZYL_AUTH_SIGNING_NO_CREDENTIALS, Attempt to sign an http request "
               "without credentials");
  EXPECT_EQ(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE, 6172);
  EXPECT_STREQ(zyl_log_subject_name(6147), "AuthSigning");
  EXPECT_STREQ(zyl_signing_algorithm_to_string(static_cast<zyl_signing_algorithm>(7)), "Unknown");
  zyl_auth_library_clean_up();
  EXPECT_STREQ(zyl_error_str(6161), "Unknown Error Code");
  zyl_auth_library_clean_up();
}

}  // namespace
