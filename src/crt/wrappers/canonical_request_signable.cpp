/*
 * Implements a runtime signable by hand: a zeroed record whose impl pointer is a runtime string
 * holding the canonical request, and a table of four functions that read it. The signer reaches
 * the text through GetProperty, while the other two queries report that there is nothing more to
 * sign. The record and its string come from the same allocator and are freed together by Destroy.
 */
#include "crt/wrappers/canonical_request_signable.h"

#include <zyl/auth/signable.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

namespace Zyl {
namespace Crt {
namespace Auth {

namespace {

// The output is cleared first, so a caller that ignores the error sees an empty cursor. The cursor
// handed out points into the signable's own string and ends with it.
int GetProperty(const zyl_signable* signable, const zyl_string* name, zyl_byte_cursor* out_value) {
  *out_value = zyl_byte_cursor{};
  if (!zyl_string_eq(name, g_zyl_canonical_request_property_name)) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_value = zyl_byte_cursor_from_string(static_cast<const zyl_string*>(signable->impl));
  return 0;
}

int GetPropertyList(const zyl_signable*, const zyl_string*, zyl_array_list** out_list) {
  *out_list = nullptr;
  return zyl_raise_error(ZYL_ERROR_UNSUPPORTED_OPERATION);
}

// A null stream with a success result means there is no payload; an error here would say that the
// payload could not be read.
int GetPayloadStream(const zyl_signable*, zyl_input_stream** out_input_stream) {
  *out_input_stream = nullptr;
  return 0;
}

void Destroy(zyl_signable* signable) {
  if (signable == nullptr || signable->impl == nullptr) return;
  // The string goes first, because its pointer is read from the record released next.
  zyl_string_destroy(static_cast<zyl_string*>(signable->impl));
  zyl_mem_release(signable->allocator, signable);
}

// The entries are matched by position, so their order must follow the runtime's table declaration.
// Signables keep a pointer to this table, hence its static lifetime.
const zyl_signable_vtable kCanonicalRequestVtable = {GetProperty, GetPropertyList,
                                                     GetPayloadStream, Destroy};

}  // namespace

zyl_signable* NewCanonicalRequestSignable(zyl_allocator* allocator,
                                          zyl_byte_cursor canonicalRequest) {
  auto* signable = static_cast<zyl_signable*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_signable)));
  if (signable == nullptr) return nullptr;
  signable->allocator = allocator;
  signable->vtable = &kCanonicalRequestVtable;
  signable->impl = zyl_string_new_from_cursor(allocator, &canonicalRequest);
  // Destroy skips a record without a string, so the half-built record is released here directly.
  if (signable->impl == nullptr) {
    zyl_mem_release(allocator, signable);
    return nullptr;
  }
  return signable;
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
