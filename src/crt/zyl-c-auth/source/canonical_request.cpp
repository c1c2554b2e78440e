// The first step of a signing run: the date, the payload hash, the credential scope and the
// canonical request with its hash (or, for stream items, the lines chained on the previous
// signature), with the headers and query parameters that signing adds recorded in the result.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/cal/hash.h>
#include <zyl/common/array_list.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/io/io.h>
#include <zyl/io/stream.h>

#include <algorithm>
#include <vector>

#include "signing_state.h"
#include "signing_tables.h"

namespace {

// Size of the stack buffer for one read. If every read fills it, a body of 10000 bytes is hashed
// as pieces of 4096, 4096 and 1808 bytes.
constexpr size_t kPayloadReadSize = 4096;
// A fixed line in the string to sign of every chunk, placed between the previous signature and the
// chunk's own payload hash.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Parameter names that just the query form adds. The date, session token and region set names come
// from shared globals instead, because the header form adds those as well.
const zyl_byte_cursor kAddedAlgorithmParam = zyl_byte_cursor_from_c_str("X-Qor-Algorithm");
const zyl_byte_cursor kAddedCredentialParam = zyl_byte_cursor_from_c_str("X-Qor-Credential");
const zyl_byte_cursor kAddedSignedHeadersParam = zyl_byte_cursor_from_c_str("X-Qor-SignedHeaders");
const zyl_byte_cursor kAddedExpiresParam = zyl_byte_cursor_from_c_str("X-Qor-Expires");

// Both cursors are borrowed, from the signable, the credentials or the state's buffers, so these
// must stay unchanged until the header block is written. The position orders headers whose names
// are equal.
struct CanonicalHeaderEntry {
  zyl_byte_cursor name;
  zyl_byte_cursor value;
  uint64_t position;
};

// Holds the decoded pair at first and is later pointed at the encoded one. The bytes belong to
// QueryStringsOwner, the state, the credentials or a constant.
struct CanonicalQueryEntry {
  zyl_byte_cursor name;
  zyl_byte_cursor value;
};

// Owned strings made while building the query, freed (wiped: a value may be a token) at the end.
class QueryStringsOwner {
 public:
  explicit QueryStringsOwner(zyl_allocator* allocator) : allocator_(allocator) {}
  ~QueryStringsOwner() {
    // The secure destroy wipes the bytes before freeing them, on early returns as well as on
    // success.
    for (zyl_string* text : strings_) zyl_string_destroy_secure(text);
  }
  // Copying is ruled out because two owners would free the same strings twice.
  QueryStringsOwner(const QueryStringsOwner&) = delete;
  QueryStringsOwner& operator=(const QueryStringsOwner&) = delete;

  // 0 and the copy's cursor, or -1.
  int Keep(const zyl_byte_buf& bytes, zyl_byte_cursor* out) {
    // The caller resets and refills its buffer for the next parameter, so the entry needs a copy
    // of its own. Each string is a separate allocation, so a cursor handed out earlier stays valid
    // when the vector grows.
    const zyl_byte_cursor source = zyl_byte_cursor_from_buf(&bytes);
    zyl_string* text = zyl_string_new_from_cursor(allocator_, &source);
    if (text == nullptr) return -1;
    strings_.push_back(text);
    *out = zyl_byte_cursor_from_string(text);
    return 0;
  }

 private:
  zyl_allocator* allocator_;
  std::vector<zyl_string*> strings_;
};

// Decides three things in a run: the algorithm text, whether the scope names a region, and whether
// the region set is added as a header or parameter.
bool IsAsymmetric(const zyl_signing_state_zyl* state) {
  return state->config.algorithm == ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC;
}

// Growth wipes the old storage: the buffers may hold the session token.
int AppendText(zyl_byte_buf* buffer, const char* text) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_c_str(text);
  return zyl_byte_buf_append_dynamic_secure(buffer, &cursor);
}

int AppendCursor(zyl_byte_buf* buffer, zyl_byte_cursor cursor) {
  return zyl_byte_buf_append_dynamic_secure(buffer, &cursor);
}

// Appends the digest as hex, two characters a byte, so the 32 bytes of SHA-256 become 64
// characters. Whatever the output already holds is kept, which lets callers build multi-line texts
// with it.
int AppendSha256Hex(zyl_allocator* allocator, zyl_byte_cursor input, zyl_byte_buf* output) {
  uint8_t digest_storage[ZYL_SHA256_LEN];
  zyl_byte_buf digest = zyl_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
  if (zyl_sha256_compute(allocator, &input, &digest, 0) != 0) return -1;
  const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_buf(&digest);
  return zyl_hex_encode_append_dynamic(&digest_cursor, output);
}

// The express algorithm carries its session token under a different name; the header form and the
// query form both ask here, so they cannot disagree.
zyl_byte_cursor SessionTokenName(const zyl_signing_state_zyl* state) {
  return state->config.algorithm == ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS
             ? g_zyl_signing_brelk_session_token_name
             : g_zyl_signing_security_token_name;
}

// Formats the signing date in UTC, either as the day alone for the credential scope, such as
// 20240105, or with the time, such as 20240105T101530Z. Both come from the same configured date,
// so scope and timestamp agree on the day.
int AppendDateText(zyl_signing_state_zyl* state, zyl_byte_buf* output, bool day_only) {
  uint8_t storage[ZYL_DATE_TIME_STR_MAX_LEN];
  zyl_byte_buf text = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  const int written =
      day_only
          ? zyl_date_time_to_utc_time_short_str(&state->config.date, ZYL_DATE_FORMAT_ISO_8601_BASIC,
                                                &text)
          : zyl_date_time_to_utc_time_str(&state->config.date, ZYL_DATE_FORMAT_ISO_8601_BASIC,
                                          &text);
  if (written != 0) return -1;
  return AppendCursor(output, zyl_byte_cursor_from_buf(&text));
}

// The body's hash, read in pieces and never held whole. A stream that reads nothing without
// reporting its end would be read for ever: it fails the run instead.
int AppendBodyHash(zyl_signing_state_zyl* state, zyl_input_stream* stream, zyl_hash* hash) {
  // The stream may already have been read, and the hash has to cover the body from its first byte.
  if (zyl_input_stream_seek(stream, 0, ZYL_SSB_BEGIN) != 0) return -1;
  uint8_t storage[kPayloadReadSize];
  while (true) {
    zyl_stream_status status{};
    if (zyl_input_stream_get_status(stream, &status) != 0) return -1;
    // Asked before each read, so a stream that is already at its end, such as an empty body, is
    // never read.
    if (status.is_end_of_stream) break;
    // Rebuilt on each pass, which sets the length back to zero while reusing the same storage.
    zyl_byte_buf piece = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
    if (zyl_input_stream_read(stream, &piece) != 0) return -1;
    if (piece.len > 0) {
      const zyl_byte_cursor bytes = zyl_byte_cursor_from_buf(&piece);
      if (zyl_hash_update(hash, &bytes) != 0) return -1;
      continue;
    }
    // A stream may notice its end just when a read finds nothing more, so the status is asked
    // again before an empty read counts as an error.
    if (zyl_input_stream_get_status(stream, &status) != 0) return -1;
    if (status.is_end_of_stream) break;
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                   "(id=%p) Payload stream gave no bytes without reaching its end",
                   static_cast<const void*>(state->signable));
    return zyl_raise_error(ZYL_IO_STREAM_READ_FAILED);
  }
  // Rewinds, so that whoever reads the body next gets it from the start. A stream that cannot seek
  // back fails the run.
  return zyl_input_stream_seek(stream, 0, ZYL_SSB_BEGIN);
}

int BuildPayloadHash(zyl_signing_state_zyl* state) {
  // A value given by the caller is used as it stands and the body is not read at all. The same
  // text then goes into the canonical request and, if configured, the content hash header.
  if (state->config.signed_body_value.len > 0) {
    return AppendCursor(&state->payload_hash, state->config.signed_body_value);
  }
  zyl_input_stream* stream = nullptr;
  if (zyl_signable_get_payload_stream(state->signable, &stream) != 0) return -1;
  zyl_hash* hash = zyl_sha256_new(state->allocator);
  if (hash == nullptr) return -1;
  uint8_t digest_storage[ZYL_SHA256_LEN];
  zyl_byte_buf digest = zyl_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
  // A signable without a stream counts as an empty body: no update is made and the hash is
  // finalized over no bytes.
  const bool ok = (stream == nullptr || AppendBodyHash(state, stream, hash) == 0) &&
                  zyl_hash_finalize(hash, &digest, 0) == 0;
  // Destroyed before the result is looked at, so a failed read does not leak it.
  zyl_hash_destroy(hash);
  if (!ok) return -1;
  const zyl_byte_cursor digest_cursor = zyl_byte_cursor_from_buf(&digest);
  return zyl_hex_encode_append_dynamic(&digest_cursor, &state->payload_hash);
}

int BuildCredentialScope(zyl_signing_state_zyl* state) {
  // Compares against the highest accepted algorithm value, so an algorithm added to the
  // enumeration after it is refused until this bound is moved.
  if (state->config.algorithm > ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS) {
    return zyl_raise_error(ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
  }
  zyl_byte_buf* scope = &state->credential_scope;
  // For the region eu-west-1 and the service demo the scope reads
  // 20240105/eu-west-1/demo/zyl4_request, and with an asymmetric key 20240105/demo/zyl4_request.
  if (AppendDateText(state, scope, true) != 0 || AppendText(scope, "/") != 0) return -1;
  // The asymmetric key signs for every region of its region set, so the scope names none.
  if (!IsAsymmetric(state) &&
      (AppendCursor(scope, state->config.region) != 0 || AppendText(scope, "/") != 0)) {
    return -1;
  }
  if (AppendCursor(scope, state->config.service) != 0 || AppendText(scope, "/zyl4_request") != 0) {
    return -1;
  }
  // The same scope with the access key id and a slash in front. The query form sends it as the
  // credential parameter, so it must be complete before the query is built.
  zyl_byte_buf* access = &state->access_credential_scope;
  if (AppendCursor(access, zyl_credentials_get_access_key_id(state->config.credentials)) != 0 ||
      AppendText(access, "/") != 0 || AppendCursor(access, zyl_byte_cursor_from_buf(scope)) != 0) {
    return -1;
  }
  return 0;
}

// "/", the kept segments joined by "/", and a closing "/" when the path had one.
int AppendNormalizedPath(zyl_byte_cursor path, zyl_byte_buf* output) {
  // Looks at the raw path, before any segment is dropped. For example, "/a/./b//../c/" becomes
  // "/a/c/", and "/a/b/.." becomes "/a" because it does not end in a slash.
  const bool trailing_slash = path.len > 0 && path.ptr[path.len - 1] == '/';
  std::vector<zyl_byte_cursor> kept;
  zyl_byte_cursor segment{};
  while (zyl_byte_cursor_next_split(&path, '/', &segment)) {
    if (segment.len == 0 || zyl_byte_cursor_eq_c_str(&segment, ".")) continue;
    if (zyl_byte_cursor_eq_c_str(&segment, "..")) {
      // A ".." with nothing left to remove is dropped, so the path cannot climb above the root:
      // "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  if (AppendText(output, "/") != 0) return -1;
  for (size_t i = 0; i < kept.size(); ++i) {
    if ((i > 0 && AppendText(output, "/") != 0) || AppendCursor(output, kept[i]) != 0) return -1;
  }
  // With no segment kept the leading slash is the whole result, so an empty path, "/" and "/a/../"
  // all give "/" and not "//".
  if (!kept.empty() && trailing_slash) return AppendText(output, "/");
  return 0;
}

// Writes the path in one of four ways, depending on two independent flags. Normalizing works on
// segments and double encoding on the finished text, so when both are set the normalizing comes
// first.
int AppendCanonicalPath(zyl_signing_state_zyl* state, const zyl_uri& uri) {
  const zyl_byte_cursor path = *zyl_uri_path(&uri);
  const bool double_encode = state->config.flags.use_double_uri_encode;
  const bool normalize = state->config.flags.should_normalize_uri_path;
  // Without normalizing, dot segments and repeated slashes stay in the signed path exactly as the
  // URI has them.
  if (!normalize) {
    return double_encode ? zyl_byte_buf_append_encoding_uri_path(&state->canonical_request, &path)
                         : AppendCursor(&state->canonical_request, path);
  }
  if (!double_encode) return AppendNormalizedPath(path, &state->canonical_request);
  // The encoder needs the normalized path as its input, so that path is built in the scratch
  // buffer first. The reset drops the text of any earlier use.
  zyl_byte_buf_reset(&state->scratch_buf, false);
  if (AppendNormalizedPath(path, &state->scratch_buf) != 0) return -1;
  const zyl_byte_cursor normalized = zyl_byte_cursor_from_buf(&state->scratch_buf);
  return zyl_byte_buf_append_encoding_uri_path(&state->canonical_request, &normalized);
}

// Percent-encodes for a query parameter into the scratch buffer and records the encoded pair in
// the result's "params" list.
int AddSignedQueryParam(zyl_signing_state_zyl* state, std::vector<CanonicalQueryEntry>* entries,
                        zyl_byte_cursor name, zyl_byte_cursor value, bool signed_too) {
  // Earlier parameters are already stored in the result, so the scratch buffer can be reused for
  // each new pair.
  zyl_byte_buf_reset(&state->scratch_buf, false);
  if (zyl_byte_buf_append_encoding_uri_param(&state->scratch_buf, &name) != 0) return -1;
  // Name and value share the buffer, and this length marks the border between them. The cursors
  // are made after both appends, because growth for the value may move the storage and would leave
  // an earlier cursor dangling.
  const size_t name_length = state->scratch_buf.len;
  if (zyl_byte_buf_append_encoding_uri_param(&state->scratch_buf, &value) != 0) return -1;
  const zyl_byte_cursor encoded_name =
      zyl_byte_cursor_from_array(state->scratch_buf.buffer, name_length);
  const zyl_byte_cursor encoded_value = zyl_byte_cursor_from_array(
      state->scratch_buf.buffer + name_length, state->scratch_buf.len - name_length);
  if (zyl_signing_result_append_property_list(&state->result,
                                              g_zyl_http_query_params_property_list_name,
                                              &encoded_name, &encoded_value) != 0) {
    return -1;
  }
  // The canonical query encodes every entry itself, so the raw pair goes in here.
  if (signed_too) entries->push_back({name, value});
  return 0;
}

// Adds the parameters that describe the signature itself. It reads the date, the access credential
// scope and the signed headers list from the state, so all three must be finished before the call.
int AddSigningQueryParams(zyl_signing_state_zyl* state, std::vector<CanonicalQueryEntry>* entries) {
  zyl_byte_cursor algorithm{};
  if (zyl_signing_algorithm_text(state, &algorithm) != 0) return -1;
  if (AddSignedQueryParam(state, entries, kAddedAlgorithmParam, algorithm, true) != 0 ||
      AddSignedQueryParam(state, entries, kAddedCredentialParam,
                          zyl_byte_cursor_from_buf(&state->access_credential_scope), true) != 0 ||
      AddSignedQueryParam(state, entries, g_zyl_signing_date_name,
                          zyl_byte_cursor_from_buf(&state->date), true) != 0 ||
      AddSignedQueryParam(state, entries, kAddedSignedHeadersParam,
                          zyl_byte_cursor_from_buf(&state->signed_headers), true) != 0) {
    return -1;
  }
  // Zero means no expiry, and then no parameter is added. The text comes ready-made from the
  // state's expiration array.
  if (state->config.expiration_in_seconds > 0 &&
      AddSignedQueryParam(state, entries, kAddedExpiresParam,
                          zyl_byte_cursor_from_c_str(state->expiration_array), true) != 0) {
    return -1;
  }
  // A token that is to be left out of the signature is still recorded in the result; it is missing
  // just from the canonical query.
  const zyl_byte_cursor token = zyl_credentials_get_session_token(state->config.credentials);
  if (token.len > 0 &&
      AddSignedQueryParam(state, entries, SessionTokenName(state), token,
                          !state->config.flags.omit_session_token) != 0) {
    return -1;
  }
  if (IsAsymmetric(state) && AddSignedQueryParam(state, entries, g_zyl_signing_region_set_name,
                                                 state->config.region, true) != 0) {
    return -1;
  }
  return 0;
}

// Decodes each parameter of the URI, adds signing's own, encodes all of them again, sorts them and
// writes them. Decoding first gives different spellings of one value the same canonical form, and
// keeps an escape that is already there from being encoded twice.
int AppendCanonicalQuery(zyl_signing_state_zyl* state, const zyl_uri& uri) {
  // Declared before the entries and kept until the function returns, since the entries point into
  // its strings up to the final append.
  QueryStringsOwner owned(state->allocator);
  std::vector<CanonicalQueryEntry> entries;
  zyl_uri_param param{};
  zyl_byte_buf decoded{};
  int result = zyl_byte_buf_init(&decoded, state->allocator, 64);
  while (result == 0 && zyl_uri_query_string_next_param(&uri, &param)) {
    CanonicalQueryEntry entry{};
    zyl_byte_buf_reset(&decoded, false);
    if (zyl_byte_buf_append_decoding_uri(&decoded, &param.key) != 0 ||
        owned.Keep(decoded, &entry.name) != 0) {
      result = -1;
      break;
    }
    zyl_byte_buf_reset(&decoded, false);
    if (zyl_byte_buf_append_decoding_uri(&decoded, &param.value) != 0 ||
        owned.Keep(decoded, &entry.value) != 0) {
      result = -1;
      break;
    }
    // Tested on the decoded name, so a reserved name written with percent escapes is caught too.
    // Signing's own parameters are added after this loop, as they would otherwise be refused here.
    if (zyl_signing_is_forbidden_param(&entry.name)) {
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                     "ZYL authorization query param \"%.*s\" found in request while signing",
                     static_cast<int>(entry.name.len), reinterpret_cast<const char*>(entry.name.ptr));
      result = zyl_raise_error(ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM);
      break;
    }
    entries.push_back(entry);
  }
  // Runs on every way out of the loop, and wipes the buffer because a value may have been secret.
  zyl_byte_buf_clean_up_secure(&decoded);
  if (result != 0) return -1;
  if (state->config.signature_type == ZYL_ST_HTTP_REQUEST_QUERY_PARAMS &&
      AddSigningQueryParams(state, &entries) != 0) {
    return -1;
  }

  zyl_byte_buf encoded{};
  if (zyl_byte_buf_init(&encoded, state->allocator, 64) != 0) return -1;
  for (CanonicalQueryEntry& entry : entries) {
    zyl_byte_buf_reset(&encoded, false);
    // Replaces the decoded name with its encoded copy. The decoded string stays with the owner
    // until the end, so the cursor being read remains valid during the call.
    if (zyl_byte_buf_append_encoding_uri_param(&encoded, &entry.name) != 0 ||
        owned.Keep(encoded, &entry.name) != 0) {
      result = -1;
      break;
    }
    zyl_byte_buf_reset(&encoded, false);
    if (zyl_byte_buf_append_encoding_uri_param(&encoded, &entry.value) != 0 ||
        owned.Keep(encoded, &entry.value) != 0) {
      result = -1;
      break;
    }
  }
  zyl_byte_buf_clean_up_secure(&encoded);
  if (result != 0) return -1;

  // Sorted after encoding, because the order must follow the encoded bytes that are written. The
  // query "b=2&a=x%2Fy&a" comes out as "a=&a=x%2Fy&b=2": equal names are ordered by value, and a
  // parameter without a value still gets its "=".
  std::sort(entries.begin(), entries.end(),
            [](const CanonicalQueryEntry& a, const CanonicalQueryEntry& b) {
              const int by_name = zyl_byte_cursor_compare_lexical(&a.name, &b.name);
              if (by_name != 0) return by_name < 0;
              return zyl_byte_cursor_compare_lexical(&a.value, &b.value) < 0;
            });
  zyl_byte_buf* output = &state->canonical_request;
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((i > 0 && AppendText(output, "&") != 0) || AppendCursor(output, entries[i].name) != 0 ||
        AppendText(output, "=") != 0 || AppendCursor(output, entries[i].value) != 0) {
      return -1;
    }
  }
  // Ends the query line even when there are no parameters, which leaves the line empty.
  return AppendText(output, "\n");
}

// Trimmed at both ends, every inner run of white space written as one blank. The block was
// reserved for every value, so nothing here grows it.
void WriteCanonicalHeaderValue(zyl_byte_buf* block, zyl_byte_cursor value) {
  // Trimming first means that a blank is written just between two visible characters. The value "
  // a   b " becomes "a b".
  const zyl_byte_cursor trimmed = zyl_byte_cursor_trim_pred(&value, zyl_isspace);
  bool in_space = false;
  for (size_t i = 0; i < trimmed.len; ++i) {
    const uint8_t c = trimmed.ptr[i];
    if (zyl_isspace(c)) {
      in_space = true;
      continue;
    }
    // The blank waits until the next visible character arrives, so a run of any length gives one.
    // The results of these appends are not checked, which relies on the reservation made by the
    // caller.
    if (in_space) zyl_byte_buf_append_byte_dynamic(block, ' ');
    in_space = false;
    zyl_byte_buf_append_byte_dynamic(block, c);
  }
}

int AddSigningHeader(zyl_signing_state_zyl* state, std::vector<CanonicalHeaderEntry>* entries,
                     zyl_byte_cursor name, zyl_byte_cursor value, bool signed_too) {
  // The result lists every header the caller has to send, including a session token that is kept
  // out of the signature.
  if (zyl_signing_result_append_property_list(&state->result, g_zyl_http_headers_property_list_name,
                                              &name, &value) != 0) {
    return -1;
  }
  if (signed_too) entries->push_back({name, value, entries->size()});
  return 0;
}

// The payload hash and the date must be complete before this runs, as the entries point into their
// buffers. A region set is added for asymmetric signing, and the content hash when the
// configuration asks for it.
int AddSigningHeaders(zyl_signing_state_zyl* state, std::vector<CanonicalHeaderEntry>* entries) {
  const zyl_byte_cursor token = zyl_credentials_get_session_token(state->config.credentials);
  if (token.len > 0 && AddSigningHeader(state, entries, SessionTokenName(state), token,
                                        !state->config.flags.omit_session_token) != 0) {
    return -1;
  }
  if (AddSigningHeader(state, entries, g_zyl_signing_date_name,
                       zyl_byte_cursor_from_buf(&state->date), true) != 0) {
    return -1;
  }
  if (IsAsymmetric(state) && AddSigningHeader(state, entries, g_zyl_signing_region_set_name,
                                              state->config.region, true) != 0) {
    return -1;
  }
  if (state->config.signed_body_header == ZYL_SBHT_X_QOR_CONTENT_SHA256 &&
      AddSigningHeader(state, entries, g_zyl_signing_content_header_name,
                       zyl_byte_cursor_from_buf(&state->payload_hash), true) != 0) {
    return -1;
  }
  return 0;
}

// Compares names without regard to case, so "Host" and "host" end up next to each other and can be
// merged into one line. Repeated headers of the request keep their order, which decides the order
// of the joined values.
bool HeaderNameLess(const CanonicalHeaderEntry& a, const CanonicalHeaderEntry& b) {
  const int by_name = zyl_byte_cursor_compare_lookup(&a.name, &b.name, zyl_lookup_table_to_lower_get());
  if (by_name != 0) return by_name < 0;
  return a.position < b.position;
}

int AppendLowerCased(zyl_byte_buf* buffer, zyl_byte_cursor text) {
  // Makes room before the table-driven append; the signed headers list in particular has had
  // nothing reserved for it.
  if (zyl_byte_buf_reserve_relative(buffer, text.len) != 0) return -1;
  return zyl_byte_buf_append_with_lookup(buffer, &text, zyl_lookup_table_to_lower_get());
}

}  // namespace

// Fills the canonical header block and the signed-headers list from the signable's "headers".
// Signing's own headers are added for the header form only.
int zyl_signing_build_canonical_headers(zyl_signing_state_zyl* state, bool add_signing_headers) {
  zyl_array_list* headers = nullptr;
  if (zyl_signable_get_property_list(state->signable, g_zyl_http_headers_property_list_name,
                                     &headers) != 0 ||
      headers == nullptr) {
    return -1;
  }
  const size_t count = zyl_array_list_length(headers);
  std::vector<CanonicalHeaderEntry> entries;
  // Leaves room for the headers signing may add: session token, date, region set and content hash.
  entries.reserve(count + 4);
  for (size_t i = 0; i < count; ++i) {
    zyl_signable_property_list_pair pair{};
    zyl_array_list_get_at(headers, &pair, i);
    // All names are checked in a pass of their own, before the filter callback is asked, so a
    // forbidden header fails the run even if the callback would have left it out.
    if (zyl_signing_is_forbidden_header(&pair.name)) {
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING,
                     "ZYL authorization header \"%.*s\" found in request while signing",
                     static_cast<int>(pair.name.len), reinterpret_cast<const char*>(pair.name.ptr));
      return zyl_raise_error(ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    zyl_signable_property_list_pair pair{};
    zyl_array_list_get_at(headers, &pair, i);
    // A null callback selects every header. The built-in skip list applies in either case, so the
    // callback cannot bring a skipped header back.
    const bool wanted = state->config.should_sign_header == nullptr ||
                        state->config.should_sign_header(&pair.name, state->config.should_sign_header_ud);
    if (wanted && !zyl_signing_is_skipped_header(&pair.name)) {
      entries.push_back({pair.name, pair.value, i});
    }
  }
  if (add_signing_headers && AddSigningHeaders(state, &entries) != 0) return -1;

  // The 2 covers the colon and the line end. A repeated header needs less, just a comma and its
  // value, and trimming only shortens values, so this is an upper limit for all the lines.
  size_t room = 0;
  for (const CanonicalHeaderEntry& entry : entries) room += entry.name.len + entry.value.len + 2;
  zyl_byte_buf* block = &state->canonical_header_block;
  if (zyl_byte_buf_reserve(block, room) != 0) return -1;
  std::stable_sort(entries.begin(), entries.end(), HeaderNameLess);

  for (size_t i = 0; i < entries.size(); ++i) {
    const CanonicalHeaderEntry& entry = entries[i];
    if (i > 0 && zyl_byte_cursor_eq_ignore_case(&entry.name, &entries[i - 1].name)) {
      // A repeated header continues the previous line.
      if (AppendText(block, ",") != 0) return -1;
      WriteCanonicalHeaderValue(block, entry.value);
      continue;
    }
    // Closes the previous header's line and separates the names. It waits for a new name because a
    // repeated header must still be able to extend that line.
    if (i > 0 && (AppendText(block, "\n") != 0 || AppendText(&state->signed_headers, ";") != 0)) {
      return -1;
    }
    if (AppendLowerCased(block, entry.name) != 0 ||
        AppendLowerCased(&state->signed_headers, entry.name) != 0 || AppendText(block, ":") != 0) {
      return -1;
    }
    WriteCanonicalHeaderValue(block, entry.value);
  }
  // Ends the last line. Without any entry the block and the signed headers list both stay empty.
  if (!entries.empty()) return AppendText(block, "\n");
  return 0;
}

namespace {

// Assembles method, path, query, header lines, an empty line, the signed headers and the payload
// hash, then hashes the whole. The hash, not the request, goes into the string to sign.
int BuildHttpCanonicalRequest(zyl_signing_state_zyl* state) {
  zyl_byte_cursor uri_text{};
  zyl_byte_cursor method{};
  if (zyl_signable_get_property(state->signable, g_zyl_http_request_uri_property_name,
                                &uri_text) != 0 ||
      zyl_signable_get_property(state->signable, g_zyl_http_method_property_name, &method) != 0) {
    return -1;
  }
  zyl_uri uri{};
  if (zyl_uri_init_parse(&uri, state->allocator, &uri_text) != 0) return -1;
  // The query form passes false here, so its date and token become query parameters and not
  // headers.
  const bool header_form = state->config.signature_type == ZYL_ST_HTTP_REQUEST_HEADERS;
  zyl_byte_buf* request = &state->canonical_request;
  // The header block is built first although it comes later in the text, because the query form
  // needs the finished signed headers list for one of its parameters. The list is then added to
  // the block itself, so one append copies both. The first failure skips all the later steps.
  const bool ok =
      zyl_signing_build_canonical_headers(state, header_form) == 0 &&
      AppendText(&state->canonical_header_block, "\n") == 0 &&
      AppendCursor(&state->canonical_header_block, zyl_byte_cursor_from_buf(&state->signed_headers)) == 0 &&
      AppendText(&state->canonical_header_block, "\n") == 0 && AppendCursor(request, method) == 0 &&
      AppendText(request, "\n") == 0 && AppendCanonicalPath(state, uri) == 0 &&
      AppendText(request, "\n") == 0 && AppendCanonicalQuery(state, uri) == 0 &&
      AppendCursor(request, zyl_byte_cursor_from_buf(&state->canonical_header_block)) == 0 &&
      AppendCursor(request, zyl_byte_cursor_from_buf(&state->payload_hash)) == 0;
  // Reached on success and on failure, so the parsed URI is released either way.
  zyl_uri_clean_up(&uri);
  if (!ok) return -1;
  return AppendSha256Hex(state->allocator, zyl_byte_cursor_from_buf(request),
                         &state->string_to_sign_payload);
}

// Takes a canonical request that the caller has already built, and hashes it unchanged. The
// payload hash computed earlier in the run is not merged into it.
int BuildGivenCanonicalRequest(zyl_signing_state_zyl* state) {
  zyl_byte_cursor given{};
  if (zyl_signable_get_property(state->signable, g_zyl_canonical_request_property_name, &given) !=
      0) {
    return -1;
  }
  if (AppendCursor(&state->canonical_request, given) != 0) return -1;
  std::vector<zyl_byte_cursor> lines;
  zyl_byte_cursor line{};
  while (zyl_byte_cursor_next_split(&given, '\n', &line)) lines.push_back(line);
  // The payload hash is the last line of a canonical request and the signed headers are the one
  // before it. A text of fewer than two lines leaves the list empty.
  if (lines.size() >= 2 && AppendCursor(&state->signed_headers, lines[lines.size() - 2]) != 0) {
    return -1;
  }
  return AppendSha256Hex(state->allocator, zyl_byte_cursor_from_buf(&state->canonical_request),
                         &state->string_to_sign_payload);
}

// The previous signature without the "*" padding of asymmetric stream signatures.
int AppendPreviousSignature(zyl_signing_state_zyl* state, const char* item) {
  // Starts the string to sign of each stream item, so that every item is chained to the one before
  // it. With padding, "ab12**" is written as "ab12" and a line end. Just a property that cannot be
  // read is an error here; an empty one passes.
  zyl_byte_cursor previous{};
  if (zyl_signable_get_property(state->signable, g_zyl_previous_signature_property_name,
                                &previous) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_SIGNING, "(id=%p) %s signable missing previous signature property",
                   static_cast<const void*>(state->signable), item);
    return zyl_raise_error(ZYL_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE);
  }
  while (previous.len > 0 && previous.ptr[0] == '*') zyl_byte_cursor_advance(&previous, 1);
  while (previous.len > 0 && previous.ptr[previous.len - 1] == '*') --previous.len;
  zyl_byte_buf* lines = &state->string_to_sign_payload;
  return AppendCursor(lines, previous) == 0 && AppendText(lines, "\n") == 0 ? 0 : -1;
}

// Three lines: the previous signature, the fixed hash text and the hash of this chunk's payload.
int BuildChunkLines(zyl_signing_state_zyl* state) {
  zyl_byte_buf* lines = &state->string_to_sign_payload;
  if (AppendPreviousSignature(state, "Chunk") != 0) return -1;
  return AppendText(lines, kEmptySha256) == 0 && AppendText(lines, "\n") == 0 &&
                 AppendCursor(lines, zyl_byte_cursor_from_buf(&state->payload_hash)) == 0
             ? 0
             : -1;
}

// Like a chunk, but the middle line is the hash of the encoded date header, which binds the
// event's timestamp into its signature.
int BuildEventLines(zyl_signing_state_zyl* state) {
  zyl_byte_buf* lines = &state->string_to_sign_payload;
  if (AppendPreviousSignature(state, "Event") != 0) return -1;
  // The event's ":date" header as the event stream encodes it: name length, name, the
  // timestamp type and the milliseconds, big-endian.
  uint8_t storage[15];
  // The four writes fill the 15 bytes exactly: 1 for the name length, 5 for the name, 1 for the
  // type and 8 for the milliseconds. A changed name or type needs a new size.
  zyl_byte_buf date_header = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  zyl_byte_buf_write_u8(&date_header, 5);
  zyl_byte_buf_write(&date_header, reinterpret_cast<const uint8_t*>(":date"), 5);
  zyl_byte_buf_write_u8(&date_header, 8);
  zyl_byte_buf_write_be64(&date_header, zyl_date_time_as_millis(&state->config.date));
  return AppendSha256Hex(state->allocator, zyl_byte_cursor_from_buf(&date_header), lines) == 0 &&
                 AppendText(lines, "\n") == 0 &&
                 AppendCursor(lines, zyl_byte_cursor_from_buf(&state->payload_hash)) == 0
             ? 0
             : -1;
}

int BuildTrailingHeaderLines(zyl_signing_state_zyl* state) {
  if (AppendPreviousSignature(state, "trailing_headers") != 0) return -1;
  // Passes false because trailing headers are signed as they are, without a date or token among
  // them. The canonical request of such a run is the header block alone.
  if (zyl_signing_build_canonical_headers(state, false) != 0) return -1;
  if (AppendCursor(&state->canonical_request,
                   zyl_byte_cursor_from_buf(&state->canonical_header_block)) != 0) {
    return -1;
  }
  return AppendSha256Hex(state->allocator, zyl_byte_cursor_from_buf(&state->canonical_request),
                         &state->string_to_sign_payload);
}

}  // namespace

// Names the algorithm together with the kind of item signed: whole requests have no suffix, chunks
// and events end in PAYLOAD, trailing headers in TRAILER. On an unknown signature type the output
// is left untouched and the error is raised.
int zyl_signing_algorithm_text(const zyl_signing_state_zyl* state, zyl_byte_cursor* out_text) {
  const bool asymmetric = IsAsymmetric(state);
  switch (state->config.signature_type) {
    case ZYL_ST_HTTP_REQUEST_HEADERS:
    case ZYL_ST_HTTP_REQUEST_QUERY_PARAMS:
    case ZYL_ST_CANONICAL_REQUEST_HEADERS:
    case ZYL_ST_CANONICAL_REQUEST_QUERY_PARAMS:
      *out_text = zyl_byte_cursor_from_c_str(asymmetric ? "ZYL4-ECDSA-P256-SHA256"
                                                        : "ZYL4-HMAC-SHA256");
      return 0;
    case ZYL_ST_HTTP_REQUEST_CHUNK:
    case ZYL_ST_HTTP_REQUEST_EVENT:
      *out_text = zyl_byte_cursor_from_c_str(asymmetric ? "ZYL4-ECDSA-P256-SHA256-PAYLOAD"
                                                        : "ZYL4-HMAC-SHA256-PAYLOAD");
      return 0;
    case ZYL_ST_HTTP_REQUEST_TRAILING_HEADERS:
      *out_text = zyl_byte_cursor_from_c_str(asymmetric ? "ZYL4-ECDSA-P256-SHA256-TRAILER"
                                                        : "ZYL4-HMAC-SHA256-TRAILER");
      return 0;
    default:
      break;
  }
  return zyl_raise_error(ZYL_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE);
}

int zyl_signing_build_canonical_request(zyl_signing_state_zyl* state) {
  // These come first because the steps below read them: the headers and query use the date, the
  // payload hash and the credential scope. Everything is appended to the state's buffers, so a run
  // must start with them empty.
  if (AppendDateText(state, &state->date, false) != 0 || BuildPayloadHash(state) != 0 ||
      BuildCredentialScope(state) != 0) {
    return -1;
  }
  switch (state->config.signature_type) {
    case ZYL_ST_HTTP_REQUEST_HEADERS:
    case ZYL_ST_HTTP_REQUEST_QUERY_PARAMS:
      return BuildHttpCanonicalRequest(state);
    case ZYL_ST_CANONICAL_REQUEST_HEADERS:
    case ZYL_ST_CANONICAL_REQUEST_QUERY_PARAMS:
      return BuildGivenCanonicalRequest(state);
    case ZYL_ST_HTTP_REQUEST_CHUNK:
      return BuildChunkLines(state);
    case ZYL_ST_HTTP_REQUEST_EVENT:
      return BuildEventLines(state);
    case ZYL_ST_HTTP_REQUEST_TRAILING_HEADERS:
      return BuildTrailingHeaderLines(state);
    default:
      break;
  }
  // Reached for a signature type that no case names. The date, payload hash and scope have been
  // filled in by then, but no string to sign payload exists.
  return zyl_raise_error(ZYL_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE);
}
