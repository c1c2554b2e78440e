#pragma once
// PEM text to the DER bytes of its objects (certificates, keys, parameters), in text order.

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/string.h>

struct zyl_allocator;

// The kind a label names; 0 for a label outside the table (11 and 12 have no label).
enum zyl_pem_object_type {
  ZYL_PEM_TYPE_UNKNOWN = 0,
  ZYL_PEM_TYPE_X509_OLD = 1,
  ZYL_PEM_TYPE_X509 = 2,
  ZYL_PEM_TYPE_X509_TRUSTED = 3,
  ZYL_PEM_TYPE_X509_REQ_OLD = 4,
  ZYL_PEM_TYPE_X509_REQ = 5,
  ZYL_PEM_TYPE_X509_CRL = 6,
  ZYL_PEM_TYPE_EVP_PKEY = 7,
  ZYL_PEM_TYPE_PUBLIC_PKCS8 = 8,
  ZYL_PEM_TYPE_PRIVATE_RSA_PKCS1 = 9,
  ZYL_PEM_TYPE_PUBLIC_RSA_PKCS1 = 10,
  ZYL_PEM_TYPE_PRIVATE_DSA_PKCS1 = 11,
  ZYL_PEM_TYPE_PUBLIC_DSA_PKCS1 = 12,
  ZYL_PEM_TYPE_PKCS7 = 13,
  ZYL_PEM_TYPE_PKCS7_SIGNED_DATA = 14,
  ZYL_PEM_TYPE_PRIVATE_PKCS8_ENCRYPTED = 15,
  ZYL_PEM_TYPE_PRIVATE_PKCS8 = 16,
  ZYL_PEM_TYPE_DH_PARAMETERS = 17,
  ZYL_PEM_TYPE_DH_PARAMETERS_X942 = 18,
  ZYL_PEM_TYPE_SSL_SESSION_PARAMETERS = 19,
  ZYL_PEM_TYPE_DSA_PARAMETERS = 20,
  ZYL_PEM_TYPE_ECDSA_PUBLIC = 21,
  ZYL_PEM_TYPE_EC_PARAMETERS = 22,
  ZYL_PEM_TYPE_EC_PRIVATE = 23,
  ZYL_PEM_TYPE_PARAMETERS = 24,
  ZYL_PEM_TYPE_CMS = 25,
  ZYL_PEM_TYPE_SM2_PARAMETERS = 26,
};

struct zyl_pem_object {
  enum zyl_pem_object_type type;
  struct zyl_string* type_string;  // the label as written
  struct zyl_byte_buf data;        // the DER bytes (the Base64 text after parsing alone)
};

ZYL_EXTERN_C_BEGIN

// Parses and decodes: fills `pem_objects` (initialised here) with zyl_pem_object items. On failure
// (ZYL_ERROR_PEM_MALFORMED unless a lower layer raised first) the list is left cleaned up and
// empty.
int zyl_pem_objects_init_from_file_contents(struct zyl_array_list* pem_objects,
                                            struct zyl_allocator* allocator,
                                            struct zyl_byte_cursor pem_cursor);
// The parse alone into an initialised list: objects keep their Base64 text.
int zyl_pem_objects_parse(struct zyl_allocator* allocator, struct zyl_byte_cursor pem_cursor,
                          struct zyl_array_list* pem_objects);
enum zyl_pem_object_type zyl_pem_object_type_from_label(struct zyl_byte_cursor label);
// Wipes every object's bytes before releasing them, then cleans up the list.
void zyl_pem_objects_clean_up(struct zyl_array_list* pem_objects);

ZYL_EXTERN_C_END
