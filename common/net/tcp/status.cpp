// The status report.

#include <cstring>

#include "common/net/tcp/internal.h"
#include "common/support/string.h"

namespace {

// Builds a snapshot of a context's listeners and connections in the caller's pool. Both lists pass
// through one template, which picks the matching entry_of() by element type, and both kinds of
// entry end in make_entry().
constexpr int REPORTED_KIND = 3;

ov_tcp_status_entry_t make_entry(apr_pool_t* pool, const char* name, const char* ip,
                                 uint16_t port) {
  return {.ip = ov_pool_copy(pool, ip),
          .hostname = std::strcmp(name, ip) != 0 ? ov_pool_copy(pool, name) : nullptr,
          .port = port};
}

ov_tcp_status_entry_t entry_of(apr_pool_t* pool, const ov_tcp_listener_t* listener) {
  return make_entry(pool, listener->hostname, listener->ip, listener->port);
}

ov_tcp_status_entry_t entry_of(apr_pool_t* pool, const ov_tcp_conn_t* conn) {
  if (const ov_tcp_host_t* host = conn->host) {
    return make_entry(pool, host->hostname, host->ip, host->port);
  }
  // An accepted connection has no host record, so the socket's peer is asked; passing the address
  // twice leaves the hostname NULL.
  const ov_peer_t peer = ov_socket_peer(conn->sock);
  return make_entry(pool, peer.ip, peer.ip, peer.port);
}

// `count` is index and result in one, so it must be 0 on entry: three elements fill slots 0 to 2
// and leave it at 3.
template <class T>
ov_tcp_status_entry_t* list_entries(apr_pool_t* pool, const ov_dlist_t<T>& list, uint32_t& count) {
  auto* entries = ov_tcp_array_new<ov_tcp_status_entry_t>(pool, ov_dlist_size(list));
  for (const T* element : list) {
    entries[count++] = entry_of(pool, element);
  }
  return entries;
}

}  // namespace

ov_tcp_status_report_t* ov_tcp_get_status_report(apr_pool_t* pool, const ov_tcp_t* tcp) {
  if (tcp == nullptr) {
    return nullptr;
  }
  auto* report = ov_pool_new<ov_tcp_status_report_t>(pool);
  report->is_kind_3 = tcp->kind == REPORTED_KIND;
  report->listener_entries = list_entries(pool, tcp->listeners, report->listener_count);
  report->connection_entries = list_entries(pool, tcp->connections, report->connection_count);
  report->conn_counter = tcp->conn_counter;
  return report;
}
