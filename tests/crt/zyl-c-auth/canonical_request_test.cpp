// The pieces of the canonical request: path, query and headers, read back from the Trace line
// that a signing run writes.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/common/date_time.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"

namespace {

using namespace crt_test;

struct CanonicalPieces {
  std::string path;
  std::string query;
  std::vector<std::string> header_lines;
  std::string signed_headers;
  std::string payload_hash;
};

class CanonicalRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    // The session token is left empty, so the expected header lists hold just the test's own
    // headers and the date header that signing adds.
    keys_ = zyl_credentials_new(zyl_default_allocator(), Cur("AKID"), Cur("secret"),
                                zyl_byte_cursor{}, 0);
  }
  void TearDown() override {
    zyl_credentials_release(keys_);
    zyl_auth_library_clean_up();
  }

  // Signs a GET of the path with the headers (V4, header form) and splits the canonical request.
  CanonicalPieces Canonical(const char* path, const std::vector<std::pair<std::string, std::string>>& headers,
                            bool double_encode = true, bool normalize = true,
                            zyl_should_sign_header_fn* filter = nullptr,
                            zyl_input_stream* body = nullptr) {
    zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
    zyl_http_message_set_request_method(request, Cur("GET"));
    zyl_http_message_set_request_path(request, Cur(path));
    for (const auto& [name, value] : headers) {
      zyl_http_message_add_header(request,
                                  {Cur(name), Cur(value), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    }
    if (body != nullptr) zyl_http_message_set_body_stream(request, body);
    zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
    zyl_signing_config_zyl config{};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.algorithm = ZYL_SIGNING_ALGORITHM_V4;
    config.region = Cur("r");
    config.service = Cur("s");
    // A fixed date keeps the canonical request the same on every run: epoch 0 becomes the
    // x-qor-date value 19700101T000000Z.
    zyl_date_time_init_epoch_millis(&config.date, 0);
    config.flags.use_double_uri_encode = double_encode;
    config.flags.should_normalize_uri_path = normalize;
    config.should_sign_header = filter;
    config.credentials = keys_;
    // The recorder has to exist before the run, since the canonical request is seen through the
    // log and not through the signing result.
    RecordingLogger log;
    SigningOutcome outcome;
    EXPECT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               RecordSigningOutcome, &outcome),
              0);
    // The outcome is read straight after the call, which relies on the run finishing on this
    // thread; the keys are given directly and no provider has to be waited for.
    EXPECT_EQ(outcome.error, 0) << path;
    zyl_signable_destroy(signable);
    zyl_http_message_release(request);

    std::string text;
    // Should several lines carry the marker, the last one wins. Without a match the text stays
    // empty and the length check below reports it.
    for (const LogLine& line : log.Lines()) {
      const std::string marker = "canonical request for algorithm SigV4, with contents \n";
      const size_t at = line.text.find(marker);
      if (at != std::string::npos) text = line.text.substr(at + marker.size());
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // Pieces count only when a newline ends them, so the hash is found as the last line because
    // the logged text has a newline after it.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    CanonicalPieces pieces;
    // Six lines are the least that can be split: method, path, query, blank line, list and hash,
    // with no header between. With fewer, the range from begin() + 3 to end() - 3 would run
    // backwards.
    if (lines.size() < 6) {
      ADD_FAILURE() << "no canonical request logged: " << log.Joined();
      return pieces;
    }
    pieces.path = lines[1];
    pieces.query = lines[2];
    // Method, path, query, the header lines, a blank line, the list, the hash.
    pieces.header_lines.assign(lines.begin() + 3, lines.end() - 3);
    // Counting from the end copes with any number of headers. With 8 lines, 3 and 4 are headers, 5
    // is blank, 6 is this list and 7 is the hash.
    pieces.signed_headers = lines[lines.size() - 2];
    pieces.payload_hash = lines.back();
    return pieces;
  }

  const zyl_credentials* keys_ = nullptr;
};

// Normalising and double encoding are switched separately, which "/a%20b/./c" shows: normalising
// alone drops the "./", double encoding alone turns the percent sign into %25 and gives "%2520". A
// raw blank is encoded once, to "%20". Climbing above the root stops at "/", and of a full URI
// just the path counts, without host, port or query.
TEST_F(CanonicalRequestTest, Paths) {
  struct Case {
    const char* path;
    bool double_encode;
    bool normalize;
    const char* expected;
  } cases[] = {
      {"/a/./b/../c/", true, true, "/a/c/"},
      {"/..", true, true, "/"},
      {"//a//b", true, true, "/a/b"},
      {"/a/../../b", true, true, "/b"},
      {"/a b", true, true, "/a%20b"},
      {"/a%20b", true, true, "/a%2520b"},
      {"/a%20b/./c", false, true, "/a%20b/c"},
      {"/a%20b/./c", true, false, "/a%2520b/./c"},
      {"/a%20b/./c", false, false, "/a%20b/./c"},
      {"https://host:8443/k/~x-y_z.1?q=1", true, true, "/k/~x-y_z.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Canonical(c.path, {{"host", "h"}}, c.double_encode, c.normalize).path, c.expected)
        << c.path << (c.double_encode ? " encoded" : "") << (c.normalize ? " normalised" : "");
  }
}

// Names and values are decoded, encoded again and sorted by name, then by value, so a=0 goes
// before a=1. "%2f" comes back as "%2F", "%41" as "A", and "+" is a literal plus, "%2B". The first
// "=" splits a pair, so k=v=w has the value "v=w". Empty pieces between "&" vanish, and a name
// without "=" gets an empty value. "a%20b" sorts before "ab" because "%" is less than "b".
TEST_F(CanonicalRequestTest, Queries) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/?b=2&a=1&a=0&c", "a=0&a=1&b=2&c="},
      {"/", ""},
      {"/?&&x&", "x="},
      {"/?a=%2f&b=+&c=%41", "a=%2F&b=%2B&c=A"},
      {"/?k=v=w", "k=v%3Dw"},
      {"/?ab=1&a=2&a%20b=3", "a=2&a%20b=3&ab=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Canonical(c.path, {{"host", "h"}}).query, c.expected) << c.path;
  }
}

TEST_F(CanonicalRequestTest, HeadersAreTrimmedJoinedSortedAndFiltered) {
  // X-A and x-a are one header once in lower case, and their trimmed values are joined in the
  // order of adding: "1" and " 2\t " give "x-a:1,2". A run of blanks or tabs inside a value
  // shrinks to one space.
  const CanonicalPieces pieces =
      Canonical("/", {{"My-Header", "  one   two  "},
                      {"X-A", "1"},
                      {"host", "h"},
                      {"x-a", " 2\t "},
                      {"Tabbed", "a\t\tb"},
                      {"User-Agent", "u"},
                      {"x-qorx-trace-id", "t"},
                      {"Connection", "close"},
                      {"Expect", "100-continue"},
                      {"Upgrade", "h2c"},
                      {"Sec-WebSocket-Key", "k"},
                      {"sec-websocket-protocol", "p"},
                      {"SEC-WEBSOCKET-VERSION", "13"}},
                // The filter lets everything through, the skipped names still stay out.
                true, true, [](const zyl_byte_cursor*, void*) { return true; });
  EXPECT_EQ(pieces.header_lines,
            (std::vector<std::string>{"host:h", "my-header:one two", "tabbed:a b", "x-a:1,2",
                                      "x-qor-date:19700101T000000Z"}));
  // The names stand in the same order as the header lines, each once, even where two headers were
  // joined.
  EXPECT_EQ(pieces.signed_headers, "host;my-header;tabbed;x-a;x-qor-date");

  // A header the filter refuses is not signed; a body-less request hashes nothing.
  const CanonicalPieces filtered = Canonical(
      "/", {{"host", "h"}, {"x-unsigned", "v"}}, true, true,
      [](const zyl_byte_cursor* name, void*) {
        return !zyl_byte_cursor_eq_c_str_ignore_case(name, "x-unsigned");
      });
  EXPECT_EQ(filtered.signed_headers, "host;x-qor-date");
  EXPECT_EQ(filtered.payload_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A stream that never reports its end and reads nothing.
struct StuckStream {
  static int Seek(zyl_input_stream*, int64_t, zyl_stream_seek_basis) { return 0; }
  // Reports success and leaves the buffer untouched: no error and no progress, so a loop that
  // watches just for the end or for a failure would run forever.
  static int Read(zyl_input_stream*, zyl_byte_buf*) { return 0; }
  static int Status(zyl_input_stream*, zyl_stream_status* status) {
    *status = {false, true};
    return 0;
  }
  static int Length(zyl_input_stream*, int64_t* length) {
    *length = 0;
    return 0;
  }
  static void Hold(zyl_input_stream*) {}  // lives on the test's stack
};

TEST_F(CanonicalRequestTest, ABodyThatNeverEndsFailsTheRunInsteadOfSpinning) {
  static const zyl_input_stream_vtable kStuck = {StuckStream::Seek, StuckStream::Read,
                                                 StuckStream::Status, StuckStream::Length,
                                                 StuckStream::Hold, StuckStream::Hold};
  // Lives on the stack, so the signable and the request that refer to it are released before the
  // test returns.
  zyl_input_stream stuck{};
  stuck.vtable = &kStuck;
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, Cur("PUT"));
  zyl_http_message_set_request_path(request, Cur("/"));
  zyl_http_message_set_body_stream(request, &stuck);
  zyl_signable* signable = zyl_signable_new_http_request(zyl_default_allocator(), request);
  zyl_signing_config_zyl config{};
  config.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config.region = Cur("r");
  config.service = Cur("s");
  config.credentials = keys_;
  RecordingLogger log;
  SigningOutcome outcome;
  // The run is accepted with 0, and the broken body then shows up through the callback, exactly
  // once. An ASSERT is used because the outcome means nothing if the run did not start.
  ASSERT_EQ(zyl_sign_request(zyl_default_allocator(), signable,
                             reinterpret_cast<const zyl_signing_config_base*>(&config),
                             RecordSigningOutcome, &outcome),
            0);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, ZYL_IO_STREAM_READ_FAILED);
  // The error code alone would fit other failed reads as well; the log line shows that the lack of
  // progress was what ended the run.
  EXPECT_NE(log.Joined().find("Payload stream gave no bytes without reaching its end"),
            std::string::npos);
  zyl_signable_destroy(signable);
  zyl_http_message_release(request);
}

}  // namespace
