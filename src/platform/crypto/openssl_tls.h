#pragma once
// TLS over OpenSSL for the runtime's TLS channel handler: a configuration (versions, trust,
// own certificate) shared by sessions, and sessions that run over memory buffers: the caller
// feeds the peer's bytes in and takes the bytes to send out, so no socket is involved. Functions
// that report a `status` set it to 0 or to OpenSSL's error code (see openssl_status.h).
#include <cstddef>
#include <cstdint>

#include "platform/crypto/openssl_x509.h"

namespace quarlo::platform {

enum class TlsMinimumVersion { kSystemDefault, kSsl3, kTls1, kTls1_1, kTls1_2, kTls1_3 };

struct TlsConfig;

TlsConfig* TlsConfigNew(bool server, TlsMinimumVersion minimum_version, long* status);
// Another owner of the configuration; every owner frees it.
TlsConfig* TlsConfigAcquire(TlsConfig* config);
void TlsConfigFree(TlsConfig* config);
// With `verify_peer` the peer's chain must lead to an anchor: one of `trust` when given (then only
// those), else one of the system trust store's. Without it nothing about the peer is checked.
long TlsConfigSetVerification(TlsConfig* config, bool verify_peer, const X509CertificateSet* trust);
// The leaf and its key, and the chain's other certificates sent after it. `key` may be null for a
// certificate whose key is not in reach (it is then never offered).
long TlsConfigUseCertificate(TlsConfig* config, const X509Certificate* leaf,
                             const X509CertificateSet* chain, const PrivateKey* key);

enum class TlsResult { kDone, kWantInput, kClosed, kFailed };

struct TlsSession;

TlsSession* TlsSessionNew(TlsConfig* config, bool server);
void TlsSessionFree(TlsSession* session);
// The name sent as the server name (not for an address literal) and, when `check_name`, the name
// or address the peer's certificate must carry.
long TlsSessionSetPeerName(TlsSession* session, const char* name, bool check_name);
// Protocols in wire form (a length byte before each), offered in the client hello.
long TlsSessionSetAlpn(TlsSession* session, const uint8_t* protocols, size_t length);

bool TlsSessionFeed(TlsSession* session, const uint8_t* data, size_t length);
TlsResult TlsSessionHandshake(TlsSession* session, long* status);
// 0 (X509_V_OK) unless the peer's certificate failed verification; the text says why.
long TlsSessionVerifyResult(const TlsSession* session, const char** reason);
// Empty when no protocol was agreed.
bool TlsSessionNegotiatedProtocol(const TlsSession* session, const uint8_t** protocol, size_t* length);
// Bytes the record layer adds before and after the data of one record with the agreed cipher.
void TlsSessionRecordOverhead(const TlsSession* session, size_t* header, size_t* trailer);

// Decrypts into `buffer`; kWantInput when no whole record is left, kClosed at the peer's close
// notification.
TlsResult TlsSessionRead(TlsSession* session, uint8_t* buffer, size_t capacity, size_t* read,
                         long* status);
// Encrypts `length` bytes (at most 16384) as one record into the output.
bool TlsSessionWrite(TlsSession* session, const uint8_t* data, size_t length, long* status);
// Queues the close notification.
bool TlsSessionCloseNotify(TlsSession* session, long* status);

size_t TlsSessionPendingOutput(const TlsSession* session);
size_t TlsSessionTakeOutput(TlsSession* session, uint8_t* buffer, size_t capacity);

}  // namespace quarlo::platform
