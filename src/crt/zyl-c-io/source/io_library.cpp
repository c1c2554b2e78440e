/*
 * Publishes the library's error texts and log subjects as constant tables and runs its
 * process-wide start-up and clean-up. Init brings up the two lower libraries, registers both
 * tables and then sets up the static TLS state; clean-up joins the managed threads and takes the
 * same pieces down, with the lower libraries last. One flag guards both, so a repeated call does
 * nothing, and the assert function reads the same flag to stop callers that skipped init. The
 * lists sit in static storage because registration and the two accessors work with their
 * addresses.
 */
#include <zyl/cal/cal.h>
#include <zyl/common/common_library.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/thread.h>
#include <zyl/io/io.h>
#include <zyl/io/tls_channel_handler.h>

namespace {

// Fixes the library name in one place, so an entry supplies just its code and its text.
#define ZYL_DEFINE_IO_ERROR(code, message) ZYL_DEFINE_ERROR_INFO(code, message, "zyl-c-io")
// Builds one entry from a bare return-value name: ## pastes the name onto the error-code prefix,
// and # turns it into a string that is joined to the message. A name FOO would give the code
// ZYL_ERROR_PKCS11_CKR_FOO and a message ending in CKR_FOO. The definition ends with its own comma
// because ZYL_IO_PKCS11_CKR_NAMES applies it to a list of names inside the table; that use has no
// comma after it, and adding one would not compile.
#define ZYL_DEFINE_IO_PKCS11_CKR_ERROR(name)                       \
  ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_CKR_##name,                 \
                      "A PKCS#11 (Cryptoki) library function failed with return value CKR_" #name),

// The texts are the library's published messages, kept byte for byte (double blanks included).
const zyl_error_info kIoErrors[] = {
    ZYL_DEFINE_IO_ERROR(ZYL_IO_CHANNEL_ERROR_ERROR_CANT_ACCEPT_INPUT, "Channel cannot accept input"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE, "Channel unknown message type"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW,
                        "A channel handler attempted to propagate a read larger than the upstream "
                        "window"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_EVENT_LOOP_ALREADY_ASSIGNED,
                        "An attempt was made to assign an io handle to an event loop, but the "
                        "handle was already assigned."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_EVENT_LOOP_SHUTDOWN,
                        "Event loop has shutdown and a resource was still using it, the resource "
                        "has been removed from the loop."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE, "TLS (SSL) negotiation failed"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_NOT_NEGOTIATED,
                        "Attempt to read/write, but TLS (SSL) hasn't been negotiated"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_WRITE_FAILURE, "Failed to write to TLS handler"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_ALERT_RECEIVED, "Fatal TLS Alert was received"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_CTX_ERROR, "Failed to create tls context"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_VERSION_UNSUPPORTED,
                        "A TLS version was specified that is currently not supported. Consider "
                        "using ZYL_IO_TLS_VER_SYS_DEFAULTS,  and when this lib or the operating "
                        "system is updated, it will automatically be used."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_CIPHER_PREF_UNSUPPORTED,
                        "A TLS Cipher Preference was specified that is currently not supported by "
                        "the current platform. Consider  using ZYL_IO_TLS_CIPHER_SYSTEM_DEFAULT, "
                        "and when this lib or the operating system is updated, it will "
                        "automatically be used."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_MISSING_ALPN_MESSAGE, "An ALPN message was expected but not received"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_UNHANDLED_ALPN_PROTOCOL_MESSAGE,
                        "An ALPN message was received but a handler was not created by the user"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_FILE_VALIDATION_FAILURE,
                        "A file was read and the input did not match the expected value"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_IO_EVENT_LOOP_THREAD_ONLY,
                        "Attempt to perform operation that must be run inside the event loop "
                        "thread"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_IO_ALREADY_SUBSCRIBED, "Already subscribed to receive events"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_IO_NOT_SUBSCRIBED, "Not subscribed to receive events"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_IO_OPERATION_CANCELLED,
                        "Operation cancelled before it could complete"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_READ_WOULD_BLOCK, "Read operation would block, try again later"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_BROKEN_PIPE,
                        "Attempt to read or write to io handle that has already been closed."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY,
                        "Socket, unsupported address family."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_INVALID_OPERATION_FOR_TYPE,
                        "Invalid socket operation for socket type."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_CONNECTION_REFUSED, "socket connection refused."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_TIMEOUT, "socket operation timed out."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_NO_ROUTE_TO_HOST, "socket connect failure, no route to host."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_NETWORK_DOWN, "network is down."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_CLOSED, "socket is closed."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_NOT_CONNECTED, "socket not connected."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_INVALID_OPTIONS, "Invalid socket options."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_ADDRESS_IN_USE, "Socket address already in use."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_INVALID_ADDRESS, "Invalid socket address."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE,
                        "Illegal operation for socket state."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SOCKET_CONNECT_ABORTED, "Incoming connection was aborted."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_DNS_QUERY_FAILED, "A query to dns failed to resolve."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_DNS_INVALID_NAME, "Host name was invalid for dns resolution."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_DNS_NO_ADDRESS_FOR_HOST,
                        "No address was found for the supplied host name."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_DNS_HOST_REMOVED_FROM_CACHE,
                        "The entries for host name were removed from the local dns cache."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_INVALID_SEEK_POSITION,
                        "The seek position was outside of a stream's bounds"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_READ_FAILED,
                        "Stream failed to read from the underlying io source"),
    ZYL_DEFINE_IO_ERROR(DEPRECATED_ZYL_IO_INVALID_FILE_HANDLE,
                        "Operation failed because the file handle was invalid"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SHARED_LIBRARY_LOAD_FAILURE,
                        "System call error during attempt to load shared library"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_SHARED_LIBRARY_FIND_SYMBOL_FAILURE,
                        "System call error during attempt to find shared library symbol"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_NEGOTIATION_TIMEOUT,
                        "Channel shutdown due to tls negotiation timeout"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ALERT_NOT_GRACEFUL,
                        "Channel shutdown due to tls alert. The alert was not for a graceful "
                        "shutdown."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_MAX_RETRIES_EXCEEDED,
                        "Retry cannot be attempted because the maximum number of retries has been "
                        "exceeded."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_RETRY_PERMISSION_DENIED,
                        "Retry cannot be attempted because the retry strategy has prevented the "
                        "operation."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_DIGEST_ALGORITHM_UNSUPPORTED,
                        "TLS digest was created with an unsupported algorithm"),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED,
                        "TLS signature algorithm is currently unsupported."),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_VERSION_UNSUPPORTED,
                        "The PKCS#11 library uses an unsupported API version."),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_TOKEN_NOT_FOUND,
                        "Could not pick PKCS#11 token matching search criteria (none found, or "
                        "multiple found)"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_KEY_NOT_FOUND,
                        "Could not pick PKCS#11 key matching search criteria (none found, or "
                        "multiple found)"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_KEY_TYPE_UNSUPPORTED, "PKCS#11 key type not supported"),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_UNKNOWN_CRYPTOKI_RETURN_VALUE,
                        "A PKCS#11 (Cryptoki) library function failed with an unknown return "
                        "value (CKR_). See log for more details."),
    ZYL_IO_PKCS11_CKR_NAMES(ZYL_DEFINE_IO_PKCS11_CKR_ERROR)
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH,
                        "A connection was requested on an event loop that is not associated with "
                        "the client bootstrap's event loop group."),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PKCS11_ENCODING_ERROR,
                        "A PKCS#11 (Cryptoki) library function was unable to ASN.1 (DER) encode a "
                        "data structure. See log for more details."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_DEFAULT_TRUST_STORE_NOT_FOUND,
                        "Default TLS trust store not found on this system. Trusted CA "
                        "certificates must be installed, or \"override default trust store\" "
                        "must be used while creating the TLS context."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_SEEK_FAILED,
                        "Stream failed to seek from the underlying I/O source."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_GET_LENGTH_FAILED,
                        "Stream failed to get length from the underlying I/O source."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_SEEK_UNSUPPORTED,
                        "Seek is not supported in the underlying I/O source."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_STREAM_GET_LENGTH_UNSUPPORTED,
                        "Get length is not supported in the underlying I/O source."),
    ZYL_DEFINE_IO_ERROR(ZYL_IO_TLS_ERROR_READ_FAILURE, "Failure during TLS read."),
    ZYL_DEFINE_IO_ERROR(ZYL_ERROR_PEM_MALFORMED, "Malformed PEM object encountered."),
};

// Stops the build when an entry is added or dropped without this number being revised. Codes 1024
// to 1179 inclusive make 1179 - 1024 + 1 = 156 entries, and those expanded from the PKCS#11 name
// list count among them. The check covers the count alone: two swapped entries still compile, so
// the order has to be kept by hand. One more code at the end means one more last entry and 157
// here.
static_assert(sizeof(kIoErrors) / sizeof(kIoErrors[0]) == 156, "the table is dense: 1024-1179");

// Carries the length along with the pointer, since a pointer alone loses the array's size. The
// length is taken from the array, so it follows the table by itself. Init registers the address of
// this very object and clean-up unregisters it, so it has to stay a single object that outlives
// the registration.
const zyl_error_info_list kIoErrorList = {kIoErrors, sizeof(kIoErrors) / sizeof(kIoErrors[0])};

// Each row ties a subject id to a short name and a description. There is no compile-time count
// check as there is for the errors, so a new subject id needs its row added here by hand.
const zyl_log_subject_info kIoSubjects[] = {
    ZYL_DEFINE_LOG_SUBJECT_INFO(
        ZYL_LS_IO_GENERAL, "zyl-c-io",
        "Subject for IO logging that doesn't belong to any particular category"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_EVENT_LOOP, "event-loop",
                                "Subject for Event-loop specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_SOCKET, "socket", "Subject for Socket specific logging."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_SOCKET_HANDLER, "socket-handler",
                                "Subject for a socket channel handler."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_TLS, "tls-handler", "Subject for TLS-related logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_ALPN, "alpn", "Subject for ALPN-related logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_DNS, "dns", "Subject for DNS-related logging"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_PKI, "pki-utils", "Subject for Pki utilities."),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_CHANNEL, "channel", "Subject for Channels"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_CHANNEL_BOOTSTRAP, "channel-bootstrap",
                                "Subject for channel bootstrap (client and server modes)"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_FILE_UTILS, "file-utils", "Subject for file operations"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_SHARED_LIBRARY, "shared-library",
                                "Subject for shared library operations"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                                "exp-backoff-strategy",
                                "Subject for exponential backoff retry strategy"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "standard-retry-strategy",
                                "Subject for standard retry strategy"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_PKCS11, "pkcs11",
                                "Subject for PKCS#11 library operations"),
    ZYL_DEFINE_LOG_SUBJECT_INFO(ZYL_LS_IO_PEM, "pem", "Subject for pem operations"),
};

// The division yields the number of rows, 16 with the table above, so adding a row needs no change
// here.
const zyl_log_subject_info_list kIoSubjectList = {kIoSubjects,
                                                  sizeof(kIoSubjects) / sizeof(kIoSubjects[0])};

// A plain flag, not a count: start-up and clean-up run on the one thread that starts the runtime.
bool io_library_initialized = false;

}  // namespace

extern "C" {

// Returns a borrowed pointer to static data, which the caller must not free. The flag is not
// consulted, so the same address comes back before init, while the library is up and after
// clean-up.
const zyl_error_info_list* zyl_io_error_info_list(void) { return &kIoErrorList; }
// The same terms hold as for the error list: a borrowed, constant address that does not depend on
// init.
const zyl_log_subject_info_list* zyl_io_log_subject_info_list(void) { return &kIoSubjectList; }

// Calls do not nest. After init, init, clean-up the library is down, because the second init
// returned at the check and the single clean-up cleared the flag; a further clean-up does nothing.
// Once the flag is false again, a later init runs all the steps anew.
void zyl_io_library_init(zyl_allocator* allocator) {
  if (io_library_initialized) return;
  // Set ahead of the steps below, so that a call coming back into init while they run returns at
  // once and does not start them a second time.
  io_library_initialized = true;
  // The lower layers come up before anything of this library's own, and both get the caller's
  // allocator.
  zyl_common_library_init(allocator);
  zyl_cal_library_init(allocator);
  // Both tables are registered ahead of the TLS set-up, so an error raised or a line logged during
  // that step already has its text and subject on record.
  zyl_register_error_info(&kIoErrorList);
  zyl_register_log_subject_info_list(&kIoSubjectList);
  // Comes last, when both lower libraries are up and the tables are registered. Clean-up undoes
  // this step before the others.
  zyl_tls_init_static_state(allocator);
}

// Takes down by layers what init built: the TLS state, the tables, then cal and finally common.
// Without a preceding init it returns at the check, so it can be called on paths where start-up
// may not have happened. It can block, because it waits for managed threads to finish.
void zyl_io_library_clean_up(void) {
  if (!io_library_initialized) return;
  // Cleared before the work starts, so a nested call returns at the check above and the same state
  // is not torn down twice.
  io_library_initialized = false;
  // Has to come before anything is dismantled. A managed thread still running beyond this point
  // could use the TLS state, look up an error text or log under a subject that the next lines take
  // away.
  zyl_thread_join_all_managed();
  // Runs while the tables are still registered and both lower libraries are still up, the same
  // conditions its set-up had.
  zyl_tls_clean_up_static_state();
  // Both lists are passed by the same addresses that init registered, and they go while the common
  // library is still up.
  zyl_unregister_error_info(&kIoErrorList);
  zyl_unregister_log_subject_info_list(&kIoSubjectList);
  // Cal goes before common, the reverse of init, so that it can still rely on the common library
  // during its own clean-up.
  zyl_cal_library_clean_up();
  zyl_common_library_clean_up();
}

// Guard for code that needs the library to be up: it returns quietly when the flag is set, and
// otherwise logs the reason and fails an assertion. Since it looks at nothing but the flag, it
// fails after clean-up just as it does before the first init.
void zyl_io_fatal_assert_library_initialized(void) {
  if (!io_library_initialized) {
    // Logged ahead of the assertion, so the advice to call init is given before the process stops;
    // the asserted expression by itself names just the flag.
    ZYL_LOGF_FATAL(ZYL_LS_IO_GENERAL,
                   "zyl_io_library_init() must be called before using any functionality in "
                   "zyl-c-io.");
    // Cannot pass when reached, because the enclosing check has just found the flag false.
    ZYL_FATAL_ASSERT(io_library_initialized);
  }
}

}  // extern "C"
