// Accepting connections.

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"
#include "common/support/module.h"

namespace {

constexpr apr_interval_time_t REST_AFTER_FAILURE = apr_time_from_sec(1);

// NULL when there is none to be had.
apr_socket_t* take_socket(ov_module_t* module, const ov_tcp_listener_t* listener,
                          apr_pool_t* pool) {
  apr_socket_t* sock = nullptr;
  const apr_status_t status = apr_socket_accept(&sock, listener->sock, pool);
  const bool failed = status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status);
  if (failed) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY,
                    "couldn't accept connection on '%s'(%s):%u (statuscode: %d)",
                    listener->hostname, listener->ip, listener->port, status);
  }
  if (failed && !APR_STATUS_IS_ECONNABORTED(status) && !APR_STATUS_IS_ECONNRESET(status)) {
    // For want of descriptors or memory the connection stays waiting, and the listener ready.
    ov_tcp_unpoll(module, listener->sock);
    ov_event_post_at(module, OV_EVENT_READ, ov_now() + REST_AFTER_FAILURE, listener->sock);
  } else {
    ov_module_pollset_add_socket(module, listener->sock, OV_TCP_POLL_READ);
  }
  return status == APR_SUCCESS ? sock : nullptr;
}

void admit(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_t* tcp = module->tcp;
  if (tcp->allow_ip != nullptr) {
    ov_tcp_check_ip_allowed_to_connect(tcp, sock);
  }
  if ((tcp->flags & OV_TCP_FLAG_NODELAY) != 0) {
    ov_tcp_set_nodelay(sock, "accepted");
  }
  ov_tcp_conn_t* conn = ov_tcp_conn_new(module, sock, nullptr);
  ++module->tcp->conn_counter;
  ov_module_pollset_add_socket(module, sock, OV_TCP_POLL_READ);
  if (conn->handshaking) {
    // Starts the clock, for a client may never send a byte.
    ov_tcp_is_overdue(module, conn, OV_EVENT_READ, OV_TCP_HANDSHAKE_TIMEOUT);
  }
  OV_LOG_INFO("connection accepted from %s", conn->conn_str);
}

}  // namespace

apr_socket_t* ov_tcp_accept(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_t* tcp = ov_tcp_of(module);
  const ov_tcp_listener_t* listener = ov_tcp_get_listener(sock);
  if (listener == nullptr) {
    return nullptr;
  }
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->listeners)) != NULL);
  OV_LOG_DEBUG("ov_tcp_accept");
  try {
    ov_pool_ptr pool = ov_pool_make_child(tcp->pool);
    apr_socket_t* accepted = take_socket(module, listener, pool.get());
    if (accepted != nullptr) {
      admit(module, accepted);
      std::ignore = pool.release();
    }
    return accepted;
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
    return nullptr;
  }
}

bool ov_tcp_check_ip_allowed_to_connect(const ov_tcp_t* tcp, apr_socket_t* sock) {
  OV_ASSERT(tcp != NULL);
  apr_sockaddr_t* address = nullptr;
  OV_CHECK_APR_MSG(apr_socket_addr_get(&address, APR_REMOTE, sock),
                   "couldn't get info on accepted socket");
  for (int i = 0; tcp->allow_ip != nullptr && i < tcp->allow_ip->nelts; ++i) {
    if (apr_ipsubnet_test(APR_ARRAY_IDX(tcp->allow_ip, i, apr_ipsubnet_t*), address) != 0) {
      return true;
    }
  }
  char ip[OV_TCP_IP_SIZE];
  if (apr_sockaddr_ip_getbuf(ip, sizeof ip, address) != APR_SUCCESS) {
    OV_THROW("Refusing connection");
  }
  OV_THROW("Refusing connection from %s", ip);
}
