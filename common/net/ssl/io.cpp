// Handshake, reading and writing, and what their failures mean.

#include "common/net/ssl/internal.h"

namespace {

// OpenSSL 3 counts a close without close_notify among the protocol errors. Version 1.1 reports a
// system call that gave 0.
bool is_close_without_notice(int error, int retval) {
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
  // Peeked at, not taken, so that the reason is still in the queue for ov_ssl_error when the
  // answer is no.
  const unsigned long first = ERR_peek_error();
  if (error == SSL_ERROR_SSL && ERR_GET_LIB(first) == ERR_LIB_SSL &&
      ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return true;
  }
#endif
  return error == SSL_ERROR_SYSCALL && retval == 0;
}

// These codes are reported as APR_EOF, the status of an ended stream, instead of as system errors.
bool means_reset(int code) { return code == EBADF || code == EPIPE || code == -1; }

// Shared by ov_ssl_read and ov_ssl_write. The type_identity_t keeps `buf` out of the deduction, so
// Byte comes from the OpenSSL function alone: void for SSL_read, const void for SSL_write.
template <class Byte>
int transfer(int (*move)(SSL*, Byte*, int), SSL* ssl, std::type_identity_t<Byte>* buf, int* size) {
  OV_ASSERT(ssl != NULL);
  OV_ASSERT(buf != NULL);
  OV_ASSERT(size != NULL);
  OV_ASSERT(*size > 0);
  ov_ssl_forget_errors();
  // The size is handed over and 0 left in its place, so a caller finds 0 after a wait or a
  // failure. With 100 asked for and 40 moved, it ends as 40.
  const int moved = move(ssl, buf, std::exchange(*size, 0));
  if (moved <= 0) {
    return ov_ssl_check_io_error(ssl, moved);
  }
  *size = moved;
  return SSL_ERROR_NONE;
}

}  // namespace

// Returns the codes that a caller can act on, by waiting or closing, and throws for the others. It
// must directly follow the failed call on the same thread, since it reads errno and the thread's
// error queue.
int ov_ssl_check_io_error(SSL* ssl, int retval) {
  const int code = errno;
  OV_ASSERT(ssl != NULL);
  ov_ssl_data_t* ssl_data = ov_ssl_data_of(ssl);
  OV_ASSERT(ssl_data != NULL);
  OV_ASSERT(ssl_data->sock != NULL);
  const char* ip = ssl_data->peer.ip;
  const unsigned port = ssl_data->peer.port;

  const int error = SSL_get_error(ssl, retval);
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
    // After either error OpenSSL forbids SSL_shutdown, and ov_ssl_destroy obeys this flag. It is
    // set before the throws below so that it holds for them too.
    ssl_data->skip_shutdown = true;
  }
  // Comes first because verify_callback has recorded the exact reason, while the queue would say
  // only that verification failed.
  if (ssl_data->verify_error != 0) {
    const int reason = static_cast<int>(ssl_data->verify_error);
    OV_THROW("SSL certificate verification failed: %s (err: %d)",
             X509_verify_cert_error_string(reason), reason);
  }
  if (is_close_without_notice(error, retval)) {
    return SSL_ERROR_ZERO_RETURN;
  }
  // The calls above may have changed errno, and ov_ssl_error reads it again.
  errno = code;
  switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_ZERO_RETURN:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      return error;
    case SSL_ERROR_SYSCALL:
      if (code == 0 || means_reset(code)) {
        OV_THROW_STATUS(
            APR_EOF, "remote ssl socket was reset? (SSL_ERROR_SYSCALL with errno=%d), from %s:%u",
            code, ip, port);
      }
      // This throws on each of its paths, so control does not fall into the next case.
      ov_ssl_error(retval == -1, "SSL_ERROR_SYSCALL: retval %d, errno: %d, from %s:%u", retval,
                   code, ip, port);
    case SSL_ERROR_SSL: {
      // A reason in the queue is the real one. `errno` may be left from a read that had to wait, a
      // lookup in CADir, or the attempt to tell the peer.
      const bool unexplained = ERR_peek_error() == 0;
      if (unexplained && means_reset(code)) {
        OV_THROW_STATUS(APR_EOF,
                        "remote ssl socket was reset? (SSL_ERROR_SSL with errno=%d), from %s:%u",
                        code, ip, port);
      }
      ov_ssl_error(unexplained && retval == -1, "SSL_ERROR_SSL: retval %d, from %s:%u", retval, ip,
                   port);
    }
    default:
      ov_ssl_error(false, "unknown SSL error (errorcode: %d), from %s:%u", retval, ip, port);
  }
}

// A want code is returned, not thrown. Once the socket is ready, another call goes on with the
// handshake where it stopped.
int ov_ssl_handshake(SSL* ssl) {
  ov_ssl_forget_errors();
  const int result = SSL_do_handshake(ssl);
  return result == 1 ? SSL_ERROR_NONE : ov_ssl_check_io_error(ssl, result);
}

int ov_ssl_read(SSL* ssl, char* buf, int* size) { return transfer(SSL_read, ssl, buf, size); }

int ov_ssl_write(SSL* ssl, const char* buf, int* size) {
  return transfer(SSL_write, ssl, buf, size);
}
