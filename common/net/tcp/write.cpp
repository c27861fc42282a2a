// The output buffer of a connection, and sending from it.

#include <algorithm>
#include <cstring>

#include "common/net/tcp/internal.h"

namespace {

// Keeps a connection's unsent bytes and sends them as the socket takes them. A caller gets room
// from ov_tcp_get_output(), appends, and calls ov_tcp_write() or ov_tcp_can_write(); both go
// through find_writable() and then flush(), which repeats send_some() over plain or TLS sending.
// The unsent bytes are the `buflen` bytes from `buf + bufstart`, and the steps here keep to that.
// A failed send sets `write_eof`, after which flush() sends nothing more.
constexpr int32_t DEFAULT_INCREMENT = 65000;
// OpenSSL and Windows count the bytes of one call in an int.
constexpr uint64_t MAX_SEND_SIZE = 1 << 30;

// Zero bytes without `closed` means that the socket has to become ready first; `closed` means that
// sending is over for good.
struct sent_t {
  int nbytes = 0;
  bool closed = false;
};

sent_t send_plain(ov_tcp_conn_t* conn, const char* buf, int size) {
  auto len = static_cast<apr_size_t>(size);
  const apr_status_t status = ov_tcp_send(conn, buf, &len);
  if (status == APR_SUCCESS) {
    return {.nbytes = static_cast<int>(len)};
  }
  if (APR_STATUS_IS_EAGAIN(status) || APR_STATUS_IS_EINPROGRESS(status)) {
    return {};
  }
  ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "send failed");
  return {.closed = true};
}

// Sends one record at most.
sent_t send_tls(ov_tcp_conn_t* conn, const char* buf, int size) {
  conn->ssl_wants_other_direction = OV_TCP_SWAP_NONE;
  try {
    switch (ov_ssl_write(conn->ssl, buf, &size)) {
      case SSL_ERROR_NONE:
        return {.nbytes = size};
      case SSL_ERROR_WANT_READ:
        OV_LOG_DEBUG("WANT_READ during SSL write");
        // The write can go on only once the socket is readable, so a read event has to bring it
        // further.
        conn->ssl_wants_other_direction = OV_TCP_SWAP_WRITE_WANTS_READ;
        return {};
      case SSL_ERROR_WANT_WRITE:
        OV_LOG_DEBUG("WANT_WRITE during SSL write");
        return {};
      case SSL_ERROR_ZERO_RETURN:
        OV_LOG_INFO("remote closed socket during SSL write");
        break;
      default:
        OV_LOG_ERROR("couldn't write to SSL socket");
    }
  } catch (const ov_error_t& error) {
    // A thrown error ends the connection like a returned one, and does not leave the send path.
    OV_LOG_EXCEPTION(error, nullptr);
  }
  return {.closed = true};
}

// False when sending has ended, or has to wait.
bool send_some(ov_tcp_conn_t* conn, ov_output_t* output) {
  const auto send = conn->ssl != nullptr ? send_tls : send_plain;
  // The limit makes the cast to int fit: with 3 GiB waiting, one call is offered 1 GiB.
  const sent_t sent = send(conn, output->buf + output->bufstart,
                           static_cast<int>(std::min(output->buflen, MAX_SEND_SIZE)));
  const auto nbytes = static_cast<uint64_t>(sent.nbytes);
  OV_ASSERT((nbytes) <= (output)->buflen);
  output->buflen -= nbytes;
  // If 400 of 1000 bytes go out, 600 remain from offset 400; once those are gone too, the start
  // returns to 0 and the whole buffer is free again.
  output->bufstart = output->buflen > 0 ? output->bufstart + nbytes : 0;
  conn->write_eof = sent.closed;
  ov_tcp_note_taken(conn, nbytes);
  return nbytes > 0;
}

void flush(ov_module_t* module, ov_tcp_conn_t* conn) {
  ov_output_t* output = conn->output;
  // The disconnect event was queued when the send failed, so it is not queued again.
  if (conn->write_eof) {
    return;
  }
  const uint64_t requested = output->buflen;
  while (output->buflen > 0 && send_some(conn, output)) {
    // A TLS write sends one record at most.
  }
  if (conn->write_eof) {
    ov_tcp_add_disconnect_event(module, conn);
    return;
  }
  if (output->buflen > 0) {
    OV_LOG_DEBUG("sent less (%" PRIu64 ") than requested (%" PRIu64 ")", requested - output->buflen,
                 requested);
  }
  ov_tcp_await_peer(module, conn);
}

// The connection, with its output, unless something else has to happen on it first.
ov_tcp_conn_t* find_writable(ov_module_t* module, apr_socket_t* sock) {
  OV_ASSERT(ov_tcp_get_listener(sock) == NULL);
  ov_output_t* output = nullptr;
  ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock, nullptr, &output);
  // The order matters: the socket may be gone after a failed handshake step, and `conn` must not
  // be touched then.
  const bool writable = conn != nullptr && ov_tcp_do_handshake(module, conn) &&
                        !ov_tcp_wake_stalled(module, conn, OV_TCP_SWAP_READ_WANTS_WRITE);
  return writable ? conn : nullptr;
}

int32_t increment_of(const ov_module_t* module) {
  switch (module->type) {
    case OV_MODULE_TYPE_INPUT:
      return module->input_bufsize;
    case OV_MODULE_TYPE_OUTPUT:
      return module->output_bufsize;
    default:
      return DEFAULT_INCREMENT;
  }
}

void grow(ov_module_t* module, ov_tcp_conn_t* tcp_conn, uint64_t size) {
  ov_output_t* output = tcp_conn->output;
  const int32_t increment = increment_of(module);
  // A zero increment would divide by zero, and a negative one would turn into a huge unsigned
  // number below.
  OV_ASSERT(increment > 0);
  // Rounds up to the next multiple, always beyond the need: 60000 waiting and 10000 asked for, in
  // steps of 65000, give 130000; a need of exactly 65000 also gives 130000.
  const uint64_t new_size = ((output->buflen + size) / increment + 1) * increment;
  // As a child of the socket's pool, the new buffer cannot outlive the connection.
  apr_pool_t* pool = ov_pool_create_child(apr_socket_pool_get(tcp_conn->sock));
  tcp_conn->output = ov_module_output_new_ex(module, pool, new_size);
  tcp_conn->output->bufsize = new_size;
  tcp_conn->output->output_func = output->output_func;
  OV_ASSERT((tcp_conn->output)->bufsize >= (output)->buflen);
  // Just the unsent bytes move, and they must do so before the earlier output is freed; pointers
  // into that one are invalid afterwards.
  std::memcpy(tcp_conn->output->buf, output->buf + output->bufstart, output->buflen);
  tcp_conn->output->buflen = output->buflen;
  ov_module_output_free(output);
}

}  // namespace

ov_output_t* ov_tcp_can_write(ov_module_t* module, apr_socket_t* sock) {
  ov_tcp_conn_t* conn = find_writable(module, sock);
  if (conn == nullptr) {
    return nullptr;
  }
  flush(module, conn);
  // After a failed send the unsent bytes keep `buflen` above 0, so such a connection gives NULL as
  // well.
  if (conn->output->buflen > 0 || !ov_tcp_is_running(module)) {
    return nullptr;
  }
  conn->output->bufstart = 0;
  return conn->output;
}

void ov_tcp_write(ov_module_t* module, apr_socket_t* sock) {
  if (ov_tcp_conn_t* conn = find_writable(module, sock)) {
    flush(module, conn);
  }
}

ov_output_t* ov_tcp_get_output(ov_module_t* module, apr_socket_t* sock, uint64_t size) {
  ov_output_t* output = nullptr;
  ov_tcp_conn_t* conn = ov_tcp_find_conn(module, sock, nullptr, &output);
  if (conn == nullptr || size == 0) {
    return output;
  }
  // This counts the free bytes on both sides of the unsent ones, so sent space is reused before
  // the buffer grows.
  if (output->bufsize - output->buflen < size) {
    grow(module, conn, size);
    output = conn->output;
  } else if (output->bufstart > 0) {
    // With a size of 100, a start of 30 and 50 bytes waiting, 20 are free at the end; moving the
    // data to the front makes that 50. The ranges may overlap, which rules out memcpy.
    std::memmove(output->buf, output->buf + output->bufstart, output->buflen);
    output->bufstart = 0;
  }
  OV_ASSERT(OV_BUFFER_AVAIL(output) >= size);
  return output;
}
