// Listening sockets, TCP and UDP.

#include <cstring>

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"

namespace {

// Opens listening sockets on the addresses that the configured hosts resolve to, and keeps them in
// `tcp->listeners`. The walk leaves the address in use in `tcp->current_host` and `tcp->sa`, and
// the openers read it from there, so both must be set before an opener runs. Each attempt gets a
// child pool of its own: when a step throws, the pool goes with all that was made in it, and the
// walk moves on to the next address. A reconnect event is added only when the list of listeners is
// still empty at the end.
constexpr char ROLE[] = "listening";

// Makes a listener in `pool`, on the address in use. Throws.
using opener_t = apr_socket_t* (*)(ov_module_t* module, apr_pool_t* pool);

apr_socket_t* make_socket(const ov_module_t* module, int type, int protocol, apr_pool_t* pool) {
  const ov_tcp_t* tcp = module->tcp;
  apr_socket_t* sock = nullptr;
  OV_CHECK_APR_MSG(apr_socket_create(&sock, tcp->sa->family, type, protocol, pool),
                   "couldn't create listening socket");
  ov_tcp_make_nonblocking(sock, "listen", ROLE);
  if ((tcp->flags & OV_TCP_FLAG_REUSEPORT) != 0) {
    OV_LOG_WARNING("SO_REUSEPORT was enabled by '%s' but is not supported", module->name);
  }
  // An IPv6 socket can also claim the IPv4 side of its port on some systems, which would clash
  // with a separate IPv4 listener there.
  if (tcp->sa->family == APR_INET6) {
    ov_tcp_set_v6only(module, sock, ROLE);
  }
  return sock;
}

void bind_socket(const ov_tcp_t* tcp, apr_socket_t* sock) {
  const ov_tcp_host_t* host = tcp->current_host;
  // APR holds on to the bound address by pointer, so the copy is made in the socket's pool and
  // lasts as long as the socket.
  apr_sockaddr_t* address = ov_tcp_copy_address(tcp, apr_socket_pool_get(sock));
  OV_CHECK_APR_MSG(apr_socket_bind(sock, address), "couldn't bind listening socket to '%s'(%s):%d",
                   host->hostname, host->ip, host->port);
}

// Runs when the socket's pool is destroyed. The listener's memory comes from that pool, so without
// this the list would keep a dangling entry.
apr_status_t listener_cleanup(void* data) {
  auto* listener = static_cast<ov_tcp_listener_t*>(data);
  ov_dlist_remove(listener->tcp->listeners, listener);
  return APR_SUCCESS;
}

ov_tcp_listener_t* add_listener(ov_tcp_t* tcp, apr_socket_t* sock) {
  apr_pool_t* pool = apr_socket_pool_get(sock);
  auto* listener = ov_pool_new<ov_tcp_listener_t>(pool);
  listener->tcp = tcp;
  listener->sock = sock;
  // The pointer is shared, not the text copied: is_listening_on_current compares host names by
  // pointer.
  listener->hostname = tcp->current_host->hostname;
  listener->port = tcp->current_host->port;
  std::memcpy(listener->ip, tcp->current_host->ip, OV_TCP_IP_SIZE);
  ov_dlist_append(tcp->listeners, listener);
  apr_pool_cleanup_register(pool, listener, listener_cleanup, apr_pool_cleanup_null);
  return listener;
}

void log_listening(ov_loglevel_t level, const ov_tcp_host_t* host) {
  ov_log(0, level, LOG_CATEGORY, "listening on '%s'(%s):%d", host->hostname, host->ip, host->port);
}

apr_socket_t* open_tcp(ov_module_t* module, apr_pool_t* pool) {
  ov_tcp_t* tcp = module->tcp;
  const ov_tcp_host_t* host = tcp->current_host;
  apr_socket_t* sock = make_socket(module, SOCK_STREAM, APR_PROTO_TCP, pool);
  // Has an effect on the bind only when it is set before it.
  ov_tcp_set_reuseaddr(sock, ROLE);
  ov_tcp_set_nodelay(sock, ROLE);
  OV_LOG_DEBUG("binding to '%s'(%s):%d", host->hostname, host->ip, host->port);
  bind_socket(tcp, sock);
  log_listening(OV_LOGLEVEL_DEBUG, host);
  OV_CHECK_APR_MSG(apr_socket_listen(sock, SOMAXCONN),
                   "couldn't listen for connections on '%s'(%s):%d", host->hostname, host->ip,
                   host->port);
  // Listed only once the socket listens. Should the next step throw, the pool's cleanup takes the
  // listener off the list again.
  ov_tcp_listener_t* listener = add_listener(tcp, sock);
  OV_CHECK_APR_MSG(apr_socket_data_set(sock, listener, OV_TCP_SOCKET_LISTENER_KEY, nullptr),
                   "couldn't set data on listening socket");
  log_listening(OV_LOGLEVEL_INFO, host);
  // Comes after the steps that throw, so that a failed attempt does not leave the pollset with a
  // socket whose pool is gone.
  ov_module_pollset_add_socket(module, sock, OV_TCP_POLL_READ);
  return sock;
}

apr_socket_t* open_udp(ov_module_t* module, apr_pool_t* pool) {
  ov_tcp_t* tcp = module->tcp;
  apr_socket_t* sock = make_socket(module, SOCK_DGRAM, APR_PROTO_UDP, pool);
  bind_socket(tcp, sock);
  ov_tcp_make_nonblocking(sock, "udp", "udp");
  // A size of 0 leaves the system's default in place.
  if (const auto size = static_cast<apr_int32_t>(tcp->socket_buf_size); size != 0) {
    OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_RCVBUF, size),
                     "couldn't set SO_RCVBUF on udp socket");
  }
  auto* conn = ov_pool_new<udp_conn>(pool);
  conn->sock = sock;
  OV_CHECK_APR_MSG(apr_socket_data_set(sock, conn, OV_UDP_SOCKET_LISTENER_KEY, nullptr),
                   "couldn't set data on udp socket");
  add_listener(tcp, sock);
  ov_module_pollset_add_socket(module, sock, APR_POLLIN);
  log_listening(OV_LOGLEVEL_DEBUG, tcp->current_host);
  tcp->last_attempt = ov_now();
  return sock;
}

// Returns null when the opener throws an ov_error_t, which is logged here and goes no further.
apr_socket_t* open_or_log(ov_module_t* module, opener_t open) {
  const ov_tcp_t* tcp = ov_tcp_of(module);
  OV_ASSERT(tcp->current_host != NULL);
  OV_ASSERT(tcp->sa != NULL);
  try {
    ov_pool_ptr pool = ov_pool_make_child(tcp->pool);
    apr_socket_t* sock = open(module, pool.get());
    // The attempt has succeeded: the pool now lives on with the socket, at the latest until
    // `tcp->pool` is destroyed.
    std::ignore = pool.release();
    return sock;
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
    return nullptr;
  }
}

// After one listener was dropped, the retry finds the others still there.
bool is_listening_on_current(const ov_tcp_t* tcp) {
  const ov_tcp_host_t* host = tcp->current_host;
  for (const ov_tcp_listener_t* listener : tcp->listeners) {
    if (listener->hostname == host->hostname && std::strcmp(listener->ip, host->ip) == 0) {
      return true;
    }
  }
  return false;
}

void listen_everywhere(ov_module_t* module, apr_socket_t* (*listen_on_current)(ov_module_t*)) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  OV_ASSERT(tcp->current_host == NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->hostlist)) != NULL);
  // Failures to open an address are caught further down and do not end the walk. An exception that
  // arrives here does, but the listeners opened before it stay.
  try {
    while (apr_sockaddr_t* address = ov_tcp_resolve_next_address(tcp, false)) {
      tcp->sa = address;
      if (!is_listening_on_current(tcp)) {
        listen_on_current(module);
      }
    }
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
  }
  // One listener is enough: if two of three addresses fail, no retry is queued for them.
  if (tcp->listeners.first == nullptr) {
    OV_LOG_ERROR("couldn't listen on any of the configured hosts!");
    tcp->last_attempt = ov_now();
    ov_tcp_add_reconnect_event(module, true);
  }
}

}  // namespace

void ov_tcp_listen(ov_module_t* module) {
  OV_LOG_DEBUG("ov_tcp_listen");
  listen_everywhere(module, ov_tcp_listen_current_sa);
}

void ov_udp_listen(ov_module_t* module) {
  OV_LOG_DEBUG("ov_udp_listen");
  listen_everywhere(module, ov_udp_listen_current_sa);
}

apr_socket_t* ov_tcp_listen_current_sa(ov_module_t* module) {
  OV_LOG_DEBUG("ov_tcp_listen_current_sa");
  return open_or_log(module, open_tcp);
}

apr_socket_t* ov_udp_listen_current_sa(ov_module_t* module) {
  OV_LOG_DEBUG("ov_udp_listen_current_sa");
  return open_or_log(module, open_udp);
}
