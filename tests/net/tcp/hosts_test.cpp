/*
 * Checks the bookkeeping around hosts: the order of numbered lists, the switch between them,
 * default ports, and the slots that hold a caller's pointers. The Hosts tests call a bare ov_tcp_t
 * directly, without a module or a connection. The Slots test needs a live link, because some slots
 * last only as long as a connection.
 */
#include "tests/net/tcp/conversation.h"

namespace {

struct Hosts : testing::Test {
  // Without a host to follow, the new one goes to the end of its list. The -1 takes the whole name
  // and the 0 leaves the port unset.
  ov_tcp_host_t* add(int list_id, const char* name, ov_tcp_host_t* after = nullptr) {
    return ov_tcp_add_host_ex(tcp, list_id, after, name, -1, 0, false);
  }

  // A null host starts the walk and a null result ends it, so a list without hosts gives an empty
  // string.
  std::string names(int list_id) const {
    std::string text;
    for (const ov_tcp_host_t* each = ov_tcp_get_next_host(tcp, list_id, nullptr); each != nullptr;
         each = ov_tcp_get_next_host(tcp, list_id, each)) {
      text += ov_tcp_get_hostname(each);
    }
    return text;
  }

  test_host_t host;
  // Members are initialised in the order of declaration, so host exists before the context is
  // asked for its pool.
  ov_tcp_t* tcp = ov_tcp_new(ov_ctx_get()->pool, 0);
};

TEST_F(Hosts, ListsKeepTheirOrderThroughInsertionsAndSwitches) {
  add(0, "a");
  ov_tcp_host_t* p = add(1, "p");
  add(2, "x");
  add(0, "b");
  add(1, "r");
  add(1, "q", p);
  EXPECT_EQ(ov_tcp_get_active_hostlist(tcp), 0);

  // The repeated 1 covers a switch to the list that is already active. List 3 has no hosts, hence
  // the space that ends the expected text.
  for (const int active : {1, 1, 2, 0, 1}) {
    ov_tcp_set_active_hostlist(tcp, active);
    EXPECT_EQ(ov_tcp_get_active_hostlist(tcp), active);
    EXPECT_EQ(names(0) + " " + names(1) + " " + names(2) + " " + names(3), "ab pqr x ");
  }
  add(0, "c");
  // "t" goes in after "s", the last host, and so becomes the end of the list itself. If the list
  // kept "s" as its end, "u" would land before "t".
  add(1, "t", add(1, "s"));
  add(1, "u");
  EXPECT_EQ(names(0) + " " + names(1), "abc pqrstu");
}

TEST_F(Hosts, ASwitchStartsFailoverAfresh) {
  ov_tcp_set_default_port(tcp, 514);
  const ov_tcp_host_t* target = add(0, "127.0.0.1");
  const ov_tcp_host_t* proxy = add(1, "127.0.0.2");
  // Sets up a failover under way on list 0, with an address chosen and one recorded as tried, for
  // the switch to clear.
  tcp->sa = ov_tcp_resolve_next_address(tcp, true);

  ov_tcp_set_active_hostlist(tcp, 1);
  EXPECT_EQ(tcp->sa, nullptr);
  EXPECT_EQ(target->tried_addresses, nullptr);
  ov_tcp_resolve_next_address(tcp, true);
  EXPECT_EQ(tcp->current_host, proxy);
  EXPECT_STREQ(proxy->ip, "127.0.0.2");
}

TEST_F(Hosts, TheDefaultPortServesEveryHostWithoutOne) {
  // The length 9 takes only the address out of the text, and the port is passed by itself.
  const ov_tcp_host_t* own = ov_tcp_add_host(tcp, "127.0.0.1:80", 9, 80);
  const ov_tcp_host_t* early = add(0, LOOPBACK);
  ov_tcp_host_t* inactive = add(1, LOOPBACK);
  ov_tcp_set_default_port(tcp, 514);

  EXPECT_STREQ(ov_tcp_get_hostname(own), LOOPBACK);
  EXPECT_EQ(ov_tcp_get_port(own), 80);
  EXPECT_EQ(ov_tcp_get_port(early), 514);
  EXPECT_EQ(ov_tcp_get_port(add(0, LOOPBACK)), 514);
  // The default is not copied to a host on an inactive list, but resolving that host still applies
  // it.
  EXPECT_EQ(ov_tcp_get_port(inactive), 0);
  EXPECT_EQ(ov_tcp_resolve_next_host_address(tcp, inactive)->port, 514);
}

TEST(Slots, BelongToOneHostOrOneConnection) {
  test_host_t host;
  int value = 0;
  test_link_t link(host, "", [&](ov_tcp_t* tcp, uint16_t port) {
    // Hosts and connections number their slots separately, each from 0.
    for (uint32_t idx = 0; idx < 2; ++idx) {
      EXPECT_EQ(ov_tcp_register_host_opaque_idx(tcp), idx);
      EXPECT_EQ(ov_tcp_register_conn_opaque_idx(tcp), idx);
    }
    ov_tcp_set_host_opaque_ptr(tcp, ov_tcp_add_host(tcp, LOOPBACK, -1, port), 1, &value);
  });
  const ov_tcp_host_t* current = ov_tcp_get_current_host(link.module, nullptr);
  EXPECT_EQ(ov_tcp_get_host_opaque_ptr(link.module->tcp, current, 0), nullptr);
  EXPECT_EQ(ov_tcp_get_host_opaque_ptr(link.module->tcp, current, 1), &value);

  ov_tcp_set_conn_opaque_ptr(link.module, nullptr, 1, &value);
  EXPECT_EQ(ov_tcp_get_conn_opaque_ptr(link.module, link.sock, 1), &value);
  // The new connection starts with empty slots, so the pointer set on the old one is gone.
  link.reconnect();
  EXPECT_EQ(ov_tcp_get_conn_opaque_ptr(link.module, link.sock, 1), nullptr);

  ov_tcp_socket_close(link.module, nullptr);
  // With no connection left, setting a slot does nothing and reading it gives null.
  ov_tcp_set_conn_opaque_ptr(link.module, nullptr, 1, &value);
  EXPECT_EQ(ov_tcp_get_conn_opaque_ptr(link.module, nullptr, 1), nullptr);
}

}  // namespace
