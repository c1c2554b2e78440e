// Signing runs compared byte for byte with answers computed apart from the C++ code
// (signing_vectors/compute_runtime_vectors.py).
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/cal/ecc.h>
#include <zyl/cal/hash.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "signing_vectors/runtime_signing_vectors.h"

namespace {

using namespace crt_test;
namespace V = crt_test::RuntimeSigningVectors;

// Splits at line ends. Empty text gives no lines at all, which lets a case with no added headers
// compare equal to an empty list; "a\nb" gives two lines, and "a\n" gives "a" and an empty one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Reads two digits a byte, so "0aff" becomes 10 and 255. An odd digit at the end is dropped
// without a word.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The text between "with contents \n" and the closing line end of a logged step.
std::string LoggedContents(const RecordingLogger& log, const std::string& step) {
  // The first logged line that names the step decides. A step that was never logged yields "",
  // which then fails the comparison with the expected text instead of stopping the test.
  for (const LogLine& line : log.Lines()) {
    const size_t at = line.text.find(step);
    if (at == std::string::npos) continue;
    const std::string marker = "with contents \n";
    const size_t begin = line.text.find(marker, at);
    if (begin == std::string::npos) return "";
    const size_t from = begin + marker.size();
    // The last character is the line end that closes the log entry, not part of the contents,
    // hence the 1 taken off.
    return line.text.substr(from, line.text.size() - from - 1);
  }
  return "";
}

// The canonical request as the log shows it: the token's value, plain or percent-encoded, and the
// query's credential (it names the access key id) hidden.
std::string WithTokenHidden(std::string canonical) {
  // Both spellings are tried because a header carries the token plain while a query string carries
  // it percent-encoded. Text with neither passes through unchanged, so cases without a token can
  // use the same helper.
  for (const std::string& shown :
       {std::string(V::kToken), std::string("IQoJb3JpZ2luX2Vj%2FEXAMPLE%2BTOKEN%3D%3D")}) {
    const size_t at = canonical.find(shown);
    if (at != std::string::npos) canonical.replace(at, shown.size(), "<redacted>");
  }
  const std::string credential = "X-Qor-Credential=";
  const size_t at = canonical.find(credential);
  if (at != std::string::npos) {
    const size_t from = at + credential.size();
    // The value ends at the next parameter or at the end of the query line, whichever comes first;
    // only the value is replaced, and the parameter's name stays.
    canonical.replace(from, canonical.find_first_of("&\n", from) - from, "<redacted>");
  }
  return canonical;
}

// Owns the credentials, the request and the body of a test, and builds configurations and requests
// from the constants the expected answers were computed with. The builders store what they make in
// the fields, and TearDown releases it, so tests hold plain pointers and free only their
// signables.
class SigningKnownAnswers : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  // The objects go before the library is cleaned up. A field that a test never set is still null
  // here.
  void TearDown() override {
    zyl_credentials_release(keys_);
    zyl_http_message_release(request_);
    zyl_input_stream_release(body_);
    zyl_auth_library_clean_up();
  }

  // Drops the credentials of the previous call first, so a configuration filled from an earlier
  // Keys() must not be signed with after this one.
  const zyl_credentials* Keys(bool token) {
    zyl_credentials_release(keys_);
    keys_ = zyl_credentials_new(zyl_default_allocator(), Cur(V::kKeyId), Cur(V::kSecret),
                                token ? Cur(V::kToken) : zyl_byte_cursor{}, 0);
    return keys_;
  }

  // Everything not set here stays zero, credentials included, so each caller adds its own. The
  // date is fixed, since a signature over the current time could not be compared with a stored
  // answer.
  zyl_signing_config_zyl Config(zyl_signing_algorithm algorithm, zyl_signature_type type) {
    zyl_signing_config_zyl config{};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.algorithm = algorithm;
    config.signature_type = type;
    // The asymmetric algorithm signs for a set of regions, the other for a single one, and both
    // travel in the same field.
    config.region = Cur(algorithm == ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC ? V::kRegionSet
                                                                         : V::kRegion);
    config.service = Cur(V::kService);
    zyl_date_time_init_epoch_millis(&config.date, V::kMillis);
    config.flags.use_double_uri_encode = 1;
    config.flags.should_normalize_uri_path = 1;
    return config;
  }

  // The request of the header-form cases: path with dot segments and a query to sort, headers
  // with a repeated name, padded blanks and names never signed, a body.
  zyl_http_message* QueryCallRequest() {
    // The old request_ and body_ are overwritten, not released; a test that builds several
    // requests in a loop must release both beforehand.
    request_ = zyl_http_message_new_request(zyl_default_allocator());
    zyl_http_message_set_request_method(request_, Cur("POST"));
    // Once its dot segments are resolved the path is /v1/a%20b/q, as "./" goes and "x/../" cancels
    // itself. The parameter a comes twice with its values out of order, and c has no value.
    zyl_http_message_set_request_path(request_, Cur("/v1/a%20b/./x/../q?b=2&a=1&a=0&c"));
    // X-A and x-a are one name in two spellings with other headers between them, so their values
    // must be brought together. User-Agent and Connection are there to be left out of the
    // signature.
    const char* const headers[][2] = {{"Host", V::kHost},
                                      {"Content-Type", "application/x-qor-json-1.1"},
                                      {"X-A", "1"},
                                      {"User-Agent", "quarlo-test/1.0"},
                                      {"X-Spaced", "  x   y  "},
                                      {"x-a", "2"},
                                      {"Connection", "keep-alive"}};
    for (const auto& header : headers) {
      zyl_http_message_add_header(
          request_, {Cur(header[0]), Cur(header[1]), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    }
    body_ = zyl_input_stream_new_from_cursor(zyl_default_allocator(), Cur(V::kBody));
    zyl_http_message_set_body_stream(request_, body_);
    return request_;
  }

  // Replaces request_ without releasing the old one and leaves body_ alone, so after a request
  // with a body the caller must see to both.
  zyl_http_message* HostOnlyRequest(const char* path) {
    request_ = zyl_http_message_new_request(zyl_default_allocator());
    zyl_http_message_set_request_method(request_, Cur("GET"));
    zyl_http_message_set_request_path(request_, Cur(path));
    zyl_http_message_add_header(request_,
                                {Cur("Host"), Cur(V::kHost), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    return request_;
  }

  // Only for runs with explicit credentials, which end before zyl_sign_request returns. A run that
  // finished later would write to an outcome that no longer exists. The checks are EXPECT because
  // gtest's ASSERT cannot be used in a function that returns a value.
  SigningOutcome Sign(const zyl_signable* signable, const zyl_signing_config_zyl& config) {
    SigningOutcome outcome;
    EXPECT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               RecordSigningOutcome, &outcome),
              0);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, 0) << zyl_error_debug_str(outcome.error);
    return outcome;
  }

  // Reads the path back from the request itself, so it shows a signature only after a result has
  // been applied.
  std::string SignedPath() const {
    zyl_byte_cursor path{};
    zyl_http_message_get_request_path(request_, &path);
    return Str(path);
  }

  const zyl_credentials* keys_ = nullptr;
  zyl_http_message* request_ = nullptr;
  zyl_input_stream* body_ = nullptr;
};

// Each case fixes all inputs and compares every stage in turn: canonical request, string to sign,
// signature, and what is added to the request. The first stage that differs tells where the
// computation went astray, which the signature alone could not.
TEST_F(SigningKnownAnswers, HttpRequestsInTheHeaderAndQueryForms) {
  struct Case {
    const char* label;
    bool query_form;
    bool token;
    bool omit_token;
    const char* signed_body;  // null: the body is hashed
    uint64_t expiration;
    const char* canonical;
    const char* string_to_sign;
    const char* signature;
    const char* added_headers;
    const char* added_params;
    const char* signed_path;  // query form: the request path once the result is applied
  } cases[] = {
      {"header form, body hashed", false, false, false, nullptr, 0, V::HeaderForm::kCanonicalRequest,
       V::HeaderForm::kStringToSign, V::HeaderForm::kSignature, V::HeaderForm::kAddedHeaders, "",
       nullptr},
      {"header form with a token", false, true, false, "UNSIGNED-PAYLOAD", 0,
       V::HeaderFormToken::kCanonicalRequest, V::HeaderFormToken::kStringToSign,
       V::HeaderFormToken::kSignature, V::HeaderFormToken::kAddedHeaders, "", nullptr},
      {"header form, token not signed", false, true, true, "UNSIGNED-PAYLOAD", 0,
       V::HeaderFormOmitToken::kCanonicalRequest, V::HeaderFormOmitToken::kStringToSign,
       V::HeaderFormOmitToken::kSignature, V::HeaderFormOmitToken::kAddedHeaders, "", nullptr},
      {"query form with expiration", true, true, false, "UNSIGNED-PAYLOAD", 900,
       V::QueryForm::kCanonicalRequest, V::QueryForm::kStringToSign, V::QueryForm::kSignature, "",
       V::QueryForm::kAddedParams, V::QueryForm::kSignedPath},
      {"query form without expiration", true, false, false, "UNSIGNED-PAYLOAD", 0,
       V::QueryFormNoExpiration::kCanonicalRequest, V::QueryFormNoExpiration::kStringToSign,
       V::QueryFormNoExpiration::kSignature, "", V::QueryFormNoExpiration::kAddedParams,
       V::QueryFormNoExpiration::kSignedPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The requests of the previous case go here, since the builders overwrite the fields. On the
    // first pass both are null.
    zyl_http_message_release(request_);
    zyl_input_stream_release(body_);
    // HostOnlyRequest does not set body_, so a pointer left here would be released a second time
    // by the next case or by TearDown.
    body_ = nullptr;
    // A case that hashes the body needs a request that has one; the others name their payload
    // value outright and do with a Host header.
    const bool query_call = c.signed_body == nullptr;
    zyl_http_message* request =
        query_call ? QueryCallRequest()
                   : HostOnlyRequest(c.query_form ? (c.expiration != 0
                                                         ? "/results/q%201.csv?x-id=GetObject"
                                                         : "/results/q%201.csv")
                                                  : "/");
    zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
    zyl_signing_config_zyl config = Config(
        ZYL_SIGNING_ALGORITHM_V4, c.query_form ? ZYL_ST_HTTP_REQUEST_QUERY_PARAMS : ZYL_ST_HTTP_REQUEST_HEADERS);
    config.credentials = Keys(c.token);
    config.flags.omit_session_token = c.omit_token;
    config.signed_body_value = Cur(c.signed_body);
    // The header form also adds the payload value as a header, so it shows up in the added
    // headers; the query form adds no headers.
    config.signed_body_header = c.query_form ? ZYL_SBHT_NONE : ZYL_SBHT_X_QOR_CONTENT_SHA256;
    config.expiration_in_seconds = c.expiration;

    // A new logger for each case, because LoggedContents takes the first match and would otherwise
    // find the line of an earlier case.
    RecordingLogger log;
    SigningOutcome outcome;
    ASSERT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               RecordSigningOutcome,
                               &outcome),
              0);
    ASSERT_EQ(outcome.error, 0) << zyl_error_debug_str(outcome.error);
    // Logged at Trace: the canonical request (token values hidden) and the string to sign.
    EXPECT_EQ(LoggedContents(log, "built canonical request"), WithTokenHidden(c.canonical));
    // The string to sign holds only a hash of the canonical request, so it is compared as it is,
    // with nothing hidden.
    EXPECT_EQ(LoggedContents(log, "built string-to-sign"), c.string_to_sign);
    EXPECT_EQ(log.Joined().find(c.signature), std::string::npos) << "the signature is never logged";
    EXPECT_EQ(log.Joined().find(V::kToken), std::string::npos);

    EXPECT_EQ(outcome.signature, c.signature);
    // Compared as lists, so the order in which headers are added counts as well as their text.
    EXPECT_EQ(outcome.headers, Lines(c.added_headers));
    if (c.query_form) {
      // The signature comes last, after the parameters that were themselves signed; it cannot be
      // part of what it signs.
      EXPECT_EQ(outcome.params, std::string(c.added_params) + "&X-Qor-Signature=" + c.signature);
    } else {
      EXPECT_EQ(outcome.params, "");
    }
    // Each case makes its own signable, which the fixture does not know about and so cannot
    // release.
    zyl_signable_destroy(signable);
  }
}

// Takes the inputs of the query form with expiration one step further: the result is applied to
// the request, and the whole path is compared with the computed one.
TEST_F(SigningKnownAnswers, AppliedResultsChangeTheRequestAsComputed) {
  zyl_http_message* request = HostOnlyRequest("/results/q%201.csv?x-id=GetObject");
  zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
  zyl_signing_config_zyl config = Config(ZYL_SIGNING_ALGORITHM_V4, ZYL_ST_HTTP_REQUEST_QUERY_PARAMS);
  config.credentials = Keys(true);
  config.signed_body_value = Cur("UNSIGNED-PAYLOAD");
  config.expiration_in_seconds = 900;
  struct Applied {
    zyl_http_message* request;
    // Starts at -1, so a callback that never ran cannot pass for an apply that returned 0.
    int applied = -1;
  } applied{request};
  ASSERT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                             reinterpret_cast<const zyl_signing_config_base*>(&config),
                             [](zyl_signing_result* result, int, void* data) {
                               // The callback is a C function pointer, so the lambda can capture
                               // nothing and gets its state through the user data. The result is
                               // applied in here because this is where the test is given it.
                               auto* self = static_cast<Applied*>(data);
                               self->applied = zyl_apply_signing_result_to_http_request(
                                   self->request, zyl_default_allocator(), result);
                             },
                             &applied),
            0);
  EXPECT_EQ(applied.applied, 0);
  EXPECT_EQ(SignedPath(), V::QueryForm::kSignedPath);
  // Host is still the only header: in the query form everything goes into the path.
  EXPECT_EQ(zyl_http_message_get_header_count(request), 1u);
  zyl_signable_destroy(signable);
}

// Every item signs over the signature before it. The previous signature of each case comes from
// the computed answers and not from this run, so one failing case does not drag the following ones
// down with it.
TEST_F(SigningKnownAnswers, StreamItemsChainOnThePreviousSignature) {
  struct Case {
    const char* label;
    zyl_signature_type type;
    const char* previous;
    const char* body;
    bool trailers;
    const char* string_to_sign;
    const char* signature;
  } cases[] = {
      {"first chunk", ZYL_ST_HTTP_REQUEST_CHUNK, V::kSeedSignature, "hello chunk", false,
       V::ChunkFirst::kStringToSign, V::ChunkFirst::kSignature},
      {"last, empty chunk", ZYL_ST_HTTP_REQUEST_CHUNK, V::ChunkFirst::kSignature, "", false,
       V::ChunkLast::kStringToSign, V::ChunkLast::kSignature},
      {"event", ZYL_ST_HTTP_REQUEST_EVENT, V::kSeedSignature, "hello events", false,
       V::Event::kStringToSign, V::Event::kSignature},
      {"trailing headers", ZYL_ST_HTTP_REQUEST_TRAILING_HEADERS, V::ChunkFirst::kSignature, nullptr,
       true, V::Trailer::kStringToSign, V::Trailer::kSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedSignable signable;
    signable.SetProperty(g_zyl_previous_signature_property_name, c.previous);
    // An empty body is not the same as none: the last chunk has a body of length zero, while
    // trailing headers are signed without any body.
    if (c.body != nullptr) signable.SetBody(c.body);
    if (c.trailers) {
      // Blanks around and inside the values, and a name with capitals, make the result depend on
      // how trailer lines are normalized before they are hashed.
      signable.AddHeader("x-qor-checksum-crc32", "  AAAAAA==  ");
      signable.AddHeader("X-Trailer-B", "b   c");
    }
    zyl_signing_config_zyl config = Config(ZYL_SIGNING_ALGORITHM_V4, c.type);
    config.credentials = Keys(false);
    RecordingLogger log;
    const SigningOutcome outcome = Sign(signable.Get(), config);
    EXPECT_EQ(LoggedContents(log, "built string-to-sign"), c.string_to_sign);
    EXPECT_EQ(outcome.signature, c.signature);
    // Stream items have no request to add to, so the signature alone comes back.
    EXPECT_TRUE(outcome.headers.empty());
    EXPECT_EQ(outcome.params, "");
  }

  // Without the previous signature nothing is signed.
  ScriptedSignable orphan;
  orphan.SetBody("x");
  zyl_signing_config_zyl config = Config(ZYL_SIGNING_ALGORITHM_V4, ZYL_ST_HTTP_REQUEST_CHUNK);
  config.credentials = Keys(false);
  RecordingLogger log;
  SigningOutcome outcome;
  // The call itself succeeds and the error arrives through the callback, because the missing
  // property is found only once the run is under way.
  ASSERT_EQ(zyl_sign_request(zyl_default_allocator(), orphan.Get(),
                             reinterpret_cast<const zyl_signing_config_base*>(&config),
                             RecordSigningOutcome, &outcome),
            0);
  EXPECT_EQ(outcome.error, ZYL_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE);
  EXPECT_FALSE(outcome.had_result);
  EXPECT_NE(log.Joined().find("Chunk signable missing previous signature property"),
            std::string::npos);
}

// The signable offers nothing but a finished canonical request: no method, path or headers. The
// run therefore starts at the string to sign, and only the form of the result depends on the
// signature type.
TEST_F(SigningKnownAnswers, AReadyCanonicalRequestIsSignedAsGiven) {
  struct Case {
    const char* label;
    zyl_signature_type type;
    const char* canonical;
    const char* string_to_sign;
    const char* value;
  } cases[] = {
      {"header-style result", ZYL_ST_CANONICAL_REQUEST_HEADERS, V::HeaderForm::kCanonicalRequest,
       V::GivenHeaders::kStringToSign, V::GivenHeaders::kValue},
      {"query-style result", ZYL_ST_CANONICAL_REQUEST_QUERY_PARAMS,
       V::HeaderForm::kCanonicalRequest, V::GivenQuery::kStringToSign, V::GivenQuery::kValue},
      {"one line: no signed headers", ZYL_ST_CANONICAL_REQUEST_HEADERS, "GET",
       V::GivenOneLine::kStringToSign, V::GivenOneLine::kValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedSignable signable;
    // The one-line case has no line that could name signed headers, and it must still be signed
    // rather than refused.
    signable.SetProperty(g_zyl_canonical_request_property_name, c.canonical);
    zyl_signing_config_zyl config = Config(ZYL_SIGNING_ALGORITHM_V4, c.type);
    config.credentials = Keys(false);
    RecordingLogger log;
    const SigningOutcome outcome = Sign(signable.Get(), config);
    EXPECT_EQ(LoggedContents(log, "built string-to-sign"), c.string_to_sign);
    if (c.type == ZYL_ST_CANONICAL_REQUEST_HEADERS) {
      // The header style returns a complete Authorization value, while the query style returns the
      // bare signature as a parameter.
      EXPECT_EQ(outcome.headers, std::vector<std::string>{std::string("Authorization: ") + c.value});
      EXPECT_EQ(outcome.params, "");
    } else {
      EXPECT_TRUE(outcome.headers.empty());
      EXPECT_EQ(outcome.params, std::string("X-Qor-Signature=") + c.value);
    }
  }
}

// ECDSA signatures may differ from run to run over the same text, so they cannot be compared with
// a stored one. These tests compare the text that is signed byte for byte, then verify the
// signature with the public key.
class AsymmetricKnownAnswers : public SigningKnownAnswers {
 protected:
  // The script's public key.
  zyl_ecc_key_pair* PublicKey() {
    // The cursors below only point into these vectors, so both need names that last until the key
    // has been made.
    const std::vector<uint8_t> x = FromHex(V::kPublicX);
    const std::vector<uint8_t> y = FromHex(V::kPublicY);
    const zyl_byte_cursor cx = zyl_byte_cursor_from_array(x.data(), x.size());
    const zyl_byte_cursor cy = zyl_byte_cursor_from_array(y.data(), y.size());
    // The caller owns the key and releases it.
    return zyl_ecc_key_pair_new_from_public_key(zyl_default_allocator(), ZYL_CAL_ECDSA_P256, &cx,
                                                &cy);
  }

  // The hexadecimal DER signature verifies over the SHA-256 of the string to sign.
  void ExpectVerifies(const std::string& signature_hex, const std::string& string_to_sign) {
    // The key is made anew for each check. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    zyl_ecc_key_pair* key = PublicKey();
    ASSERT_NE(key, nullptr);
    uint8_t digest_storage[ZYL_SHA256_LEN];
    // Starts empty with room for one digest; the hash is written into the stack array, and the
    // cursor made later covers the bytes written.
    zyl_byte_buf digest = zyl_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    const zyl_byte_cursor text = Cur(string_to_sign);
    ASSERT_EQ(zyl_sha256_compute(zyl_default_allocator(), &text, &digest, 0), 0);
    // The signature comes as hexadecimal text, but verification needs the raw DER bytes. Any
    // padding has to be gone before this call.
    const std::vector<uint8_t> der = FromHex(signature_hex);
    const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_buf(&digest);
    const zyl_byte_cursor der_cursor = zyl_byte_cursor_from_array(der.data(), der.size());
    EXPECT_EQ(zyl_ecc_key_pair_verify_signature(key, &digest_cursor, &der_cursor), 0);
    zyl_ecc_key_pair_release(key);
  }
};

// Checks the derivation by itself, so that a wrong key shows up here and not merely as signatures
// that fail to verify.
TEST_F(AsymmetricKnownAnswers, DerivedKeyIsTheScriptsAndDependsOnTheKeyId) {
  const zyl_credentials* keys = Keys(true);
  zyl_ecc_key_pair* derived = zyl_ecc_key_pair_derive_from_credentials(zyl_default_allocator(), keys);
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(derived->priv_d.buffer, derived->priv_d.buffer + derived->priv_d.len),
            FromHex(V::kPrivateKey));
  // The public half is worked out from the private one in a step of its own, before pub_x is read.
  ASSERT_EQ(zyl_ecc_key_pair_derive_public_key(derived), 0);
  EXPECT_EQ(std::vector<uint8_t>(derived->pub_x.buffer, derived->pub_x.buffer + derived->pub_x.len),
            FromHex(V::kPublicX));
  zyl_ecc_key_pair_release(derived);

  // The same secret with a longer key id and no token must give the other computed key, which
  // shows that the secret does not determine the key alone.
  zyl_credentials* other = zyl_credentials_new(zyl_default_allocator(),
                                               Cur(std::string(V::kKeyId) + "2"), Cur(V::kSecret),
                                               zyl_byte_cursor{}, 0);
  derived = zyl_ecc_key_pair_derive_from_credentials(zyl_default_allocator(), other);
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(derived->priv_d.buffer, derived->priv_d.buffer + derived->priv_d.len),
            FromHex(V::kOtherKeyIdPrivateKey));
  zyl_ecc_key_pair_release(derived);
  zyl_credentials_release(other);
}

// The header form signs the request with a body and the query form the one without, so both ways
// of naming the payload pass through the asymmetric algorithm.
TEST_F(AsymmetricKnownAnswers, HeaderAndQueryFormsVerifyWithTheScriptsPublicKey) {
  struct Case {
    const char* label;
    bool query_form;
    const char* canonical;
    const char* string_to_sign;
    const char* signed_headers;
    const char* added_headers;
    const char* added_params;
  } cases[] = {
      {"header form", false, V::Asymmetric::kCanonicalRequest, V::Asymmetric::kStringToSign,
       V::Asymmetric::kSignedHeaders, V::Asymmetric::kAddedHeaders, ""},
      {"query form", true, V::AsymmetricQuery::kCanonicalRequest,
       V::AsymmetricQuery::kStringToSign, V::AsymmetricQuery::kSignedHeaders, "",
       V::AsymmetricQuery::kAddedParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zyl_http_message_release(request_);
    zyl_input_stream_release(body_);
    body_ = nullptr;
    zyl_http_message* request =
        c.query_form ? HostOnlyRequest("/results/q%201.csv?x-id=GetObject") : QueryCallRequest();
    zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
    zyl_signing_config_zyl config =
        Config(ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC,
               c.query_form ? ZYL_ST_HTTP_REQUEST_QUERY_PARAMS : ZYL_ST_HTTP_REQUEST_HEADERS);
    config.credentials = Keys(true);
    if (c.query_form) {
      config.signed_body_value = Cur("UNSIGNED-PAYLOAD");
      config.expiration_in_seconds = 900;
    } else {
      // With no payload value given, the body is hashed, and this asks for the hash as a header
      // too.
      config.signed_body_header = ZYL_SBHT_X_QOR_CONTENT_SHA256;
    }
    RecordingLogger log;
    const SigningOutcome outcome = Sign(signable, config);
    // Canonical request and string to sign do not contain the signature, so both are still
    // compared exactly.
    EXPECT_EQ(LoggedContents(log, "built canonical request"), WithTokenHidden(c.canonical));
    EXPECT_EQ(LoggedContents(log, "built string-to-sign"), c.string_to_sign);
    ExpectVerifies(outcome.signature, c.string_to_sign);
    // A P-256 signature in DER takes at most 72 bytes: 2 for the sequence and twice 2 + 33 for the
    // integers, so 144 hexadecimal digits. Leading zeros dropped from an integer make it shorter.
    EXPECT_LE(outcome.signature.size(), 144u);
    if (c.query_form) {
      EXPECT_EQ(outcome.params, std::string(c.added_params) + "&X-Qor-Signature=" + outcome.signature);
      EXPECT_TRUE(outcome.headers.empty());
    } else {
      std::vector<std::string> expected = Lines(c.added_headers);
      // Put together here because the signature is known only after the run. The scope after the
      // key id names the date, the service and the closing word but no region.
      expected.push_back("Authorization: ZYL4-ECDSA-P256-SHA256 Credential=" +
                         std::string(V::kKeyId) + "/20240105/quarlo/zyl4_request, SignedHeaders=" +
                         c.signed_headers + ", Signature=" + outcome.signature);
      EXPECT_EQ(outcome.headers, expected);
    }
    zyl_signable_destroy(signable);
  }
}

// DER signatures vary in length, so stream items bring theirs to 144 characters with asterisks.
// One of 70 bytes, for example, has 140 digits and gets four asterisks.
TEST_F(AsymmetricKnownAnswers, StreamSignaturesArePaddedAndThePaddingIsDroppedWhenChained) {
  ScriptedSignable signable;
  // 140 digits and four asterisks make up the full 144. The expected string to sign matches only
  // if the asterisks are taken off before the signature is chained.
  signable.SetProperty(g_zyl_previous_signature_property_name, std::string(140, 'f') + "****");
  signable.SetBody("hello chunk");
  zyl_signing_config_zyl config = Config(ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC, ZYL_ST_HTTP_REQUEST_CHUNK);
  config.credentials = Keys(false);
  RecordingLogger log;
  const SigningOutcome outcome = Sign(signable.Get(), config);
  EXPECT_EQ(LoggedContents(log, "built string-to-sign"), V::AsymmetricChunk::kStringToSign);
  ASSERT_EQ(outcome.signature.size(), 144u);
  std::string der = outcome.signature;
  while (!der.empty() && der.back() == '*') der.pop_back();
  // After the trailing asterisks are stripped none may be left, so padding stands only at the end
  // and never between digits.
  EXPECT_EQ(der.find('*'), std::string::npos);
  // The stripped text must verify; with the asterisks left in, it would not be hexadecimal.
  ExpectVerifies(der, V::AsymmetricChunk::kStringToSign);
}

}  // namespace
