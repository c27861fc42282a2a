// What the files of the transport share.
#pragma once

#include "common/net/ssl/ssl.h"
#include "common/net/tcp/tcp.h"
#include "common/support/dlist.h"
#include "common/support/error.h"
#include "common/support/log.h"

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr apr_int16_t OV_TCP_POLL_READ = APR_POLLIN | APR_POLLHUP;
constexpr apr_int16_t OV_TCP_POLL_WRITE = APR_POLLOUT | APR_POLLHUP;
constexpr apr_int16_t OV_TCP_POLL_BOTH = OV_TCP_POLL_READ | OV_TCP_POLL_WRITE;

inline ov_tcp_t* ov_tcp_of(const ov_module_t* module) {
  OV_ASSERT(module != NULL);
  OV_ASSERT(module->tcp != NULL);
  return module->tcp;
}

inline bool ov_tcp_is_running(const ov_module_t* module) {
  return ov_module_get_status(module) == OV_MODULE_STATUS_RUNNING;
}

// `count` zeroed elements, or NULL for none.
template <class T>
T* ov_tcp_array_new(apr_pool_t* pool, size_t count) {
  return count > 0 ? static_cast<T*>(apr_pcalloc(pool, count * sizeof(T))) : nullptr;
}

// hosts.cpp

// Makes the next resolution start at the first address of the first active host.
void ov_tcp_restart_failover(ov_tcp_t* tcp);

uint16_t ov_tcp_host_port(const ov_tcp_t* tcp, const ov_tcp_host_t* host);

// How far an attempt has gone round the active hosts: it has come round once it meets again the
// first host that it found with nothing tried.
struct ov_tcp_walk_t {
  const ov_tcp_host_t* first_fresh;
};

// The host to ask for an address: `current_host`, after every host whose addresses are used up
// has been sent to the back. NULL once the walk has come round.
ov_tcp_host_t* ov_tcp_walk_next(ov_tcp_t* tcp, ov_tcp_walk_t* walk);
// `current_host` has no address left to try: it starts afresh, at the back of the list.
void ov_tcp_walk_pass(ov_tcp_t* tcp);
// The first of the chain `resolved` (NULL for none) that the host has not handed out yet, now
// among its tried addresses. NULL when there is none; the host then starts afresh.
apr_sockaddr_t* ov_tcp_take_untried(ov_tcp_t* tcp, ov_tcp_host_t* host, apr_sockaddr_t* resolved);
// "couldn't resolve any of the configured hosts!", naming them.
[[noreturn]] void ov_tcp_throw_unresolved(const ov_tcp_t* tcp);

// socket.cpp. All throw; `role` is the word for the socket in the message.

void ov_tcp_make_nonblocking(apr_socket_t* sock, const char* role, const char* timeout_role);
void ov_tcp_set_nodelay(apr_socket_t* sock, const char* role);
void ov_tcp_set_reuseaddr(apr_socket_t* sock, const char* role);
void ov_tcp_set_v6only(const ov_module_t* module, apr_socket_t* sock, const char* role);
// A copy in `pool` of the address in use, since APR may keep and change what it is given.
apr_sockaddr_t* ov_tcp_copy_address(const ov_tcp_t* tcp, apr_pool_t* pool);
// How many bytes the system holds for sending on the socket now; 0 when it does not tell.
uint64_t ov_tcp_send_buffer_size(apr_socket_t* sock);
// The outcome of a non-blocking connect, without waiting: APR_EINPROGRESS while it has none.
apr_status_t ov_tcp_connect_status(apr_socket_t* sock);

// connect.cpp

// Takes the connect of an outgoing connection further. True once it is connected. False while it
// waits, and after a failure or the timeout, which has been logged: the socket is gone then, and a
// reconnect is queued.
bool ov_tcp_finish_connect(ov_module_t* module, ov_tcp_conn_t* conn);

// Still connecting or in its first TLS handshake, which go on whatever the module does.
inline bool ov_tcp_is_opening(const ov_tcp_conn_t* conn) {
  return conn->connecting || conn->handshaking;
}

// connection.cpp

// Makes a connected socket a non-blocking connection of the context, not yet polled. `host` is NULL
// for an accepted one. Throws, and the caller then destroys the socket's pool.
ov_tcp_conn_t* ov_tcp_conn_new(ov_module_t* module, apr_socket_t* sock, ov_tcp_host_t* host);
// Only the record, on the context's list, with `conn_str` as given. Throws.
ov_tcp_conn_t* ov_tcp_conn_add(ov_tcp_t* tcp, apr_socket_t* sock, ov_tcp_host_t* host,
                               const char* conn_str);

// ov_tcp_get_vars, for callers that want the connection: NULL when there is none.
ov_tcp_conn_t* ov_tcp_find_conn(ov_module_t* module, apr_socket_t* sock,
                                ov_input_t** input = nullptr, ov_output_t** output = nullptr);

// events.cpp

void ov_tcp_cancel_reconnect(ov_module_t* module);

// io.cpp. The calls of ov_tcp_io_t, through the connection's context.

apr_status_t ov_tcp_send(const ov_tcp_conn_t* conn, const char* buf, apr_size_t* len);
apr_status_t ov_tcp_recv(const ov_tcp_conn_t* conn, char* buf, apr_size_t* len);

// polling.cpp

// Takes the socket out of the pollset and drops its queued events.
void ov_tcp_unpoll(ov_module_t* module, apr_socket_t* sock);
// The same for a connection that stays open; its peer's time stops running.
void ov_tcp_suspend(ov_module_t* module, ov_tcp_conn_t* conn);

// Ends every operation on an established connection that is still good: polls it for what it now
// waits for, suspends it when the module is not running, and gives up on a peer that takes nothing.
void ov_tcp_await_peer(ov_module_t* module, ov_tcp_conn_t* conn);

// Gives the peer `timeout` from the first call on, and sees that an event of `type` comes by then.
// True once the time is up.
bool ov_tcp_is_overdue(ov_module_t* module, ov_tcp_conn_t* conn, ov_event_type_t type,
                       apr_interval_time_t timeout);

// The peer has taken `count` more bytes of the output; once they amount to data in earnest, its
// time starts again.
void ov_tcp_note_taken(ov_tcp_conn_t* conn, uint64_t count);

// If the TLS operation `stalled` is waiting, queues an event of its own kind for it and gives true.
bool ov_tcp_wake_stalled(ov_module_t* module, ov_tcp_conn_t* conn, ov_tcp_swap_t stalled);
