// Connection records: how they come and go, and how they are found from a socket.

#include <apr_strings.h>

#include <cstring>

#include "common/net/tcp/internal.h"

namespace {

// Registered after the socket's own cleanup, so it runs first: close_notify can still be sent.
apr_status_t ov_tcp_conn_cleanup(void* data) {
  auto* conn = static_cast<ov_tcp_conn_t*>(data);
  ov_tcp_t* tcp = conn->tcp;
  // Stepping back to the predecessor keeps a walk by ov_tcp_get_next_sock intact while its caller
  // destroys sockets: with A, B, C and the cursor on B, the cursor goes to A and the next call
  // gives C. A cursor that becomes null makes that call start at the head of the list.
  if (tcp->sock_cursor == conn) {
    tcp->sock_cursor = conn->link.prev;
  }
  // The record lives in the socket's pool and is about to go, and look_up would read it through a
  // stale cache.
  if (tcp->conn_cache == conn) {
    tcp->conn_cache = nullptr;
  }
  ov_dlist_remove(tcp->connections, conn);
  if (conn->ssl != nullptr) {
    ov_ssl_destroy(&conn->ssl);
  }
  return APR_SUCCESS;
}

// Gives the connection its TLS state but exchanges nothing yet: the handshaking flag makes
// ov_tcp_do_handshake run the handshake later. A connection with a host is the client and expects
// that host's name; one without is the server.
void start_tls(ov_tcp_t* tcp, ov_tcp_conn_t* tcp_conn) {
  // The configuration is loaded with the first TLS connection and shared by later ones. The flag
  // is set after the load, so a load that throws is tried again next time.
  if (!tcp->ssl_loaded) {
    ov_ssl_ctx_init(tcp->ssl_conf, tcp->pool);
    tcp->ssl_loaded = true;
  }
  // With BIO_NOCLOSE, freeing the SSL object leaves the descriptor open, because the APR socket
  // owns it and closes it.
  tcp_conn->ssl = ov_ssl_from_socket_ex(tcp->ssl_conf, tcp_conn->sock, BIO_NOCLOSE);
  OV_ASSERT(tcp_conn->ssl != NULL);
  tcp_conn->handshaking = true;
  if (tcp_conn->host != nullptr) {
    ov_ssl_expect_server(tcp_conn->ssl, tcp_conn->host->hostname);
    SSL_set_connect_state(tcp_conn->ssl);
  } else {
    SSL_set_accept_state(tcp_conn->ssl);
  }
}

// Null means that nothing is stored under the key. The cast is unchecked, so the key and T must
// belong together.
template <class T>
T* socket_data(apr_socket_t* sock, const char* key, const char* what) {
  void* data = nullptr;
  OV_CHECK_APR_MSG(apr_socket_data_get(&data, key, sock), "couldn't get %s data from socket", what);
  return static_cast<T*>(data);
}

// Finds the record of a socket and may rewrite the caller's pointer. A null socket stands for the
// sole connection and is filled in, while a listening socket is set to null, which tells it apart
// from a socket that merely has no record.
ov_tcp_conn_t* look_up(ov_tcp_t* tcp, apr_socket_t** sock) {
  if (*sock == nullptr) {
    ov_tcp_conn_t* only = tcp->connections.first;
    // Null is ambiguous with two or more connections, or with a listener that could accept more,
    // so nothing is found then.
    if (only == nullptr || only != tcp->connections.last || tcp->listeners.first != nullptr) {
      return nullptr;
    }
    *sock = only->sock;
    return only;
  }
  if (tcp->conn_cache != nullptr && tcp->conn_cache->sock == *sock) {
    return tcp->conn_cache;
  }
  if (ov_tcp_get_listener(*sock) != nullptr) {
    *sock = nullptr;
    return nullptr;
  }
  auto* conn = socket_data<ov_tcp_conn_t>(*sock, OV_TCP_SOCKET_CONNECTION_KEY, "connection");
  if (conn != nullptr) {
    // A record may name another socket than the one asked about only while it has a lookup.
    // Callers therefore go on with conn->sock, not with the socket they passed.
    OV_ASSERT(conn->sock == *sock || conn->lookup != nullptr);
  }
  return conn;
}

// A child of the socket's pool, so the buffers go with the connection at the latest.
apr_pool_t* buffer_pool(apr_socket_t* sock) {
  apr_pool_t* pool = ov_pool_create_child(apr_socket_pool_get(sock));
  OV_ASSERT(pool != NULL);
  return pool;
}

ov_input_t* make_input(ov_module_t* module, apr_socket_t* sock) {
  ov_input_t* input = ov_module_input_new(module, buffer_pool(sock));
  input->desc_type = APR_POLL_SOCKET;
  input->desc.s = sock;
  // Only a module of the input type gets the read function and the sender's address; an output
  // module that reads from its peer gets a bare buffer.
  if (module->type == OV_MODULE_TYPE_INPUT) {
    input->input_func = module->input_func;
    apr_sockaddr_t* address = ov_socket_peer(sock).address;
    char* text = nullptr;
    OV_CHECK_APR_MSG(apr_sockaddr_ip_get(&text, address), "couldn't get IP of accepted socket");
    ov_module_input_data_set(input, "ov_module_recv_from", address);
    ov_module_input_data_set(input, "ov_module_recv_from_str", text);
  }
  return input;
}

ov_output_t* make_output(ov_module_t* module, apr_socket_t* sock) {
  ov_output_t* output = ov_module_output_new(module, buffer_pool(sock));
  if (module->type == OV_MODULE_TYPE_OUTPUT) {
    output->output_func = module->output_func;
  }
  return output;
}

const char* endpoint_text(apr_socket_t* sock, const char* name, const char* ip, unsigned port) {
  apr_pool_t* pool = apr_socket_pool_get(sock);
  const bool is_v6 = std::strchr(ip, ':') != nullptr;
  if (std::strcmp(name, ip) == 0) {
    return apr_psprintf(pool, is_v6 ? "[%s]:%u" : "%s:%u", ip, port);
  }
  return apr_psprintf(pool, is_v6 ? "%s([%s]):%u" : "%s(%s):%u", name, ip, port);
}

const char* host_text(apr_socket_t* sock, const ov_tcp_host_t* host) {
  return endpoint_text(sock, host->hostname, host->ip, host->port);
}

}  // namespace

ov_tcp_conn_t* ov_tcp_conn_new(ov_module_t* module, apr_socket_t* sock, ov_tcp_host_t* host) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  const char* role = host != nullptr ? "connecting" : "accepted";
  ov_tcp_make_nonblocking(sock, role, role);
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_KEEPALIVE, 1),
                   "couldn't set TCP_KEEPALIVE on %s socket", role);
  // APR keeps the answer, so no later question fails because the peer has gone.
  const ov_peer_t peer = ov_socket_peer(sock);

  // The text is built now and kept, because add_tried overwrites host->ip when the host hands out
  // its next address.
  ov_tcp_conn_t* conn = ov_tcp_conn_add(
      tcp, sock, host,
      host != nullptr ? host_text(sock, host) : endpoint_text(sock, peer.ip, peer.ip, peer.port));
  // An accepted connection has no host that could opt out, so it uses TLS whenever the context is
  // configured for it.
  if (tcp->ssl_conf != nullptr && (host == nullptr || !host->ssl_off)) {
    start_tls(tcp, conn);
  }
  return conn;
}

ov_tcp_conn_t* ov_tcp_conn_add(ov_tcp_t* tcp, apr_socket_t* sock, ov_tcp_host_t* host,
                               const char* conn_str) {
  apr_pool_t* pool = apr_socket_pool_get(sock);
  auto* conn = ov_pool_new<ov_tcp_conn_t>(pool);
  conn->tcp = tcp;
  conn->sock = sock;
  conn->host = host;
  conn->conn_str = conn_str;
  // The number of slots is fixed here, which is why ov_tcp_register_conn_opaque_idx insists that
  // no connection exists yet.
  conn->opaque = ov_tcp_array_new<void*>(pool, tcp->conn_opaque_size);
  ov_dlist_append(tcp->connections, conn);
  // Registered once the record is on the list, since the cleanup takes it off again. If storing
  // the socket data below throws, destroying the pool still undoes everything.
  apr_pool_cleanup_register(pool, conn, ov_tcp_conn_cleanup, apr_pool_cleanup_null);
  OV_CHECK_APR_MSG(apr_socket_data_set(sock, conn, OV_TCP_SOCKET_CONNECTION_KEY, nullptr),
                   "couldn't set data on %s socket", host != nullptr ? "connecting" : "accepted");
  return conn;
}

// Resolves a socket to its connection and, on request, its buffers. When it returns false, *conn
// is null, *input and *output are untouched, and *sock is null if it was a listener.
bool ov_tcp_get_vars(ov_module_t* module, apr_socket_t** sock, ov_tcp_conn_t** conn,
                     ov_input_t** input, ov_output_t** output) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  OV_ASSERT(sock != NULL);
  ov_tcp_conn_t* found = look_up(tcp, sock);
  if (conn != nullptr) {
    *conn = found;
  }
  if (found == nullptr) {
    return false;
  }
  tcp->conn_cache = found;
  // Buffers are made on first request and kept in the record, so later calls give the same ones.
  // They are built for found->sock, which may differ from the socket passed in.
  if (input != nullptr) {
    *input = found->input =
        found->input != nullptr ? found->input : make_input(module, found->sock);
    OV_ASSERT(*input != NULL);
  }
  if (output != nullptr) {
    *output = found->output =
        found->output != nullptr ? found->output : make_output(module, found->sock);
    OV_ASSERT(*output != NULL);
  }
  return true;
}

// The socket is passed by value, so what look_up writes to it stays here; the caller reads
// conn->sock instead.
ov_tcp_conn_t* ov_tcp_find_conn(ov_module_t* module, apr_socket_t* sock, ov_input_t** input,
                                ov_output_t** output) {
  ov_tcp_conn_t* conn = nullptr;
  ov_tcp_get_vars(module, &sock, &conn, input, output);
  return conn;
}

ov_tcp_listener_t* ov_tcp_get_listener(apr_socket_t* sock) {
  return sock != nullptr
             ? socket_data<ov_tcp_listener_t>(sock, OV_TCP_SOCKET_LISTENER_KEY, "listening")
             : nullptr;
}

udp_conn* ov_udp_get_listener(apr_socket_t* sock) {
  OV_ASSERT(sock != NULL);
  return socket_data<udp_conn>(sock, OV_UDP_SOCKET_LISTENER_KEY, "listening");
}

// Also serves a socket that has no record yet, by describing the host now being connected to. A
// null socket passes only if it resolves to the sole connection; otherwise the assertions below
// stop it.
const char* ov_tcp_get_remote_conn_str(ov_module_t* module, apr_socket_t* sock) {
  if (const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock)) {
    return conn->conn_str;
  }
  const ov_tcp_t* tcp = module->tcp;
  OV_ASSERT(tcp->current_host != NULL);
  OV_ASSERT(sock != NULL);
  OV_ASSERT(ov_tcp_get_listener(sock) == NULL);
  return host_text(sock, tcp->current_host);
}

// Null means either that there is no connection or that it was accepted, as an accepted one has no
// host.
ov_tcp_host_t* ov_tcp_get_current_host(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn != nullptr ? conn->host : nullptr;
}

apr_pool_t* ov_tcp_get_conn_pool(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn != nullptr ? apr_socket_pool_get(conn->sock) : nullptr;
}

bool ov_tcp_conn_is_established(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn != nullptr && !ov_tcp_is_opening(conn);
}

// A missing connection counts as ended, so a caller that reads until the end stops. The same holds
// for ov_tcp_conn_is_write_eof.
bool ov_tcp_conn_is_read_eof(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn == nullptr || conn->read_eof;
}

bool ov_tcp_conn_is_write_eof(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn == nullptr || conn->write_eof;
}

// With a connection the answer is what it really uses, so a host with ssl_off gives false. Without
// one, it is what the context is configured for.
bool ov_tcp_conn_is_ssl_enabled(ov_module_t* module, apr_socket_t* sock) {
  const ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock);
  return conn != nullptr ? conn->ssl != nullptr : module->tcp->ssl_conf != nullptr;
}
