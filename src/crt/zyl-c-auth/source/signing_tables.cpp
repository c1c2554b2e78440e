/*
 * Turns fixed lists of names into three process-wide hash tables and answers membership questions
 * on them. zyl_signing_init_signing_tables gathers pointers to the name cursors and passes each
 * group to BuildNameSet; the lookup functions all go through InNameSet. The tables hold pointers
 * to the cursors rather than copies of the names, which is why the cursors have static storage and
 * one cursor, such as the date name, can be a key in two tables. Nothing here locks, so the tables
 * must be built before the first lookup, and no lookup may overlap the clean-up.
 */
#include "signing_tables.h"

namespace {

zyl_byte_cursor StaticNameCursor(const char* text) { return zyl_byte_cursor_from_c_str(text); }

const zyl_byte_cursor kSkippedHeaders[] = {
    StaticNameCursor("x-qorx-trace-id"),       StaticNameCursor("User-Agent"),
    StaticNameCursor("connection"),            StaticNameCursor("expect"),
    StaticNameCursor("sec-websocket-key"),     StaticNameCursor("sec-websocket-protocol"),
    StaticNameCursor("sec-websocket-version"), StaticNameCursor("upgrade"),
};

const zyl_byte_cursor kAuthorizationName = StaticNameCursor("Authorization");
const zyl_byte_cursor kSignatureParamName = StaticNameCursor("X-Qor-Signature");
const zyl_byte_cursor kCredentialParamName = StaticNameCursor("X-Qor-Credential");
const zyl_byte_cursor kAlgorithmParamName = StaticNameCursor("X-Qor-Algorithm");
const zyl_byte_cursor kSignedHeadersParamName = StaticNameCursor("X-Qor-SignedHeaders");
const zyl_byte_cursor kExpiresParamName = StaticNameCursor("X-Qor-Expires");

zyl_hash_table skipped_headers_table;
zyl_hash_table forbidden_headers_table;
zyl_hash_table forbidden_params_table;

// Has to agree with the case-insensitive hash that BuildNameSet passes beside it: names that are
// equal here must also hash alike, or a lookup of "USER-AGENT" could miss the stored "User-Agent".
bool NameSetKeysEqual(const void* a, const void* b) {
  return zyl_byte_cursor_eq_ignore_case(static_cast<const zyl_byte_cursor*>(a),
                                        static_cast<const zyl_byte_cursor*>(b));
}

// Makes a set out of a hash table by storing each key with a null value. The keys stay the
// property of the caller and must outlive the table. A failed insert returns at once and leaves
// the earlier entries in place.
int BuildNameSet(zyl_hash_table* table, zyl_allocator* allocator, const zyl_byte_cursor* const* keys,
                 size_t count) {
  if (zyl_hash_table_init(table, allocator, 10, zyl_hash_byte_cursor_ptr_ignore_case,
                          NameSetKeysEqual, nullptr,
                          nullptr) != 0) {
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (zyl_hash_table_put(table, keys[i], nullptr, nullptr) != 0) return -1;
  }
  return 0;
}

bool InNameSet(const zyl_hash_table* table, const zyl_byte_cursor* name) {
  // Since the stored values are null, a hit shows in the element pointer and not in its value. It
  // starts as null so that a name that is not found reads as false.
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(table, name, &element);
  return element != nullptr;
}

}  // namespace

extern "C" {

const zyl_byte_cursor g_zyl_signing_content_header_name = StaticNameCursor("x-qor-content-sha256");
const zyl_byte_cursor g_zyl_signing_date_name = StaticNameCursor("X-Qor-Date");
const zyl_byte_cursor g_zyl_signing_security_token_name = StaticNameCursor("X-Qor-Security-Token");
const zyl_byte_cursor g_zyl_signing_brelk_session_token_name =
    StaticNameCursor("X-Qor-Brelksession-Token");
const zyl_byte_cursor g_zyl_signing_region_set_name = StaticNameCursor("X-Qor-Region-Set");

int zyl_signing_init_signing_tables(zyl_allocator* allocator) {
  // Only this array of pointers is local. Each pointer refers to an entry of kSkippedHeaders
  // itself, so the keys stay valid after this function returns.
  const zyl_byte_cursor* skipped[sizeof(kSkippedHeaders) / sizeof(kSkippedHeaders[0])];
  for (size_t i = 0; i < sizeof(kSkippedHeaders) / sizeof(kSkippedHeaders[0]); ++i) {
    skipped[i] = &kSkippedHeaders[i];
  }
  const zyl_byte_cursor* const forbidden_headers[] = {
      &g_zyl_signing_content_header_name,  &g_zyl_signing_date_name,
      &kAuthorizationName,                 &g_zyl_signing_region_set_name,
      &g_zyl_signing_security_token_name,  &g_zyl_signing_brelk_session_token_name,
  };
  const zyl_byte_cursor* const forbidden_params[] = {
      &kSignatureParamName,     &g_zyl_signing_date_name,
      &kCredentialParamName,    &kAlgorithmParamName,
      &kSignedHeadersParamName, &g_zyl_signing_security_token_name,
      &kExpiresParamName,       &g_zyl_signing_region_set_name,
  };
  if (BuildNameSet(&skipped_headers_table, allocator, skipped,
                   sizeof(skipped) / sizeof(skipped[0])) != 0 ||
      BuildNameSet(&forbidden_headers_table, allocator, forbidden_headers,
                   sizeof(forbidden_headers) / sizeof(forbidden_headers[0])) != 0 ||
      BuildNameSet(&forbidden_params_table, allocator, forbidden_params,
                   sizeof(forbidden_params) / sizeof(forbidden_params[0])) != 0) {
    return -1;
  }
  return 0;
}

void zyl_signing_clean_up_signing_tables(void) {
  zyl_hash_table_clean_up(&skipped_headers_table);
  zyl_hash_table_clean_up(&forbidden_headers_table);
  zyl_hash_table_clean_up(&forbidden_params_table);
}

bool zyl_signing_tables_ready(void) { return skipped_headers_table.p_impl != nullptr; }

bool zyl_signing_is_skipped_header(const zyl_byte_cursor* name) {
  return InNameSet(&skipped_headers_table, name);
}

bool zyl_signing_is_forbidden_header(const zyl_byte_cursor* name) {
  return InNameSet(&forbidden_headers_table, name);
}

bool zyl_signing_is_forbidden_param(const zyl_byte_cursor* name) {
  return InNameSet(&forbidden_params_table, name);
}

}  // extern "C"
