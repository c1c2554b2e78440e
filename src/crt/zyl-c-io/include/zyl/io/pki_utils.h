#pragma once
// Certificate stores and key import for the TLS contexts: a certificate from the system trust
// store by its path, a store of custom certificate authorities from PEM text, and a certificate
// chain with the private key of its leaf. Stores, certificates and keys returned belong to the
// caller.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_cert_store;   // an ordered set of X.509 certificates
struct zyl_certificate;  // one certificate
struct zyl_private_key;  // an RSA or elliptic-curve private key

ZYL_EXTERN_C_BEGIN

// `cert_path` is "location\store\thumbprint": a location of the table ("CurrentUser",
// "LocalMachine", ...), a store name shorter than 128 bytes and the 40 hexadecimal digits of the
// certificate's SHA-1. Every store of every location is the system trust store here. Failures
// raise ZYL_ERROR_FILE_INVALID_PATH.
int zyl_load_cert_from_system_cert_store(const char* cert_path, struct zyl_cert_store** out_store,
                                         struct zyl_certificate** out_certificate);
int zyl_import_trusted_certificates(struct zyl_allocator* alloc,
                                    const struct zyl_byte_cursor* certificates_blob,
                                    struct zyl_cert_store** out_store);
// The first certificate of the chain is the leaf; the key is the first object of the key text that
// decodes as an RSA (PKCS #1) or elliptic-curve private key, whatever its label.
int zyl_import_key_pair_to_cert_context(struct zyl_allocator* alloc,
                                        const struct zyl_byte_cursor* public_cert_chain,
                                        const struct zyl_byte_cursor* private_key,
                                        bool is_client_mode, struct zyl_cert_store** out_store,
                                        struct zyl_certificate** out_certificate,
                                        struct zyl_private_key** out_private_key);

void zyl_close_cert_store(struct zyl_cert_store* store);
size_t zyl_cert_store_certificate_count(const struct zyl_cert_store* store);
void zyl_certificate_free(struct zyl_certificate* certificate);
void zyl_private_key_free(struct zyl_private_key* key);

ZYL_EXTERN_C_END
