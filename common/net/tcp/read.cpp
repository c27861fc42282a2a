// Reading from a connection.

#include <cstring>

#include "common/net/tcp/internal.h"

namespace {

// Takes bytes off a plain or TLS connection, and either appends them to its input buffer or throws
// them away. ov_tcp_read first deals with an unfinished handshake, a stalled write and a module
// that is not running; then read_into or read_and_discard calls receive, and finish_read turns the
// outcome into events and a poll mask. The end of the stream is kept in `conn->read_eof`, after
// which nothing more is read, though bytes still in the buffer are handed out.
constexpr int DISCARD_SIZE = 1024;
// After this many reads the other sockets and modules get their turn.
constexpr int MAX_DISCARD_READS = 256;
// The unread bytes move to the front when less than this share of the buffer is free behind them.
constexpr int64_t MIN_FREE_PERCENT = 30;

// The defaults describe a read that found nothing on a connection that goes on. `broken` is set
// only together with `closed`.
struct received_t {
  int nbytes = 0;
  bool closed = false;
  bool broken = false;  // TLS has failed
};

// Decides only how the failure is logged; receive_plain reports the connection as closed either
// way.
bool is_connection_ended(apr_status_t status) {
  return APR_STATUS_IS_ECONNREFUSED(status) || APR_STATUS_IS_ECONNABORTED(status) ||
         APR_STATUS_IS_ECONNRESET(status) || APR_STATUS_IS_ETIMEDOUT(status) ||
         APR_STATUS_IS_TIMEUP(status) || APR_STATUS_IS_EHOSTUNREACH(status) ||
         APR_STATUS_IS_ENETUNREACH(status) || APR_STATUS_IS_EOF(status);
}

received_t receive_plain(const ov_module_t* module, ov_tcp_conn_t* conn, char* buf, int size) {
  auto len = static_cast<apr_size_t>(size);
  const apr_status_t status = ov_tcp_recv(conn, buf, &len);
  if (status == APR_SUCCESS || APR_STATUS_IS_EAGAIN(status)) {
    return {.nbytes = static_cast<int>(len)};
  }
  if (is_connection_ended(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_WARNING, LOG_CATEGORY, "TCP connection closed from %s",
                    conn->conn_str);
  } else {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "Module %s couldn't read from socket",
                    module->name);
  }
  return {.nbytes = static_cast<int>(len), .closed = true};
}

received_t receive_tls(ov_tcp_conn_t* conn, char* buf, int size) {
  // Each read settles this anew. A leftover value would keep the poll mask on one direction.
  conn->ssl_wants_other_direction = OV_TCP_SWAP_NONE;
  try {
    switch (ov_ssl_read(conn->ssl, buf, &size)) {
      case SSL_ERROR_NONE:
        return {.nbytes = size};
      case SSL_ERROR_WANT_READ:
        OV_LOG_DEBUG("WANT_READ during SSL read");
        return {};
      case SSL_ERROR_WANT_WRITE:
        OV_LOG_DEBUG("WANT_WRITE during SSL read");
        // The mask now waits for writing alone, and ov_tcp_wake_stalled turns the socket's
        // readiness back into a read event.
        conn->ssl_wants_other_direction = OV_TCP_SWAP_READ_WANTS_WRITE;
        return {};
      case SSL_ERROR_ZERO_RETURN:
        OV_LOG_INFO("remote closed socket during SSL read");
        return {.closed = true};
      default:
        OV_LOG_ERROR("couldn't read from SSL socket");
        return {.closed = true};
    }
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
    // Makes read_and_discard drop the connection at once; read_into goes by `closed` alone.
    return {.closed = true, .broken = true};
  }
}

received_t receive(const ov_module_t* module, ov_tcp_conn_t* conn, char* buf, int size) {
  const received_t received =
      conn->ssl != nullptr ? receive_tls(conn, buf, size) : receive_plain(module, conn, buf, size);
  conn->has_received = conn->has_received || received.nbytes > 0;
  return received;
}

void finish_read(ov_module_t* module, ov_tcp_conn_t* conn, const received_t& received) {
  if (received.closed) {
    conn->read_eof = true;
    // Disconnecting is queued, not done here, so that read_into's caller still gets the bytes that
    // came before the end.
    ov_tcp_add_disconnect_event(module, conn);
    return;
  }
  // What OpenSSL has decrypted already does not make the socket readable.
  if (conn->ssl != nullptr && SSL_pending(conn->ssl) > 0) {
    ov_tcp_add_event(module, OV_EVENT_READ, conn->sock);
  }
  ov_tcp_await_peer(module, conn);
}

void read_and_discard(ov_module_t* module, ov_tcp_conn_t* conn) {
  char scratch[DISCARD_SIZE];
  received_t received;
  int reads = 0;
  do {
    // A full scratch buffer suggests that more is waiting, a short read that there is none. At
    // most 256 reads of 1024 bytes, 262144 in all, are made per call.
    received = receive(module, conn, scratch, DISCARD_SIZE);
  } while (!received.closed && received.nbytes == DISCARD_SIZE && ++reads < MAX_DISCARD_READS);
  if (received.broken) {
    ov_tcp_socket_disconnect(module, conn->sock);
  } else {
    finish_read(module, conn, received);
  }
}

int32_t free_tail(const ov_input_t* input) {
  return input->bufsize - input->buflen - input->bufstart;
}

void make_room(ov_input_t* input) {
  // With `bufsize` 1000, `bufstart` 600 and `buflen` 200, the tail is 200: 20000 is less than
  // 30000, so the bytes move and 800 are free. With `bufstart` 300 the tail is 500, and they stay.
  // The 64-bit product cannot overflow.
  if (input->buflen == 0 || int64_t{free_tail(input)} * 100 < input->bufsize * MIN_FREE_PERCENT) {
    if (input->bufstart > 0) {
      std::memmove(input->buf, input->buf + input->bufstart, static_cast<size_t>(input->buflen));
    }
    input->bufstart = 0;
  }
}

// False when the connection has been dropped.
bool read_into(ov_module_t* module, ov_tcp_conn_t* conn, ov_input_t* input) {
  // The unread bytes fill the whole buffer, so moving them would gain nothing. Past this check,
  // make_room leaves a tail of at least one byte.
  if (input->buflen == input->bufsize) {
    OV_LOG_ERROR("received too much data from %s - disconnecting; please increase BufferSize",
                 conn->conn_str);
    ov_tcp_socket_disconnect(module, conn->sock);
    return false;
  }
  make_room(input);
  const received_t received =
      receive(module, conn, input->buf + input->bufstart + input->buflen, free_tail(input));
  OV_ASSERT_AS(received.nbytes <= free_tail(input),
               "nbytes <= (apr_size_t) (input->bufsize - (input->buflen + input->bufstart))");
  input->buflen += received.nbytes;
  OV_LOG_DEBUG("Module %s read %u bytes", input->module->name,
               static_cast<unsigned>(received.nbytes));
  finish_read(module, conn, received);
  return true;
}

}  // namespace

// Null does not mean closed: it also stands for a handshake under way, a suspended module,
// discarded data or an empty buffer. Otherwise the result holds all unread bytes, earlier ones
// included.
ov_input_t* ov_tcp_read(ov_module_t* module, apr_socket_t* sock, bool discard) {
  if (is_orvek_terminate_req()) {
    OV_LOG_DEBUG("ov_tcp_read() cancelled due to shutdown/restart request");
    return nullptr;
  }
  ov_input_t* input = nullptr;
  ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock, discard ? nullptr : &input);
  // When a TLS write was waiting for the socket to become readable, this event belongs to it: a
  // write event is queued and nothing is read this time.
  if (conn == nullptr || !ov_tcp_do_handshake(module, conn) ||
      ov_tcp_wake_stalled(module, conn, OV_TCP_SWAP_WRITE_WANTS_READ)) {
    return nullptr;
  }
  if (!ov_tcp_is_running(module)) {
    ov_tcp_suspend(module, conn);
    return nullptr;
  }
  if (discard) {
    if (!conn->read_eof) {
      read_and_discard(module, conn);
    }
    return nullptr;
  }
  const bool still_open = conn->read_eof || read_into(module, conn, input);
  return still_open && input->buflen > 0 ? input : nullptr;
}

// Does not touch the socket, and unlike ov_tcp_read may return an input with no bytes in it.
ov_input_t* ov_tcp_get_input(ov_module_t* module, apr_socket_t* sock) {
  ov_input_t* input = nullptr;
  ov_tcp_find_conn(module, sock, &input);
  return input;
}
