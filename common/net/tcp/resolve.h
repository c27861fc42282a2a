// The lookup of a host's name for a connect. It never waits: c-ares asks the name servers through
// sockets in the module's pollset, and the module's events take it further, as they take the
// connect that follows it.
//
// What holds:
// - A lookup is the state of one resolving connection (`conn->lookup`, `conn->connecting`), and
//   lives in that connection's pool. Closing the connection, as a stop or reconnect() does,
//   abandons the lookup: its channel is destroyed then, and nothing of it is called afterwards.
// - It has one c-ares channel, made with the system's settings (resolv.conf, the hosts file) when
//   it begins, and used only from the module's callbacks, one at a time.
// - It looks up one host at a time, in the order of the attempt's walk over the active hosts. A
//   host that gives no untried address, or no answer within OV_TCP_DEFAULT_CONNECT_TIMEOUT, is
//   passed, and the next one is looked up. A numeric address is taken as it stands, and
//   `localhost` from the system's resolver, which knows it without asking a name server.
// - Each socket of the channel is polled under a placeholder socket whose data leads to the
//   connection. One alarm event at a time, for `conn->sock`, brings c-ares' retries and the
//   deadline.
// - c-ares' callbacks only note what they are given. The answer is taken, and the connection
//   replaced, after c-ares has returned.
#pragma once

#include <atomic>

#include "common/net/tcp/internal.h"

// Begins the lookup of a connect, as a connection of the context that is not polled yet. Throws;
// nothing is left then.
ov_tcp_conn_t* ov_tcp_lookup_begin(ov_module_t* module, uint16_t local_port);

// Takes the lookup further, after any event of its connection. Gives the address to connect to
// once there is one, `current_host` being its host; NULL while it waits, with its sockets polled
// and its alarm queued. Throws once the walk has come round without an address.
apr_sockaddr_t* ov_tcp_lookup_advance(ov_module_t* module, ov_tcp_conn_t* conn);

uint16_t ov_tcp_lookup_local_port(const ov_tcp_conn_t* conn);

// What tests change and read.
struct ov_tcp_resolver_seam_t {
  // "address:port,...": the only name servers asked, without search domains. NULL: the system's.
  const char* servers;
  std::atomic<uint64_t> lookups;  // of one host each, numeric addresses included
};
extern ov_tcp_resolver_seam_t ov_tcp_resolver_seam;
