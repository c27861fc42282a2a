// The walk over hosts and their addresses, with resolvers of the test's own: a name server for
// connecting, and in place of the system's resolver for listening.

#include "common/net/tcp/resolve.h"
#include "common/support/dlist.h"
#include "tests/net/tcp/conversation.h"
#include "tests/net/tcp/name_server.h"

namespace {

// "unknown" does not exist.
const test_name_server_t::table_t NAMES = {
    {"a", {"127.0.0.1", "127.0.0.2", "127.0.0.1"}},
    {"b", {"127.0.0.3"}},
    {"six", {"::1"}},
};

}  // namespace

using resolver_t = decltype(apr_sockaddr_info_get);
// With the linker's --wrap option for this symbol, calls to apr_sockaddr_info_get arrive at the
// __wrap_ function, while __real_ reaches APR's own. Both need C linkage, since the linker matches
// the plain names.
extern "C" resolver_t __real_apr_sockaddr_info_get, __wrap_apr_sockaddr_info_get;

apr_status_t __wrap_apr_sockaddr_info_get(apr_sockaddr_t** result, const char* name,
                                          apr_int32_t family, apr_port_t port, apr_int32_t flags,
                                          apr_pool_t* pool) {
  // Null and names outside the table go to APR, so literal addresses still work. "unknown" is held
  // back here, or the real resolver would be asked about it.
  if (name == nullptr || (NAMES.find(name) == NAMES.end() && std::string_view(name) != "unknown")) {
    return __real_apr_sockaddr_info_get(result, name, family, port, flags, pool);
  }
  const auto entry = NAMES.find(name);
  if (entry == NAMES.end()) {
    return APR_ENOENT;
  }
  // Each lookup writes to the slot that result points at, and result then moves to the next field
  // of the entry just made, so the following lookup extends the chain. "a" gives three entries in
  // table order, its duplicate included.
  for (const std::string& address : entry->second) {
    OV_CHECK_APR(__real_apr_sockaddr_info_get(result, address.c_str(), family, port, flags, pool));
    result = &(*result)->next;
  }
  return APR_SUCCESS;
}

namespace {

// The module is declared last and so destroyed first, while the host and the name server it works
// with still exist.
struct Failover : testing::Test {
  void start(test_module_t::role_t role, std::initializer_list<const char*> names, uint16_t port) {
    module.emplace(host, role);
    for (const char* name : names) {
      module->add_host(name, port);
    }
    module->start();
    settle();
  }

  // Settling after each reconnect lets the lookup finish, so that the attempt is in the log before
  // the next round begins.
  void retry(int times) {
    while (times-- > 0) {
      await_reconnect(host, module->module);
      settle();
    }
  }

  // Runs until no lookup is under way.
  void settle() {
    // Having no connection at all counts as settled too. A failed assertion here leaves only this
    // function, not the test that called it.
    ASSERT_TRUE(host.run_until([&] {
      const ov_tcp_conn_t* conn = module->conn();
      return conn == nullptr || conn->lookup == nullptr;
    }));
  }

  // Where it has tried to connect since the last call, without the ports.
  std::string attempts() {
    std::string text;
    const std::string_view prefix = "INFO connecting to ";
    for (const std::string& line : host.log()) {
      if (line.starts_with(prefix)) {
        // The cut is at the last colon, the one before the port, so colons inside an IPv6 address
        // survive: "six([::1]):514" gives "six([::1]) ".
        text += line.substr(prefix.size(), line.rfind(':') - prefix.size()) + " ";
      }
    }
    // This empties the whole log, so other messages must be counted before attempts() is called.
    host.clear_log();
    return text;
  }

  test_host_t host;
  test_name_server_t name_server{NAMES};
  std::optional<test_module_t> module;
};

TEST_F(Failover, TriesEveryAddressOfEveryHostInTurn) {
  const test_server_t refusing("0.0.0.0", false);
  start(test_module_t::CLIENT, {"unknown", "a", "unknown", "b"}, refusing.port());
  // The start makes one attempt and the retries six more. One round has three addresses, as the
  // duplicate of "a" and both "unknown" hosts are passed over, so seven attempts are two rounds
  // and one.
  retry(6);
  EXPECT_EQ(attempts(),
            "a(127.0.0.1) a(127.0.0.2) b(127.0.0.3) a(127.0.0.1) a(127.0.0.2) b(127.0.0.3) "
            "a(127.0.0.1) ");
}

TEST_F(Failover, GoesRoundASingleHostToo) {
  const test_server_t refusing("0.0.0.0", false);
  start(test_module_t::CLIENT, {"a"}, refusing.port());
  retry(2);
  EXPECT_EQ(attempts(), "a(127.0.0.1) a(127.0.0.2) a(127.0.0.1) ");
}

TEST_F(Failover, ReturnsToTheAddressThatWorkedUntilThatFails) {
  std::optional<test_server_t> server("127.0.0.2");
  start(test_module_t::CLIENT, {"a", "b"}, server->port());
  // Only the second address of "a" has a server, so the first attempt fails and this retry
  // connects.
  retry(1);
  EXPECT_EQ(attempts(), "a(127.0.0.1) a(127.0.0.2) ");
  const ov_tcp_status_report_t* report = ov_tcp_get_status_report(module->tcp->pool, module->tcp);
  ASSERT_EQ(report->connection_count, 1);
  EXPECT_THAT(report->connection_entries[0],
              testing::FieldsAre(testing::StrEq("127.0.0.2"), testing::StrEq("a"), server->port()));

  // The answer has to arrive before the close: an address that closes without one is left for the
  // next, as the test below shows.
  test_peer_t peer = server->accept();
  peer.send("answer");
  ASSERT_TRUE(host.run_until([&] { return module->received == "answer"; }));
  peer.close();
  // With the server gone, the return to the address that worked fails, and the second retry moves
  // on to "b".
  server.reset();
  ASSERT_TRUE(host.run_until([&] { return module->conn() == nullptr; }));
  retry(2);
  EXPECT_EQ(attempts(), "a(127.0.0.2) b(127.0.0.3) ");
}

TEST_F(Failover, MovesOnFromAnAddressThatClosesBeforeItAnswers) {
  std::optional<test_server_t> server("0.0.0.0");
  start(test_module_t::CLIENT, {"a", "b"}, server->port());
  for (const char* next : {"a(127.0.0.2) ", "b(127.0.0.3) ", "a(127.0.0.1) "}) {
    server->accept().close();
    ASSERT_TRUE(host.run_until([&] { return module->conn() == nullptr; }));
    // Drops the line of the attempt that was just closed, so that attempts() sees the next one
    // alone.
    host.clear_log();
    retry(1);
    EXPECT_EQ(attempts(), next);
  }
}

TEST_F(Failover, KeepsTryingWhenNoNameResolves) {
  start(test_module_t::CLIENT, {"unknown", "unknown"}, 514);
  retry(2);
  // Three failures: one from the start and one from each retry. Both entries are named although
  // they are equal.
  EXPECT_EQ(host.logged("ERROR couldn't resolve any of the configured hosts! "
                        "(tried unknown:514, unknown:514)"),
            3);
  EXPECT_EQ(attempts(), "");
}

TEST_F(Failover, NamesAnIpv6AddressInBrackets) {
  if (!has_ipv6()) {
    GTEST_SKIP() << "the machine has no IPv6";
  }
  const test_server_t server("::1");
  start(test_module_t::CLIENT, {"six"}, server.port());
  EXPECT_EQ(attempts(), "six([::1]) ");
}

// A host whose addresses are used up is passed without asking for them again.
TEST_F(Failover, EachAttemptLooksUpOneHost) {
  const test_server_t refusing("0.0.0.0", false);
  start(test_module_t::CLIENT, {"a", "b"}, refusing.port());
  std::string lookups;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The lookup made by start() came earlier and is not counted. On the second pass "a" is used
    // up, and moving to "b" must cost one lookup, not two.
    const uint64_t before = ov_tcp_resolver_seam.lookups;
    retry(1);
    lookups += std::to_string(ov_tcp_resolver_seam.lookups - before) + " ";
  }
  EXPECT_EQ(lookups, "1 1 1 1 1 1 ");
  EXPECT_EQ(attempts(),
            "a(127.0.0.1) a(127.0.0.2) b(127.0.0.3) a(127.0.0.1) a(127.0.0.2) b(127.0.0.3) "
            "a(127.0.0.1) ");
}

TEST_F(Failover, ListeningCoversEveryAddressOnce) {
  // One port serves all three addresses. Listening twice on the duplicate of "a" would show up as
  // a second entry or as an error.
  start(test_module_t::TCP_SERVER, {"a", "unknown", "b"}, free_port("0.0.0.0"));
  std::string addresses;
  for (const ov_tcp_listener_t* listener : module->tcp->listeners) {
    addresses += std::string(listener->hostname) + "=" + listener->ip + " ";
  }
  EXPECT_EQ(addresses, "a=127.0.0.1 a=127.0.0.2 b=127.0.0.3 ");
  EXPECT_EQ(host.logged("ERROR"), 0);
}

TEST_F(Failover, ListeningIsRetriedWhenNoNameResolves) {
  start(test_module_t::TCP_SERVER, {"unknown"}, 514);
  // ElementsAre matches the entire log, so a further message or another order fails as well.
  EXPECT_THAT(host.log(),
              testing::ElementsAre("ERROR couldn't resolve any of the configured hosts! "
                                   "(tried unknown:514)",
                                   "ERROR couldn't listen on any of the configured hosts!",
                                   "INFO retrying in 1 sec"));
}

}  // namespace
