// Certificate stores and key import over the platform's X.509 objects.
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/io/io.h>
#include <zyl/io/pem.h>
#include <zyl/io/pki_utils.h>

#include <cstring>
#include <new>

#include "pki_handles.h"

namespace platform = quarlo::platform;

namespace {

// Builds the store, certificate and key handles of the TLS layer from three sources: a thumbprint
// path into the system trust store, PEM text of trusted certificates, and a PEM chain with its
// private key. The PEM imports decode the text first, then wrap the parsed objects in heap
// handles. The entry points set their out parameters to null at the start and fill them at the
// end, so a failed call leaves null there and has released what it built. Handles own their
// platform object and go back through zyl_close_cert_store, zyl_certificate_free and
// zyl_private_key_free.
constexpr size_t kStoreNameLimit = 128;
// Two hex digits per byte: a 20-byte thumbprint is written with 40 characters.
constexpr size_t kThumbprintHexLength = 2 * platform::kCertificateThumbprintLength;

// The locations a system store path may name. Only the names are checked: every one of them is
// the system trust store here.
const char* const kStoreLocations[] = {
    "CurrentUser",          "LocalMachine",          "CurrentService",          "Services", "Users",
    "CurrentUserGroupPolicy", "LocalMachineGroupPolicy", "LocalMachineEnterprise",
};
// Runs parallel to kStoreLocations: "LocalMachine" at index 1 selects 0x20000. No entry may be 0,
// which the path check uses for "not found".
const int kStoreLocationFlags[] = {0x10000, 0x20000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000, 0x90000};

int CursorLength(const zyl_byte_cursor& cursor) {
  return cursor.len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(cursor.len);
}

// Returns null when either the set or its wrapper can't be created; the set is freed if just the
// wrapper fails, so nothing is left behind.
zyl_cert_store* NewStore() {
  platform::X509CertificateSet* set = platform::X509CertificateSetNew();
  if (set == nullptr) return nullptr;
  auto* store = new (std::nothrow) zyl_cert_store{set};
  if (store == nullptr) platform::X509CertificateSetFree(set);
  return store;
}

// Expects the object's data as decoded DER. Null means either a blob that doesn't parse or a
// failed allocation; the callers report both as an invalid certificate.
zyl_certificate* NewCertificate(const zyl_pem_object& object) {
  platform::X509Certificate* parsed = platform::X509CertificateFromDer(object.data.buffer, object.data.len);
  if (parsed == nullptr) return nullptr;
  auto* certificate = new (std::nothrow) zyl_certificate{parsed};
  if (certificate == nullptr) platform::X509CertificateFree(parsed);
  return certificate;
}

// A copy of the struct, not of its buffer: the list still owns the data, so the result must not be
// released and is good only until the list is cleaned up.
zyl_pem_object ObjectAt(const zyl_array_list& objects, size_t index) {
  zyl_pem_object object{};
  zyl_array_list_get_at(&objects, &object, index);
  return object;
}

int InvalidPath() { return zyl_raise_error(ZYL_ERROR_FILE_INVALID_PATH); }

// Duplicates the entry so that the handle and the set can be released separately.
zyl_certificate* CopyOf(const platform::X509CertificateSet* set, size_t index) {
  platform::X509Certificate* copy = platform::X509CertificateDuplicate(platform::X509CertificateSetAt(set, index));
  if (copy == nullptr) return nullptr;
  auto* certificate = new (std::nothrow) zyl_certificate{copy};
  if (certificate == nullptr) platform::X509CertificateFree(copy);
  return certificate;
}

}  // namespace

extern "C" {

int zyl_load_cert_from_system_cert_store(const char* cert_path, zyl_cert_store** out_store,
                                         zyl_certificate** out_certificate) {
  *out_store = nullptr;
  *out_certificate = nullptr;
  ZYL_LOGF_INFO(ZYL_LS_IO_PKI, "static: loading certificate at windows cert manager path '%s'.", cert_path);
  const zyl_byte_cursor path = zyl_byte_cursor_from_c_str(cert_path);
  zyl_byte_cursor parts[3] = {};
  size_t part_count = 0;
  zyl_byte_cursor piece{};
  while (zyl_byte_cursor_next_split(&path, '\\', &piece)) {
    // Tested before the assignment because `parts` has three slots: a fourth piece, as in a\b\c\d,
    // ends the call here.
    if (part_count == 3) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid certificate path '%s'. Too many '\\' separators found.",
                     cert_path);
      return InvalidPath();
    }
    parts[part_count++] = piece;
  }
  if (part_count < 3) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid certificate path '%s'. Expected additional '\\' separator.",
                   cert_path);
    return InvalidPath();
  }
  int location_flag = 0;
  for (size_t i = 0; i < sizeof(kStoreLocations) / sizeof(kStoreLocations[0]); ++i) {
    if (zyl_byte_cursor_eq_c_str(&parts[0], kStoreLocations[i])) location_flag = kStoreLocationFlags[i];
  }
  if (location_flag == 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI,
                   "static: invalid certificate path '%s'. System store location '%.*s' not recognized. Expected "
                   "something like 'CurrentUser'.",
                   cert_path, CursorLength(parts[0]), reinterpret_cast<const char*>(parts[0].ptr));
    return InvalidPath();
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_PKI, "static: determined registry value for lookup as %d.", location_flag);
  // A name of 127 bytes passes, one of 128 is refused.
  if (parts[1].len >= kStoreNameLimit) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid certificate path '%s'. Store name is too long.", cert_path);
    return InvalidPath();
  }
  // The exact length matters to the hex loop below, which reads two characters for each byte of
  // `wanted`.
  if (parts[2].len != kThumbprintHexLength) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI,
                   "static: invalid certificate path '%s'. '%.*s' should have been 40 bytes of hex encoded data",
                   cert_path, CursorLength(parts[2]), reinterpret_cast<const char*>(parts[2].ptr));
    return InvalidPath();
  }
  platform::X509CertificateSet* trust = platform::X509CertificateSetLoadSystemTrust();
  if (trust == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid certificate path '%s'. Failed to load cert store with error code %d",
                   cert_path, ZYL_ERROR_SYS_CALL_FAILURE);
    return InvalidPath();
  }
  uint8_t wanted[platform::kCertificateThumbprintLength];
  // A working copy that each read shortens by two characters; parts[2] stays intact for the error
  // message.
  zyl_byte_cursor hex = parts[2];
  for (uint8_t& byte : wanted) {
    if (!zyl_byte_cursor_read_hex_u8(&hex, &byte)) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI,
                     "static: invalid certificate path '%s'. '%.*s' should have been a hex encoded string", cert_path,
                     CursorLength(parts[2]), reinterpret_cast<const char*>(parts[2].ptr));
      platform::X509CertificateSetFree(trust);
      return InvalidPath();
    }
  }
  for (size_t i = 0; i < platform::X509CertificateSetCount(trust); ++i) {
    uint8_t thumbprint[platform::kCertificateThumbprintLength];
    if (!platform::X509CertificateThumbprint(platform::X509CertificateSetAt(trust, i), thumbprint) ||
        std::memcmp(thumbprint, wanted, sizeof(wanted)) != 0) {
      continue;
    }
    zyl_certificate* certificate = CopyOf(trust, i);
    // The store takes over `trust`, which is why the success path doesn't free it. If the copy or
    // the store can't be made, `trust` still belongs to this function.
    auto* store = certificate != nullptr ? new (std::nothrow) zyl_cert_store{trust} : nullptr;
    if (store == nullptr) {
      zyl_certificate_free(certificate);
      platform::X509CertificateSetFree(trust);
      return zyl_raise_error(ZYL_ERROR_OOM);
    }
    *out_store = store;
    *out_certificate = certificate;
    return 0;
  }
  ZYL_LOGF_ERROR(ZYL_LS_IO_PKI,
                 "static: invalid certificate path '%s'. The referenced certificate was not found in the certificate "
                 "store, error code %d",
                 cert_path, ZYL_ERROR_FILE_INVALID_PATH);
  platform::X509CertificateSetFree(trust);
  return InvalidPath();
}

// All or nothing: one object that doesn't parse as a certificate fails the import, whatever its
// PEM label says, since the label isn't looked at. `alloc` serves the PEM objects; the handles
// come from new.
int zyl_import_trusted_certificates(zyl_allocator* alloc, const zyl_byte_cursor* certificates_blob,
                                    zyl_cert_store** out_store) {
  *out_store = nullptr;
  zyl_array_list objects{};
  if (zyl_pem_objects_init_from_file_contents(&objects, alloc, *certificates_blob) != 0) return -1;
  const size_t count = zyl_array_list_length(&objects);
  int result = 0;
  zyl_cert_store* store = nullptr;
  if (count == 0) {
    zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: no certificates found, error %s", zyl_error_name(zyl_last_error()));
    result = -1;
  } else if ((store = NewStore()) == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to create temporary cert store, error code %d",
                   ZYL_ERROR_SYS_CALL_FAILURE);
    result = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
  } else {
    ZYL_LOGF_INFO(ZYL_LS_IO_PKI, "static: loading %d certificates in cert chain for use as a CA",
                  static_cast<int>(count));
  }
  // `result` is part of the condition, so a store that couldn't be created skips the loop and
  // `store` isn't touched while null.
  for (size_t i = 0; result == 0 && i < count; ++i) {
    zyl_certificate* certificate = NewCertificate(ObjectAt(objects, i));
    if (certificate == nullptr) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to parse certificate blob, error code %d",
                     ZYL_IO_FILE_VALIDATION_FAILURE);
      result = zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
    } else if (!platform::X509CertificateSetAdd(store->set, certificate->certificate)) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to add certificate to store, error code %d",
                     ZYL_ERROR_SYS_CALL_FAILURE);
      result = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
    }
    // Released after a successful add as well as a failed one; after a failed parse it is null,
    // which zyl_certificate_free accepts.
    zyl_certificate_free(certificate);
  }
  zyl_pem_objects_clean_up(&objects);
  if (result != 0) {
    zyl_close_cert_store(store);
    return -1;
  }
  *out_store = store;
  return 0;
}

// Parses the chain, then the key, then checks that an EC key comes with a usable public point,
// skipping the later steps through `result` once one fails. The first certificate of the chain
// becomes the leaf, so the text must start with it. The store receives the full chain, leaf
// included.
int zyl_import_key_pair_to_cert_context(zyl_allocator* alloc, const zyl_byte_cursor* public_cert_chain,
                                        const zyl_byte_cursor* private_key, bool /*is_client_mode*/,
                                        zyl_cert_store** out_store, zyl_certificate** out_certificate,
                                        zyl_private_key** out_private_key) {
  *out_store = nullptr;
  *out_certificate = nullptr;
  *out_private_key = nullptr;
  zyl_array_list chain{};
  zyl_array_list keys{};
  if (zyl_pem_objects_init_from_file_contents(&chain, alloc, *public_cert_chain) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to decode cert pem to buffer list with error %d", zyl_last_error());
    return -1;
  }
  if (zyl_pem_objects_init_from_file_contents(&keys, alloc, *private_key) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to decode key pem to buffer list with error %d", zyl_last_error());
    zyl_pem_objects_clean_up(&chain);
    return -1;
  }
  const size_t certificate_count = zyl_array_list_length(&chain);
  ZYL_LOGF_INFO(ZYL_LS_IO_PKI, "static: loading certificate chain with %d certificates.",
                static_cast<int>(certificate_count));
  int result = 0;
  zyl_certificate* leaf = nullptr;
  zyl_private_key* key = nullptr;
  zyl_cert_store* store = NewStore();
  if (store == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: failed to load in-memory/ephemeral certificate store, error code %d",
                   ZYL_ERROR_SYS_CALL_FAILURE);
    result = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
  }
  for (size_t i = 0; result == 0 && i < certificate_count; ++i) {
    zyl_certificate* certificate = NewCertificate(ObjectAt(chain, i));
    if (certificate == nullptr) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid certificate blob, error code %d.", ZYL_IO_FILE_VALIDATION_FAILURE);
      result = zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
      break;
    }
    if (!platform::X509CertificateSetAdd(store->set, certificate->certificate)) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: unable to add , error code %d.", ZYL_ERROR_SYS_CALL_FAILURE);
      result = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
      zyl_certificate_free(certificate);
      break;
    }
    // The first handle is kept for the caller; later ones are released once their certificate has
    // been added to the set.
    if (leaf == nullptr) {
      leaf = certificate;
    } else {
      zyl_certificate_free(certificate);
    }
  }
  if (result == 0 && leaf == nullptr) {
    zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: no certificates found, error %s", zyl_error_name(zyl_last_error()));
    result = -1;
  }
  bool is_ec = false;
  // Takes the first object that decodes, trying RSA PKCS#1 before EC SEC1 and ignoring the PEM
  // label. With "EC PARAMETERS" ahead of "EC PRIVATE KEY" the first decodes as neither and is
  // passed over, the second becomes the key with is_ec set.
  for (size_t i = 0; result == 0 && key == nullptr && i < zyl_array_list_length(&keys); ++i) {
    const zyl_pem_object object = ObjectAt(keys, i);
    platform::PrivateKey* decoded =
        platform::PrivateKeyFromDer(platform::PrivateKeyFormat::kRsaPkcs1, object.data.buffer, object.data.len);
    if (decoded == nullptr) {
      decoded = platform::PrivateKeyFromDer(platform::PrivateKeyFormat::kEcSec1, object.data.buffer, object.data.len);
      is_ec = decoded != nullptr;
    }
    if (decoded == nullptr) continue;
    key = new (std::nothrow) zyl_private_key{decoded};
    if (key == nullptr) {
      platform::PrivateKeyFree(decoded);
      result = zyl_raise_error(ZYL_ERROR_OOM);
    }
  }
  if (result == 0 && key == nullptr) {
    zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
    ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: no acceptable private key found, error %s",
                   zyl_error_name(zyl_last_error()));
    result = -1;
  }
  if (result == 0 && is_ec) {
    const uint8_t* point = nullptr;
    // In a SEC 1 point the first byte tells the form: 0x04 is uncompressed, 0x02 and 0x03 are
    // compressed. An EC key is refused unless the leaf has the uncompressed form.
    const size_t point_length = platform::X509CertificatePublicKeyBytes(leaf->certificate, &point);
    if (point_length == 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: invalid zero-length ecc key data");
      result = zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    } else if (point[0] != 0x04) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PKI, "static: compressed ecc public keys not yet supported.");
      result = zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    }
  }
  zyl_pem_objects_clean_up(&chain);
  zyl_pem_objects_clean_up(&keys);
  // Each of the three may still be null, depending on which step failed; their release functions
  // return at once for null.
  if (result != 0) {
    zyl_close_cert_store(store);
    zyl_certificate_free(leaf);
    zyl_private_key_free(key);
    return -1;
  }
  *out_store = store;
  *out_certificate = leaf;
  *out_private_key = key;
  return 0;
}

void zyl_close_cert_store(zyl_cert_store* store) {
  if (store == nullptr) return;
  platform::X509CertificateSetFree(store->set);
  delete store;
}

// Unlike the release functions, this needs a non-null store.
size_t zyl_cert_store_certificate_count(const zyl_cert_store* store) {
  return platform::X509CertificateSetCount(store->set);
}

void zyl_certificate_free(zyl_certificate* certificate) {
  if (certificate == nullptr) return;
  platform::X509CertificateFree(certificate->certificate);
  delete certificate;
}

void zyl_private_key_free(zyl_private_key* key) {
  if (key == nullptr) return;
  platform::PrivateKeyFree(key->key);
  delete key;
}

}  // extern "C"
