#pragma once
// The host resolver: host names to IPv4 and IPv6 addresses, cached per host and refreshed by one
// managed thread per host while the host is asked for. Successive answers rotate through each
// family's cached addresses, least recently used first.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/array_list.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/clock.h>
#include <zyl/common/ref_count.h>
#include <zyl/io/event_loop.h>

struct zyl_allocator;
struct zyl_string;

enum zyl_address_record_type {
  ZYL_ADDRESS_RECORD_TYPE_A = 0,
  ZYL_ADDRESS_RECORD_TYPE_AAAA = 1,
};

// Flags of zyl_host_resolver_get_host_address_count.
enum zyl_get_host_address_flags {
  ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A = 1,
  ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_AAAA = 2,
};

struct zyl_host_address {
  struct zyl_allocator* allocator;
  struct zyl_string* host;
  struct zyl_string* address;  // as the system formats it
  enum zyl_address_record_type record_type;
  uint64_t expiry;  // resolver clock, ns
  uint64_t use_count;
  uint64_t connection_failure_count;
  uint8_t weight;
};

struct zyl_host_resolver;

// Appends zyl_host_address records to `output_addresses`, 0 or -1 with an error raised.
typedef int(zyl_resolve_host_implementation_fn)(struct zyl_allocator* allocator,
                                               const struct zyl_string* host_name,
                                               struct zyl_array_list* output_addresses,
                                               void* user_data);

struct zyl_host_resolution_config {
  zyl_resolve_host_implementation_fn* impl;
  size_t max_ttl;  // seconds; also the room of each address cache
  void* impl_data;
  uint64_t resolve_frequency_ns;
};

// The addresses are copies that live only during the call; null on failure.
typedef void(zyl_on_host_resolved_result_fn)(struct zyl_host_resolver* resolver,
                                              const struct zyl_string* host_name, int err_code,
                                              const struct zyl_array_list* host_addresses,
                                              void* user_data);

typedef void(zyl_simple_completion_callback_fn)(void* user_data);

struct zyl_host_resolver_purge_host_options {
  const struct zyl_string* host;
  zyl_simple_completion_callback_fn* on_host_purge_complete_callback;
  void* user_data;
};

struct zyl_host_resolver_default_options {
  size_t max_entries;  // initial size of the host table
  struct zyl_event_loop_group* el_group;
  const struct zyl_shutdown_callback_options* shutdown_options;  // may be null
  zyl_io_clock_fn* system_clock_override_fn;                    // may be null
};

struct zyl_host_resolver_vtable {
  void (*destroy)(struct zyl_host_resolver* resolver);
  int (*resolve_host)(struct zyl_host_resolver* resolver, const struct zyl_string* host,
                      zyl_on_host_resolved_result_fn* res, const struct zyl_host_resolution_config* config,
                      void* user_data);
  int (*record_connection_failure)(struct zyl_host_resolver* resolver,
                                   const struct zyl_host_address* address);
  int (*purge_cache)(struct zyl_host_resolver* resolver);
  int (*purge_cache_with_callback)(struct zyl_host_resolver* resolver,
                                   zyl_simple_completion_callback_fn* on_purge_cache_complete,
                                   void* user_data);
  int (*purge_host_cache)(struct zyl_host_resolver* resolver,
                          const struct zyl_host_resolver_purge_host_options* options);
  size_t (*get_host_address_count)(struct zyl_host_resolver* resolver,
                                   const struct zyl_string* host_name, uint32_t flags);
};

struct zyl_host_resolver {
  struct zyl_allocator* allocator;
  void* impl;
  const struct zyl_host_resolver_vtable* vtable;
  struct zyl_ref_count ref_count;
  struct zyl_shutdown_callback_options shutdown_options;
};

ZYL_EXTERN_C_BEGIN

int zyl_host_address_copy(const struct zyl_host_address* from, struct zyl_host_address* to);
void zyl_host_address_clean_up(struct zyl_host_address* address);

// The system's resolver (getaddrinfo), answering in the order the system gives.
int zyl_default_dns_resolve(struct zyl_allocator* allocator, const struct zyl_string* host_name,
                            struct zyl_array_list* output_addresses, void* user_data);

// The system resolver, 30-second time-to-live, a lookup a second while a host is in use.
void zyl_host_resolver_init_default_resolution_config(struct zyl_host_resolution_config* config);

struct zyl_host_resolver* zyl_host_resolver_new_default(
    struct zyl_allocator* allocator, const struct zyl_host_resolver_default_options* options);
struct zyl_host_resolver* zyl_host_resolver_acquire(struct zyl_host_resolver* resolver);
// The last release shuts every host thread down; the shutdown callback runs when the last one
// has ended.
void zyl_host_resolver_release(struct zyl_host_resolver* resolver);

// The callback runs on the calling thread for a cached host, else on the host's thread after its
// next lookup. The configuration of the first request for a host is the one its thread keeps.
int zyl_host_resolver_resolve_host(struct zyl_host_resolver* resolver,
                                   const struct zyl_string* host_name,
                                   zyl_on_host_resolved_result_fn* res,
                                   const struct zyl_host_resolution_config* config,
                                   void* user_data);
int zyl_host_resolver_record_connection_failure(struct zyl_host_resolver* resolver,
                                                const struct zyl_host_address* address);
int zyl_host_resolver_purge_cache(struct zyl_host_resolver* resolver);
// The callback runs once every purged host's thread has ended, on one of those threads or on a
// loop of the resolver's group.
int zyl_host_resolver_purge_cache_with_callback(
    struct zyl_host_resolver* resolver, zyl_simple_completion_callback_fn* on_purge_cache_complete,
    void* user_data);
int zyl_host_resolver_purge_host_cache(struct zyl_host_resolver* resolver,
                                       const struct zyl_host_resolver_purge_host_options* options);
size_t zyl_host_resolver_get_host_address_count(struct zyl_host_resolver* resolver,
                                                const struct zyl_string* host_name,
                                                uint32_t flags);

ZYL_EXTERN_C_END
