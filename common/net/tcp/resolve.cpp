// Looking up a host's name without waiting; resolve.h says what holds.

#include "common/net/tcp/resolve.h"

#include <apr_portable.h>
#include <apr_strings.h>
#include <ares.h>

#include <optional>
#include <string>
#include <vector>

#include "common/net/tcp/addrinfo.h"
#include "common/support/ascii.h"
#include "common/support/clock.h"
#include "common/support/module.h"
#include "common/support/scope.h"

ov_tcp_resolver_seam_t ov_tcp_resolver_seam{};

namespace {

// A socket of the channel, under the placeholder that the pollset takes.
struct lookup_socket_t {
  ares_socket_t fd;
  apr_socket_t* sock;
  apr_int16_t mask;  // what c-ares waits for; 0 while it has the socket closed
};

constexpr int RESOLVER_TIMEOUT_MS = 5000;
constexpr int RESOLVER_TRIES = 2;

struct resolver_library_t {
  bool initialized;  // under the host's global lock
};
resolver_library_t library{};

}  // namespace

struct ov_tcp_lookup_t {
  ov_module_t* module;
  ov_tcp_conn_t* conn;
  uint16_t local_port;
  ares_channel channel;
  ov_tcp_walk_t walk;
  ov_tcp_host_t* host;  // whose answer is awaited; NULL between hosts
  apr_time_t deadline;  // for that answer
  apr_time_t alarm;     // when the alarm queued last is due; 0 before the first
  bool quiet;           // c-ares is cancelling or ending the queries: their answers are dropped
  bool answered;
  int status;
  ares_addrinfo* answer;        // c-ares' own, until it is taken
  apr_array_header_t* sockets;  // of lookup_socket_t
};

namespace {

void init_library() {
  ov_lock();
  const ov_on_exit_t unlock([] { ov_unlock(); });
  if (!library.initialized) {
    const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) {
      OV_THROW("couldn't set up the name resolver: %s", ares_strerror(status));
    }
    library.initialized = true;
  }
}

// Has no descriptor: it names the connection in events, and is never polled.
apr_socket_t* placeholder(apr_pool_t* pool) {
  apr_os_sock_t none = ARES_SOCKET_BAD;
  apr_socket_t* sock = nullptr;
  OV_CHECK_APR(apr_os_sock_put(&sock, &none, pool));
  return sock;
}

lookup_socket_t& socket_slot(ov_tcp_lookup_t* lookup, ares_socket_t fd) {
  auto* slots = reinterpret_cast<lookup_socket_t*>(lookup->sockets->elts);
  for (int i = 0; i < lookup->sockets->nelts; ++i) {
    if (slots[i].fd == fd) {
      return slots[i];
    }
  }
  auto* slot = static_cast<lookup_socket_t*>(apr_array_push(lookup->sockets));
  apr_pool_t* pool = apr_socket_pool_get(lookup->conn->sock);
  apr_os_sock_t descriptor = fd;
  *slot = {.fd = fd, .sock = nullptr, .mask = 0};
  OV_ASSERT(apr_os_sock_put(&slot->sock, &descriptor, pool) == APR_SUCCESS);
  OV_ASSERT(apr_socket_data_set(slot->sock, lookup->conn, OV_TCP_SOCKET_CONNECTION_KEY, nullptr) ==
            APR_SUCCESS);
  return *slot;
}

// c-ares opens, changes and closes its sockets inside its own calls, ending included.
void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
  auto* lookup = static_cast<ov_tcp_lookup_t*>(data);
  lookup_socket_t& slot = socket_slot(lookup, fd);
  const auto mask = static_cast<apr_int16_t>((readable != 0 ? OV_TCP_POLL_READ : 0) |
                                             (writable != 0 ? APR_POLLOUT : 0));
  if (std::exchange(slot.mask, mask) == mask) {
    return;
  }
  if (mask == 0) {
    ov_tcp_unpoll(lookup->module, slot.sock);
  } else {
    ov_module_pollset_add_socket(lookup->module, slot.sock, mask);
  }
}

void on_answer(void* data, int status, int /*timeouts*/, ares_addrinfo* answer) {
  auto* lookup = static_cast<ov_tcp_lookup_t*>(data);
  if (lookup->quiet) {
    if (answer != nullptr) {
      ares_freeaddrinfo(answer);
    }
    return;
  }
  lookup->answered = true;
  lookup->status = status;
  lookup->answer = answer;
}

void drop_answer(ov_tcp_lookup_t* lookup) {
  if (ares_addrinfo* answer = std::exchange(lookup->answer, nullptr)) {
    ares_freeaddrinfo(answer);
  }
  lookup->answered = false;
}

apr_status_t end_lookup(void* data) {
  auto* lookup = static_cast<ov_tcp_lookup_t*>(data);
  lookup->quiet = true;
  ares_destroy(lookup->channel);
  drop_answer(lookup);
  lookup->conn->lookup = nullptr;
  return APR_SUCCESS;
}

void open_channel(ov_tcp_lookup_t* lookup) {
  init_library();
  ares_options options{};
  // The system's resolver asks each name server twice, and waits 5 s for its first answer; c-ares,
  // which would ask four times, takes no such settings from resolv.conf.
  int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  options.timeout = RESOLVER_TIMEOUT_MS;
  options.tries = RESOLVER_TRIES;
  options.sock_state_cb = on_socket_state;
  options.sock_state_cb_data = lookup;
  const char* servers = ov_tcp_resolver_seam.servers;
  if (servers != nullptr) {
    mask |= ARES_OPT_DOMAINS;
  }
  const int status = ares_init_options(&lookup->channel, &options, mask);
  if (status != ARES_SUCCESS) {
    OV_THROW("couldn't set up the name resolver: %s", ares_strerror(status));
  }
  apr_pool_cleanup_register(apr_socket_pool_get(lookup->conn->sock), lookup, end_lookup,
                            apr_pool_cleanup_null);
  if (servers != nullptr && ares_set_servers_ports_csv(lookup->channel, servers) != ARES_SUCCESS) {
    OV_THROW("couldn't use the name servers %s", servers);
  }
}

// The family in which the system's resolver takes the name as it stands, without asking a name
// server: that of a numeric address, and any for `localhost`, which the system knows by itself
// (Windows whatever its hosts file says, where c-ares would give ::1 alone).
std::optional<apr_int32_t> family_known_at_once(const char* name) {
  if (ov_inet_pton_validate(OV_IP_V4, name)) {
    return APR_INET;
  }
  if (ov_inet_pton_validate(OV_IP_V6, name)) {
    return APR_INET6;
  }
  if (ov_iequals(name, "localhost")) {
    return APR_UNSPEC;
  }
  return std::nullopt;
}

void ask(ov_tcp_lookup_t* lookup, ov_tcp_host_t* host) {
  ++ov_tcp_resolver_seam.lookups;
  lookup->host = host;
  lookup->deadline = ov_now() + OV_TCP_DEFAULT_CONNECT_TIMEOUT;
  ov_tcp_conn_t* conn = lookup->conn;
  conn->host = host;
  conn->conn_str = apr_psprintf(apr_socket_pool_get(conn->sock), "%s:%u", host->hostname,
                                ov_tcp_host_port(conn->tcp, host));
  OV_LOG_DEBUG("looking up %s", host->hostname);
  if (family_known_at_once(host->hostname)) {
    lookup->answered = true;
    lookup->status = ARES_SUCCESS;
    return;
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(lookup->channel, host->hostname, nullptr, &hints, on_answer, lookup);
}

// The text of the address, so that APR makes its own record of it without asking anyone.
std::string address_text(const ares_addrinfo_node* node) {
  char text[INET6_ADDRSTRLEN + 16] = "";
  if (node->ai_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
    ares_inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    return text;
  }
  const auto* address = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
  ares_inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
  return address->sin6_scope_id == 0 ? text : text + ("%" + std::to_string(address->sin6_scope_id));
}

// Whether the machine has an address of the family other than loopback, as the system's resolver
// judges it when it leaves out the addresses of families that the machine cannot reach.
bool is_configured(int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICHOST;
  addrinfo* result = nullptr;
  const int status = getaddrinfo(family == AF_INET ? "127.0.0.1" : "::1", nullptr, &hints, &result);
  if (result != nullptr) {
    freeaddrinfo(result);
  }
  return status == 0;
}

// The families of the answer's addresses that are taken: as the system's resolver does, those that
// the machine has an address of, unless that leaves none.
struct families_t {
  bool v4;
  bool v6;
};

families_t families_to_take(const ares_addrinfo* answer) {
  const families_t configured = {.v4 = is_configured(AF_INET), .v6 = is_configured(AF_INET6)};
  for (const ares_addrinfo_node* node = answer->nodes; node != nullptr; node = node->ai_next) {
    if (node->ai_family == AF_INET ? configured.v4 : configured.v6) {
      return configured;
    }
  }
  return {.v4 = true, .v6 = true};
}

// In the resolver's order. Addresses that APR does not take are left out.
apr_sockaddr_t* addresses_of(const ov_tcp_lookup_t* lookup, uint16_t port, apr_pool_t* pool) {
  const char* name = lookup->host->hostname;
  apr_sockaddr_t* first = nullptr;
  if (const std::optional<apr_int32_t> family = family_known_at_once(name)) {
    return apr_sockaddr_info_get(&first, name, *family, port, 0, pool) == APR_SUCCESS ? first
                                                                                      : nullptr;
  }
  if (lookup->status != ARES_SUCCESS || lookup->answer == nullptr) {
    OV_LOG_DEBUG("couldn't look up %s: %s", name, ares_strerror(lookup->status));
    return nullptr;
  }
  const families_t taken = families_to_take(lookup->answer);
  apr_sockaddr_t** next = &first;
  for (const ares_addrinfo_node* node = lookup->answer->nodes; node != nullptr;
       node = node->ai_next) {
    const bool is_v4 = node->ai_family == AF_INET;
    if (is_v4 ? !taken.v4 : node->ai_family != AF_INET6 || !taken.v6) {
      continue;
    }
    const std::string text = address_text(node);
    if (apr_sockaddr_info_get(next, text.c_str(), is_v4 ? APR_INET : APR_INET6, port, 0, pool) ==
        APR_SUCCESS) {
      next = &(*next)->next;
    }
    *next = nullptr;
  }
  return first;
}

apr_sockaddr_t* take_answer(ov_tcp_lookup_t* lookup) {
  ov_tcp_t* tcp = lookup->conn->tcp;
  const ov_pool_ptr scratch = ov_pool_make_child(tcp->pool);
  ov_tcp_host_t* host = lookup->host;
  apr_sockaddr_t* resolved = addresses_of(lookup, ov_tcp_host_port(tcp, host), scratch.get());
  drop_answer(lookup);
  lookup->host = nullptr;
  return ov_tcp_take_untried(tcp, host, resolved);
}

void give_up_on_host(ov_tcp_lookup_t* lookup) {
  OV_LOG_DEBUG("no answer for %s within %d sec", lookup->host->hostname,
               static_cast<int>(apr_time_sec(OV_TCP_DEFAULT_CONNECT_TIMEOUT)));
  lookup->quiet = true;
  ares_cancel(lookup->channel);
  lookup->quiet = false;
  drop_answer(lookup);
  lookup->host = nullptr;
}

// Hands c-ares what its sockets have for it, without waiting, and lets it see to its timeouts.
void process(const ov_tcp_lookup_t* lookup) {
  std::vector<apr_pollfd_t> descriptors;
  const auto* slots = reinterpret_cast<const lookup_socket_t*>(lookup->sockets->elts);
  for (int i = 0; i < lookup->sockets->nelts; ++i) {
    if (slots[i].mask != 0) {
      descriptors.push_back({.p = apr_socket_pool_get(slots[i].sock),
                             .desc_type = APR_POLL_SOCKET,
                             .reqevents = static_cast<apr_int16_t>(slots[i].mask | APR_POLLERR),
                             .rtnevents = 0,
                             .desc = {.s = slots[i].sock},
                             .client_data = nullptr});
    }
  }
  apr_int32_t ready = 0;
  if (!descriptors.empty() &&
      apr_poll(descriptors.data(), static_cast<apr_int32_t>(descriptors.size()), &ready, 0) ==
          APR_SUCCESS) {
    for (const apr_pollfd_t& descriptor : descriptors) {
      apr_os_sock_t fd{};
      if (descriptor.rtnevents == 0 || apr_os_sock_get(&fd, descriptor.desc.s) != APR_SUCCESS) {
        continue;
      }
      const bool readable = (descriptor.rtnevents & ~APR_POLLOUT) != 0;
      const bool writable = (descriptor.rtnevents & APR_POLLOUT) != 0;
      ares_process_fd(lookup->channel, readable ? fd : ARES_SOCKET_BAD,
                      writable ? fd : ARES_SOCKET_BAD);
    }
  }
  ares_process_fd(lookup->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

// Queues an alarm for c-ares' next retry or the deadline, whichever comes first, unless one that
// comes no later is queued.
void arm(ov_tcp_lookup_t* lookup, apr_time_t now) {
  const apr_interval_time_t left = lookup->deadline - now;
  timeval longest{.tv_sec = static_cast<decltype(timeval::tv_sec)>(apr_time_sec(left)),
                  .tv_usec = static_cast<decltype(timeval::tv_usec)>(apr_time_usec(left))};
  timeval shortest{};
  const timeval* wait = ares_timeout(lookup->channel, &longest, &shortest);
  const apr_time_t due = now + apr_time_make(wait->tv_sec, wait->tv_usec);
  if (lookup->alarm > now && lookup->alarm <= due) {
    return;
  }
  ov_module_t* module = lookup->module;
  ov_module_remove_events_by_data(module, lookup->conn->sock);
  lookup->alarm = due;
  ov_event_post_at(module, OV_EVENT_WRITE, due, lookup->conn->sock);
}

}  // namespace

ov_tcp_conn_t* ov_tcp_lookup_begin(ov_module_t* module, uint16_t local_port) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  ov_pool_ptr pool = ov_pool_make_child(tcp->pool);
  ov_tcp_host_t* host = tcp->current_host != nullptr ? tcp->current_host : tcp->hostlist.first;
  ov_tcp_conn_t* conn = ov_tcp_conn_add(tcp, placeholder(pool.get()), host, host->hostname);
  conn->connecting = true;
  auto* lookup = ov_pool_new<ov_tcp_lookup_t>(pool.get());
  lookup->module = module;
  lookup->conn = conn;
  lookup->local_port = local_port;
  lookup->sockets = apr_array_make(pool.get(), 2, sizeof(lookup_socket_t));
  open_channel(lookup);
  conn->lookup = lookup;
  std::ignore = pool.release();
  return conn;
}

apr_sockaddr_t* ov_tcp_lookup_advance(ov_module_t* module, ov_tcp_conn_t* conn) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  ov_tcp_lookup_t* lookup = conn->lookup;
  OV_ASSERT(lookup != NULL);
  process(lookup);
  for (;;) {
    if (lookup->host != nullptr && lookup->host != tcp->current_host) {
      give_up_on_host(lookup);  // the active hosts have changed: the walk begins again
      lookup->walk = {};
    }
    if (lookup->host == nullptr) {
      ov_tcp_host_t* host = ov_tcp_walk_next(tcp, &lookup->walk);
      if (host == nullptr) {
        ov_tcp_throw_unresolved(tcp);
      }
      ask(lookup, host);
    }
    const apr_time_t now = ov_now();
    if (lookup->answered) {
      if (apr_sockaddr_t* address = take_answer(lookup)) {
        return address;
      }
    } else if (now >= lookup->deadline) {
      give_up_on_host(lookup);
    } else {
      arm(lookup, now);
      return nullptr;
    }
    ov_tcp_walk_pass(tcp);
  }
}

uint16_t ov_tcp_lookup_local_port(const ov_tcp_conn_t* conn) {
  OV_ASSERT(conn->lookup != NULL);
  return conn->lookup->local_port;
}
