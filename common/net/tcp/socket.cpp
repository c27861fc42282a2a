// The socket options that connecting, listening and accepting have in common.

#include "common/net/tcp/internal.h"

void ov_tcp_make_nonblocking(apr_socket_t* sock, const char* role, const char* timeout_role) {
  OV_CHECK_APR_MSG(apr_socket_opt_set(sock, APR_SO_NONBLOCK, 1),
                   "couldn't set SO_NONBLOCK on %s socket", role);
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
  sock_sa->next = nullptr;
  return sock_sa;
}
