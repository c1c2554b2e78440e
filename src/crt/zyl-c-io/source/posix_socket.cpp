// Sockets over POSIX non-blocking descriptors, subscribed edge-triggered to their loop's epoll set.
// Readiness replaces the completion packets of an overlapped design, but the callbacks keep their
// order and status codes: connects complete or time out on the loop, writes complete from a task
// (never inside the write call), and a closed socket's writes complete once with
// ZYL_IO_SOCKET_CLOSED and no socket.
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/condition_variable.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/socket.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Drives non-blocking sockets from init through connect or listen to close. Loop events enter at
// OnSocketEvent, which dispatches on the socket's state: accept, finish a connect, or flush writes
// and call the readable callback. A write moves from write_queue to written_queue and is reported
// by WrittenTask, or by CompleteOrphanedWrites if the socket closes first. The state has no lock:
// once a loop is assigned, work belongs on its thread, and blocking_call carries a listener's
// close and stop-accept there. Callbacks may close the socket, so code that goes on after one
// checks the flag behind close_happened.
struct write_request {
  // The part not yet sent. The struct is copied but the bytes are not, so the caller's memory must
  // stay valid until written_fn has run. When 60 of 100 bytes are sent, len is 40 and the
  // callback's count is original_buffer_len - len = 60.
  zyl_byte_cursor cursor_cpy;
  zyl_socket_on_write_completed_fn* written_fn;
  void* user_data;
  size_t original_buffer_len;
  // 0 for a write that went out in full; else set by FinishRequest or, for a request still queued
  // at close, by CloseOnLoop.
  int error_code;
  zyl_list_node node;
};

// The connect's set-up and time-out task; outlives the socket when the socket goes first.
struct connect_args {
  zyl_allocator* allocator;
  zyl_socket* socket;  // null once the connect completed or the socket closed
  // Serves twice: first for ConnectSetupTask, then initialized again for ConnectTimeoutTask. The
  // record must live until the last of them has run or been canceled.
  zyl_task task;
  uint64_t timeout_ns;
};

// Writes of a closed socket, completed from the loop without the socket.
struct orphaned_writes {
  zyl_allocator* allocator;
  zyl_list requests;
  zyl_task task;
};

// A task stored inside the socket's own state. `scheduled` keeps it from being queued twice; the
// task functions clear it first, also when run as canceled, and CloseOnLoop cancels what is still
// pending before the state can be freed.
struct loop_task {
  zyl_task task;
  bool scheduled;
};

// Lives in zyl_socket::impl, allocated zero-filled by InitWithDescriptor and released by
// zyl_socket_clean_up.
struct posix_socket {
  zyl_list write_queue;    // not yet written, in order
  zyl_list written_queue;  // written or failed, callbacks pending
  loop_task written_task;
  loop_task readable_task;   // the first readiness check after a subscription
  loop_task subscribe_task;  // subscribing from the loop when assigned from elsewhere
  loop_task connected_task;  // a datagram connect's success callback
  bool subscribed;
  // Read before each accept, so a callback that stops accepting ends the loop in AcceptConnections
  // before the next connection is taken.
  bool continue_accept;
  // Set while a stream connect is undecided. This pointer and connect_args::socket refer to each
  // other and have to be cleared together; clearing one alone would leave the other side with a
  // dead pointer.
  connect_args* connecting;
  bool* close_happened;  // a stack flag of a callback in progress
};

posix_socket* ImplOf(zyl_socket* socket) { return static_cast<posix_socket*>(socket->impl); }
write_request* RequestOf(zyl_list_node* node) { return ZYL_CONTAINER_OF(node, write_request, node); }

// EPIPE and ECONNRESET become ZYL_IO_SOCKET_CLOSED, the one result that FailByKind and
// ProcessWriteQueue turn into the closed state instead of the errored one. An errno not listed is
// reported as ZYL_IO_SOCKET_NOT_CONNECTED.
int ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENAMETOOLONG:
    case EINVAL:
      return ZYL_ERROR_FILE_INVALID_PATH;
    case ETIMEDOUT:
      return ZYL_IO_SOCKET_TIMEOUT;
    case EACCES:
    case EPERM:
      return ZYL_ERROR_NO_PERMISSION;
    case EMFILE:
    case ENFILE:
      return ZYL_ERROR_MAX_FDS_EXCEEDED;
    case EAFNOSUPPORT:
      return ZYL_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY;
    case EADDRINUSE:
      return ZYL_IO_SOCKET_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
      return ZYL_IO_SOCKET_INVALID_ADDRESS;
    case ENETDOWN:
      return ZYL_IO_SOCKET_NETWORK_DOWN;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return ZYL_IO_SOCKET_NO_ROUTE_TO_HOST;
    case ECONNABORTED:
      return ZYL_IO_SOCKET_CONNECT_ABORTED;
    case ENOBUFS:
    case ENOMEM:
      return ZYL_ERROR_OOM;
    case ECONNREFUSED:
      return ZYL_IO_SOCKET_CONNECTION_REFUSED;
    case EPIPE:
    case ECONNRESET:
      return ZYL_IO_SOCKET_CLOSED;
    default:
      return ZYL_IO_SOCKET_NOT_CONNECTED;
  }
}

// A failure "by its kind": a broken connection closes the socket's state, anything else errors it.
int FailByKind(zyl_socket* socket, int error) {
  socket->state = error == ZYL_IO_SOCKET_CLOSED ? ZYL_SOCKET_CLOSED : ZYL_SOCKET_ERRORED;
  return zyl_raise_error(error);
}

// A socket without a loop counts as being on the right thread, so that it can be closed from
// anywhere. Read and write need a loop and therefore test event_loop for null as well.
bool OnLoopThread(zyl_socket* socket) {
  return socket->event_loop == nullptr || zyl_event_loop_thread_is_callers_thread(socket->event_loop);
}

int FamilyOf(zyl_socket_domain domain) {
  return domain == ZYL_SOCKET_IPV6 ? AF_INET6 : domain == ZYL_SOCKET_LOCAL ? AF_UNIX : AF_INET;
}

// The endpoint as a system address; ZYL_IO_SOCKET_INVALID_ADDRESS for text the family rejects.
int ParseEndpoint(const zyl_socket* socket, const zyl_socket_endpoint* endpoint,
                  sockaddr_storage* address, socklen_t* length) {
  // Zeroing also supplies the NUL behind a local path, which the copy below doesn't write.
  std::memset(address, 0, sizeof(*address));
  switch (socket->options.domain) {
    case ZYL_SOCKET_IPV4: {
      auto* in = reinterpret_cast<sockaddr_in*>(address);
      in->sin_family = AF_INET;
      in->sin_port = htons(endpoint->port);
      if (inet_pton(AF_INET, endpoint->address, &in->sin_addr) != 1) break;
      *length = sizeof(sockaddr_in);
      return 0;
    }
    case ZYL_SOCKET_IPV6: {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(endpoint->port);
      if (inet_pton(AF_INET6, endpoint->address, &in6->sin6_addr) != 1) break;
      *length = sizeof(sockaddr_in6);
      return 0;
    }
    case ZYL_SOCKET_LOCAL: {
      auto* un = reinterpret_cast<sockaddr_un*>(address);
      un->sun_family = AF_UNIX;
      const size_t path_length = strnlen(endpoint->address, sizeof(endpoint->address));
      // A path that fills sun_path leaves no room for its NUL and is refused: with the 108 bytes
      // of Linux the longest accepted path has 107.
      if (path_length == 0 || path_length >= sizeof(un->sun_path)) break;
      // The address length counts the family field, the path and the NUL: for an 11-character path
      // 2 + 11 + 1 = 14.
      std::memcpy(un->sun_path, endpoint->address, path_length);
      *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_length + 1);
      return 0;
    }
    default:
      break;
  }
  ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: failed to parse address %s:%d.",
                 static_cast<const void*>(socket), socket->io_handle.fd, endpoint->address,
                 static_cast<int>(endpoint->port));
  return zyl_raise_error(ZYL_IO_SOCKET_INVALID_ADDRESS);
}

// The reverse of ParseEndpoint. It goes by the family in the address, not by the socket's domain,
// and zeroes the endpoint first, so an unknown family leaves it empty.
int EndpointOf(const zyl_socket* socket, const sockaddr_storage* address, zyl_socket_endpoint* endpoint) {
  std::memset(endpoint, 0, sizeof(*endpoint));
  if (address->ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, endpoint->address, sizeof(endpoint->address));
    endpoint->port = ntohs(in->sin_port);
    return 0;
  }
  if (address->ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, endpoint->address, sizeof(endpoint->address));
    endpoint->port = ntohs(in6->sin6_port);
    return 0;
  }
  if (address->ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(address);
    // sun_path need not be NUL-terminated, so the precision bounds the read to the array.
    std::snprintf(endpoint->address, sizeof(endpoint->address), "%.*s",
                  static_cast<int>(sizeof(un->sun_path)), un->sun_path);
    return 0;
  }
  ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: unknown ADDRESS_FAMILY %d", static_cast<const void*>(socket),
                 socket->io_handle.fd, static_cast<int>(address->ss_family));
  return zyl_raise_error(ZYL_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY);
}

// Asks the system for the bound address, which replaces a requested port 0 by the port that was
// picked.
int UpdateLocalEndpoint(zyl_socket* socket) {
  if (socket->options.domain == ZYL_SOCKET_LOCAL) return 0;  // the bound path is already there
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(socket->io_handle.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: getsockname() failed with error %d",
                   static_cast<void*>(socket), socket->io_handle.fd, error);
    return zyl_raise_error(ErrorOfErrno(error));
  }
  return EndpointOf(socket, &address, &socket->local_endpoint);
}

// Best effort: a refused option is logged and the socket goes on without it, so callers get no
// result to check.
void SetOption(zyl_socket* socket, int level, int name, int value, const char* what) {
  if (setsockopt(socket->io_handle.fd, level, name, &value, sizeof(value)) != 0) {
    ZYL_LOGF_WARN(ZYL_LS_IO_SOCKET, "id=%p fd=%d: setsockopt() call for %s failed with errno %d",
                  static_cast<void*>(socket), socket->io_handle.fd, what, errno);
  }
}

// Does nothing while an earlier scheduling is pending; that run then serves both requests. The
// socket is the task's argument, and its event_loop must be set.
void ScheduleLoopTask(zyl_socket* socket, loop_task* task, zyl_task_fn* fn, const char* tag) {
  if (task->scheduled) return;
  zyl_task_init(&task->task, fn, socket, tag);
  task->scheduled = true;
  zyl_event_loop_schedule_task_now(socket->event_loop, &task->task);
}

void CancelLoopTask(zyl_socket* socket, zyl_event_loop* loop, loop_task* task) {
  (void)socket;
  if (task->scheduled) zyl_event_loop_cancel_task(loop, &task->task);
}

// --- writes ---

void CompleteOrphanedWrites(zyl_task*, void* arg, zyl_task_status) {
  // Runs after a close, possibly when the socket has been cleaned up, so it works from the record
  // alone. The callbacks get a null socket, and the byte count may be above 0 for a write that was
  // partly or fully sent before the close.
  auto* orphans = static_cast<orphaned_writes*>(arg);
  while (zyl_list_node* node = zyl_list_front(&orphans->requests)) {
    zyl_list_remove(node);
    write_request* request = RequestOf(node);
    request->written_fn(nullptr, request->error_code,
                        request->original_buffer_len - request->cursor_cpy.len, request->user_data);
    zyl_mem_release(orphans->allocator, request);
  }
  zyl_mem_release(orphans->allocator, orphans);
}

void WrittenTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* socket = static_cast<zyl_socket*>(arg);
  posix_socket* impl = ImplOf(socket);
  // Cleared before the callbacks, so that a write finishing inside one can schedule the next run.
  impl->written_task.scheduled = false;
  if (status == ZYL_TASK_STATUS_CANCELED) return;  // close took the requests over
  // Lives on this stack frame; CloseOnLoop sets it through close_happened when a callback closes
  // the socket. After that `impl` may be freed and must not be touched.
  bool closed = false;
  impl->close_happened = &closed;
  // Only the writes done when the task started: later ones wait for the next run.
  zyl_list done;
  zyl_list_init(&done);
  zyl_list_move_all_back(&done, &impl->written_queue);
  while (zyl_list_node* node = zyl_list_front(&done)) {
    zyl_list_remove(node);
    write_request* request = RequestOf(node);
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: Write of size %llu completed", static_cast<void*>(socket),
                   socket->io_handle.fd, static_cast<unsigned long long>(request->original_buffer_len));
    const size_t written = request->original_buffer_len - request->cursor_cpy.len;
    request->written_fn(closed ? nullptr : socket, request->error_code, written, request->user_data);
    zyl_mem_release(socket->allocator, request);
    if (closed) {
      // Close moved the socket's queues away; the rest of this batch completes without it.
      while (zyl_list_node* rest = zyl_list_front(&done)) {
        zyl_list_remove(rest);
        write_request* left = RequestOf(rest);
        left->written_fn(nullptr, left->error_code, left->original_buffer_len - left->cursor_cpy.len,
                         left->user_data);
        zyl_mem_release(socket->allocator, left);
      }
      return;
    }
  }
  impl->close_happened = nullptr;
}

// Moves a request to written_queue with its result and makes sure WrittenTask is due. The callback
// isn't called from here, so the caller's loop over write_queue can't be disturbed by user code.
void FinishRequest(zyl_socket* socket, write_request* request, int error) {
  posix_socket* impl = ImplOf(socket);
  zyl_list_remove(&request->node);
  request->error_code = error;
  zyl_list_push_back(&impl->written_queue, &request->node);
  ScheduleLoopTask(socket, &impl->written_task, WrittenTask, "socket_written_task");
}

// Writes what the descriptor takes. -1 (with the error raised) only for a failure of the first
// attempt of a write the caller is still inside, which the caller then reports itself.
int ProcessWriteQueue(zyl_socket* socket, write_request* caller_request) {
  posix_socket* impl = ImplOf(socket);
  // Sends from the front so that requests go out in order, and keeps going until the queue is
  // empty or send would block. With edge-triggered events, stopping earlier could leave data
  // waiting for an edge that doesn't come.
  while (zyl_list_node* node = zyl_list_front(&impl->write_queue)) {
    write_request* request = RequestOf(node);
    // MSG_NOSIGNAL turns a broken connection into EPIPE; without it the default SIGPIPE would end
    // the process.
    const ssize_t sent =
        send(socket->io_handle.fd, request->cursor_cpy.ptr, request->cursor_cpy.len, MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return 0;  // the writable edge resumes
      if (error == EINTR) continue;
      const int mapped = ErrorOfErrno(error);
      ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: send() failed with error %d", static_cast<void*>(socket),
                     socket->io_handle.fd, error);
      socket->state = mapped == ZYL_IO_SOCKET_CLOSED ? ZYL_SOCKET_CLOSED : ZYL_SOCKET_ERRORED;
      // Nothing of the caller's own write has gone out, so it can still be refused: the request is
      // freed, its callback doesn't run and -1 goes back. If a first send took 60 of 100 bytes and
      // the second fails, the write call returns 0 and the callback reports the error with 60
      // bytes.
      if (request == caller_request && request->cursor_cpy.len == request->original_buffer_len) {
        zyl_list_remove(&request->node);
        zyl_mem_release(socket->allocator, request);
        return zyl_raise_error(mapped);
      }
      FinishRequest(socket, request, mapped);
      continue;  // the other queued writes fail the same way
    }
    zyl_byte_cursor_advance(&request->cursor_cpy, static_cast<size_t>(sent));
    // A partly sent request stays at the front and is tried again at once. One of length 0 is
    // finished by its first successful send.
    if (request->cursor_cpy.len == 0) FinishRequest(socket, request, 0);
  }
  return 0;
}

// --- events ---

void AcceptConnections(zyl_socket* socket);

// The state is set before the callback, which sees a failed socket. A connect callback takes
// precedence over an accept callback. The callback may close the socket, so callers return or
// check their closed flag afterwards.
void ConnectionError(zyl_socket* socket, int error) {
  socket->state = ZYL_SOCKET_ERRORED;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection error with code %d", static_cast<void*>(socket),
                 socket->io_handle.fd, error);
  if (socket->connection_result_fn != nullptr) {
    socket->connection_result_fn(socket, error, socket->connect_accept_user_data);
  } else if (socket->accept_result_fn != nullptr) {
    socket->accept_result_fn(socket, error, nullptr, socket->connect_accept_user_data);
  }
}

// Completes a stream connect: options are applied again, the local address is looked up, and the
// state turns connected just before the callback, so that the callback can write or subscribe
// right away. A failure on the way reports an error through the same callback instead.
void ConnectionSuccess(zyl_socket* socket) {
  if (zyl_socket_set_options(socket, &socket->options) != 0) {
    ConnectionError(socket, ZYL_IO_SOCKET_INVALID_OPTIONS);
    return;
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection success", static_cast<void*>(socket),
                 socket->io_handle.fd);
  if (UpdateLocalEndpoint(socket) != 0) {
    ConnectionError(socket, zyl_last_error());
    return;
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: local endpoint %s:%d", static_cast<void*>(socket),
                 socket->io_handle.fd, socket->local_endpoint.address,
                 static_cast<int>(socket->local_endpoint.port));
  socket->state = ZYL_SOCKET_CONNECTED_READ | ZYL_SOCKET_CONNECTED_WRITE;
  socket->connection_result_fn(socket, 0, socket->connect_accept_user_data);
}

void OnConnectEvent(zyl_socket* socket) {
  posix_socket* impl = ImplOf(socket);
  // The time-out task now only frees its record.
  connect_args* args = impl->connecting;
  impl->connecting = nullptr;
  if (args != nullptr) {
    args->socket = nullptr;
    zyl_event_loop_cancel_task(socket->event_loop, &args->task);
  }
  int so_error = 0;
  socklen_t length = sizeof(so_error);
  // SO_ERROR holds the outcome of a non-blocking connect: 0 means connected, otherwise it is the
  // errno of the failure.
  if (getsockopt(socket->io_handle.fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
    const int error = errno;
    ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: failed to determine connection error %d",
                   static_cast<void*>(socket), socket->io_handle.fd, error);
    ConnectionError(socket, ErrorOfErrno(error));
    return;
  }
  if (so_error != 0) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection error %d", static_cast<void*>(socket),
                   socket->io_handle.fd, so_error);
    ConnectionError(socket, ErrorOfErrno(so_error));
    return;
  }
  ConnectionSuccess(socket);
}

void OnSocketEvent(zyl_event_loop*, zyl_io_handle*, int events, void* user_data) {
  auto* socket = static_cast<zyl_socket*>(user_data);
  posix_socket* impl = ImplOf(socket);
  // Listening and connecting sockets are handled apart and return early: for them the same events
  // mean a waiting connection or a decided connect, not data.
  if (socket->state & ZYL_SOCKET_LISTENING) {
    if (events & ZYL_IO_EVENT_TYPE_READABLE) AcceptConnections(socket);
    return;
  }
  if (socket->state & ZYL_SOCKET_CONNECTING) {
    if (events & (ZYL_IO_EVENT_TYPE_WRITABLE | ZYL_IO_EVENT_TYPE_ERROR | ZYL_IO_EVENT_TYPE_CLOSED)) {
      OnConnectEvent(socket);
    }
    return;
  }
  bool closed = false;
  impl->close_happened = &closed;
  // Error and close events run the queue too: a send that now fails gives the waiting requests
  // their error.
  if (events & (ZYL_IO_EVENT_TYPE_WRITABLE | ZYL_IO_EVENT_TYPE_ERROR | ZYL_IO_EVENT_TYPE_CLOSED)) {
    if (socket->state & ZYL_SOCKET_CONNECTED_WRITE) ProcessWriteQueue(socket, nullptr);
  }
  if (!closed && socket->readable_fn != nullptr &&
      (events & (ZYL_IO_EVENT_TYPE_READABLE | ZYL_IO_EVENT_TYPE_REMOTE_HANG_UP | ZYL_IO_EVENT_TYPE_CLOSED |
                 ZYL_IO_EVENT_TYPE_ERROR))) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: socket readable event triggered", static_cast<void*>(socket),
                   socket->io_handle.fd);
    // Cleared before the callback, since a zyl_socket_read inside it sets the bit again when it
    // would block.
    socket->state &= ~ZYL_SOCKET_CONNECTED_WAITING_ON_READABLE;
    int error = 0;
    if (events & ZYL_IO_EVENT_TYPE_ERROR) {
      int so_error = 0;
      socklen_t length = sizeof(so_error);
      getsockopt(socket->io_handle.fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
      // A readable socket still delivers what arrived before the failure: the read reports it.
      if (so_error != 0 && !(events & ZYL_IO_EVENT_TYPE_READABLE)) {
        ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: socket status error %d", static_cast<void*>(socket),
                       socket->io_handle.fd, so_error);
        error = ErrorOfErrno(so_error);
      }
    }
    // May close and even clean up the socket; hence the test of `closed` before `impl` is used
    // again.
    socket->readable_fn(socket, error, socket->readable_user_data);
  }
  if (!closed) impl->close_happened = nullptr;
}

// A repeated call returns at once. One subscription covers reading and writing: the writable edge
// also reports the end of a connect, and no later step asks for it separately.
int Subscribe(zyl_socket* socket) {
  posix_socket* impl = ImplOf(socket);
  if (impl->subscribed) return 0;
  if (zyl_event_loop_subscribe_to_io_events(socket->event_loop, &socket->io_handle,
                                            ZYL_IO_EVENT_TYPE_READABLE | ZYL_IO_EVENT_TYPE_WRITABLE,
                                            OnSocketEvent, socket) != 0) {
    return -1;
  }
  impl->subscribed = true;
  return 0;
}

void SubscribeTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* socket = static_cast<zyl_socket*>(arg);
  ImplOf(socket)->subscribe_task.scheduled = false;
  if (status == ZYL_TASK_STATUS_CANCELED || !zyl_socket_is_open(socket)) return;
  if (Subscribe(socket) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: failed to subscribe to the event loop",
                   static_cast<void*>(socket), socket->io_handle.fd);
  }
}

// Subscribes now on the loop's thread, else through a task on the loop.
int SubscribeOnLoop(zyl_socket* socket) {
  // From another thread, 0 means that the task was queued, not that the subscription worked.
  if (zyl_event_loop_thread_is_callers_thread(socket->event_loop)) return Subscribe(socket);
  ScheduleLoopTask(socket, &ImplOf(socket)->subscribe_task, SubscribeTask, "socket_subscribe");
  return 0;
}

// Reports a connect that wasn't decided in time. If args->socket is null, the connect was already
// decided or the socket closed, and the record is what is left to free. A canceled task with a
// live socket means the loop is going down, reported as ZYL_IO_EVENT_LOOP_SHUTDOWN.
void ConnectTimeoutTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* args = static_cast<connect_args*>(arg);
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "task_id=%p: timeout task triggered, evaluating timeouts.",
                 static_cast<void*>(&args->task));
  zyl_socket* socket = args->socket;
  if (socket != nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: timed out, shutting down.", static_cast<void*>(socket),
                   socket->io_handle.fd);
    const int error = status == ZYL_TASK_STATUS_CANCELED ? ZYL_IO_EVENT_LOOP_SHUTDOWN : ZYL_IO_SOCKET_TIMEOUT;
    ImplOf(socket)->connecting = nullptr;
    args->socket = nullptr;
    // The order counts: closing sets the state to closed, so the timed-out state follows it, and
    // the error is raised after the close so that nothing in it replaces the code. The callback
    // gets a socket whose descriptor is already gone.
    zyl_socket_close(socket);
    socket->state = ZYL_SOCKET_TIMEDOUT;
    zyl_raise_error(error);
    socket->connection_result_fn(socket, error, socket->connect_accept_user_data);
  }
  zyl_mem_release(args->allocator, args);
}

// On the loop: subscribe, then start the time-out.
void ConnectSetupTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* args = static_cast<connect_args*>(arg);
  zyl_socket* socket = args->socket;
  if (socket == nullptr) {
    zyl_mem_release(args->allocator, args);
    return;
  }
  if (status == ZYL_TASK_STATUS_CANCELED) {
    ConnectTimeoutTask(&args->task, args, status);
    return;
  }
  if (Subscribe(socket) != 0) {
    const int error = zyl_last_error();
    // Detached before it is freed: the callback may close the socket, and CloseOnLoop writes
    // through `connecting` if it is set.
    ImplOf(socket)->connecting = nullptr;
    zyl_mem_release(args->allocator, args);
    ConnectionError(socket, error);
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection pending, scheduling timeout task",
                 static_cast<void*>(socket), socket->io_handle.fd);
  uint64_t now = 0;
  zyl_event_loop_current_clock_time(socket->event_loop, &now);
  zyl_task_init(&args->task, ConnectTimeoutTask, args, "socket_connect_timeout");
  // The loop takes an absolute time: a clock of 5 s and a time-out of 3 s make the task due at 8
  // s.
  zyl_event_loop_schedule_task_future(socket->event_loop, &args->task, now + args->timeout_ns);
}

// Reports a datagram connect, which was complete when zyl_socket_connect returned, from the loop,
// so that the callback doesn't run inside the call.
void ConnectedTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* socket = static_cast<zyl_socket*>(arg);
  ImplOf(socket)->connected_task.scheduled = false;
  if (status == ZYL_TASK_STATUS_CANCELED) return;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection success", static_cast<void*>(socket),
                 socket->io_handle.fd);
  if (socket->connection_result_fn != nullptr) {
    socket->connection_result_fn(socket, 0, socket->connect_accept_user_data);
  }
}

void ReadableTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* socket = static_cast<zyl_socket*>(arg);
  ImplOf(socket)->readable_task.scheduled = false;
  if (status == ZYL_TASK_STATUS_CANCELED || socket->readable_fn == nullptr) return;
  socket->readable_fn(socket, 0, socket->readable_user_data);
}

// --- set-up ---

int InitWithDescriptor(zyl_socket* socket, zyl_allocator* alloc, const zyl_socket_options* options, int fd) {
  // Takes over an open descriptor, new or accepted. On failure the descriptor is left open for the
  // caller to close, and `impl` is null again.
  std::memset(static_cast<void*>(socket), 0, sizeof(*socket));
  socket->allocator = alloc;
  socket->io_handle.fd = fd;
  socket->state = ZYL_SOCKET_INIT;
  // Must come before zyl_socket_set_options, which refuses options whose domain or type differ
  // from the stored ones.
  socket->options = *options;
  auto* impl = static_cast<posix_socket*>(zyl_mem_calloc(alloc, 1, sizeof(posix_socket)));
  zyl_list_init(&impl->write_queue);
  zyl_list_init(&impl->written_queue);
  socket->impl = impl;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: initializing with domain %d and type %d",
                 static_cast<void*>(socket), fd, static_cast<int>(options->domain),
                 static_cast<int>(options->type));
  if (zyl_socket_set_options(socket, options) != 0) {
    const int error = zyl_last_error();
    zyl_mem_release(alloc, impl);
    socket->impl = nullptr;
    socket->io_handle.fd = -1;
    return zyl_raise_error(error);
  }
  return 0;
}

// Wraps an accepted descriptor in a socket allocated with the listener's allocator and hands it to
// the accept callback, which owns it from then on. The new socket has no loop yet; reading or
// writing needs zyl_socket_assign_to_event_loop first. If set-up fails, descriptor and memory are
// released and the listener's callback gets the error.
void ListenerAcceptedOne(zyl_socket* listener, int fd, const sockaddr_storage* address) {
  auto* accepted = static_cast<zyl_socket*>(zyl_mem_calloc(listener->allocator, 1, sizeof(zyl_socket)));
  if (InitWithDescriptor(accepted, listener->allocator, &listener->options, fd) != 0) {
    const int error = zyl_last_error();
    close(fd);
    zyl_mem_release(listener->allocator, accepted);
    ConnectionError(listener, error);
    return;
  }
  accepted->local_endpoint = listener->local_endpoint;
  if (listener->options.domain != ZYL_SOCKET_LOCAL) EndpointOf(accepted, address, &accepted->remote_endpoint);
  accepted->state = ZYL_SOCKET_CONNECTED_READ | ZYL_SOCKET_CONNECTED_WRITE;
  ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET, "id=%p fd=%d: incoming connection accepted from %s:%d.",
                static_cast<void*>(listener), listener->io_handle.fd, accepted->remote_endpoint.address,
                static_cast<int>(accepted->remote_endpoint.port));
  listener->accept_result_fn(listener, 0, accepted, listener->connect_accept_user_data);
}

// Accepts until the system reports no pending connection, because an edge-triggered event isn't
// repeated for connections that were already waiting.
void AcceptConnections(zyl_socket* socket) {
  posix_socket* impl = ImplOf(socket);
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: accept event triggered.", static_cast<void*>(socket),
                 socket->io_handle.fd);
  bool closed = false;
  impl->close_happened = &closed;
  // `closed` is tested first: after a close in the callback `impl` may be freed memory.
  while (!closed && impl->continue_accept) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int fd = accept4(socket->io_handle.fd, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: no pending incoming connections, exiting loop.",
                       static_cast<void*>(socket), socket->io_handle.fd);
        break;
      }
      if (error == EINTR || error == ECONNABORTED) continue;
      ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: accept failed with error %d", static_cast<void*>(socket),
                     socket->io_handle.fd, error);
      ConnectionError(socket, ErrorOfErrno(error));
      break;
    }
    ListenerAcceptedOne(socket, fd, &address);
  }
  if (!closed) impl->close_happened = nullptr;
}

// --- cross-thread close and stop-accept of a listener ---

struct blocking_call {
  zyl_socket* socket;
  zyl_mutex mutex;
  zyl_condition_variable done_signal;
  bool done;
  int result;
  // The loop thread's error code, which the waiting thread raises again for its own caller.
  int error;
  zyl_task task;
};

bool CallDone(void* context) { return static_cast<blocking_call*>(context)->done; }

// Runs fn on the loop and blocks until it calls FinishBlockingCall. `call` lives on the caller's
// stack, so returning earlier would leave the loop with a dead pointer. Calling this from the
// loop's own thread would wait forever for a task that can't start.
void RunOnLoopAndWait(zyl_socket* socket, blocking_call* call, zyl_task_fn* fn, const char* tag) {
  call->socket = socket;
  call->done = false;
  zyl_mutex_init(&call->mutex);
  zyl_condition_variable_init(&call->done_signal);
  zyl_task_init(&call->task, fn, call, tag);
  zyl_event_loop_schedule_task_now(socket->event_loop, &call->task);
  zyl_mutex_lock(&call->mutex);
  zyl_condition_variable_wait_pred(&call->done_signal, &call->mutex, CallDone, call);
  zyl_mutex_unlock(&call->mutex);
  zyl_condition_variable_clean_up(&call->done_signal);
  zyl_mutex_clean_up(&call->mutex);
}

void FinishBlockingCall(blocking_call* call, int result) {
  zyl_mutex_lock(&call->mutex);
  call->result = result;
  call->error = result != 0 ? zyl_last_error() : 0;
  call->done = true;
  // Signaled with the mutex held: the waiter can't get past its wait, and so can't destroy the
  // condition variable, until the unlock below.
  zyl_condition_variable_notify_one(&call->done_signal);
  zyl_mutex_unlock(&call->mutex);
}

// Clears the flag before unsubscribing, so that an accept loop in progress ends after its current
// callback. event_loop stays set; accepting can start again on that loop.
int StopAcceptOnLoop(zyl_socket* socket) {
  posix_socket* impl = ImplOf(socket);
  impl->continue_accept = false;
  if (impl->subscribed) {
    impl->subscribed = false;
    if (zyl_event_loop_unsubscribe_from_io_events(socket->event_loop, &socket->io_handle) != 0) return -1;
  }
  return 0;
}

// Runs the same for a canceled task: if it returned early, the thread in RunOnLoopAndWait would
// stay blocked.
void StopAcceptTask(zyl_task*, void* arg, zyl_task_status) {
  auto* call = static_cast<blocking_call*>(arg);
  FinishBlockingCall(call, StopAcceptOnLoop(call->socket));
}

int CloseOnLoop(zyl_socket* socket);

void CloseTask(zyl_task*, void* arg, zyl_task_status) {
  auto* call = static_cast<blocking_call*>(arg);
  FinishBlockingCall(call, CloseOnLoop(call->socket));
}

// Takes the socket apart in order: detach the connect record, unsubscribe, cancel tasks, close the
// descriptor, hand unreported writes to a task of their own, then flag a callback in progress. A
// second call finds these steps done and returns 0 as well.
int CloseOnLoop(zyl_socket* socket) {
  posix_socket* impl = ImplOf(socket);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: closing", static_cast<void*>(socket), socket->io_handle.fd);
  // Kept in a local because the member is cleared at the end, which lets a later close run from
  // any thread.
  zyl_event_loop* loop = socket->event_loop;
  if ((socket->state & ZYL_SOCKET_LISTENING) && impl->continue_accept && loop != nullptr) {
    StopAcceptOnLoop(socket);
  }
  if (impl->connecting != nullptr) {
    // Its task now only frees the record.
    impl->connecting->socket = nullptr;
    impl->connecting = nullptr;
  }
  if (loop != nullptr) {
    // Unsubscribing has to come before close(): the loop needs the descriptor while it is still
    // valid, and its number may be reused right after.
    if (impl->subscribed) {
      impl->subscribed = false;
      zyl_event_loop_unsubscribe_from_io_events(loop, &socket->io_handle);
    }
    // These carry the socket as argument and must not run after it is freed. written_task follows
    // further down, once its requests are moved.
    for (loop_task* task : {&impl->readable_task, &impl->subscribe_task, &impl->connected_task}) {
      CancelLoopTask(socket, loop, task);
    }
  }
  if (socket->io_handle.fd >= 0) {
    shutdown(socket->io_handle.fd, SHUT_RDWR);
    close(socket->io_handle.fd);
    socket->io_handle.fd = -1;
  }
  socket->state = ZYL_SOCKET_CLOSED;

  // Writes done and not yet reported keep their status; those never written fail.
  if (!zyl_list_empty(&impl->write_queue) || !zyl_list_empty(&impl->written_queue)) {
    auto* orphans = static_cast<orphaned_writes*>(zyl_mem_calloc(socket->allocator, 1, sizeof(orphaned_writes)));
    orphans->allocator = socket->allocator;
    zyl_list_init(&orphans->requests);
    // Finished requests go ahead of unsent ones, which keeps the callbacks in the order of the
    // writes.
    zyl_list_move_all_back(&orphans->requests, &impl->written_queue);
    for (zyl_list_node* node = zyl_list_begin(&impl->write_queue); node != zyl_list_end(&impl->write_queue);
         node = node->next) {
      // The cursor stays as it is, so a request cut off after 60 of 100 bytes reports
      // ZYL_IO_SOCKET_CLOSED together with 60 bytes.
      RequestOf(node)->error_code = ZYL_IO_SOCKET_CLOSED;
    }
    zyl_list_move_all_back(&orphans->requests, &impl->write_queue);
    zyl_task_init(&orphans->task, CompleteOrphanedWrites, orphans, "socket_closed_writes");
    if (loop != nullptr) {
      zyl_event_loop_schedule_task_now(loop, &orphans->task);
    } else {
      CompleteOrphanedWrites(&orphans->task, orphans, ZYL_TASK_STATUS_CANCELED);
    }
  }
  // Canceled after the queues were emptied; WrittenTask returns at the canceled status without
  // looking for requests.
  if (loop != nullptr) CancelLoopTask(socket, loop, &impl->written_task);
  // Tells a WrittenTask, OnSocketEvent or AcceptConnections further up the stack to leave the
  // socket alone once its callback returns.
  if (impl->close_happened != nullptr) {
    *impl->close_happened = true;
    impl->close_happened = nullptr;
  }
  socket->event_loop = nullptr;
  return 0;
}

}  // namespace

extern "C" {

// The socket is zeroed and given descriptor -1 before the options are checked, so after a failed
// init `impl` is null and zyl_socket_clean_up returns at once.
int zyl_socket_init(zyl_socket* socket, zyl_allocator* alloc, const zyl_socket_options* options) {
  ZYL_FATAL_ASSERT_NOT_NULL(options);
  std::memset(static_cast<void*>(socket), 0, sizeof(*socket));
  socket->io_handle.fd = -1;
  if (options->domain == ZYL_SOCKET_VSOCK || options->domain > ZYL_SOCKET_VSOCK ||
      (options->domain == ZYL_SOCKET_LOCAL && options->type == ZYL_SOCKET_DGRAM) ||
      options->type > ZYL_SOCKET_DGRAM) {
    return zyl_raise_error(ZYL_IO_SOCKET_INVALID_OPTIONS);
  }
  const int type = options->type == ZYL_SOCKET_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
  // Both flags are set in the same call, so a fork and exec in another thread can't inherit the
  // descriptor in between.
  const int fd = ::socket(FamilyOf(options->domain), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=static: socket() call failed with errno %d", error);
    return zyl_raise_error(ErrorOfErrno(error));
  }
  if (InitWithDescriptor(socket, alloc, options, fd) != 0) {
    close(fd);
    return -1;
  }
  return 0;
}

void zyl_socket_clean_up(zyl_socket* socket) {
  if (socket->impl == nullptr) return;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p, fd=%d: cleaning up socket.", static_cast<void*>(socket),
                 socket->io_handle.fd);
  if (zyl_socket_close(socket) != 0) {
    // Still in use on its loop: freeing it here would leave the loop with freed memory.
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: clean-up outside the socket's loop thread; leaking it.",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return;
  }
  zyl_mem_release(socket->allocator, socket->impl);
  std::memset(static_cast<void*>(socket), 0, sizeof(*socket));
  socket->io_handle.fd = -1;
}

// Streams need a loop and report through the callback, whether the connect ends at once or later;
// a return of -1 means the callback won't come. A datagram connect just fixes the peer address and
// is complete on return; without a loop the return value is the only report.
int zyl_socket_connect(zyl_socket* socket, const zyl_socket_endpoint* remote_endpoint, zyl_event_loop* event_loop,
                       zyl_socket_on_connection_result_fn* on_connection_result, void* user_data) {
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: beginning connect.", static_cast<void*>(socket),
                 socket->io_handle.fd);
  const bool datagram = socket->options.type == ZYL_SOCKET_DGRAM;
  // zyl_socket_bind leaves a datagram socket in the readable state, so a bound one may still
  // connect; a bound stream may not.
  if (socket->state != ZYL_SOCKET_INIT && !(datagram && socket->state == ZYL_SOCKET_CONNECTED_READ)) {
    socket->state = ZYL_SOCKET_ERRORED;
    return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  }
  if (!datagram && event_loop == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  socket->connection_result_fn = on_connection_result;
  socket->connect_accept_user_data = user_data;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ParseEndpoint(socket, remote_endpoint, &address, &length) != 0) {
    if (datagram) socket->state = ZYL_SOCKET_ERRORED;
    return -1;
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connecting to endpoint %s:%d.", static_cast<void*>(socket),
                 socket->io_handle.fd, remote_endpoint->address, static_cast<int>(remote_endpoint->port));
  socket->remote_endpoint = *remote_endpoint;
  if (socket->options.domain != ZYL_SOCKET_LOCAL) SetOption(socket, SOL_SOCKET, SO_REUSEADDR, 1, "enabling SO_REUSEADDR");
  if (event_loop != nullptr && socket->event_loop != nullptr) {
    socket->state = ZYL_SOCKET_ERRORED;
    return zyl_raise_error(ZYL_IO_EVENT_LOOP_ALREADY_ASSIGNED);
  }

  // A stream connect that succeeds on the spot takes the same way as one in progress: the writable
  // event after subscribing completes it.
  if (connect(socket->io_handle.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
    const int error = errno;
    ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: connection error %d", static_cast<void*>(socket),
                   socket->io_handle.fd, error);
    if (datagram) socket->state = ZYL_SOCKET_ERRORED;
    return zyl_raise_error(ErrorOfErrno(error));
  }

  if (datagram) {
    if (UpdateLocalEndpoint(socket) != 0 || zyl_socket_set_options(socket, &socket->options) != 0) {
      socket->state = ZYL_SOCKET_ERRORED;
      return -1;
    }
    socket->state = ZYL_SOCKET_CONNECTED_READ | ZYL_SOCKET_CONNECTED_WRITE;
    if (event_loop == nullptr) return 0;
    if (zyl_socket_assign_to_event_loop(socket, event_loop) != 0) {
      socket->state = ZYL_SOCKET_ERRORED;
      return -1;
    }
    ScheduleLoopTask(socket, &ImplOf(socket)->connected_task, ConnectedTask, "socket_connection_success");
    return 0;
  }

  // State and loop are set before the set-up task can subscribe, since OnSocketEvent picks its
  // path by this state.
  socket->state = ZYL_SOCKET_CONNECTING;
  socket->event_loop = event_loop;
  auto* args = static_cast<connect_args*>(zyl_mem_calloc(socket->allocator, 1, sizeof(connect_args)));
  args->allocator = socket->allocator;
  args->socket = socket;
  args->timeout_ns = zyl_timestamp_convert(socket->options.connect_timeout_ms, ZYL_TIMESTAMP_MILLIS,
                                           ZYL_TIMESTAMP_NANOS, nullptr);
  ImplOf(socket)->connecting = args;
  zyl_task_init(&args->task, ConnectSetupTask, args, "socket_connect_setup");
  // On the loop's thread the set-up runs inline. If subscribing fails there, the callback reports
  // it before this function returns 0.
  if (zyl_event_loop_thread_is_callers_thread(event_loop)) {
    ConnectSetupTask(&args->task, args, ZYL_TASK_STATUS_RUN_READY);
  } else {
    zyl_event_loop_schedule_task_now(event_loop, &args->task);
  }
  return 0;
}

int zyl_socket_bind(zyl_socket* socket, const zyl_socket_endpoint* local_endpoint) {
  if (socket->state != ZYL_SOCKET_INIT) return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ParseEndpoint(socket, local_endpoint, &address, &length) != 0) {
    socket->state = ZYL_SOCKET_ERRORED;
    return -1;
  }
  if (socket->options.domain != ZYL_SOCKET_LOCAL) SetOption(socket, SOL_SOCKET, SO_REUSEADDR, 1, "enabling SO_REUSEADDR");
  if (bind(socket->io_handle.fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: error binding. error %d", static_cast<void*>(socket),
                   socket->io_handle.fd, error);
    socket->state = ZYL_SOCKET_ERRORED;
    return zyl_raise_error(ErrorOfErrno(error));
  }
  socket->local_endpoint = *local_endpoint;
  if (UpdateLocalEndpoint(socket) != 0) {
    socket->state = ZYL_SOCKET_ERRORED;
    return -1;
  }
  const bool datagram = socket->options.type == ZYL_SOCKET_DGRAM;
  ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET, "id=%p fd=%d: binding to %s %s:%d", static_cast<void*>(socket),
                socket->io_handle.fd, datagram ? "udp" : "tcp", socket->local_endpoint.address,
                static_cast<int>(socket->local_endpoint.port));
  // A datagram socket can receive as soon as it is bound; a stream still needs zyl_socket_listen.
  socket->state = datagram ? ZYL_SOCKET_CONNECTED_READ : ZYL_SOCKET_BOUND;
  return 0;
}

// A failed listen() leaves the socket bound, so the call may be repeated.
int zyl_socket_listen(zyl_socket* socket, int backlog_size) {
  if (socket->options.type == ZYL_SOCKET_DGRAM) return zyl_raise_error(ZYL_IO_SOCKET_INVALID_OPERATION_FOR_TYPE);
  if (socket->state != ZYL_SOCKET_BOUND) return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET, "id=%p fd=%d: starting listen with backlog %d", static_cast<void*>(socket),
                socket->io_handle.fd, backlog_size);
  if (listen(socket->io_handle.fd, backlog_size) != 0) {
    const int error = errno;
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: listen failed with error code %d", static_cast<void*>(socket),
                   socket->io_handle.fd, error);
    return zyl_raise_error(ErrorOfErrno(error));
  }
  socket->state = ZYL_SOCKET_LISTENING;
  return 0;
}

int zyl_socket_start_accept(zyl_socket* socket, zyl_event_loop* accept_loop,
                            zyl_socket_on_accept_result_fn* on_accept_result, void* user_data) {
  if (socket->options.type == ZYL_SOCKET_DGRAM) return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  if (!(socket->state & ZYL_SOCKET_LISTENING)) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET,
                   "id=%p fd=%d: invalid state for start_accept operation. You must call listen first.",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  }
  // The same loop is accepted again, which allows a restart after zyl_socket_stop_accept; moving
  // to another loop is refused.
  if (socket->event_loop != nullptr && socket->event_loop != accept_loop) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: is already assigned to event-loop %p.",
                   static_cast<void*>(socket), socket->io_handle.fd, static_cast<void*>(socket->event_loop));
    return zyl_raise_error(ZYL_IO_EVENT_LOOP_ALREADY_ASSIGNED);
  }
  socket->accept_result_fn = on_accept_result;
  socket->connect_accept_user_data = user_data;
  // Flag, callback and loop must be in place before subscribing: from another thread the first
  // accept event may arrive before this function returns.
  ImplOf(socket)->continue_accept = true;
  socket->event_loop = accept_loop;
  return SubscribeOnLoop(socket);
}

// Called from another thread it blocks until the loop has unsubscribed, so no accept callback
// starts after it returns 0.
int zyl_socket_stop_accept(zyl_socket* socket) {
  if (socket->options.type == ZYL_SOCKET_DGRAM) return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
  ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET, "id=%p fd=%d: shutting down accept.", static_cast<void*>(socket),
                socket->io_handle.fd);
  if (OnLoopThread(socket)) return socket->event_loop != nullptr ? StopAcceptOnLoop(socket) : 0;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET,
                 "id=%p fd=%d: accept is shutting down, but it was called outside the  event-loop thread. "
                 "Blocking waiting on shutdown",
                 static_cast<void*>(socket), socket->io_handle.fd);
  blocking_call call{};
  RunOnLoopAndWait(socket, &call, StopAcceptTask, "socket_stop_accept");
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: accept shutdown completed", static_cast<void*>(socket),
                 socket->io_handle.fd);
  if (call.result != 0) {
    socket->state = ZYL_SOCKET_ERRORED;
    return zyl_raise_error(call.error);
  }
  return 0;
}

// From another thread just a listener can be closed, by blocking on its loop. Other sockets are
// refused there and stay open; their owner has to close them from the loop's thread.
int zyl_socket_close(zyl_socket* socket) {
  if (!OnLoopThread(socket)) {
    if (!(socket->state & ZYL_SOCKET_LISTENING)) return zyl_raise_error(ZYL_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET,
                  "id=%p fd=%d: closing from a different thread than the socket is running from. Blocking "
                  "until it closes down.",
                  static_cast<void*>(socket), socket->io_handle.fd);
    blocking_call call{};
    RunOnLoopAndWait(socket, &call, CloseTask, "socket_close");
    ZYL_LOGF_INFO(ZYL_LS_IO_SOCKET, "id=%p fd=%d: close task completed.", static_cast<void*>(socket),
                  socket->io_handle.fd);
    return call.result != 0 ? zyl_raise_error(call.error) : 0;
  }
  return CloseOnLoop(socket);
}

// Domain and type were fixed when the descriptor was made, so a change is refused. Beyond that the
// result is 0 even if the system rejects an option.
int zyl_socket_set_options(zyl_socket* socket, const zyl_socket_options* options) {
  if (options->domain != socket->options.domain || options->type != socket->options.type) {
    return zyl_raise_error(ZYL_IO_SOCKET_INVALID_OPTIONS);
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET,
                 "id=%p fd=%d: setting socket options to: keep-alive %d, keep idle %d, keep-alive interval %d, "
                 "max failed probe count %d",
                 static_cast<void*>(socket), socket->io_handle.fd, static_cast<int>(options->keepalive),
                 static_cast<int>(options->keep_alive_timeout_sec), static_cast<int>(options->keep_alive_interval_sec),
                 static_cast<int>(options->keep_alive_max_failed_probes));
  socket->options = *options;
  if (options->domain == ZYL_SOCKET_LOCAL || options->type == ZYL_SOCKET_DGRAM) return 0;
  // Small writes (an HTTP/2 WINDOW_UPDATE, then HEADERS) must not wait for the peer's delayed ACK.
  SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1, "disabling Nagle's algorithm");
  if (options->keepalive) {
    SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1, "enabling keep-alive");
    // Idle time and interval are set together; if either is 0, both keep the system's defaults.
    if (options->keep_alive_interval_sec != 0 && options->keep_alive_timeout_sec != 0) {
      SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, options->keep_alive_timeout_sec, "setting keep-alive idle time");
      SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, options->keep_alive_interval_sec,
                "setting keep-alive interval");
    }
  }
  if (options->keep_alive_max_failed_probes != 0) {
    SetOption(socket, IPPROTO_TCP, TCP_KEEPCNT, options->keep_alive_max_failed_probes,
              "setting keep-alive probe count value");
  }
  return 0;
}

int zyl_socket_assign_to_event_loop(zyl_socket* socket, zyl_event_loop* event_loop) {
  if (socket->event_loop != nullptr) return zyl_raise_error(ZYL_IO_EVENT_LOOP_ALREADY_ASSIGNED);
  // The loop has to be stored before SubscribeOnLoop, which reads it; a failure takes it back so
  // that another assignment is possible.
  socket->event_loop = event_loop;
  if (SubscribeOnLoop(socket) != 0) {
    socket->event_loop = nullptr;
    return -1;
  }
  return 0;
}

zyl_event_loop* zyl_socket_get_event_loop(zyl_socket* socket) { return socket->event_loop; }

// Installs the callback, replacing an earlier one, and schedules a first look. Events are
// edge-triggered, so the callback should read until ZYL_IO_READ_WOULD_BLOCK: data it leaves behind
// raises no new event on its own.
int zyl_socket_subscribe_to_readable_events(zyl_socket* socket, zyl_socket_on_readable_fn* on_readable,
                                            void* user_data) {
  if (!(socket->state & ZYL_SOCKET_CONNECTED_READ) || socket->event_loop == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: Attempt to subscribe to an unconnected socket.",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return zyl_raise_error(ZYL_IO_SOCKET_NOT_CONNECTED);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: subscribing to readable event", static_cast<void*>(socket),
                 socket->io_handle.fd);
  socket->readable_fn = on_readable;
  socket->readable_user_data = user_data;
  socket->state |= ZYL_SOCKET_CONNECTED_WAITING_ON_READABLE;
  // Data that arrived before the subscription raised its edge already: look once from the loop.
  ScheduleLoopTask(socket, &ImplOf(socket)->readable_task, ReadableTask, "socket_readable_check");
  return 0;
}

// Appends to the free part of the buffer and returns what one recv gives, which may be less than
// the space. -1 with ZYL_IO_READ_WOULD_BLOCK isn't a failure of the socket, which stays connected.
// ZYL_IO_SOCKET_CLOSED marks the end of the stream.
int zyl_socket_read(zyl_socket* socket, zyl_byte_buf* buffer, size_t* amount_read) {
  *amount_read = 0;
  if (!OnLoopThread(socket) || socket->event_loop == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: Read can only be called from the owning event-loop's thread.",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return zyl_raise_error(ZYL_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
  }
  if (!(socket->state & ZYL_SOCKET_CONNECTED_READ)) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: Attempt to read from an unconnected socket.",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return zyl_raise_error(ZYL_IO_SOCKET_NOT_CONNECTED);
  }
  const size_t space = buffer->capacity - buffer->len;
  // A full buffer takes nothing: recv of 0 bytes would read as the peer's close.
  if (space == 0) return 0;
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: reading from socket", static_cast<void*>(socket),
                 socket->io_handle.fd);
  ssize_t received;
  do {
    received = recv(socket->io_handle.fd, buffer->buffer + buffer->len, space, 0);
  } while (received < 0 && errno == EINTR);
  if (received > 0) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: read %d bytes from socket", static_cast<void*>(socket),
                   socket->io_handle.fd, static_cast<int>(received));
    buffer->len += static_cast<size_t>(received);
    *amount_read = static_cast<size_t>(received);
    return 0;
  }
  if (received == 0) {
    if (socket->options.type == ZYL_SOCKET_DGRAM) return 0;  // an empty datagram
    ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET, "id=%p fd=%d: socket closed gracefully", static_cast<void*>(socket),
                   socket->io_handle.fd);
    socket->state = ZYL_SOCKET_CLOSED;
    return zyl_raise_error(ZYL_IO_SOCKET_CLOSED);
  }
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: read would block, returning", static_cast<void*>(socket),
                   socket->io_handle.fd);
    socket->state |= ZYL_SOCKET_CONNECTED_WAITING_ON_READABLE;
    return zyl_raise_error(ZYL_IO_READ_WOULD_BLOCK);
  }
  if (error == EPIPE || error == ECONNRESET) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: socket closed", static_cast<void*>(socket),
                   socket->io_handle.fd);
    socket->state = ZYL_SOCKET_CLOSED;
    return zyl_raise_error(ZYL_IO_SOCKET_CLOSED);
  }
  ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: recv() failed with error %d", static_cast<void*>(socket),
                 socket->io_handle.fd, error);
  return FailByKind(socket, ErrorOfErrno(error));
}

// A return of 0 means the callback will come, later and from a task, even if the bytes went out
// during the call. A return of -1 means it won't. The bytes must stay valid until the callback.
int zyl_socket_write(zyl_socket* socket, const zyl_byte_cursor* cursor, zyl_socket_on_write_completed_fn* written_fn,
                     void* user_data) {
  if (!OnLoopThread(socket) || socket->event_loop == nullptr) {
    return zyl_raise_error(ZYL_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
  }
  if (!(socket->state & ZYL_SOCKET_CONNECTED_WRITE)) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_SOCKET, "id=%p fd=%d: cannot write to because it is not connected",
                   static_cast<void*>(socket), socket->io_handle.fd);
    return zyl_raise_error(ZYL_IO_SOCKET_NOT_CONNECTED);
  }
  posix_socket* impl = ImplOf(socket);
  auto* request = static_cast<write_request*>(zyl_mem_calloc(socket->allocator, 1, sizeof(write_request)));
  request->cursor_cpy = *cursor;
  request->written_fn = written_fn;
  request->user_data = user_data;
  request->original_buffer_len = cursor->len;
  // Read before the push: an idle queue makes this request the front one, which ProcessWriteQueue
  // may send at once.
  const bool was_idle = zyl_list_empty(&impl->write_queue);
  zyl_list_push_back(&impl->write_queue, &request->node);
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET, "id=%p fd=%d: queueing write of %llu bytes", static_cast<void*>(socket),
                 socket->io_handle.fd, static_cast<unsigned long long>(cursor->len));
  // A queue that was not empty waits for the writable edge already.
  if (was_idle) return ProcessWriteQueue(socket, request);
  return 0;
}

bool zyl_socket_is_open(zyl_socket* socket) { return socket->io_handle.fd >= 0; }

}  // extern "C"
