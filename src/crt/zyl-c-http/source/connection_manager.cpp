/*
 * Keeps a pool of client HTTP connections and hands them to callers, up to a configured maximum.
 * An acquire joins a queue; ManagerBuildWork pairs waiting acquisitions with idle connections and
 * decides how many new ones to open, and ManagerExecuteWork then opens, releases and calls back.
 * The connection layer reports setup, HTTP/2 settings, GOAWAY and shutdown through callbacks that
 * update the shared counts and run the same two steps again. A repeating task on an event loop
 * releases connections that stayed idle too long. The manager's memory outlives the user's last
 * reference: it goes when the counted connections, running operations and the cull task have
 * dropped their internal references, and then the shutdown callback runs.
 */
#include <zyl/http/connection_manager.h>

#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/http/connection_monitor.h>
#include <zyl/http/http.h>
#include <zyl/http/proxy.h>
#include <zyl/io/channel.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

#include <atomic>
#include <cstring>

// Every operation decides under the one lock what must happen and writes it into a transaction;
// the transaction is carried out after the lock is dropped, so callbacks, connection creation
// (whose setup callback may run at once) and releases never run under it.

namespace {

// A manager moves from ready to shutting down and never back. The zero value belongs to zeroed
// memory, which lets ManagerLogSnapshot recognise a transaction whose snapshot was not filled in.
enum ManagerState { kManagerUninitialized = 0, kManagerReady = 1, kManagerShuttingDown = 2 };
// Indexes into `internal_ref`; the last enumerator is the array's size, so a new kind of count has
// to go before it.
enum ManagerCountType { kManagerVended = 0, kManagerPendingConnects = 1, kManagerOpen = 2, kManagerCountTypes = 3 };

int ManagerCreateConnection(const zyl_http_client_connection_options* options) {
  return zyl_http_client_connect(options);
}
bool ManagerIsCallersThread(zyl_channel* channel) { return zyl_channel_thread_is_callers_thread(channel); }

// The initialiser is positional: the entries must stay in the field order of the struct.
const zyl_http_connection_manager_system_vtable kManagerDefaultSystemVtable = {
    ManagerCreateConnection,
    zyl_http_connection_close,
    zyl_http_connection_release,
    zyl_http_connection_new_requests_allowed,
    zyl_high_res_clock_get_ticks,
    ManagerIsCallersThread,
    zyl_http_connection_get_channel,
    zyl_http_connection_get_version,
};

// Read once, when a manager is created. Replacing the table therefore affects managers made later,
// while existing ones keep the pointer they took.
std::atomic<const zyl_http_connection_manager_system_vtable*> g_manager_system_vtable{&kManagerDefaultSystemVtable};

}  // namespace

// The options are fixed before the manager is returned to the user, so they are read without the
// lock. The lists, the counts and `state` change during its life and are touched under `lock`.
struct zyl_http_connection_manager {
  zyl_allocator* allocator;
  const zyl_http_connection_manager_system_vtable* system_vtable;
  zyl_http_connection_manager_shutdown_complete_fn* on_shutdown_complete;
  void* shutdown_user_data;
  zyl_mutex lock;
  ManagerState state;
  size_t idle_connection_count;
  // Ordered by the time of joining, oldest at the front. Reuse takes from the back and culling
  // from the front, so under light load the surplus connections are the ones that age out.
  zyl_list idle_connections;
  // Served and failed from the front, so waiting callers are answered in the order they asked.
  // `pending_acquisition_count` has to change together with this list.
  zyl_list pending_acquisitions;
  size_t pending_acquisition_count;
  // Every unit counted here also holds one internal reference, taken and dropped by ManagerCountUp
  // and ManagerCountDown. A manager thus cannot be destroyed while a connect is running, a
  // connection is open or one is out with a user.
  size_t internal_ref[kManagerCountTypes];
  // HTTP/2 connections that are set up but still wait for their initial settings. These hold no
  // reference of their own, since the open count already covers them, but they do occupy a place
  // under `max_connections`.
  size_t pending_settings_count;
  // Connections out with users; a connection given back must be one of them.
  zyl_array_list vended_connections;
  zyl_client_bootstrap* bootstrap;
  size_t initial_window_size;
  zyl_socket_options socket_options;
  // An owned copy, null without TLS; ManagerDestroy cleans it up and frees it.
  zyl_tls_connection_options* tls_connection_options;
  zyl_http_proxy_config* proxy_config;
  zyl_http_connection_monitoring_options monitoring_options;
  bool has_monitoring_options;
  zyl_string* host;
  zyl_http_proxy_env_settings proxy_env_settings;
  bool has_proxy_env_settings;
  zyl_tls_connection_options* proxy_env_tls_options;
  uint16_t port;
  bool http2_prior_knowledge;
  zyl_array_list initial_settings;
  size_t closed_stream_memory_size;
  bool manual_connection_window;
  size_t max_connections;
  // The user's references. At zero the shutdown starts, but the memory stays until
  // `internal_ref_count` reaches zero as well.
  size_t external_ref_count;
  zyl_ref_count internal_ref_count;
  bool read_back_pressure;
  uint64_t max_idle_ms;
  // Null when `max_idle_ms` is 0. Otherwise it holds one internal reference from its creation
  // until ManagerFinalDestructionTask has cancelled it.
  zyl_task* cull_task;
  zyl_event_loop* cull_event_loop;
};

namespace {

// One pooled connection. The entry is freed when the connection leaves the pool, while the
// connection itself passes on to a user or to a release.
struct ManagerIdleEntry {
  zyl_allocator* allocator;
  zyl_list_node node;
  uint64_t cull_timestamp;
  zyl_http_connection* connection;
};

// One waiting caller. The same `node` links it first into the pending list and later into a
// transaction's completions, so it must be removed from the one before it joins the other. It is
// freed right after its callback has run.
struct ManagerAcquisition {
  zyl_allocator* allocator;
  zyl_list_node node;
  zyl_http_connection_manager* manager;
  zyl_http_connection_manager_on_connection_setup_fn* callback;
  void* user_data;
  zyl_http_connection* connection;
  int error_code;
  // Embedded, so moving to the channel's thread needs no further allocation; the acquisition must
  // stay alive until the task has run.
  zyl_channel_task acquisition_task;
};

// A copy of the numbers taken under the lock, so that the log line can be written afterwards from
// one consistent moment.
struct ManagerSnapshot {
  int state;
  size_t idle_connection_count;
  size_t pending_acquire_count;
  size_t pending_settings_count;
  size_t pending_connect_count;
  size_t vended_connection_count;
  size_t open_connection_count;
  size_t external_ref_count;
};

// What one operation has decided and still has to do. It lives on the caller's stack and owns the
// entries in its two lists until ManagerExecuteWork has emptied them.
struct ManagerWork {
  zyl_http_connection_manager* manager;
  zyl_allocator* allocator;
  zyl_list completions;
  zyl_http_connection* connection_to_release;
  zyl_list connections_to_release;
  size_t new_connections;
  ManagerSnapshot snapshot;
};

void ManagerLock(zyl_http_connection_manager* manager) { zyl_mutex_lock(&manager->lock); }
void ManagerUnlock(zyl_http_connection_manager* manager) { zyl_mutex_unlock(&manager->lock); }

void ManagerAcquireInternal(zyl_http_connection_manager* manager, size_t count) {
  for (size_t i = 0; i < count; ++i) zyl_ref_count_acquire(&manager->internal_ref_count);
}
void ManagerReleaseInternal(zyl_http_connection_manager* manager, size_t count) {
  for (size_t i = 0; i < count; ++i) zyl_ref_count_release(&manager->internal_ref_count);
}
// Under the lock; the transaction or the operation always holds a reference besides.
void ManagerCountUp(zyl_http_connection_manager* manager, ManagerCountType type, size_t count) {
  manager->internal_ref[type] += count;
  ManagerAcquireInternal(manager, count);
}
void ManagerCountDown(zyl_http_connection_manager* manager, ManagerCountType type, size_t count) {
  // The counts are unsigned, so going below zero would wrap to a huge number and block new
  // connections; stopping here shows the bookkeeping error where it happens.
  ZYL_FATAL_ASSERT(manager->internal_ref[type] >= count);
  manager->internal_ref[type] -= count;
  ManagerReleaseInternal(manager, count);
}

// Takes the internal reference that ManagerExecuteWork drops at its end. Each initialised
// transaction must therefore be executed, also when the operation found nothing to do or failed,
// or the manager would never be destroyed.
void ManagerWorkInit(ManagerWork* work, zyl_http_connection_manager* manager) {
  *work = {};
  work->manager = manager;
  work->allocator = manager->allocator;
  zyl_list_init(&work->completions);
  zyl_list_init(&work->connections_to_release);
  ManagerAcquireInternal(manager, 1);
}

void ManagerSetVended(zyl_http_connection_manager* manager, zyl_http_connection* connection) {
  // Room is reserved before a connection is handed out, so this cannot fail here.
  zyl_array_list_push_back(&manager->vended_connections, &connection);
}
// Looks the pointer up without dereferencing it, so an unknown connection simply gives false. The
// search is linear in the number of connections out with users.
bool ManagerTakeVended(zyl_http_connection_manager* manager, zyl_http_connection* connection) {
  const size_t length = zyl_array_list_length(&manager->vended_connections);
  for (size_t i = 0; i < length; ++i) {
    zyl_http_connection* vended = nullptr;
    zyl_array_list_get_at(&manager->vended_connections, &vended, i);
    if (vended == connection) {
      // Swapping with the last element makes the removal a single pop. The order of the list
      // changes, which does not matter because it is only searched.
      zyl_array_list_swap(&manager->vended_connections, i, length - 1);
      zyl_array_list_pop_back(&manager->vended_connections);
      return true;
    }
  }
  return false;
}

// Needs the lock and a non-empty pending list. The callback is not made here: the acquisition
// moves to the transaction with its error and a null connection, which ManagerCompleteAcquisition
// later takes as the sign of failure.
void ManagerFailOldestAcquisition(ManagerWork* work, int error_code) {
  zyl_http_connection_manager* manager = work->manager;
  zyl_list_node* node = zyl_list_front(&manager->pending_acquisitions);
  zyl_list_remove(node);
  --manager->pending_acquisition_count;
  auto* acquisition = ZYL_CONTAINER_OF(node, ManagerAcquisition, node);
  acquisition->error_code = error_code;
  zyl_list_push_back(&work->completions, &acquisition->node);
}

// Under the lock.
void ManagerBuildWork(ManagerWork* work) {
  zyl_http_connection_manager* manager = work->manager;
  // Both loops of this branch only move entries and counts. Once it is done, each waiting
  // acquisition has either been given an idle connection or is measured against the connects in
  // progress.
  if (manager->state == kManagerReady) {
    while (!zyl_list_empty(&manager->idle_connections) && manager->pending_acquisition_count > 0) {
      // Asks for room at the index one past the last element before anything is taken off a list.
      // When that fails, the connection and the acquisition both stay where they were, and a later
      // transaction can pair them.
      if (zyl_array_list_ensure_capacity(&manager->vended_connections,
                                         zyl_array_list_length(&manager->vended_connections)) != 0) {
        break;
      }
      // The most recently added connection is reused first, which leaves the older ones at the
      // front to reach their cull time.
      zyl_list_node* idle_node = zyl_list_back(&manager->idle_connections);
      zyl_list_remove(idle_node);
      auto* idle = ZYL_CONTAINER_OF(idle_node, ManagerIdleEntry, node);
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Grabbing pooled connection (%p)",
                     static_cast<void*>(manager), static_cast<void*>(idle->connection));
      zyl_list_node* acquisition_node = zyl_list_front(&manager->pending_acquisitions);
      zyl_list_remove(acquisition_node);
      --manager->pending_acquisition_count;
      auto* acquisition = ZYL_CONTAINER_OF(acquisition_node, ManagerAcquisition, node);
      acquisition->connection = idle->connection;
      if (acquisition->connection == nullptr) {
        ZYL_LOGF_FATAL(ZYL_LS_HTTP_CONNECTION_MANAGER,
                       "id=%p: Connection acquisition completed with NULL connection and no error code. Investigate.",
                       static_cast<void*>(manager));
        acquisition->error_code = ZYL_ERROR_UNKNOWN;
      }
      zyl_list_push_back(&work->completions, &acquisition->node);
      // The vended count and the list of vended connections grow together here and shrink together
      // when the connection is given back, so the count equals the length of the list.
      ManagerCountUp(manager, kManagerVended, 1);
      ManagerSetVended(manager, idle->connection);
      --manager->idle_connection_count;
      zyl_mem_release(idle->allocator, idle);
    }
    // Connects already running, and HTTP/2 connections waiting for settings, will serve some of
    // the queue, so only the rest needs new ones. With a maximum of 10, 4 waiting, 1 connecting
    // and 7 vended, 3 are wanted, but 8 places are in use and the room is 2, so 2 connections are
    // requested.
    const size_t in_progress = manager->internal_ref[kManagerPendingConnects] + manager->pending_settings_count;
    if (manager->pending_acquisition_count > in_progress) {
      size_t wanted = manager->pending_acquisition_count - in_progress;
      const size_t in_use = in_progress + manager->internal_ref[kManagerVended];
      const size_t room = manager->max_connections > in_use ? manager->max_connections - in_use : 0;
      if (wanted > room) wanted = room;
      work->new_connections = wanted;
      // Counted before the lock is dropped, although the connects start later. Otherwise another
      // thread building its own transaction in between would request connections for the same
      // acquisitions again.
      ManagerCountUp(manager, kManagerPendingConnects, wanted);
    }
  } else if (manager->state == kManagerShuttingDown) {
    // Runs again in each transaction built during shutdown; after the first one both lists are
    // normally empty and nothing is left to do.
    zyl_list_move_all_back(&work->connections_to_release, &manager->idle_connections);
    manager->idle_connection_count = 0;
    // Failing them lowers the count: the line reports how many there were.
    const size_t failing = manager->pending_acquisition_count;
    while (!zyl_list_empty(&manager->pending_acquisitions)) {
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failing pending connection acquisition due to manager shut down",
                     static_cast<void*>(manager));
      ManagerFailOldestAcquisition(work, ZYL_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN);
    }
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: manager release, failing %zu pending acquisitions",
                  static_cast<void*>(manager), failing);
    manager->pending_acquisition_count = 0;
  }
  ManagerSnapshot& snapshot = work->snapshot;
  snapshot.state = manager->state;
  snapshot.idle_connection_count = manager->idle_connection_count;
  snapshot.pending_acquire_count = manager->pending_acquisition_count;
  snapshot.pending_settings_count = manager->pending_settings_count;
  snapshot.pending_connect_count = manager->internal_ref[kManagerPendingConnects];
  snapshot.vended_connection_count = manager->internal_ref[kManagerVended];
  snapshot.open_connection_count = manager->internal_ref[kManagerOpen];
  snapshot.external_ref_count = manager->external_ref_count;
}

// Reads just the copy inside the transaction, so no lock is needed. An operation that skipped
// ManagerBuildWork, such as a refused give-back, still has the zero state and gets the short line.
void ManagerLogSnapshot(const ManagerWork* work) {
  const ManagerSnapshot& s = work->snapshot;
  if (s.state == kManagerUninitialized) {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: snapshot not initialized by control flow",
                   static_cast<void*>(work->manager));
    return;
  }
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER,
                 "id=%p: snapshot - state=%d, idle_connection_count=%zu, pending_acquire_count=%zu, "
                 "pending_settings_count=%zu, pending_connect_count=%zu, vended_connection_count=%zu, "
                 "open_connection_count=%zu, ref_count=%zu",
                 static_cast<void*>(work->manager), s.state, s.idle_connection_count, s.pending_acquire_count,
                 s.pending_settings_count, s.pending_connect_count, s.vended_connection_count, s.open_connection_count,
                 s.external_ref_count);
}

void ManagerOnConnectionSetup(zyl_http_connection* connection, int error_code, void* user_data);
void ManagerOnConnectionShutdown(zyl_http_connection* connection, int error_code, void* user_data);
void ManagerOnInitialSettingsAcked(zyl_http_connection* connection, int error_code, void* user_data);
void ManagerOnGoaway(zyl_http_connection* connection, uint32_t last_stream_id, uint32_t http2_error_code,
                     zyl_byte_cursor debug_data, void* user_data);

// Runs without the lock, because the setup callback may come from inside the call and takes the
// lock itself. Success means that ManagerOnConnectionSetup reports the outcome; on -1 the caller
// takes the pending connect back, so no setup callback may follow.
int ManagerCreateOneConnection(zyl_http_connection_manager* manager) {
  zyl_http_client_connection_options options = {};
  options.self_size = sizeof(options);
  options.allocator = manager->allocator;
  options.bootstrap = manager->bootstrap;
  options.host = zyl_byte_cursor_from_string(manager->host);
  options.port = manager->port;
  options.socket_options = &manager->socket_options;
  options.tls_options = manager->tls_connection_options;
  // Declared outside the branch because `options` keeps a pointer to it until the create call
  // below.
  zyl_http_proxy_options proxy_options = {};
  if (manager->proxy_config != nullptr) {
    zyl_http_proxy_options_init_from_config(&proxy_options, manager->proxy_config);
    options.proxy_options = &proxy_options;
  }
  options.proxy_env_settings = manager->has_proxy_env_settings ? &manager->proxy_env_settings : nullptr;
  // Monitoring options that fail the validity check are left out, and the connection is then
  // created without monitoring rather than refused.
  if (manager->has_monitoring_options && zyl_http_connection_monitoring_options_is_valid(&manager->monitoring_options)) {
    options.monitoring_options = &manager->monitoring_options;
  }
  options.manual_window_management = manager->read_back_pressure;
  options.initial_window_size = manager->initial_window_size;
  options.http2_prior_knowledge = manager->http2_prior_knowledge;
  // A plain pointer without a reference of its own. The pending connect count keeps the manager
  // alive until setup, and the open count from there until the shutdown callback.
  options.user_data = manager;
  options.on_setup = ManagerOnConnectionSetup;
  options.on_shutdown = ManagerOnConnectionShutdown;
  zyl_h2_connection_options http2_options = {};
  http2_options.initial_settings = static_cast<const zyl_http2_setting*>(manager->initial_settings.data);
  http2_options.num_initial_settings = zyl_array_list_length(&manager->initial_settings);
  http2_options.closed_stream_memory_size = manager->closed_stream_memory_size;
  http2_options.manual_connection_window = manager->manual_connection_window;
  http2_options.on_initial_settings_acked = ManagerOnInitialSettingsAcked;
  http2_options.on_peer_goaway = ManagerOnGoaway;
  options.http2_options = &http2_options;
  if (manager->system_vtable->create_connection(&options) != 0) {
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: http connection creation failed with error code %d(%s)",
                   static_cast<void*>(manager), error, zyl_error_str(error));
    return -1;
  }
  return 0;
}

// Leaves the open count alone: that goes down in ManagerOnConnectionShutdown, when the connection
// reports that it has really ended.
void ManagerReleaseOne(zyl_http_connection_manager* manager, zyl_http_connection* connection) {
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Releasing connection (id=%p)", static_cast<void*>(manager),
                static_cast<void*>(connection));
  manager->system_vtable->release_connection(connection);
}

void ManagerAcquisitionTask(zyl_channel_task* task, void* arg, zyl_task_status status);

// Delivers one result and frees the acquisition. A failure is reported at once on the current
// thread; a connection is handed over on the thread of its own channel, directly when this already
// is that thread and through a task otherwise.
void ManagerCompleteAcquisition(ManagerAcquisition* acquisition) {
  zyl_http_connection_manager* manager = acquisition->manager;
  if (acquisition->connection == nullptr) {
    ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failed to complete connection acquisition with error_code %d(%s)",
                  static_cast<void*>(manager), acquisition->error_code, zyl_error_str(acquisition->error_code));
    acquisition->callback(nullptr, acquisition->error_code, acquisition->user_data);
    zyl_mem_release(acquisition->allocator, acquisition);
    return;
  }
  zyl_channel* channel = manager->system_vtable->connection_get_channel(acquisition->connection);
  if (manager->system_vtable->is_callers_thread(channel)) {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Successfully completed connection acquisition with connection id=%p",
                   static_cast<void*>(manager), static_cast<void*>(acquisition->connection));
    acquisition->callback(acquisition->connection, 0, acquisition->user_data);
    zyl_mem_release(acquisition->allocator, acquisition);
    return;
  }
  zyl_channel_task_init(&acquisition->acquisition_task, ManagerAcquisitionTask, acquisition,
                        "s_connection_acquisition_task");
  zyl_channel_schedule_task_now(channel, &acquisition->acquisition_task);
}

// Must be called without the lock. Releases come first, then new connects, then the callbacks;
// each of these may enter the manager again, which works because the nested operation uses a
// transaction of its own.
void ManagerExecuteWork(ManagerWork* work) {
  zyl_http_connection_manager* manager = work->manager;
  ManagerLogSnapshot(work);
  while (!zyl_list_empty(&work->connections_to_release)) {
    zyl_list_node* node = zyl_list_front(&work->connections_to_release);
    zyl_list_remove(node);
    auto* idle = ZYL_CONTAINER_OF(node, ManagerIdleEntry, node);
    ManagerReleaseOne(manager, idle->connection);
    zyl_mem_release(idle->allocator, idle);
  }
  if (work->connection_to_release != nullptr) {
    ManagerReleaseOne(manager, work->connection_to_release);
  }
  if (work->new_connections > 0) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Requesting %zu new connections from http",
                  static_cast<void*>(manager), work->new_connections);
    zyl_array_list errors = {};
    // Running out of memory for this list is tolerated: every acquisition failed below then
    // reports the last error instead of its own cause.
    const bool have_error_list =
        zyl_array_list_init_dynamic(&errors, work->allocator, work->new_connections, sizeof(int)) == 0;
    size_t failures = 0;
    int last_error = ZYL_ERROR_UNKNOWN;
    for (size_t i = 0; i < work->new_connections; ++i) {
      if (ManagerCreateOneConnection(manager) != 0) {
        ++failures;
        last_error = zyl_last_error();
        if (have_error_list) zyl_array_list_push_back(&errors, &last_error);
      }
    }
    // These connects failed at once, so no setup callback will count them down. With 3
    // acquisitions waiting on 3 connects of which 2 fail, the pending count drops from 3 to 1; two
    // acquisitions are failed, with the first and second error, and the third waits for the
    // connect still running.
    if (failures > 0) {
      ManagerLock(manager);
      ManagerCountDown(manager, kManagerPendingConnects, failures);
      size_t next_error = 0;
      const size_t kept = have_error_list ? zyl_array_list_length(&errors) : 0;
      // Acquisitions that no connect in progress can serve any more fail with the causes, in order.
      while (manager->internal_ref[kManagerPendingConnects] + manager->pending_settings_count <
             manager->pending_acquisition_count) {
        int error = last_error;
        if (next_error < kept) zyl_array_list_get_at(&errors, &error, next_error++);
        ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failing excess connection acquisition with error code %d",
                       static_cast<void*>(manager), error);
        ManagerFailOldestAcquisition(work, error);
      }
      ManagerUnlock(manager);
    }
    if (have_error_list) zyl_array_list_clean_up(&errors);
  }
  // Comes after the connects because their failures add entries to this list. A callback may
  // acquire or give back connections, but those calls fill other transactions, so the loop ends.
  while (!zyl_list_empty(&work->completions)) {
    zyl_list_node* node = zyl_list_front(&work->completions);
    zyl_list_remove(node);
    ManagerCompleteAcquisition(ZYL_CONTAINER_OF(node, ManagerAcquisition, node));
  }
  // Has to be the last use of the manager: this may be the final reference, and ManagerDestroy
  // then runs inside the call.
  ManagerReleaseInternal(manager, 1);
}

// Runs on the thread of the connection's channel, or with the cancelled status when the channel
// goes away first. Until the connection is given back, its vended count keeps the manager alive.
void ManagerAcquisitionTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  auto* acquisition = static_cast<ManagerAcquisition*>(arg);
  zyl_http_connection_manager* manager = acquisition->manager;
  if (status == ZYL_TASK_STATUS_CANCELED) {
    ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failed to complete connection acquisition because the connection was closed",
                  static_cast<void*>(manager));
    acquisition->callback(nullptr, ZYL_ERROR_HTTP_CONNECTION_CLOSED, acquisition->user_data);
    // The caller was told that it got no connection and will not give one back, so the task does
    // it in the caller's place; without this the vended count would stay up and block the
    // manager's destruction.
    zyl_http_connection_manager_release_connection(manager, acquisition->connection);
  } else {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Successfully completed connection acquisition with connection id=%p",
                   static_cast<void*>(manager), static_cast<void*>(acquisition->connection));
    acquisition->callback(acquisition->connection, acquisition->error_code, acquisition->user_data);
  }
  // The allocator comes from the acquisition because the callback may have given back the
  // connection and released the manager, which can already be gone here.
  zyl_mem_release(acquisition->allocator, acquisition);
}

// Under the lock: the connection goes to the back of the idle list; -1 when it cannot (clock or memory).
int ManagerAddIdle(zyl_http_connection_manager* manager, zyl_http_connection* connection) {
  uint64_t now = 0;
  if (manager->system_vtable->get_monotonic_time(&now) != 0) {
    return -1;
  }
  auto* idle = static_cast<ManagerIdleEntry*>(zyl_mem_calloc(manager->allocator, 1, sizeof(ManagerIdleEntry)));
  idle->allocator = manager->allocator;
  idle->connection = connection;
  const uint64_t idle_ns = zyl_timestamp_convert(manager->max_idle_ms, ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
  // The sum is held at the largest value when it would wrap, since a wrapped time would look long
  // past and the connection would be culled at once. With 2000 ms and a clock at 5,000,000,000 ns
  // the cull time is 7,000,000,000 ns.
  idle->cull_timestamp = now + idle_ns < now ? UINT64_MAX : now + idle_ns;
  // Appending with a monotonic clock and one fixed idle time keeps the list sorted by cull time;
  // ManagerCullTask relies on this to stop at the first entry that is not due.
  zyl_list_push_back(&manager->idle_connections, &idle->node);
  ++manager->idle_connection_count;
  return 0;
}

// Under the lock.
void ManagerHandleNewConnection(ManagerWork* work, int error_code, zyl_http_connection* connection) {
  zyl_http_connection_manager* manager = work->manager;
  if (error_code != 0) {
    // Fails acquisitions until the rest can be covered by the connects still under way. With 3
    // waiting and 2 under way after this failure, one is failed.
    while (manager->pending_settings_count + manager->internal_ref[kManagerPendingConnects] <
           manager->pending_acquisition_count) {
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failing excess connection acquisition with error code %d",
                     static_cast<void*>(manager), error_code);
      ManagerFailOldestAcquisition(work, error_code);
    }
    // Null after a failed connect, which leaves nothing to release. After failed HTTP/2 settings
    // it is a live connection that has to be let go.
    work->connection_to_release = connection;
    return;
  }
  if (manager->state != kManagerReady || ManagerAddIdle(manager, connection) != 0) {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: New connection (id=%p) releasing immediately",
                   static_cast<void*>(manager), static_cast<void*>(connection));
    work->connection_to_release = connection;
  }
}

// Under the lock: an idle connection leaves the pool for release; a vended one stays with its user.
void ManagerRemoveIdle(ManagerWork* work, zyl_http_connection* connection) {
  zyl_http_connection_manager* manager = work->manager;
  for (zyl_list_node* node = zyl_list_begin(&manager->idle_connections); node != zyl_list_end(&manager->idle_connections);
       node = node->next) {
    auto* idle = ZYL_CONTAINER_OF(node, ManagerIdleEntry, node);
    if (idle->connection == connection) {
      zyl_list_remove(node);
      --manager->idle_connection_count;
      zyl_mem_release(idle->allocator, idle);
      work->connection_to_release = connection;
      return;
    }
  }
}

void ManagerOnConnectionSetup(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* manager = static_cast<zyl_http_connection_manager*>(user_data);
  if (connection != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Received new connection (id=%p) from http layer",
                   static_cast<void*>(manager), static_cast<void*>(connection));
  } else {
    ZYL_LOGF_WARN(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failed to obtain new connection from http layer, error %d(%s)",
                  static_cast<void*>(manager), error_code, zyl_error_str(error_code));
  }
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  // The pending connect ends here whatever the result. The transaction's own reference keeps the
  // manager alive between this drop and the open count taken next.
  ManagerCountDown(manager, kManagerPendingConnects, 1);
  if (connection != nullptr) {
    ManagerCountUp(manager, kManagerOpen, 1);
  }
  // An HTTP/2 connection is not offered yet. It moves from the pending connects to the pending
  // settings under the same lock, so the number in progress stays the same and no replacement is
  // requested for it.
  if (connection != nullptr && manager->system_vtable->connection_get_version(connection) == ZYL_HTTP_VERSION_2) {
    ++manager->pending_settings_count;
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: New HTTP/2 connection (id=%p) set up, waiting for initial settings to complete",
                   static_cast<void*>(manager), static_cast<void*>(connection));
  } else {
    ManagerHandleNewConnection(&work, error_code, connection);
  }
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

// Second half of an HTTP/2 setup, with an error code when the settings failed. It must run once
// for each connection that ManagerOnConnectionSetup left waiting, since nothing else lowers that
// count and ManagerDestroy requires it to be zero.
void ManagerOnInitialSettingsAcked(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* manager = static_cast<zyl_http_connection_manager*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: HTTP/2 connection (id=%p) completed initial settings",
                 static_cast<void*>(manager), static_cast<void*>(connection));
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  ZYL_FATAL_ASSERT(manager->pending_settings_count > 0);
  --manager->pending_settings_count;
  ManagerHandleNewConnection(&work, error_code, connection);
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

void ManagerOnGoaway(zyl_http_connection* connection, uint32_t last_stream_id, uint32_t http2_error_code,
                     zyl_byte_cursor debug_data, void* user_data) {
  auto* manager = static_cast<zyl_http_connection_manager*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER,
                 "id=%p: HTTP/2 connection (id=%p) received GOAWAY with: last stream id - %u, error code - %u, debug data - \"%.*s\"",
                 static_cast<void*>(manager), static_cast<void*>(connection), last_stream_id, http2_error_code,
                 static_cast<int>(debug_data.len), reinterpret_cast<const char*>(debug_data.ptr));
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  // The peer accepts no new streams on this connection after GOAWAY, so it must not be handed out
  // again. If it is out with a user it stays there, and its availability is checked when it is
  // given back.
  ManagerRemoveIdle(&work, connection);
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

void ManagerOnConnectionShutdown(zyl_http_connection* connection, int, void* user_data) {
  auto* manager = static_cast<zyl_http_connection_manager*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: shutdown received for connection (id=%p)",
                 static_cast<void*>(manager), static_cast<void*>(connection));
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  // Ends the count begun in ManagerOnConnectionSetup. A connection that closed while idle still
  // belongs to the pool, so it is also taken out and released below; one with a user is released
  // when it is given back.
  ManagerCountDown(manager, kManagerOpen, 1);
  ManagerRemoveIdle(&work, connection);
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

// --- idle culling ---

void ManagerCullTask(zyl_task* task, void* arg, zyl_task_status status);

// Called once at creation and then by the cull task after each round, so at most one run is
// scheduled at a time. The first call creates the task and picks the event loop, and both stay the
// same for the manager's life.
void ManagerScheduleCull(zyl_http_connection_manager* manager) {
  if (manager->max_idle_ms == 0) {
    return;
  }
  if (manager->cull_task == nullptr) {
    manager->cull_task = static_cast<zyl_task*>(zyl_mem_calloc(manager->allocator, 1, sizeof(zyl_task)));
    zyl_task_init(manager->cull_task, ManagerCullTask, manager, "cull_idle_connections");
    ManagerAcquireInternal(manager, 1);
  }
  if (manager->cull_event_loop == nullptr) {
    manager->cull_event_loop = zyl_event_loop_group_get_next_loop(manager->bootstrap->event_loop_group);
  }
  ZYL_FATAL_ASSERT(manager->cull_event_loop != nullptr);
  uint64_t next_time = 0;
  ManagerLock(manager);
  // Wakes when the oldest idle connection is due. With an empty pool one full idle period is
  // enough, because a connection added later cannot be due sooner: with 30 s and a clock at 100 s
  // the task runs at 130 s, finds one added at 110 s not yet due, and is scheduled again for 140
  // s.
  if (!zyl_list_empty(&manager->idle_connections)) {
    next_time = ZYL_CONTAINER_OF(zyl_list_front(&manager->idle_connections), ManagerIdleEntry, node)->cull_timestamp;
  } else {
    uint64_t now = 0;
    manager->system_vtable->get_monotonic_time(&now);
    const uint64_t idle_ns = zyl_timestamp_convert(manager->max_idle_ms, ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
    next_time = now + idle_ns < now ? UINT64_MAX : now + idle_ns;
  }
  ManagerUnlock(manager);
  zyl_event_loop_schedule_task_future(manager->cull_event_loop, manager->cull_task, next_time);
}

void ManagerCullTask(zyl_task*, void* arg, zyl_task_status status) {
  // Cancellation comes while the manager is being taken down, so nothing is scheduled again;
  // ManagerFinalDestructionTask drops the reference that belongs to this task.
  if (status == ZYL_TASK_STATUS_CANCELED) {
    return;
  }
  auto* manager = static_cast<zyl_http_connection_manager*>(arg);
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: culling idle connections", static_cast<void*>(manager));
  uint64_t now = 0;
  if (manager->system_vtable->get_monotonic_time(&now) != 0) {
    return;
  }
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  if (manager->state == kManagerReady) {
    while (!zyl_list_empty(&manager->idle_connections)) {
      zyl_list_node* node = zyl_list_front(&manager->idle_connections);
      auto* idle = ZYL_CONTAINER_OF(node, ManagerIdleEntry, node);
      if (idle->cull_timestamp > now) break;
      ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: culling idle connection (%p)", static_cast<void*>(manager),
                     static_cast<void*>(idle->connection));
      zyl_list_remove(node);
      zyl_list_push_back(&work.connections_to_release, node);
      --manager->idle_connection_count;
    }
  }
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
  // The transaction's reference is gone by now, but the cull task still has its own, so the
  // manager can be used here.
  ManagerScheduleCull(manager);
}

struct ManagerFinalDestruction {
  zyl_task task;
  zyl_http_connection_manager* manager;
};

// Runs on the cull task's event loop, so it does not overlap with a cull round. The cancel has to
// come before the reference is dropped, because ManagerDestroy may then run and free the cull
// task.
void ManagerFinalDestructionTask(zyl_task*, void* arg, zyl_task_status) {
  auto* final_task = static_cast<ManagerFinalDestruction*>(arg);
  zyl_http_connection_manager* manager = final_task->manager;
  zyl_event_loop_cancel_task(manager->cull_event_loop, manager->cull_task);
  zyl_mem_release(manager->allocator, final_task);
  ManagerReleaseInternal(manager, 1);
}

// Called when the last internal reference goes, on whichever thread dropped it. The asserts check
// that the counts and lists were wound down completely before anything is freed.
void ManagerDestroy(void* object) {
  auto* manager = static_cast<zyl_http_connection_manager*>(object);
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Destroying self", static_cast<void*>(manager));
  ZYL_FATAL_ASSERT(manager->internal_ref[kManagerPendingConnects] == 0);
  ZYL_FATAL_ASSERT(manager->pending_settings_count == 0);
  ZYL_FATAL_ASSERT(manager->internal_ref[kManagerVended] == 0);
  ZYL_FATAL_ASSERT(manager->pending_acquisition_count == 0);
  ZYL_FATAL_ASSERT(manager->internal_ref[kManagerOpen] == 0);
  ZYL_FATAL_ASSERT(zyl_list_empty(&manager->pending_acquisitions));
  ZYL_FATAL_ASSERT(zyl_list_empty(&manager->idle_connections));
  zyl_string_destroy(manager->host);
  zyl_array_list_clean_up(&manager->initial_settings);
  zyl_array_list_clean_up(&manager->vended_connections);
  if (manager->tls_connection_options != nullptr) {
    zyl_tls_connection_options_clean_up(manager->tls_connection_options);
    zyl_mem_release(manager->allocator, manager->tls_connection_options);
  }
  if (manager->proxy_env_tls_options != nullptr) {
    zyl_tls_connection_options_clean_up(manager->proxy_env_tls_options);
    zyl_mem_release(manager->allocator, manager->proxy_env_tls_options);
  }
  zyl_http_proxy_config_destroy(manager->proxy_config);
  zyl_mem_release(manager->allocator, manager->cull_task);
  zyl_mutex_clean_up(&manager->lock);
  zyl_client_bootstrap_release(manager->bootstrap);
  // Copied out because the manager is freed before the call. The callback comes last, so the user
  // may then tear down what the manager depended on.
  zyl_http_connection_manager_shutdown_complete_fn* on_shutdown_complete = manager->on_shutdown_complete;
  void* shutdown_user_data = manager->shutdown_user_data;
  zyl_mem_release(manager->allocator, manager);
  if (on_shutdown_complete != nullptr) {
    on_shutdown_complete(shutdown_user_data);
  }
}

zyl_tls_connection_options* ManagerCopyTls(zyl_allocator* allocator, const zyl_tls_connection_options* source) {
  auto* copy = static_cast<zyl_tls_connection_options*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_tls_connection_options)));
  if (zyl_tls_connection_options_copy(copy, source) != 0) {
    zyl_mem_release(allocator, copy);
    return nullptr;
  }
  return copy;
}

// Logs with "static" in place of an id, because no manager exists yet at this point. The callers
// ignore the returned value and return null with the error raised.
int ManagerInvalid(const char* message) {
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION_MANAGER, "static: %s", message);
  return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
}

}  // namespace

// Checks the options before allocating anything, then builds the manager in steps that `built`
// chains together: after one failure the later steps are skipped and a single exit cleans up. The
// manager is returned with one external and one internal reference.
zyl_http_connection_manager* zyl_http_connection_manager_new(zyl_allocator* allocator,
                                                             const zyl_http_connection_manager_options* options) {
  zyl_http_fatal_assert_library_initialized();
  if (options == nullptr) {
    ManagerInvalid("Invalid options - options is null");
    return nullptr;
  }
  if (options->socket_options == nullptr) {
    ManagerInvalid("Invalid options - socket_options is null");
    return nullptr;
  }
  if (options->max_connections == 0) {
    ManagerInvalid("Invalid options - max_connections cannot be 0");
    return nullptr;
  }
  // Prior knowledge means speaking HTTP/2 at once over plain text; over TLS the protocol is
  // settled during the handshake by ALPN.
  if (options->tls_options != nullptr && options->http2_prior_knowledge) {
    ManagerInvalid("Invalid options - HTTP/2 prior knowledge cannot be set when TLS is used");
    return nullptr;
  }
  auto* manager = static_cast<zyl_http_connection_manager*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_http_connection_manager)));
  manager->allocator = allocator;
  // The lock, the reference count and the two lists come before the first step that can fail,
  // because the failure exit goes through ManagerDestroy, which cleans up the lock and checks that
  // the lists are empty.
  zyl_mutex_init(&manager->lock);
  zyl_ref_count_init(&manager->internal_ref_count, manager, ManagerDestroy);
  zyl_list_init(&manager->idle_connections);
  zyl_list_init(&manager->pending_acquisitions);
  manager->system_vtable = g_manager_system_vtable.load();
  // Just the starting size: a maximum of 10 gets 10 slots and a maximum of 500 gets 64.
  // ManagerBuildWork asks for more room as connections are handed out.
  bool built = zyl_array_list_init_dynamic(&manager->vended_connections, allocator, options->max_connections < 64 ? options->max_connections : 64,
                                           sizeof(zyl_http_connection*)) == 0;
  built = built && (manager->host = zyl_string_new_from_cursor(allocator, &options->host)) != nullptr;
  if (built && options->tls_options != nullptr) {
    built = (manager->tls_connection_options = ManagerCopyTls(allocator, options->tls_options)) != nullptr;
  }
  if (built && options->proxy_options != nullptr) {
    built = (manager->proxy_config = zyl_http_proxy_config_new_from_manager_options(allocator, options)) != nullptr;
  }
  if (built && options->monitoring_options != nullptr) {
    manager->monitoring_options = *options->monitoring_options;
    manager->has_monitoring_options = true;
  }
  if (built) {
    manager->state = kManagerReady;
    manager->initial_window_size = options->initial_window_size;
    manager->port = options->port;
    manager->max_connections = options->max_connections;
    manager->socket_options = *options->socket_options;
    manager->bootstrap = zyl_client_bootstrap_acquire(options->bootstrap);
    manager->http2_prior_knowledge = options->http2_prior_knowledge;
    manager->closed_stream_memory_size = options->closed_stream_memory_size;
    manager->manual_connection_window = options->manual_connection_window;
    manager->read_back_pressure = options->read_back_pressure;
    manager->max_idle_ms = options->max_idle_ms;
    manager->external_ref_count = 1;
    manager->on_shutdown_complete = options->on_shutdown_complete;
    manager->shutdown_user_data = options->shutdown_user_data;
  }
  if (built && options->proxy_env_settings != nullptr) {
    manager->proxy_env_settings = *options->proxy_env_settings;
    manager->has_proxy_env_settings = true;
    if (options->proxy_env_settings->tls_options != nullptr) {
      built = (manager->proxy_env_tls_options = ManagerCopyTls(allocator, options->proxy_env_settings->tls_options)) != nullptr;
      // The struct copied above still points to the caller's TLS options, which may not live as
      // long as the manager, so the pointer is moved to the owned copy.
      manager->proxy_env_settings.tls_options = manager->proxy_env_tls_options;
    }
  }
  if (built) {
    built = zyl_array_list_init_dynamic(&manager->initial_settings, allocator, options->num_initial_settings,
                                        sizeof(zyl_http2_setting)) == 0;
    for (size_t i = 0; built && i < options->num_initial_settings; ++i) {
      built = zyl_array_list_push_back(&manager->initial_settings, &options->initial_settings[i]) == 0;
    }
  }
  if (!built) {
    // Saved first and raised again afterwards, since the cleanup in between may change the last
    // error.
    const int error = zyl_last_error();
    manager->state = kManagerShuttingDown;
    zyl_ref_count_release(&manager->internal_ref_count);
    zyl_raise_error(error);
    return nullptr;
  }
  // Comes after all the fields are set: from here on the cull task can run on the event loop's
  // thread and use the manager.
  ManagerScheduleCull(manager);
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Successfully created", static_cast<void*>(manager));
  return manager;
}

// Drops one user reference; the last one starts the shutdown. Idle connections are released and
// waiting acquisitions failed, while connections out with users remain valid and must still be
// given back, which is what lets the destruction finish.
void zyl_http_connection_manager_release(zyl_http_connection_manager* manager) {
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: release", static_cast<void*>(manager));
  ManagerLock(manager);
  if (manager->external_ref_count == 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Connection manager release called with a zero reference count",
                   static_cast<void*>(manager));
  } else if (--manager->external_ref_count == 0) {
    ZYL_LOGF_INFO(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: ref count now zero, starting shut down process",
                  static_cast<void*>(manager));
    manager->state = kManagerShuttingDown;
    ManagerBuildWork(&work);
    // Without idle culling there is no task to stop and no reference held for it. Otherwise the
    // cancel is sent to the cull task's own event loop instead of being done on this thread.
    if (manager->cull_task != nullptr) {
      auto* final_task = static_cast<ManagerFinalDestruction*>(
          zyl_mem_calloc(manager->allocator, 1, sizeof(ManagerFinalDestruction)));
      final_task->manager = manager;
      zyl_task_init(&final_task->task, ManagerFinalDestructionTask, final_task, "final_scheduled_destruction");
      zyl_event_loop_schedule_task_now(manager->cull_event_loop, &final_task->task);
    }
    // Drops the reference the manager was created with. The transaction still holds another, so
    // ManagerDestroy cannot run here and free a mutex that is locked.
    ManagerReleaseInternal(manager, 1);
  }
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

// Queues the request and lets the common steps decide, so a new caller stands behind those already
// waiting. The callback can run before this returns, for instance when a connect fails at once or
// when an idle connection belongs to the calling thread's channel.
void zyl_http_connection_manager_acquire_connection(zyl_http_connection_manager* manager,
                                                    zyl_http_connection_manager_on_connection_setup_fn* callback,
                                                    void* user_data) {
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Acquire connection", static_cast<void*>(manager));
  auto* acquisition = static_cast<ManagerAcquisition*>(zyl_mem_calloc(manager->allocator, 1, sizeof(ManagerAcquisition)));
  acquisition->allocator = manager->allocator;
  acquisition->manager = manager;
  acquisition->callback = callback;
  acquisition->user_data = user_data;
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  ManagerLock(manager);
  // The caller must still hold an external reference. During shutdown the acquisition is not
  // failed through the callback: the process stops.
  ZYL_FATAL_ASSERT_TEXT(manager->state == kManagerReady, "connection acquired from a manager that is shutting down");
  zyl_list_push_back(&manager->pending_acquisitions, &acquisition->node);
  ++manager->pending_acquisition_count;
  ManagerBuildWork(&work);
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
}

// Returns 0 when the connection was taken back, whether it is pooled again or released. On an
// error the counts and the connection are left as they were, but the transaction is still executed
// to drop its reference.
int zyl_http_connection_manager_release_connection(zyl_http_connection_manager* manager,
                                                   zyl_http_connection* connection) {
  const bool available = manager->system_vtable->is_connection_available(connection);
  ZYL_LOGF_DEBUG(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: User releasing connection (id=%p)", static_cast<void*>(manager),
                 static_cast<void*>(connection));
  ManagerWork work;
  ManagerWorkInit(&work, manager);
  int result = 0;
  ManagerLock(manager);
  if (manager->internal_ref[kManagerVended] == 0) {
    ZYL_LOGF_FATAL(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Connection released when vended connection count is zero",
                   static_cast<void*>(manager));
    result = zyl_raise_error(ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW);
  } else if (!ManagerTakeVended(manager, connection)) {
    // Counting it back would hand one connection to two users.
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION_MANAGER, "id=%p: Connection (id=%p) released that is not out with a user",
                   static_cast<void*>(manager), static_cast<void*>(connection));
    result = zyl_raise_error(ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW);
  } else {
    ManagerCountDown(manager, kManagerVended, 1);
    // The order of the tests matters: ManagerAddIdle changes the pool, so it must be reached only
    // for a usable connection on a ready manager. In every other case the connection is released
    // instead.
    if (!available || manager->state != kManagerReady || ManagerAddIdle(manager, connection) != 0) {
      work.connection_to_release = connection;
    }
    // Giving a connection back makes room, so a waiting acquisition can now take it from the pool
    // or, if it was not reusable, have a new one opened in its place.
    ManagerBuildWork(&work);
  }
  ManagerUnlock(manager);
  ManagerExecuteWork(&work);
  return result;
}

// Null restores the default table. The pointer is stored without a copy, so the table must outlive
// the managers created while it is set.
void zyl_http_connection_manager_set_system_vtable(const zyl_http_connection_manager_system_vtable* vtable) {
  g_manager_system_vtable.store(vtable != nullptr ? vtable : &kManagerDefaultSystemVtable);
}

const zyl_http_connection_manager_system_vtable* zyl_http_connection_manager_get_default_system_vtable(void) {
  return &kManagerDefaultSystemVtable;
}
