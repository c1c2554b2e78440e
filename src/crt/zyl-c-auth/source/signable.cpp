/*
 * Presents an HTTP request to the signer through a small table of functions, so that signing code
 * can ask for properties, header lists and the body without knowing the request type. The public
 * getters only forward to the table stored in the signable. The HTTP version answers path, method
 * and body from the live request, but serves headers from a list built once at creation. It holds
 * a reference to the request for its whole life, because that list points into the request's
 * storage.
 */
#include <zyl/auth/signable.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>

namespace {

ZYL_STATIC_STRING_FROM_LITERAL(s_headers, "headers");
ZYL_STATIC_STRING_FROM_LITERAL(s_params, "params");
ZYL_STATIC_STRING_FROM_LITERAL(s_method, "method");
ZYL_STATIC_STRING_FROM_LITERAL(s_uri, "uri");
ZYL_STATIC_STRING_FROM_LITERAL(s_signature, "signature");
ZYL_STATIC_STRING_FROM_LITERAL(s_previous_signature, "previous-signature");
ZYL_STATIC_STRING_FROM_LITERAL(s_canonical_request, "canonical-request");

// The public signable is embedded here, and its impl pointer leads back to this struct, so both
// share one allocation and are freed together.
struct http_request_signable {
  zyl_signable signable;
  zyl_http_message* request;
  zyl_array_list headers;  // zyl_signable_property_list_pair over the request's own storage
};

const http_request_signable* ImplOf(const zyl_signable* signable) {
  return static_cast<const http_request_signable*>(signable->impl);
}

// Only the uri and method names are known here. Any other name, including the signature names
// exported below, returns -1 with an empty cursor and raises no error.
int HttpRequestGetProperty(const zyl_signable* signable, const zyl_string* name,
                           zyl_byte_cursor* out_value) {
  *out_value = zyl_byte_cursor{};
  const zyl_http_message* request = ImplOf(signable)->request;
  if (zyl_string_eq(name, s_uri)) return zyl_http_message_get_request_path(request, out_value);
  if (zyl_string_eq(name, s_method)) return zyl_http_message_get_request_method(request, out_value);
  return -1;
}

// The list handed out is the signable's own, not a copy: the caller must neither free it nor use
// it after the signable is destroyed.
int HttpRequestGetPropertyList(const zyl_signable* signable, const zyl_string* name,
                               zyl_array_list** out_list) {
  *out_list = nullptr;
  if (!zyl_string_eq(name, s_headers)) return -1;
  *out_list = const_cast<zyl_array_list*>(&ImplOf(signable)->headers);
  return 0;
}

int HttpRequestGetPayloadStream(const zyl_signable* signable, zyl_input_stream** out_stream) {
  *out_stream = zyl_http_message_get_body_stream(ImplOf(signable)->request);
  return 0;
}

// Releasing impl also frees the signable passed in, so nothing may read it afterwards. The list's
// cursors are not read here, which is why the request can be released before the list.
void HttpRequestDestroy(zyl_signable* signable) {
  auto* impl = static_cast<http_request_signable*>(signable->impl);
  zyl_http_message_release(impl->request);
  zyl_array_list_clean_up(&impl->headers);
  zyl_mem_release(signable->allocator, impl);
}

const zyl_signable_vtable kHttpRequestVtable = {HttpRequestGetProperty, HttpRequestGetPropertyList,
                                                HttpRequestGetPayloadStream, HttpRequestDestroy};

}  // namespace

extern "C" {

// These public names are the same strings the lookups above compare with. The comparison is by
// zyl_string_eq, so a caller's own equal string works as well.
const zyl_string* g_zyl_http_headers_property_list_name = s_headers;
const zyl_string* g_zyl_http_query_params_property_list_name = s_params;
const zyl_string* g_zyl_http_method_property_name = s_method;
const zyl_string* g_zyl_http_request_uri_property_name = s_uri;
const zyl_string* g_zyl_signature_property_name = s_signature;
const zyl_string* g_zyl_previous_signature_property_name = s_previous_signature;
const zyl_string* g_zyl_canonical_request_property_name = s_canonical_request;

int zyl_signable_get_property(const zyl_signable* signable, const zyl_string* name,
                              zyl_byte_cursor* out_value) {
  return signable->vtable->get_property(signable, name, out_value);
}

int zyl_signable_get_property_list(const zyl_signable* signable, const zyl_string* name,
                                   zyl_array_list** out_list) {
  return signable->vtable->get_property_list(signable, name, out_list);
}

int zyl_signable_get_payload_stream(const zyl_signable* signable,
                                    zyl_input_stream** out_input_stream) {
  return signable->vtable->get_payload_stream(signable, out_input_stream);
}

// Accepts null and a signable without a table, unlike the getters above, which need both.
void zyl_signable_destroy(zyl_signable* signable) {
  if (signable == nullptr || signable->vtable == nullptr) return;
  signable->vtable->destroy(signable);
}

// The header list is a snapshot: headers added to the request later do not show up in it, while
// path and method are read afresh on each call.
zyl_signable* zyl_signable_new_http_request(zyl_allocator* allocator, zyl_http_message* request) {
  auto* impl = static_cast<http_request_signable*>(
      zyl_mem_calloc(allocator, 1, sizeof(http_request_signable)));
  if (impl == nullptr) return nullptr;
  impl->signable.allocator = allocator;
  impl->signable.impl = impl;
  impl->signable.vtable = &kHttpRequestVtable;
  const size_t count = zyl_http_message_get_header_count(request);
  // Exactly one item per header; a request without headers acquires no storage.
  if (zyl_array_list_init_dynamic(&impl->headers, allocator, count,
                                  sizeof(zyl_signable_property_list_pair)) != 0) {
    zyl_mem_release(allocator, impl);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    zyl_http_header header;
    zyl_http_message_get_header(request, &header, i);
    const zyl_signable_property_list_pair pair = {header.name, header.value};
    zyl_array_list_push_back(&impl->headers, &pair);  // room was reserved for every header
  }
  // The reference is taken last, so the failure exits above have no request to release.
  impl->request = zyl_http_message_acquire(request);
  return &impl->signable;
}

}  // extern "C"
