// The system lookup behind the default resolution configuration: getaddrinfo, on the host
// entry's own thread.
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/io/host_resolver.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// Resolves a host name through getaddrinfo and appends one zyl_host_address per IPv4 or IPv6
// result to the caller's list, in the order the system gives them. A failed lookup is turned into
// a library error before anything is appended. If a later step fails, the entries added by this
// call are removed again, so the caller's list ends up as it was before.
int ErrorOfLookup(int code) {
  switch (code) {
    case EAI_MEMORY:
      return ZYL_ERROR_OOM;
    case EAI_NONAME:
    case EAI_SERVICE:
      return ZYL_IO_DNS_INVALID_NAME;
    case EAI_AGAIN:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return ZYL_IO_DNS_QUERY_FAILED;
    default:
      return ZYL_ERROR_SYS_CALL_FAILURE;
  }
}

}  // namespace

// getaddrinfo may block for a long time, so this does not belong on an event loop's thread.
extern "C" int zyl_default_dns_resolve(zyl_allocator* allocator, const zyl_string* host_name,
                                       zyl_array_list* output_addresses, void* user_data) {
  (void)user_data;
  const char* host = zyl_string_c_str(host_name);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static: resolving host %s", host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps an address from being listed again for datagram and raw sockets.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ALL | AI_V4MAPPED;
  addrinfo* results = nullptr;
  const int code = getaddrinfo(host, nullptr, &hints, &results);
  if (code != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_DNS, "static: getaddrinfo failed with error_code %d", code);
    return zyl_raise_error(ErrorOfLookup(code));
  }
  // Marks where this call's entries begin: with 3 items already in the list, a failure pops back
  // down to 3.
  const size_t first_added = zyl_array_list_length(output_addresses);
  int result = 0;
  for (const addrinfo* info = results; info != nullptr; info = info->ai_next) {
    char text[65] = {};
    zyl_address_record_type type = ZYL_ADDRESS_RECORD_TYPE_A;
    if (info->ai_family == AF_INET6) {
      type = ZYL_ADDRESS_RECORD_TYPE_AAAA;
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->ai_addr)->sin6_addr, text,
                sizeof(text));
    } else if (info->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr, text,
                sizeof(text));
    } else {
      continue;
    }
    ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static: resolved record: %s", text);
    zyl_host_address address{};
    address.allocator = allocator;
    address.record_type = type;
    address.address = zyl_string_new_from_c_str(allocator, text);
    address.host = zyl_string_new_from_string(allocator, host_name);
    // After a successful push the strings belong to the list entry; until then they belong to this
    // local, so only a failure cleans them up here.
    if (address.address == nullptr || address.host == nullptr ||
        zyl_array_list_push_back(output_addresses, &address) != 0) {
      zyl_host_address_clean_up(&address);
      result = -1;
      break;
    }
  }
  freeaddrinfo(results);
  if (result != 0) {
    // Read before the removal below, which may change it, and raised again at the end.
    const int error = zyl_last_error();
    // What this call added goes again; the caller's earlier items stay.
    while (zyl_array_list_length(output_addresses) > first_added) {
      zyl_host_address* made = nullptr;
      zyl_array_list_get_at_ptr(output_addresses, reinterpret_cast<void**>(&made),
                                zyl_array_list_length(output_addresses) - 1);
      zyl_host_address_clean_up(made);
      zyl_array_list_pop_back(output_addresses);
    }
    return zyl_raise_error(error);
  }
  return 0;
}
