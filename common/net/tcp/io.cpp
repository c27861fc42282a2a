// The seam below plain connections.

#include "common/net/tcp/internal.h"

namespace {

// Plain connections send and receive through a table of two functions, which is looked up again on
// each call. It is the one set on the connection's `tcp`, or, when that is null, a built-in one
// that calls APR directly.
apr_status_t system_send(void* /*data*/, apr_socket_t* sock, const char* buf, apr_size_t* len) {
  return apr_socket_send(sock, buf, len);
}

apr_status_t system_recv(void* /*data*/, apr_socket_t* sock, char* buf, apr_size_t* len) {
  return apr_socket_recv(sock, buf, len);
}

constexpr ov_tcp_io_t SYSTEM_IO = {.send = system_send, .recv = system_recv, .data = nullptr};

const ov_tcp_io_t& io_of(const ov_tcp_conn_t* conn) {
  return conn->tcp->io != nullptr ? *conn->tcp->io : SYSTEM_IO;
}

}  // namespace

// Keeps the pointer and makes no copy, so the table must outlive its use. Null brings the APR
// calls back.
void ov_tcp_set_io(ov_tcp_t* tcp, const ov_tcp_io_t* io) {
  OV_ASSERT(tcp != NULL);
  tcp->io = io;
}

apr_status_t ov_tcp_send(const ov_tcp_conn_t* conn, const char* buf, apr_size_t* len) {
  const ov_tcp_io_t& io = io_of(conn);
  return io.send(io.data, conn->sock, buf, len);
}

apr_status_t ov_tcp_recv(const ov_tcp_conn_t* conn, char* buf, apr_size_t* len) {
  const ov_tcp_io_t& io = io_of(conn);
  return io.recv(io.data, conn->sock, buf, len);
}
