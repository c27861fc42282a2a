// The host lists, and the walk over their addresses.

#include <string>

#include "common/net/tcp/internal.h"
#include "common/support/string.h"

namespace {

using host_list_t = ov_dlist_t<ov_tcp_host_t>;

// While no host is active every id counts as active, so the first host added decides which list
// that is. Hosts of one id are thus together on one of the two lists.
bool is_active(const ov_tcp_t* tcp, int list_id) {
  return tcp->hostlist.first == nullptr || tcp->hostlist.first->list_id == list_id;
}

// Hosts are appended in the order they are met, so their failover order survives the move.
void move_hosts(host_list_t& from, host_list_t& to, int list_id) {
  for (ov_tcp_host_t* host : from) {
    if (host->list_id == list_id) {
      ov_dlist_remove(from, host);
      ov_dlist_append(to, host);
    }
  }
}

// Compares the IP addresses only; the port plays no part.
bool was_tried(const ov_tcp_host_t* host, const apr_sockaddr_t* address) {
  const apr_sockaddr_t* tried = host->tried_addresses;
  while (tried != nullptr && apr_sockaddr_equal(tried, address) == 0) {
    tried = tried->next;
  }
  return tried != nullptr;
}

bool any_untried(const ov_tcp_host_t* host, const apr_sockaddr_t* addresses) {
  while (addresses != nullptr && was_tried(host, addresses)) {
    addresses = addresses->next;
  }
  return addresses != nullptr;
}

// Records the address as handed out and returns a copy, which lives until forget_tried. With A and
// B resolved, the first call returns A and leaves used_up false, the second returns B and sets it.
apr_sockaddr_t* add_tried(const ov_tcp_t* tcp, ov_tcp_host_t* host, apr_sockaddr_t* address) {
  apr_sockaddr_t* earlier = host->tried_addresses;
  // The tried addresses of a host share one pool, so that destroying it frees them together.
  apr_pool_t* pool = earlier != nullptr ? earlier->pool : ov_pool_create_child(tcp->pool);
  // APR copies a whole chain, so the address is cut loose first. The rest is kept to see whether
  // anything is left to try.
  apr_sockaddr_t* rest = std::exchange(address->next, nullptr);
  apr_sockaddr_t* copy = nullptr;
  OV_ASSERT(apr_sockaddr_info_copy(&copy, address, pool) == APR_SUCCESS);
  copy->next = earlier;
  host->tried_addresses = copy;
  // Comes after the new address is on the tried list, so a duplicate of it further down the chain
  // does not count as untried.
  host->used_up = !any_untried(host, rest);
  apr_sockaddr_ip_getbuf(host->ip, sizeof host->ip, copy);
  return copy;
}

void forget_tried(ov_tcp_t* tcp, ov_tcp_host_t* host) {
  // The context's current address may lie in the pool destroyed below, so the pointer goes first.
  if (host == tcp->current_host) {
    tcp->sa = nullptr;
  }
  host->used_up = false;
  if (const apr_sockaddr_t* tried = std::exchange(host->tried_addresses, nullptr)) {
    apr_pool_destroy(tried->pool);
  }
}

// Goes once through the hosts, from the current one to the last.
apr_sockaddr_t* walk(ov_tcp_t* tcp) {
  // The loop variable is a reference to current_host itself: a host that gives an address stays
  // current for the next call, and running off the end leaves null.
  for (ov_tcp_host_t*& host = tcp->current_host; host != nullptr; host = OV_DLIST_NEXT(host)) {
    if (apr_sockaddr_t* address = ov_tcp_resolve_next_host_address(tcp, host)) {
      return address;
    }
  }
  return nullptr;
}

// Sends each host that is used up to the back, until all have been asked from their beginning.
apr_sockaddr_t* go_round(ov_tcp_t* tcp) {
  // Ends even if nothing resolves. With A used up and B failing, A goes to the back, B is marked
  // as the first fresh host and fails, A is asked anew, and meeting B again ends the round.
  ov_tcp_walk_t round{};
  while (ov_tcp_host_t* host = ov_tcp_walk_next(tcp, &round)) {
    if (apr_sockaddr_t* address = ov_tcp_resolve_next_host_address(tcp, host)) {
      return address;
    }
    ov_tcp_walk_pass(tcp);
  }
  return nullptr;
}

// "a:443, [::1]:443": the hosts that were tried, so that a failure says where to look.
std::string active_hosts_text(const ov_tcp_t* tcp) {
  std::string text;
  for (const ov_tcp_host_t* host : tcp->hostlist) {
    const bool is_v6 = std::string_view(host->hostname).find(':') != std::string_view::npos;
    text += text.empty() ? "" : ", ";
    text += is_v6 ? "[" + std::string(host->hostname) + "]" : std::string(host->hostname);
    text += ":" + std::to_string(host->port != 0 ? host->port : tcp->default_port);
  }
  return text;
}

const ov_tcp_host_t& checked(const ov_tcp_host_t* host) {
  OV_ASSERT(host != NULL);
  return *host;
}

}  // namespace

ov_tcp_host_t* ov_tcp_add_host_ex(ov_tcp_t* tcp, int list_id, ov_tcp_host_t* insert_after,
                                  const char* hostname, int32_t len, uint16_t port, bool ssl_off) {
  OV_ASSERT(tcp != NULL);
  OV_ASSERT(hostname != NULL);
  auto* host = ov_pool_new<ov_tcp_host_t>(tcp->pool);
  // A negative length means that the name ends with a null character. It is copied, so the
  // caller's buffer need not last.
  host->hostname = ov_pool_copy(
      tcp->pool, len < 0 ? hostname : std::string_view(hostname, static_cast<size_t>(len)));
  host->port = port != 0 ? port : tcp->default_port;
  host->list_id = list_id;
  host->ssl_off = ssl_off;
  host->opaque = ov_tcp_array_new<void*>(tcp->pool, tcp->host_opaque_size);

  host_list_t& list = is_active(tcp, list_id) ? tcp->hostlist : tcp->inactive_hostlist;
  if (insert_after != nullptr) {
    // Equal ids guarantee that insert_after is on the list chosen above.
    OV_ASSERT(insert_after->list_id == host->list_id);
  }
  ov_dlist_insert_after(list, insert_after != nullptr ? insert_after : list.last, host);
  return host;
}

ov_tcp_host_t* ov_tcp_add_host(ov_tcp_t* tcp, const char* hostname, int32_t len, uint16_t port) {
  return ov_tcp_add_host_ex(tcp, 0, nullptr, hostname, len, port, false);
}

// Swaps whole lists by id and needs at least one active host. Choosing the list that is already
// active changes nothing and keeps the failover position.
void ov_tcp_set_active_hostlist(ov_tcp_t* tcp, int list_id) {
  OV_ASSERT(tcp != NULL);
  const int active_id = checked(tcp->hostlist.first).list_id;
  if (active_id == list_id) {
    return;
  }
  // Checked before anything moves, so an unknown id cannot leave the active list empty.
  const ov_tcp_host_t* inactive_host = ov_tcp_get_next_host(tcp, list_id, nullptr);
  OV_ASSERT(inactive_host != NULL);
  move_hosts(tcp->hostlist, tcp->inactive_hostlist, active_id);
  move_hosts(tcp->inactive_hostlist, tcp->hostlist, list_id);
  // The current host has just moved to the inactive list, where a walk must not go on.
  ov_tcp_restart_failover(tcp);
}

int ov_tcp_get_active_hostlist(const ov_tcp_t* tcp) {
  OV_ASSERT(tcp != NULL);
  OV_ASSERT(OV_DLIST_FIRST(&(tcp->hostlist)) != NULL);
  return tcp->hostlist.first->list_id;
}

// Start with previous null and pass each result back in. The inactive list mixes several ids, so
// hosts of other ids are skipped.
ov_tcp_host_t* ov_tcp_get_next_host(const ov_tcp_t* tcp, int list_id,
                                    const ov_tcp_host_t* previous) {
  OV_ASSERT(tcp != NULL);
  const host_list_t& list = is_active(tcp, list_id) ? tcp->hostlist : tcp->inactive_hostlist;
  ov_tcp_host_t* host = previous != nullptr ? OV_DLIST_NEXT(previous) : list.first;
  while (host != nullptr && host->list_id != list_id) {
    host = OV_DLIST_NEXT(host);
  }
  return host;
}

const char* ov_tcp_get_hostname(const ov_tcp_host_t* host) { return checked(host).hostname; }
uint16_t ov_tcp_get_port(const ov_tcp_host_t* host) { return checked(host).port; }
bool ov_tcp_host_is_ssl_enabled(const ov_tcp_host_t* host) { return !checked(host).ssl_off; }

apr_sockaddr_t* ov_tcp_resolve_next_host_address(ov_tcp_t* tcp, ov_tcp_host_t* host) {
  OV_ASSERT(tcp != NULL);
  const uint16_t port = ov_tcp_host_port(tcp, &checked(host));
  // The resolved chain lasts only for this call, which is why ov_tcp_take_untried hands out a
  // copy. Each call resolves anew, and the tried list carries the progress between calls.
  const ov_pool_ptr scratch = ov_pool_make_child(tcp->pool);
  apr_sockaddr_t* addresses = nullptr;
  if (apr_sockaddr_info_get(&addresses, host->hostname, APR_UNSPEC, port, 0, scratch.get()) !=
      APR_SUCCESS) {
    // A failed lookup counts as an empty chain: the host forgets its tried addresses and gives
    // null.
    addresses = nullptr;
  }
  return ov_tcp_take_untried(tcp, host, addresses);
}

apr_sockaddr_t* ov_tcp_resolve_next_address(ov_tcp_t* tcp, bool rotate) {
  OV_ASSERT(tcp != NULL);
  const bool under_way = tcp->current_host != nullptr;
  if (!under_way) {
    tcp->current_host = tcp->hostlist.first;
  }
  apr_sockaddr_t* address = rotate ? go_round(tcp) : walk(tcp);
  // Null is returned without a throw only when a walk without rotation was under way and has
  // passed the last host. The next call then starts at the first host again.
  if (address == nullptr && (rotate || !under_way)) {
    ov_tcp_throw_unresolved(tcp);
  }
  return address;
}

uint16_t ov_tcp_host_port(const ov_tcp_t* tcp, const ov_tcp_host_t* host) {
  const uint16_t port = host->port != 0 ? host->port : tcp->default_port;
  OV_ASSERT(port != 0);
  return port;
}

ov_tcp_host_t* ov_tcp_walk_next(ov_tcp_t* tcp, ov_tcp_walk_t* walk) {
  if (tcp->current_host == nullptr) {
    tcp->current_host = tcp->hostlist.first;
  }
  // ov_tcp_walk_pass moves the head of the list, so the current host must be the head. A walk
  // without rotation that has gone past the first host must be restarted before this is used.
  OV_ASSERT(tcp->current_host == OV_DLIST_FIRST(&(tcp->hostlist)));
  for (ov_tcp_host_t* host = tcp->current_host; host != walk->first_fresh;
       host = tcp->current_host) {
    // Set once per round. An empty list ends the loop at once, as both sides of its condition are
    // null.
    if (walk->first_fresh == nullptr && host->tried_addresses == nullptr) {
      walk->first_fresh = host;
    }
    if (!host->used_up) {
      return host;
    }
    ov_tcp_walk_pass(tcp);
  }
  return nullptr;
}

void ov_tcp_walk_pass(ov_tcp_t* tcp) {
  ov_tcp_host_t* host = tcp->current_host;
  OV_ASSERT(host == OV_DLIST_FIRST(&(tcp->hostlist)));
  // Done while the host is still current, as forget_tried clears the context's address only then.
  forget_tried(tcp, host);
  ov_dlist_append(tcp->hostlist, ov_dlist_pop(tcp->hostlist));
  tcp->current_host = tcp->hostlist.first;
}

// With A and B resolved, successive calls give A, B, null and then A again: the null also resets
// the host.
apr_sockaddr_t* ov_tcp_take_untried(ov_tcp_t* tcp, ov_tcp_host_t* host, apr_sockaddr_t* resolved) {
  for (apr_sockaddr_t* address = resolved; address != nullptr; address = address->next) {
    if (!was_tried(host, address)) {
      return add_tried(tcp, host, address);
    }
  }
  forget_tried(tcp, host);
  return nullptr;
}

void ov_tcp_throw_unresolved(const ov_tcp_t* tcp) {
  OV_THROW("couldn't resolve any of the configured hosts! (tried %s)",
           active_hosts_text(tcp).c_str());
}

void ov_tcp_restart_failover(ov_tcp_t* tcp) {
  if (tcp->current_host != nullptr) {
    // Must precede the reset of current_host, which forget_tried compares with.
    forget_tried(tcp, tcp->current_host);
  }
  tcp->current_host = nullptr;
}
