// The context and its plain settings.

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"

namespace {

// The sockets' pools, being children of this one, have gone before.
apr_status_t ov_tcp_cleanup(void* data) {
  auto* tcp = static_cast<ov_tcp_t*>(data);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->connections)) == NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->listeners)) == NULL);
  // The context owns its TLS configuration. The connections are off the list by now, so their
  // cleanups have already destroyed their SSL objects.
  if (tcp->ssl_conf != nullptr) {
    ov_ssl_ctx_free(tcp->ssl_conf);
  }
  return APR_SUCCESS;
}

// Context is deduced as const or not, so getters and setters share one null check. Once it has
// passed, a setter may use the plain pointer.
template <class Context>
Context& checked(Context* tcp) {
  OV_ASSERT(tcp != NULL);
  return *tcp;
}

// The index must come from ov_tcp_register_host_opaque_idx. The result refers into the host's own
// array, so the setter can assign through it.
void*& host_slot(const ov_tcp_t* tcp, const ov_tcp_host_t* host, uint32_t idx) {
  OV_ASSERT(tcp != NULL);
  OV_ASSERT(host != NULL);
  OV_ASSERT(idx < tcp->host_opaque_size);
  return host->opaque[idx];
}

// The index is checked before the lookup, so a bad one is caught even when there is no connection.
// Null means no connection.
void** conn_slot(ov_module_t* module, apr_socket_t* sock, uint32_t idx) {
  const ov_tcp_t* tcp = ov_tcp_of(module);
  OV_ASSERT(idx < tcp->conn_opaque_size);
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn != nullptr ? &conn->opaque[idx] : nullptr;
}

}  // namespace

ov_tcp_t* ov_tcp_new(apr_pool_t* pool, int kind) {
  auto* tcp = ov_pool_new<ov_tcp_t>(pool);
  tcp->pool = pool;
  tcp->kind = kind;
  // Gives next_delay a real starting point: measured from the epoch, the gap would exceed the
  // longest delay.
  tcp->last_attempt = ov_now();
  apr_pool_cleanup_register(pool, tcp, ov_tcp_cleanup, apr_pool_cleanup_null);
  return tcp;
}

apr_pool_t* ov_tcp_get_pool(const ov_tcp_t* tcp) { return checked(tcp).pool; }

void ov_tcp_set_flags(ov_tcp_t* tcp, uint32_t flags) { checked(tcp).flags |= flags; }
void ov_tcp_reset_flags(ov_tcp_t* tcp, uint32_t flags) { checked(tcp).flags &= ~flags; }
uint32_t ov_tcp_get_flags(const ov_tcp_t* tcp) { return checked(tcp).flags; }

// A set interval is fixed: next_delay no longer doubles it and ov_tcp_reset_backoff leaves it
// alone. It is stored as given and limited when a reconnect is queued, so 500 becomes 200 then.
void ov_tcp_set_reconnect_interval(ov_tcp_t* tcp, int64_t seconds) {
  checked(tcp).reconnect_interval = seconds;
  tcp->reconnect_fixed = true;
}

int64_t ov_tcp_get_reconnect_interval(const ov_tcp_t* tcp) {
  return checked(tcp).reconnect_interval;
}

void ov_tcp_reset_backoff(ov_tcp_t* tcp) {
  if (!checked(tcp).reconnect_fixed) {
    // From 0 the next delay is raised to MIN_DELAY, so the doubling starts over at one second.
    tcp->reconnect_interval = 0;
  }
}

void ov_tcp_set_socket_buf_size(ov_tcp_t* tcp, uint32_t size) {
  checked(tcp).socket_buf_size = size;
}

uint32_t ov_tcp_get_socket_buf_size(const ov_tcp_t* tcp) { return checked(tcp).socket_buf_size; }

// Fills in only active hosts that still have port 0. Inactive ones keep 0, and ov_tcp_host_port
// puts in the default when they are used.
void ov_tcp_set_default_port(ov_tcp_t* tcp, uint16_t port) {
  checked(tcp).default_port = port;
  for (ov_tcp_host_t* host : tcp->hostlist) {
    if (host->port == 0) {
      host->port = port;
    }
  }
}

uint16_t ov_tcp_get_default_port(const ov_tcp_t* tcp) { return checked(tcp).default_port; }

// The old size is the new index. Each host's array is sized when the host is added, so an index
// registered later would lie beyond its end.
uint32_t ov_tcp_register_host_opaque_idx(ov_tcp_t* tcp) {
  OV_ASSERT(tcp != NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->connections)) == NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->hostlist)) == NULL);
  return tcp->host_opaque_size++;
}

uint32_t ov_tcp_register_conn_opaque_idx(ov_tcp_t* tcp) {
  OV_ASSERT(tcp != NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->connections)) == NULL);
  return tcp->conn_opaque_size++;
}

void ov_tcp_set_host_opaque_ptr(const ov_tcp_t* tcp, ov_tcp_host_t* host, uint32_t idx, void* ptr) {
  host_slot(tcp, host, idx) = ptr;
}

void* ov_tcp_get_host_opaque_ptr(const ov_tcp_t* tcp, const ov_tcp_host_t* host, uint32_t idx) {
  return host_slot(tcp, host, idx);
}

// Without a connection the pointer is dropped silently, and the getter gives null, just as for an
// empty slot.
void ov_tcp_set_conn_opaque_ptr(ov_module_t* module, apr_socket_t* sock, uint32_t idx, void* ptr) {
  if (void** slot = conn_slot(module, sock, idx)) {
    *slot = ptr;
  }
}

void* ov_tcp_get_conn_opaque_ptr(ov_module_t* module, apr_socket_t* sock, uint32_t idx) {
  void** slot = conn_slot(module, sock, idx);
  return slot != nullptr ? *slot : nullptr;
}

// A walk starts with cont false and goes on with cont true until null. After that null the cursor
// is empty, so a further call starts again at the first connection.
apr_socket_t* ov_tcp_get_next_sock(ov_tcp_t* tcp, bool cont) {
  ov_tcp_conn_t*& cursor = checked(tcp).sock_cursor;
  cursor = cont && cursor != nullptr ? OV_DLIST_NEXT(cursor) : tcp->connections.first;
  return cursor != nullptr ? cursor->sock : nullptr;
}
