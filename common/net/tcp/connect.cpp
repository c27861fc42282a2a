// Opening the outgoing connection. Neither the lookup of the host's name nor the connect blocks:
// the sockets are polled, and the host's events take them further, as they take a TLS handshake.

#include "common/net/tcp/internal.h"
#include "common/net/tcp/resolve.h"
#include "common/support/clock.h"

namespace {

constexpr char ROLE[] = "connecting";
constexpr char CONNECT_CALL[] = "ov_socket_connect(sock, address)";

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

apr_socket_t* make_socket(const ov_tcp_t* tcp, apr_pool_t* pool) {
  apr_socket_t* sock = nullptr;
  OV_CHECK_APR_MSG(apr_socket_create(&sock, tcp->sa->family, SOCK_STREAM, APR_PROTO_TCP, pool),
                   "couldn't create connecting socket");
  ov_tcp_make_nonblocking(sock, ROLE, ROLE);
  if ((tcp->flags & OV_TCP_FLAG_NODELAY) != 0) {
    ov_tcp_set_nodelay(sock, ROLE);
  }
  return sock;
}

// Polls the socket until the connect has an outcome, and gives the peer the connect timeout from
// the first call on. False once that has passed.
bool wait_for_connect(ov_module_t* module, ov_tcp_conn_t* conn) {
  if (ov_tcp_is_overdue(module, conn, OV_EVENT_WRITE, OV_TCP_DEFAULT_CONNECT_TIMEOUT)) {
    return false;
  }
  ov_module_pollset_add_socket(module, conn->sock, OV_TCP_POLL_WRITE);
  return true;
}

void start_connect(ov_module_t* module, uint16_t local_port) {
  ov_tcp_t* tcp = module->tcp;
  OV_ASSERT(tcp->sa != NULL);
  OV_ASSERT(tcp->current_host != NULL);

  ov_pool_ptr pool = ov_pool_make_child(tcp->pool);
  apr_socket_t* sock = make_socket(tcp, pool.get());
  if (local_port != 0) {
    bind_local_port(module, sock, local_port);
  }
  const char* remote = ov_tcp_get_remote_conn_str(module, sock);
  OV_LOG_INFO("connecting to %s", remote);
  apr_sockaddr_t* address = ov_tcp_copy_address(tcp, pool.get());
  const apr_status_t status = ov_socket_connect(sock, address);
  if (status != APR_SUCCESS && !APR_STATUS_IS_EINPROGRESS(status)) {
    OV_CHECK_APR_AS(status, CONNECT_CALL, "couldn't connect to %s", remote);
  }
  // Even a connect that has succeeded at once is finished by the first event, like any other.
  ov_tcp_conn_t* conn = ov_tcp_conn_new(module, sock, tcp->current_host);
  conn->connecting = true;
  std::ignore = pool.release();
  wait_for_connect(module, conn);
}

// Takes the lookup further, and once it has an address connects there in its place.
void resolve(ov_module_t* module, ov_tcp_conn_t* conn) {
  const uint16_t local_port = ov_tcp_lookup_local_port(conn);
  apr_sockaddr_t* address = ov_tcp_lookup_advance(module, conn);
  if (address != nullptr) {
    ov_tcp_socket_close(module, conn->sock);
    module->tcp->sa = address;
    start_connect(module, local_port);
  }
}

// Runs a step of an attempt. One that fails leaves nothing open and queues the reconnect.
template <class Step>
void attempt(ov_module_t* module, Step step) {
  ov_tcp_t* tcp = module->tcp;
  try {
    step();
  } catch (const ov_error_t& error) {
    tcp->sa = nullptr;
    if (const ov_tcp_conn_t* lookup = tcp->connections.first) {
      ov_tcp_socket_close(module, lookup->sock);
    }
    OV_LOG_EXCEPTION(error, nullptr);
  }
  tcp->last_attempt = ov_now();
  if (tcp->connections.first == nullptr) {
    ov_tcp_add_reconnect_event(module, false);
  } else {
    ov_tcp_cancel_reconnect(module);
  }
}

void fail(ov_module_t* module, ov_tcp_conn_t* conn, apr_status_t status) {
  try {
    OV_CHECK_APR_AS(status, CONNECT_CALL, "couldn't connect to %s", conn->conn_str);
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
  }
  module->tcp->last_attempt = ov_now();
  // Nothing has been received, so the next attempt goes to the next address.
  ov_tcp_socket_disconnect(module, conn->sock);
}

void succeed(ov_module_t* module, ov_tcp_conn_t* conn) {
  ov_tcp_t* tcp = module->tcp;
  OV_LOG_DEBUG("ov_socket_connect() succeeded");
  conn->connecting = false;
  tcp->last_attempt = ov_now();
  ++tcp->conn_counter;
  OV_LOG_INFO("successfully connected to %s", conn->conn_str);
  ov_tcp_suspend(module, conn);  // drops the connect's alarm
  if (conn->handshaking) {
    return;  // the caller takes the handshake its first step, in which the client speaks first
  }
  ov_tcp_await_peer(module, conn);
  if (module->type == OV_MODULE_TYPE_OUTPUT) {
    ov_module_data_available(module);
  }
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

  attempt(module, [&] {
    if (tcp->sa != nullptr) {
      start_connect(module, local_port);
    } else {
      resolve(module, ov_tcp_lookup_begin(module, local_port));
    }
  });
  const ov_tcp_conn_t* conn = tcp->connections.first;
  return conn != nullptr ? conn->sock : nullptr;
}

bool ov_tcp_finish_connect(ov_module_t* module, ov_tcp_conn_t* conn) {
  if (!conn->connecting) {
    return true;
  }
  if (conn->lookup != nullptr) {
    attempt(module, [&] { resolve(module, conn); });
    return false;
  }
  apr_status_t status = ov_tcp_connect_status(conn->sock);
  if (APR_STATUS_IS_EINPROGRESS(status)) {
    if (wait_for_connect(module, conn)) {
      return false;
    }
    status = APR_TIMEUP;
  }
  if (status != APR_SUCCESS) {
    fail(module, conn, status);
    return false;
  }
  succeed(module, conn);
  return true;
}
