#pragma once
// The three process-wide name sets that every signing run consults, all case-insensitive: headers
// never signed, headers that signing adds and query parameters that signing adds. Built by the
// library start-up and read-only until its clean-up.

#include <zyl/common/byte_buf.h>
#include <zyl/common/hash_table.h>

struct zyl_allocator;

extern "C" {

// The names of the headers and parameters that signing adds; the same cursors are table keys.
extern const struct zyl_byte_cursor g_zyl_signing_content_header_name;        // x-qor-content-sha256
extern const struct zyl_byte_cursor g_zyl_signing_date_name;                  // X-Qor-Date
extern const struct zyl_byte_cursor g_zyl_signing_security_token_name;        // X-Qor-Security-Token
extern const struct zyl_byte_cursor g_zyl_signing_brelk_session_token_name;   // X-Qor-Brelksession-Token
extern const struct zyl_byte_cursor g_zyl_signing_region_set_name;            // X-Qor-Region-Set

// 0, or -1 with the hash tables' error (out of memory); stops at the first failure.
int zyl_signing_init_signing_tables(struct zyl_allocator* allocator);
void zyl_signing_clean_up_signing_tables(void);

// False before the library start-up and after its clean-up.
bool zyl_signing_tables_ready(void);

bool zyl_signing_is_skipped_header(const struct zyl_byte_cursor* name);
bool zyl_signing_is_forbidden_header(const struct zyl_byte_cursor* name);
bool zyl_signing_is_forbidden_param(const struct zyl_byte_cursor* name);

}  // extern "C"
