// Closing sockets.

#include "common/net/tcp/internal.h"

namespace {

// The pool's cleanups do the rest.
void destroy(ov_module_t* module, apr_socket_t* sock) {
  ov_tcp_unpoll(module, sock);
  apr_pool_destroy(apr_socket_pool_get(sock));
}

bool is_listener(apr_socket_t* sock) {
  return sock != nullptr &&
         (ov_tcp_get_listener(sock) != nullptr || ov_udp_get_listener(sock) != nullptr);
}

}  // namespace

void ov_tcp_socket_close(ov_module_t* module, apr_socket_t* sock) {
  if (const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock)) {
    // An address that takes connections and never answers, such as one whose certificate is
    // refused or that speaks no TLS, is as good as one that refuses them: the next attempt goes to
    // the next address. One that has answered is tried again first.
    if (conn->host != nullptr && !conn->has_received) {
      module->tcp->sa = nullptr;
    }
    destroy(module, conn->sock);
  } else if (is_listener(sock)) {
    destroy(module, sock);
  } else {
    OV_ASSERT(sock == NULL);
  }
}

void ov_tcp_socket_disconnect(ov_module_t* module, apr_socket_t* sock) {
  const bool was_listener = is_listener(sock);
  ov_tcp_socket_close(module, sock);
  if (was_listener) {
    ov_tcp_add_reconnect_event(module, true);
  }
  if (module->tcp->connections.first == nullptr && module->tcp->listeners.first == nullptr) {
    ov_tcp_add_reconnect_event(module, false);
  }
}

void ov_tcp_stop_listening(ov_module_t* module) {
  for (const ov_tcp_listener_t* listener : ov_tcp_of(module)->listeners) {
    destroy(module, listener->sock);
  }
}

void ov_tcp_socket_close_all(ov_module_t* module) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  ov_tcp_stop_listening(module);
  for (const ov_tcp_conn_t* conn : tcp->connections) {
    destroy(module, conn->sock);
  }
  // One that reconnect() has queued names no socket, and would bring a reconnect event after all.
  ov_module_remove_events_by_type(module, OV_EVENT_DISCONNECT);
  ov_tcp_cancel_reconnect(module);
  ov_tcp_restart_failover(tcp);
  tcp->reconnect_interval = 0;
}
