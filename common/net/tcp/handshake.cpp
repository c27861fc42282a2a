// The first TLS handshake of a connection, once it is connected. OpenSSL runs any later one inside
// reads and writes.

#include <apr_strings.h>

#include <cstring>

#include "common/net/tcp/internal.h"

namespace {

// WAITING means that the socket is polled and the handshake goes on with a later call; FAILED
// leaves the disconnect to ov_tcp_do_handshake.
enum progress_t { FINISHED, WAITING, FAILED };

progress_t wait_for(ov_module_t* module, ov_tcp_conn_t* conn, apr_int16_t mask) {
  // The first call starts the clock and later ones only check it. The event that comes when time
  // is up is a read event, even if the handshake waits to write.
  if (!ov_tcp_is_overdue(module, conn, OV_EVENT_READ, OV_TCP_HANDSHAKE_TIMEOUT)) {
    // Polls only for the direction OpenSSL asked for, since the other could be ready at once and
    // wake the module for nothing.
    ov_module_pollset_add_socket(module, conn->sock, mask);
    return WAITING;
  }
  OV_LOG_ERROR("SSL handshake with %s timed out after %d sec", conn->conn_str,
               static_cast<int>(apr_time_sec(OV_TCP_HANDSHAKE_TIMEOUT)));
  if (conn->host != nullptr) {
    conn->tcp->sa = nullptr;  // as after a connect that timed out, the next address has its turn
  }
  return FAILED;
}

progress_t step(ov_module_t* module, ov_tcp_conn_t* conn) {
  OV_LOG_DEBUG("doing handshake");
  // An error thrown here becomes FAILED, so the caller still disconnects the socket.
  try {
    switch (const int result = ov_ssl_handshake(conn->ssl)) {
      case SSL_ERROR_NONE:
        ov_tcp_set_input_name_from_cert(conn);
        return FINISHED;
      case SSL_ERROR_WANT_READ:
        OV_LOG_DEBUG("WANT_READ during SSL handshake");
        return wait_for(module, conn, OV_TCP_POLL_READ);
      case SSL_ERROR_WANT_WRITE:
        OV_LOG_DEBUG("WANT_WRITE during SSL handshake");
        return wait_for(module, conn, OV_TCP_POLL_WRITE);
      case SSL_ERROR_ZERO_RETURN:
        OV_LOG_INFO("remote socket was closed during SSL handshake");
        break;
      default:
        OV_LOG_ERROR("SSL handshake failed (error code: %d)", result);
    }
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
  }
  return FAILED;
}

}  // namespace

// May be called at any stage: it finishes the connect first, then the handshake, and gives true at
// once for a connection that has neither pending.
bool ov_tcp_do_handshake(ov_module_t* module, ov_tcp_conn_t* conn) {
  if (!ov_tcp_finish_connect(module, conn)) {
    return false;  // the connect waits, or has failed and its socket is gone
  }
  if (!conn->handshaking) {
    return true;
  }
  const progress_t progress = step(module, conn);
  if (progress == FAILED) {
    // The record lives in the socket's pool, so conn is not touched after this call.
    ov_tcp_socket_disconnect(module, conn->sock);
  }
  if (progress != FINISHED) {
    return false;
  }
  OV_LOG_DEBUG("handshake successful");
  // Cleared first, because ov_tcp_await_peer is for established connections and ov_tcp_is_opening
  // goes by this flag. The suspend must then precede ov_tcp_await_peer, as it would take a freshly
  // polled socket out of the pollset.
  conn->handshaking = false;
  ov_tcp_suspend(module, conn);  // drops the handshake's alarm
  ov_tcp_await_peer(module, conn);
  if (module->type == OV_MODULE_TYPE_OUTPUT) {
    ov_module_data_available(module);
  }
  return true;
}

// Does nothing without TLS, without an input buffer or without a peer certificate, so the input
// keeps the name it had.
void ov_tcp_set_input_name_from_cert(ov_tcp_conn_t* conn) {
  if (conn->ssl == nullptr || conn->input == nullptr) {
    return;
  }
  // OpenSSL returns a counted reference, which the handle releases on every way out.
  const ov_handle_t<X509, X509_free> cert(SSL_get_peer_certificate(conn->ssl));
  if (!cert) {
    return;
  }
  char subject[512] = "";
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  if (const char* common_name = std::strstr(subject, "CN=")) {
    char name[256];
    apr_snprintf(name, sizeof name, "%s (%s)", common_name + 3, ov_socket_peer(conn->sock).ip);
    ov_module_input_name_set(conn->input, name);
  }
}
