/*
 * Runs TLS over two memory buffers in place of a socket. The caller feeds received bytes into
 * `input`, drives the handshake or a read, and sends on what OpenSSL put into `output`; on
 * kWantInput it sends the pending output, feeds more bytes and repeats the call. Verification and
 * certificates belong on the configuration before a session is made, because SSL_new copies
 * settings from it; the peer name and ALPN list belong on the session before its handshake. Owners
 * made by TlsConfigAcquire share one SSL_CTX, so a setting made through one affects the others.
 */
#include "platform/crypto/openssl_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <new>
#include <string_view>

#include "platform/crypto/openssl_status.h"
#include "platform/crypto/openssl_x509_handles.h"

namespace quarlo::platform {

struct TlsConfig {
  SSL_CTX* ctx;
  bool server;
};

// After SSL_set_bio the SSL owns both buffers; `input` and `output` are borrowed pointers that end
// with it.
struct TlsSession {
  SSL* ssl;
  BIO* input;   // the peer's bytes, read by OpenSSL
  BIO* output;  // bytes OpenSSL wrote for the peer
};

namespace {

// Returns 0 for the system default, which TlsConfigNew takes as a sign to set no minimum.
int VersionOf(TlsMinimumVersion version) {
  switch (version) {
    case TlsMinimumVersion::kSsl3:
      return SSL3_VERSION;
    case TlsMinimumVersion::kTls1:
      return TLS1_VERSION;
    case TlsMinimumVersion::kTls1_1:
      return TLS1_1_VERSION;
    case TlsMinimumVersion::kTls1_2:
      return TLS1_2_VERSION;
    case TlsMinimumVersion::kTls1_3:
      return TLS1_3_VERSION;
    case TlsMinimumVersion::kSystemDefault:
      break;
  }
  return 0;
}

bool IsAddressLiteral(const char* name) {
  // Large enough for an IPv6 address; an IPv4 one fills the first 4 bytes.
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

// SSL_get_error looks at the thread's error queue as well as at `returned`, so no other OpenSSL
// call may come between the failed call and this one. The queue is emptied on each path, which
// keeps old errors from distorting the next result.
TlsResult ResultOf(SSL* ssl, int returned, long* status) {
  const int error = SSL_get_error(ssl, returned);
  switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      *status = 0;
      return TlsResult::kWantInput;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      *status = 0;
      return TlsResult::kClosed;
    default:
      *status = TakeOpenSslStatus();
      return TlsResult::kFailed;
  }
}

}  // namespace

TlsConfig* TlsConfigNew(bool server, TlsMinimumVersion minimum_version, long* status) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    *status = TakeOpenSslStatus();
    return nullptr;
  }
  // Without a version of its own the system's configuration decides.
  const int version = VersionOf(minimum_version);
  if (version != 0 && SSL_CTX_set_min_proto_version(ctx, version) != 1) {
    *status = TakeOpenSslStatus();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  auto* config = new (std::nothrow) TlsConfig{ctx, server};
  if (config == nullptr) {
    SSL_CTX_free(ctx);
    *status = -1;
    return nullptr;
  }
  *status = 0;
  return config;
}

TlsConfig* TlsConfigAcquire(TlsConfig* config) {
  auto* copy = new (std::nothrow) TlsConfig{config->ctx, config->server};
  // The reference is taken only once the copy exists, so a failed allocation leaves the count
  // unchanged. TlsConfigFree gives back one reference per copy.
  if (copy != nullptr) SSL_CTX_up_ref(config->ctx);
  return copy;
}

void TlsConfigFree(TlsConfig* config) {
  if (config == nullptr) return;
  SSL_CTX_free(config->ctx);
  delete config;
}

long TlsConfigSetVerification(TlsConfig* config, bool verify_peer, const X509CertificateSet* trust) {
  if (!verify_peer) {
    SSL_CTX_set_verify(config->ctx, SSL_VERIFY_NONE, nullptr);
    return 0;
  }
  // On a server SSL_VERIFY_PEER alone merely requests a certificate, and a client sending none
  // would be let in; the second flag makes that a failure.
  SSL_CTX_set_verify(config->ctx, config->server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                     nullptr);
  if (trust == nullptr) {
    return SSL_CTX_set_default_verify_paths(config->ctx) == 1 ? 0 : TakeOpenSslStatus();
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return TakeOpenSslStatus();
  for (const X509Certificate* certificate : trust->certificates) {
    // A certificate given twice is one anchor.
    if (X509_STORE_add_cert(store, certificate->x509) != 1) ERR_clear_error();
  }
  // The context takes ownership of `store` and frees its previous one, so the store is not freed
  // here.
  SSL_CTX_set_cert_store(config->ctx, store);
  return 0;
}

long TlsConfigUseCertificate(TlsConfig* config, const X509Certificate* leaf, const X509CertificateSet* chain,
                             const PrivateKey* key) {
  if (SSL_CTX_use_certificate(config->ctx, leaf->x509) != 1) return TakeOpenSslStatus();
  if (chain != nullptr) {
    for (const X509Certificate* certificate : chain->certificates) {
      // The set may contain the leaf itself, which would otherwise be sent twice. The pointer test
      // spares the full comparison when both are the same object.
      if (certificate->x509 == leaf->x509 || X509_cmp(certificate->x509, leaf->x509) == 0) continue;
      if (SSL_CTX_add1_chain_cert(config->ctx, certificate->x509) != 1) return TakeOpenSslStatus();
    }
  }
  if (key == nullptr) return 0;
  // The check compares the key with the certificate in the context, so the leaf has to be set
  // first.
  if (SSL_CTX_use_PrivateKey(config->ctx, key->pkey) != 1 || SSL_CTX_check_private_key(config->ctx) != 1) {
    return TakeOpenSslStatus();
  }
  return 0;
}

TlsSession* TlsSessionNew(TlsConfig* config, bool server) {
  SSL* ssl = SSL_new(config->ctx);
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  auto* session = ssl != nullptr && input != nullptr && output != nullptr ? new (std::nothrow) TlsSession{ssl, input, output}
                                                                           : nullptr;
  // Some of the three may exist and others be null; the free functions accept null. The buffers
  // are not yet attached to the SSL, so each is freed separately.
  if (session == nullptr) {
    SSL_free(ssl);
    BIO_free(input);
    BIO_free(output);
    ERR_clear_error();
    return nullptr;
  }
  // An empty memory buffer means "more to come", never the end of the stream.
  BIO_set_mem_eof_return(input, -1);
  BIO_set_mem_eof_return(output, -1);
  SSL_set_bio(ssl, input, output);
  if (server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  return session;
}

void TlsSessionFree(TlsSession* session) {
  if (session == nullptr) return;
  SSL_free(session->ssl);  // frees both buffers
  delete session;
}

// A host name is sent as the server name and matched against the certificate's names. An address
// literal is not sent, because that extension carries host names only, and is matched against the
// certificate's IP addresses.
long TlsSessionSetPeerName(TlsSession* session, const char* name, bool check_name) {
  const bool address = IsAddressLiteral(name);
  if (!address && SSL_set_tlsext_host_name(session->ssl, name) != 1) return TakeOpenSslStatus();
  if (!check_name) return 0;
  X509_VERIFY_PARAM* param = SSL_get0_param(session->ssl);
  const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(param, name) : X509_VERIFY_PARAM_set1_host(param, name, 0);
  if (set != 1) return TakeOpenSslStatus();
  // Refuses a wildcard that covers only part of a label, such as `www*`; a `*` standing for a
  // whole label still matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return 0;
}

long TlsSessionSetAlpn(TlsSession* session, const uint8_t* protocols, size_t length) {
  // The one OpenSSL call that returns 0 for success.
  return SSL_set_alpn_protos(session->ssl, protocols, static_cast<unsigned int>(length)) == 0 ? 0
                                                                                               : TakeOpenSslStatus();
}

bool TlsSessionFeed(TlsSession* session, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  const int written = BIO_write(session->input, data, static_cast<int>(length));
  // An error left in the queue could make the next SSL_get_error report a failure that did not
  // happen.
  ERR_clear_error();
  return written == static_cast<int>(length);
}

TlsResult TlsSessionHandshake(TlsSession* session, long* status) {
  const int returned = SSL_do_handshake(session->ssl);
  if (returned == 1) {
    *status = 0;
    return TlsResult::kDone;
  }
  return ResultOf(session->ssl, returned, status);
}

long TlsSessionVerifyResult(const TlsSession* session, const char** reason) {
  // OpenSSL also reports X509_V_OK when the peer sent no certificate, so 0 does not prove that one
  // was received. The text behind `reason` belongs to OpenSSL and must not be freed.
  const long result = SSL_get_verify_result(session->ssl);
  *reason = X509_verify_cert_error_string(result);
  return result;
}

bool TlsSessionNegotiatedProtocol(const TlsSession* session, const uint8_t** protocol, size_t* length) {
  const unsigned char* data = nullptr;
  unsigned int data_length = 0;
  // The bytes stay inside the SSL and carry no terminating zero; copy them if they must outlive
  // the session.
  SSL_get0_alpn_selected(session->ssl, &data, &data_length);
  *protocol = data;
  *length = data_length;
  return data_length > 0;
}

// Before a cipher is agreed this gives just the 5-byte record header. With AES-GCM, TLS 1.2 gives
// a header of 5 + 8 = 13 and a trailer of 16, while TLS 1.3 gives 5 and 16 + 1 = 17.
void TlsSessionRecordOverhead(const TlsSession* session, size_t* header, size_t* trailer) {
  const size_t record_header = 5;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(session->ssl);
  *header = record_header;
  *trailer = 0;
  if (cipher == nullptr) return;
  const bool tls13 = SSL_version(session->ssl) >= TLS1_3_VERSION;
  const EVP_CIPHER* evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
  if (SSL_CIPHER_is_aead(cipher)) {
    const bool short_tag = evp != nullptr && EVP_CIPHER_get_mode(evp) == EVP_CIPH_CCM_MODE &&
                           std::string_view(SSL_CIPHER_get_name(cipher)).find("CCM8") != std::string_view::npos;
    const size_t tag = short_tag ? 8 : 16;
    if (tls13) {
      *trailer = tag + 1;  // the inner content type
    } else {
      // In TLS 1.2 GCM and CCM send 8 nonce bytes with each record; ChaCha20-Poly1305 derives its
      // nonce from the sequence number and sends none.
      const bool explicit_nonce = evp != nullptr && (EVP_CIPHER_get_mode(evp) == EVP_CIPH_GCM_MODE ||
                                                     EVP_CIPHER_get_mode(evp) == EVP_CIPH_CCM_MODE);
      *header += explicit_nonce ? 8 : 0;
      *trailer = tag;
    }
    return;
  }
  // Block ciphers: an explicit IV first, the MAC and up to a block of padding after.
  const size_t block = evp != nullptr ? static_cast<size_t>(EVP_CIPHER_get_block_size(evp)) : 16;
  // AES-CBC with SHA-1 gives a header of 5 + 16 = 21 and a trailer of 20 + 16 = 36. An unknown MAC
  // counts as 64 bytes, so that the estimate errs on the large side.
  const EVP_MD* mac = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
  *header += block > 1 ? block : 0;
  *trailer = (mac != nullptr ? static_cast<size_t>(EVP_MD_get_size(mac)) : 64) + block;
}

TlsResult TlsSessionRead(TlsSession* session, uint8_t* buffer, size_t capacity, size_t* read, long* status) {
  *read = 0;
  size_t got = 0;
  // One call returns data from at most one record, and what does not fit in `buffer` stays in the
  // SSL. Read until kWantInput, since such leftovers are no longer visible in `input`.
  const int returned = SSL_read_ex(session->ssl, buffer, capacity, &got);
  if (returned == 1) {
    *read = got;
    *status = 0;
    return TlsResult::kDone;
  }
  return ResultOf(session->ssl, returned, status);
}

bool TlsSessionWrite(TlsSession* session, const uint8_t* data, size_t length, long* status) {
  size_t written = 0;
  // The output buffer grows as needed, so a write does not wait for room, and anything short of a
  // full write is reported as a failure.
  if (SSL_write_ex(session->ssl, data, length, &written) == 1 && written == length) {
    *status = 0;
    return true;
  }
  *status = TakeOpenSslStatus();
  return false;
}

bool TlsSessionCloseNotify(TlsSession* session, long* status) {
  // 0 means "sent, the peer's has not come yet": either way ours is in the output.
  if (SSL_shutdown(session->ssl) >= 0) {
    ERR_clear_error();
    *status = 0;
    return true;
  }
  *status = TakeOpenSslStatus();
  return false;
}

size_t TlsSessionPendingOutput(const TlsSession* session) {
  return static_cast<size_t>(BIO_ctrl_pending(session->output));
}

size_t TlsSessionTakeOutput(TlsSession* session, uint8_t* buffer, size_t capacity) {
  // Reading an empty memory buffer would return -1 here, so that case is answered first.
  if (capacity == 0 || TlsSessionPendingOutput(session) == 0) return 0;
  // BIO_read takes an int, hence the cap. A call may leave bytes behind; repeat it until
  // TlsSessionPendingOutput returns 0.
  const int taken = BIO_read(session->output, buffer, static_cast<int>(capacity > INT32_MAX ? INT32_MAX : capacity));
  ERR_clear_error();
  return taken > 0 ? static_cast<size_t>(taken) : 0;
}

}  // namespace quarlo::platform
