// Opening the outgoing connection.

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"

namespace {

constexpr char ROLE[] = "connecting";

void bind_local_port(const ov_module_t* module, apr_socket_t* sock, uint16_t port) {
  const bool is_v6 = module->tcp->sa->family == APR_INET6;
  const char* any = is_v6 ? "::" : "0.0.0.0";
  apr_sockaddr_t* local = nullptr;
  OV_CHECK_APR_MSG(
      apr_sockaddr_info_get(&local, any, APR_UNSPEC, port, 0, apr_socket_pool_get(sock)),
      "apr_sockaddr_info failed for %s:%u", any, port);
  if (is_v6) {
    ov_tcp_set_v6only(module, sock, ROLE);
  }
  ov_tcp_set_reuseaddr(sock, ROLE);
  OV_CHECK_APR_MSG(apr_socket_bind(sock, local), "couldn't bind connecting socket to %s:%u", any,
                   port);
}

apr_socket_t* make_blocking_socket(const ov_tcp_t* tcp, apr_pool_t* pool) {
  apr_socket_t* sock = nullptr;
  OV_CHECK_APR_MSG(apr_socket_create(&sock, tcp->sa->family, SOCK_STREAM, APR_PROTO_TCP, pool),
                   "couldn't create connecting socket");
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_NONBLOCK, 0),
                   "couldn't set SO_NONBLOCK on connecting socket");
  OV_CHECK_APR_MSG(apr_socket_timeout_set(sock, OV_TCP_DEFAULT_CONNECT_TIMEOUT),
                   "couldn't set timeout on connecting socket");
  if ((tcp->flags & OV_TCP_FLAG_NODELAY) != 0) {
    ov_tcp_set_nodelay(sock, ROLE);
  }
  return sock;
}

apr_socket_t* open_connection(ov_module_t* module, uint16_t local_port) {
  ov_tcp_t* tcp = module->tcp;
  if (tcp->sa == nullptr) {
    tcp->sa = ov_tcp_resolve_next_address(tcp, true);
  }
  OV_ASSERT(tcp->sa != NULL);
  OV_ASSERT(tcp->current_host != NULL);

  ov_pool_ptr pool = ov_pool_make_child(tcp->pool);
  apr_socket_t* sock = make_blocking_socket(tcp, pool.get());
  if (local_port != 0) {
    bind_local_port(module, sock, local_port);
  }
  const char* remote = ov_tcp_get_remote_conn_str(module, sock);
  OV_LOG_INFO("connecting to %s", remote);
  apr_sockaddr_t* address = ov_tcp_copy_address(tcp, pool.get());
  OV_CHECK_APR_MSG(ov_socket_connect(sock, address), "couldn't connect to %s", remote);
  OV_LOG_DEBUG("ov_socket_connect() succeeded");

  const ov_tcp_conn_t* conn = ov_tcp_conn_new(module, sock, tcp->current_host);
  OV_LOG_INFO("successfully connected to %s", remote);
  ov_module_pollset_add_socket(module, sock,
                               conn->handshaking ? OV_TCP_POLL_BOTH : OV_TCP_POLL_READ);
  if (conn->handshaking) {
    ov_tcp_add_event(module, OV_EVENT_WRITE, sock);  // the client speaks first
  }
  std::ignore = pool.release();
  return sock;
}

}  // namespace

apr_socket_t* ov_tcp_connect(ov_module_t* module, uint16_t local_port) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->hostlist)) != NULL);
  OV_LOG_DEBUG("ov_tcp_connect");
  // A module that connects begins its conversation anew, which an open connection would not follow.
  if (const ov_tcp_conn_t* open = ov_tcp_find_conn(module, nullptr)) {
    ov_tcp_socket_close(module, open->sock);
  }
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->connections)) == NULL);

  apr_socket_t* sock = nullptr;
  try {
    sock = open_connection(module, local_port);
  } catch (const ov_error_t& error) {
    tcp->sa = nullptr;
    OV_LOG_EXCEPTION(error, nullptr);
  }
  tcp->last_attempt = ov_now();
  if (sock == nullptr) {
    ov_tcp_add_reconnect_event(module, false);
  } else {
    ov_tcp_cancel_reconnect(module);
  }
  return sock;
}
