/*
 * Builds, shares and frees credential records whose slots mean different things depending on a
 * kind tag. Constructors start from NewCredentialsRecord and copy strings in through CopyOptional,
 * so a record owns its text, and a failed copy undoes the whole record through the normal release.
 * The slot getters check the kind first and answer with an empty cursor or null when that kind
 * lacks the value. No slot changes after a constructor returns, so holders share a record in which
 * only the count moves. The last release runs DestroyCredentials, whose cases must match what was
 * stored.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/cal/ecc.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>

namespace {

enum CredentialsKind : int32_t {
  kKeyPairOfStrings = 0,
  kSingleSecret = 1,  // only ever released: nothing here makes one
  kAnonymous = 2,
  kEcc = 3,
};

}  // namespace

// Slots by kind: key pair of strings (key id, secret, token), single secret (the string), ECC
// (key id, token, key pair). Empty optional strings are stored as null.
struct zyl_credentials {
  zyl_allocator* allocator;
  int64_t ref_count;  // changed only atomically
  uint64_t expiration_timepoint_seconds;
  int32_t kind;
  zyl_string* first;
  zyl_string* second;
  zyl_string* third_token;
  zyl_ecc_key_pair* third_key_pair;
};

namespace {

// Hands out a record with one reference, which belongs to the caller. The zeroed memory leaves the
// slots null, so a record given up halfway holds no stale pointers.
zyl_credentials* NewCredentialsRecord(zyl_allocator* allocator, int32_t kind, uint64_t expiration) {
  auto* credentials =
      static_cast<zyl_credentials*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_credentials)));
  credentials->allocator = allocator;
  credentials->ref_count = 1;
  credentials->kind = kind;
  credentials->expiration_timepoint_seconds = expiration;
  return credentials;
}

// Runs when the count has dropped to zero. The same slot holds different things by kind: `second`
// is the secret key in one layout and the session token in the other. A new kind that owns
// something needs its own case here, or its slots leak.
void DestroyCredentials(zyl_credentials* credentials) {
  switch (credentials->kind) {
    case kKeyPairOfStrings:
      zyl_string_destroy(credentials->first);
      zyl_string_destroy_secure(credentials->second);
      zyl_string_destroy_secure(credentials->third_token);
      break;
    case kSingleSecret:
      zyl_string_destroy_secure(credentials->first);
      break;
    case kEcc:
      zyl_string_destroy(credentials->first);
      zyl_string_destroy_secure(credentials->second);
      zyl_ecc_key_pair_release(credentials->third_key_pair);
      break;
    // Anonymous records fill no slot, so only the record itself is freed.
    default:
      break;
  }
  zyl_mem_release(credentials->allocator, credentials);
}

zyl_byte_cursor CursorOfSlot(const zyl_string* text) {
  return text != nullptr ? zyl_byte_cursor_from_string(text) : zyl_byte_cursor{};
}

bool IsEmptyCursor(const zyl_byte_cursor& cursor) { return cursor.ptr == nullptr || cursor.len == 0; }

// Null for an empty cursor, and null (out of memory) with `failed` set.
zyl_string* CopyOptional(zyl_allocator* allocator, const zyl_byte_cursor& cursor, bool* failed) {
  if (IsEmptyCursor(cursor)) return nullptr;
  zyl_string* copy = zyl_string_new_from_cursor(allocator, &cursor);
  // Set but not cleared here, so one flag can gather the outcome of several copies in a row.
  if (copy == nullptr) *failed = true;
  return copy;
}

}  // namespace

extern "C" {

zyl_credentials* zyl_credentials_new(zyl_allocator* allocator, zyl_byte_cursor access_key_id,
                                     zyl_byte_cursor secret_access_key,
                                     zyl_byte_cursor session_token,
                                     uint64_t expiration_timepoint_seconds) {
  // The required parts are checked before anything is allocated. The token may be empty and then
  // becomes a null slot.
  if (IsEmptyCursor(access_key_id) || IsEmptyCursor(secret_access_key)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  zyl_credentials* credentials =
      NewCredentialsRecord(allocator, kKeyPairOfStrings, expiration_timepoint_seconds);
  bool failed = false;
  credentials->first = CopyOptional(allocator, access_key_id, &failed);
  credentials->second = CopyOptional(allocator, secret_access_key, &failed);
  credentials->third_token = CopyOptional(allocator, session_token, &failed);
  // The partly filled record still has its count of 1, so this release destroys it along with the
  // copies that did succeed.
  if (failed) {
    zyl_credentials_release(credentials);
    return nullptr;
  }
  return credentials;
}

// A null token is accepted as no token, while a null id or secret becomes an empty cursor and ends
// in the invalid argument error.
zyl_credentials* zyl_credentials_new_from_string(zyl_allocator* allocator,
                                                 const zyl_string* access_key_id,
                                                 const zyl_string* secret_access_key,
                                                 const zyl_string* session_token,
                                                 uint64_t expiration_timepoint_seconds) {
  return zyl_credentials_new(allocator, CursorOfSlot(access_key_id),
                             CursorOfSlot(secret_access_key), CursorOfSlot(session_token),
                             expiration_timepoint_seconds);
}

zyl_credentials* zyl_credentials_new_anonymous(zyl_allocator* allocator) {
  return NewCredentialsRecord(allocator, kAnonymous, ZYL_CREDENTIALS_NEVER_EXPIRES);
}

zyl_credentials* zyl_credentials_derive_ecc(zyl_allocator* allocator,
                                            const zyl_credentials* credentials) {
  zyl_ecc_key_pair* key_pair = zyl_ecc_key_pair_derive_from_credentials(allocator, credentials);
  if (key_pair == nullptr) return nullptr;
  const zyl_byte_cursor access_key_id = zyl_credentials_get_access_key_id(credentials);
  const zyl_byte_cursor session_token = zyl_credentials_get_session_token(credentials);
  // Anonymous and single-secret records answer with an empty id and stop here; the key pair
  // derived above must then be given back.
  if (IsEmptyCursor(access_key_id)) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_GENERAL,
                   "Provided credentials do not have a valid access_key_id or ecc_key");
    zyl_ecc_key_pair_release(key_pair);
    return nullptr;
  }
  zyl_credentials* derived =
      NewCredentialsRecord(allocator, kEcc, credentials->expiration_timepoint_seconds);
  // The record takes its own reference next to the local one. Storing it before the copies means a
  // failed copy frees it through DestroyCredentials.
  zyl_ecc_key_pair_acquire(key_pair);
  derived->third_key_pair = key_pair;
  bool failed = false;
  derived->first = CopyOptional(allocator, access_key_id, &failed);
  derived->second = CopyOptional(allocator, session_token, &failed);
  // Drops the local reference on both outcomes, leaving the record's as the one this function
  // passes on.
  zyl_ecc_key_pair_release(key_pair);
  if (failed) {
    zyl_credentials_release(derived);
    return nullptr;
  }
  return derived;
}

void zyl_credentials_acquire(const zyl_credentials* credentials) {
  if (credentials == nullptr) return;
  // Relaxed order is enough because the caller already holds a reference, so the record cannot
  // vanish during the increment.
  __atomic_fetch_add(&const_cast<zyl_credentials*>(credentials)->ref_count, 1, __ATOMIC_RELAXED);
}

void zyl_credentials_release(const zyl_credentials* credentials) {
  if (credentials == nullptr) return;
  auto* mutable_credentials = const_cast<zyl_credentials*>(credentials);
  // The fetch returns the count before the subtraction, so 1 means this was the last holder.
  // Acquire-release order lets the destroying thread see what other holders did before they let
  // go.
  if (__atomic_fetch_sub(&mutable_credentials->ref_count, 1, __ATOMIC_ACQ_REL) == 1) {
    DestroyCredentials(mutable_credentials);
  }
}

zyl_byte_cursor zyl_credentials_get_access_key_id(const zyl_credentials* credentials) {
  if (credentials->kind == kKeyPairOfStrings || credentials->kind == kEcc) {
    return CursorOfSlot(credentials->first);
  }
  return zyl_byte_cursor{};
}

zyl_byte_cursor zyl_credentials_get_secret_access_key(const zyl_credentials* credentials) {
  return credentials->kind == kKeyPairOfStrings ? CursorOfSlot(credentials->second)
                                                : zyl_byte_cursor{};
}

// The token sits in `third_token` for string credentials but in `second` for ECC ones, where the
// secret key is not kept.
zyl_byte_cursor zyl_credentials_get_session_token(const zyl_credentials* credentials) {
  if (credentials->kind == kKeyPairOfStrings) return CursorOfSlot(credentials->third_token);
  if (credentials->kind == kEcc) return CursorOfSlot(credentials->second);
  return zyl_byte_cursor{};
}

uint64_t zyl_credentials_get_expiration_timepoint_seconds(const zyl_credentials* credentials) {
  return credentials->expiration_timepoint_seconds;
}

// The pair is lent without a new reference: a caller that keeps it beyond the life of the
// credentials must acquire it.
zyl_ecc_key_pair* zyl_credentials_get_ecc_key_pair(const zyl_credentials* credentials) {
  return credentials->kind == kEcc ? credentials->third_key_pair : nullptr;
}

bool zyl_credentials_is_anonymous(const zyl_credentials* credentials) {
  return credentials->kind == kAnonymous;
}

}  // extern "C"
