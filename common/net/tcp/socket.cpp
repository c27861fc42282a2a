// The socket options that connecting, listening and accepting have in common.

#include <apr_poll.h>
#include <apr_portable.h>

#include "common/net/tcp/internal.h"

// Sets the options that the transport's sockets need, and asks a socket how large its send buffer
// is and how its connect went. Each setter passes a failed status to an OV_CHECK_APR macro, with
// the role naming the socket in the message. The two questions report failure through their result
// instead, as 0 or a status.
void ov_tcp_make_nonblocking(apr_socket_t* sock, const char* role, const char* timeout_role) {
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_NONBLOCK, 1),
                   "couldn't set SO_NONBLOCK on %s socket", role);
  // With a timeout of 0, APR's send and receive calls return at once with a would-block status
  // instead of waiting.
  OV_CHECK_APR_MSG(apr_socket_timeout_set(sock, 0), "couldn't set socket timeout on %s socket",
                   timeout_role);
}

void ov_tcp_set_nodelay(apr_socket_t* sock, const char* role) {
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_TCP_NODELAY, 1),
                   "couldn't set TCP_NODELAY on %s socket", role);
}

void ov_tcp_set_reuseaddr(apr_socket_t* sock, const char* role) {
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_REUSEADDR, 1),
                   "couldn't set SO_REUSEADDR on %s socket", role);
}

void ov_tcp_set_v6only(const ov_module_t* module, apr_socket_t* sock, const char* role) {
  const apr_status_t status = apr_socket_opt_set(sock, APR_IPV6_V6ONLY, 1);
  // Without support for the option the socket goes on with the system's default; any other failure
  // reaches the check below.
  if (APR_STATUS_IS_ENOTIMPL(status)) {
    OV_LOG_WARNING("IPV6_V6ONLY was enabled by '%s' but is not supported", module->name);
    return;
  }
  OV_CHECK_APR_AS(status, "apr_socket_opt_set(sock, APR_IPV6_V6ONLY, 1)",
                  "couldn't set IPV6_V6ONLY on %s socket", role);
}

apr_sockaddr_t* ov_tcp_copy_address(const ov_tcp_t* tcp, apr_pool_t* pool) {
  apr_sockaddr_t* sock_sa = nullptr;
  OV_ASSERT(apr_sockaddr_info_copy(&sock_sa, tcp->sa, pool) == APR_SUCCESS);
  // APR copies the whole chain of addresses; the cut leaves just the one that `tcp->sa` points to.
  sock_sa->next = nullptr;
  return sock_sa;
}

namespace {

// The type in which getsockopt counts the bytes of an option: an int on Windows, a socklen_t on
// the others. The call's own declaration says which.
template <class Result, class Descriptor, class Value, class Length>
Length option_length(Result (*)(Descriptor, int, int, Value*, Length*));
using option_length_t = decltype(option_length(&getsockopt));

}  // namespace

// A result of 0 stands for an unknown size, whichever step failed.
uint64_t ov_tcp_send_buffer_size(apr_socket_t* sock) {
  apr_os_sock_t fd{};
  int size = 0;
  auto length = static_cast<option_length_t>(sizeof size);
  if (apr_os_sock_get(&fd, sock) != APR_SUCCESS ||
      getsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length) != 0 ||
      size < 0) {
    return 0;
  }
  return static_cast<uint64_t>(size);
}

// The poll has to come first: SO_ERROR also reads 0 while a connect is under way, which would pass
// for success. A refused connect on Linux polls as ready, and SO_ERROR then gives ECONNREFUSED.
apr_status_t ov_tcp_connect_status(apr_socket_t* sock) {
  // A failed connect shows as an error, or on some systems only as an exception, not as writable.
  apr_pollfd_t descriptor = {.p = apr_socket_pool_get(sock),
                             .desc_type = APR_POLL_SOCKET,
                             .reqevents = APR_POLLOUT | APR_POLLHUP | APR_POLLERR,
                             .rtnevents = 0,
                             .desc = {.s = sock},
                             .client_data = nullptr};
  apr_int32_t ready = 0;
  const apr_status_t polled = apr_poll(&descriptor, 1, &ready, 0);
  if (polled != APR_SUCCESS || ready == 0 || descriptor.rtnevents == 0) {
    // No event, a timeout and an interrupted poll all mean "ask again later"; another poll failure
    // is handed on.
    return APR_STATUS_IS_TIMEUP(polled) || APR_STATUS_IS_EINTR(polled) || polled == APR_SUCCESS
               ? APR_EINPROGRESS
               : polled;
  }
  apr_os_sock_t fd{};
  if (const apr_status_t status = apr_os_sock_get(&fd, sock); status != APR_SUCCESS) {
    return status;
  }
  int error = 0;
  auto length = static_cast<option_length_t>(sizeof error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return apr_get_netos_error();
  }
  // Reading SO_ERROR clears it, so a failure shows here just once.
  return error == 0 ? APR_SUCCESS : APR_FROM_OS_ERROR(error);
}
