/*
 * Checks what starting and stopping the HTTP library does to the process, and the name, phrase and
 * byte look-ups it offers. The lifecycle tests call start-up and clean-up themselves and use
 * look-ups as probes: a known answer means the tables are there, an unknown one that they are
 * gone. The remaining tests use a fixture that starts the library around them and run tables of
 * inputs against expected results. The library's state is shared by the whole process, so a test
 * has to leave it stopped for the next one to begin from a known point.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/connection.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>
#include <zyl/io/socket.h>

#include <gtest/gtest.h>

#include "crt/cursor_text.h"

#include <dirent.h>

#include <string>

namespace {

using crt_test::Str;
using crt_test::Cursor;

// Starts the library for one test and stops it afterwards, so the lifecycle tests, which expect a
// stopped library, can run in the same process in any order.
class HttpLibraryTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_http_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_http_library_clean_up(); }
};

// Start-ups are not counted: two in a row are undone by a single clean-up, after which the
// look-ups no longer know their names.
TEST(HttpLibraryLifecycleTest, StartUpIsOnceAndCleanUpWithoutStartUpDoesNothing) {
  zyl_http_library_clean_up();  // never started: nothing to undo
  zyl_http_library_init(zyl_default_allocator());
  zyl_http_library_init(zyl_default_allocator());
  EXPECT_EQ(zyl_http_str_to_method(Cursor("HEAD")), ZYL_HTTP_METHOD_HEAD);
  EXPECT_STREQ(zyl_error_name(ZYL_ERROR_HTTP_PROTOCOL_ERROR), "ZYL_ERROR_HTTP_PROTOCOL_ERROR");
  // The text is about compression and not HTTP, so it shows that starting the HTTP library also
  // brings in the compression library's errors.
  EXPECT_STREQ(zyl_error_str(3072),
               "Compression encountered an unknown symbol.");
  zyl_http_library_clean_up();
  // After the clean-up a look-up still returns, with the unknown value, and so does the log
  // subject name below.
  EXPECT_EQ(zyl_http_str_to_method(Cursor("HEAD")), ZYL_HTTP_METHOD_UNKNOWN);
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_HTTP_GENERAL), "Unknown");

  // Started again after the clean-up, everything is back.
  zyl_http_library_init(zyl_default_allocator());
  EXPECT_EQ(zyl_http_str_to_header_name(Cursor("Host")), ZYL_HTTP_HEADER_HOST);
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_HTTP_DECODER), "http-decoder");
  zyl_hpack_context context;
  zyl_hpack_context_init(&context, zyl_default_allocator(), ZYL_LS_HTTP_ENCODER, nullptr);
  const zyl_http_header header = {Cursor(":path"), Cursor("/"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  bool found = false;
  // In HPACK's static table, index 4 is :path with the value "/". The context is new, so its
  // dynamic table is empty and the match can only be the static one. found being true says that
  // the value matched as well as the name.
  EXPECT_EQ(zyl_hpack_find_index(&context, &header, true, &found), 4u);
  EXPECT_TRUE(found);
  zyl_hpack_context_clean_up(&context);
  zyl_http_library_clean_up();
}

// On Linux /proc/self/task holds one directory per thread, named by its number, so leaving out the
// entries that begin with a dot drops "." and ".." and counts the threads. The result is 0 if the
// directory cannot be opened.
size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

// Start-up and clean-up cycles: each builds everything anew and leaves no thread behind (the
// leak checker sees any table left over).
TEST(HttpLibraryLifecycleTest, RepeatedCyclesLeaveNothingBehind) {
  // Taken before the first start-up, so a thread that outlives any of the clean-ups shows up as a
  // higher count.
  const size_t threads_before = ThreadCount();
  for (int cycle = 0; cycle < 3; ++cycle) {
    zyl_http_library_init(zyl_default_allocator());
    EXPECT_EQ(zyl_http_lowercase_str_to_header_name(Cursor("te")), ZYL_HTTP_HEADER_TE);
    zyl_hpack_decoder decoder;
    zyl_hpack_decoder_init(&decoder, zyl_default_allocator(), nullptr);
    // An HPACK literal with a new name: 0x40 asks for it to be added to the dynamic table, then
    // come length 1 and "x", length 1 and "y". Decoding it gives the decoder a table entry of its
    // own to free.
    const uint8_t block[] = {0x40, 0x01, 'x', 0x01, 'y'};
    zyl_byte_cursor input = zyl_byte_cursor_from_array(block, sizeof(block));
    zyl_hpack_decode_result result;
    EXPECT_EQ(zyl_hpack_decode(&decoder, &input, &result), 0);
    // The decoder goes before the library does, while the tables it was built on still exist.
    zyl_hpack_decoder_clean_up(&decoder);
    zyl_http_library_clean_up();
    // One code belongs to HTTP and the other to compression, so both error lists have to be
    // withdrawn by the one clean-up.
    EXPECT_STREQ(zyl_error_str(ZYL_ERROR_HTTP_UNKNOWN), "Unknown Error Code");
    EXPECT_STREQ(zyl_error_str(3072), "Unknown Error Code");
    EXPECT_EQ(ThreadCount(), threads_before) << cycle;
  }
}

// Both ways to a connection, a connect and a connection manager, stop the process at the start-up
// check, before their options are read: the connect's would otherwise fail with an error (no
// bootstrap), so nothing but that check can end the process there.
TEST(HttpLibraryLifecycleDeathTest, ConnectionsBeforeStartUpStopTheProcess) {
  // googletest runs suites whose names end in DeathTest ahead of the others. EXPECT_DEATH runs its
  // statement in a child process, so this test carries on after the first death and can try the
  // second; the text is matched against what the child writes to stderr.
  zyl_socket_options socket{};
  socket.type = ZYL_SOCKET_STREAM;
  socket.domain = ZYL_SOCKET_IPV4;
  socket.connect_timeout_ms = 1000;
  zyl_http_client_connection_options connect{};
  connect.self_size = sizeof(connect);
  connect.allocator = zyl_default_allocator();
  connect.host = Cursor("127.0.0.1");
  // Nothing is ever sent to this port, since the process ends before the options are used.
  connect.port = 9;
  connect.socket_options = &socket;
  EXPECT_DEATH(zyl_http_client_connect(&connect), "http_library_initialized");
  zyl_http_connection_manager_options manager{};
  manager.socket_options = &socket;
  manager.host = Cursor("127.0.0.1");
  manager.port = 9;
  manager.max_connections = 1;
  EXPECT_DEATH(zyl_http_connection_manager_new(zyl_default_allocator(), &manager),
               "http_library_initialized");
}

// A 0 in a column means that the look-up does not know the text. Methods match by exact spelling,
// so "get" gives 0, and POST gives 0 too because it is not among the methods known here.
// "Content-Length" is found when case is ignored but not by the lower-case look-up, which leaves
// text with capitals unmatched.
TEST_F(HttpLibraryTablesTest, NameLookUps) {
  const struct {
    const char* text;
    int method;
    int header;            // ignoring case
    int lowercase_header;  // exact spelling only
  } cases[] = {
      {"GET", ZYL_HTTP_METHOD_GET, 0, 0},
      {"get", 0, 0, 0},
      {"POST", 0, 0, 0},
      {"CONNECT", ZYL_HTTP_METHOD_CONNECT, 0, 0},
      {"Content-Length", 0, ZYL_HTTP_HEADER_CONTENT_LENGTH, 0},
      {"content-length", 0, ZYL_HTTP_HEADER_CONTENT_LENGTH, ZYL_HTTP_HEADER_CONTENT_LENGTH},
      {":method", 0, ZYL_HTTP_HEADER_METHOD, ZYL_HTTP_HEADER_METHOD},
      {"PROXY-CONNECTION", 0, ZYL_HTTP_HEADER_PROXY_CONNECTION, 0},
      {"te", 0, ZYL_HTTP_HEADER_TE, ZYL_HTTP_HEADER_TE},
      {"x-unknown", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zyl_http_str_to_method(Cursor(c.text)), c.method) << c.text;
    EXPECT_EQ(zyl_http_str_to_header_name(Cursor(c.text)), c.header) << c.text;
    EXPECT_EQ(zyl_http_lowercase_str_to_header_name(Cursor(c.text)), c.lowercase_header) << c.text;
  }
  // Pins the number, so a header name inserted ahead of this one in the enumeration is noticed.
  EXPECT_EQ(ZYL_HTTP_HEADER_PROXY_CONNECTION, 35);
  EXPECT_EQ(Str(zyl_http_version_to_str(ZYL_HTTP_VERSION_1_1)), "HTTP/1.1");
  EXPECT_EQ(Str(zyl_http_version_to_str(ZYL_HTTP_VERSION_2)), "HTTP/2");
  // Values above and below the real versions have to give a text too, and not index past the end
  // of a table.
  EXPECT_EQ(Str(zyl_http_version_to_str(static_cast<zyl_http_version>(4))), "Unknown");
  EXPECT_EQ(Str(zyl_http_version_to_str(static_cast<zyl_http_version>(-1))), "Unknown");
}

// A code without a phrase gives an empty string and not null, which EXPECT_STREQ tells apart. 306,
// 418 and 509 are gaps between codes that do have one; 0 and -1 lie below the whole range.
TEST_F(HttpLibraryTablesTest, ReasonPhrases) {
  const struct {
    int code;
    const char* phrase;
  } cases[] = {
      {100, "Continue"}, {200, "OK"}, {226, "IM Used"}, {308, "Permanent Redirect"},
      {413, "Payload Too Large"}, {422, "Unprocessable Entity"}, {451, "Unavailable For Legal Reasons"},
      {511, "Network Authentication Required"}, {306, ""}, {418, ""}, {509, ""}, {0, ""}, {-1, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(zyl_http_status_text(c.code), c.phrase) << c.code;
}

TEST_F(HttpLibraryTablesTest, ByteClasses) {
  // The length is given because a C string would end at the NUL. The cursor below points into this
  // string, so the string has to outlive the loop.
  const std::string with_nul("a\0b", 3);
  const zyl_byte_cursor nul_inside = zyl_byte_cursor_from_array(with_nul.data(), with_nul.size());
  // The kinds differ at the edges. An empty token or path is refused, while an empty value or
  // reason passes. A value may have blanks and tabs inside but not at either end, whereas a reason
  // may begin and end with a blank. Bytes from 0x80 up pass in values and paths.
  const struct {
    const char* what;
    bool (*check)(zyl_byte_cursor);
    zyl_byte_cursor input;
    bool valid;
  } cases[] = {
      {"token", zyl_http_is_valid_token, Cursor("X-Custom_1.~|^`!#$%&'*+"), true},
      {"empty token", zyl_http_is_valid_token, Cursor(""), false},
      {"token with a colon", zyl_http_is_valid_token, Cursor("a:b"), false},
      {"token with a blank", zyl_http_is_valid_token, Cursor("a b"), false},
      {"lower-case token", zyl_http_is_valid_lowercase_token, Cursor("x-custom"), true},
      {"upper-case in lower-case token", zyl_http_is_valid_lowercase_token, Cursor("X-custom"),
       false},
      {"empty value", zyl_http_is_valid_header_value, Cursor(""), true},
      {"value", zyl_http_is_valid_header_value, Cursor("a \tb\x80\xff"), true},
      {"value starting with a blank", zyl_http_is_valid_header_value, Cursor(" a"), false},
      {"value ending with a tab", zyl_http_is_valid_header_value, Cursor("a\t"), false},
      {"value with a line feed", zyl_http_is_valid_header_value, Cursor("a\nb"), false},
      {"value with a NUL", zyl_http_is_valid_header_value, nul_inside, false},
      {"value with DEL", zyl_http_is_valid_header_value, Cursor("a\x7f"), false},
      {"empty reason", zyl_http_is_valid_reason_phrase, Cursor(""), true},
      {"reason", zyl_http_is_valid_reason_phrase, Cursor(" Not Found "), true},
      {"reason with CR", zyl_http_is_valid_reason_phrase, Cursor("OK\r"), false},
      {"path", zyl_http_is_valid_request_path, Cursor("/a?b=%20\x80"), true},
      {"empty path", zyl_http_is_valid_request_path, Cursor(""), false},
      {"path with a blank", zyl_http_is_valid_request_path, Cursor("/a b"), false},
      {"pseudo-header", zyl_http_is_pseudo_header_name, Cursor(":path"), true},
      {"regular header", zyl_http_is_pseudo_header_name, Cursor("path:"), false},
      {"empty name", zyl_http_is_pseudo_header_name, Cursor(""), false},
      {"secret header", zyl_http_header_is_secret, Cursor("Authorization"), true},
      {"session token", zyl_http_header_is_secret, Cursor("X-Qor-Security-Token"), true},
      {"ordinary header", zyl_http_header_is_secret, Cursor("content-type"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.input), c.valid) << c.what;
}

// The first case loses the blanks and tabs at both ends but keeps the one between "a" and "b".
// Input made of nothing else becomes empty, and line feeds are not trimmed.
TEST_F(HttpLibraryTablesTest, TrimDropsOnlyOuterBlanksAndTabs) {
  const struct {
    const char* input;
    const char* trimmed;
  } cases[] = {{" \t a b\t \t", "a b"}, {"\t \t", ""}, {"", ""}, {"ab", "ab"}, {"\na\n", "\na\n"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Str(zyl_http_trim_whitespace(Cursor(c.input))), c.trimmed) << c.input;
  }
}

}  // namespace
