// Lookups of host names, which hold up neither the module nor the host.

#include "common/net/tcp/resolve.h"
#include "tests/net/tcp/conversation.h"
#include "tests/net/tcp/name_server.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Lookup : testing::Test {
  Lookup() { names.ignore("silent.test"); }

  void start(std::initializer_list<const char*> hosts) {
    for (const char* name : hosts) {
      client.add_host(name, refusing.port());
    }
    client.start();
  }

  void call_reconnect() {
    ov_expr_eval_ctx_t eval_ctx{};
    eval_ctx.module = client.module;
    ov_expr_eval_tcp_reconnect(&eval_ctx, client.module);
  }

  bool looking_up() const { return client.conn() != nullptr && client.conn()->lookup != nullptr; }

  std::string port() const { return std::to_string(refusing.port()); }

  test_host_t host;
  test_name_server_t names{{{"b.test", {"127.0.0.3"}}, {"c.test", {"127.0.0.4"}}}};
  test_server_t refusing{"0.0.0.0", false};
  test_module_t client{host, test_module_t::CLIENT};
};

TEST_F(Lookup, OneThatIsNeverAnsweredHoldsNothingUpAndTimesOutLikeAConnect) {
  start({"silent.test"});
  host.run();
  EXPECT_TRUE(looking_up());
  EXPECT_THAT(host.log(), IsEmpty());
  ASSERT_TRUE(host.run_until([&] { return names.questions("silent.test") > 0; }));

  host.advance(OV_TCP_DEFAULT_CONNECT_TIMEOUT - apr_time_from_sec(1));
  host.run();
  EXPECT_THAT(host.log(), IsEmpty());
  host.advance(apr_time_from_sec(1));
  host.run();
  EXPECT_THAT(host.log(), ElementsAre("ERROR couldn't resolve any of the configured hosts! (tried "
                                      "silent.test:" +
                                          port() + ")",
                                      "INFO reconnecting in 1 sec"));
  EXPECT_FALSE(looking_up());

  EXPECT_EQ(await_reconnect(host, client.module), 1);
  EXPECT_TRUE(looking_up());
  host.advance(OV_TCP_DEFAULT_CONNECT_TIMEOUT);
  host.run();
  EXPECT_EQ(host.logged("INFO reconnecting in 2 sec"), 1);
}

TEST_F(Lookup, AHostWithoutAnAnswerIsPassedForTheNextInTheSameAttempt) {
  start({"silent.test", "b.test", "unknown.test", "c.test"});
  host.advance(OV_TCP_DEFAULT_CONNECT_TIMEOUT);
  ASSERT_TRUE(host.run_until([&] { return host.logged("connecting to") > 0; }));
  EXPECT_EQ(host.log().at(0), "INFO connecting to b.test(127.0.0.3):" + port());

  EXPECT_EQ(await_reconnect(host, client.module), 1);
  ASSERT_TRUE(host.run_until([&] { return host.logged("INFO connecting to c.test") > 0; }));
  EXPECT_GT(names.questions("unknown.test"), 0);
  EXPECT_EQ(host.logged("couldn't resolve"), 0);
}

TEST_F(Lookup, StoppingAbandonsIt) {
  names.hold();
  start({"b.test"});
  ASSERT_TRUE(host.run_until([&] { return names.questions("b.test") > 0; }));
  host.stop(client.module);
  EXPECT_EQ(client.conn(), nullptr);
  EXPECT_THAT(host.pending_events(client.module), IsEmpty());
  names.release();
  host.run();
  EXPECT_EQ(host.logged("connecting to"), 0);

  client.start();
  ASSERT_TRUE(host.run_until([&] { return host.logged("INFO connecting to b.test") > 0; }));
}

TEST_F(Lookup, ReconnectAbandonsIt) {
  names.hold();
  start({"b.test"});
  ASSERT_TRUE(host.run_until([&] { return names.questions("b.test") > 0; }));
  call_reconnect();
  host.run();
  EXPECT_THAT(host.log(), ElementsAre("INFO reconnecting in 1 sec"));
  EXPECT_EQ(client.conn(), nullptr);

  names.release();
  EXPECT_EQ(await_reconnect(host, client.module), 1);
  ASSERT_TRUE(host.run_until([&] { return host.logged("INFO connecting to b.test") > 0; }));
}

// Names of the hosts file and numeric addresses need no name server. The addresses are tried in
// the order that the system's own resolver gives them.
TEST_F(Lookup, TakesAddressesInTheSystemResolversOrder) {
  std::vector<const char*> names_to_try = {"localhost", "127.0.0.1", "0.0.0.0"};
  if (has_ipv6()) {
    names_to_try.push_back("::1");
  }
  for (size_t index = 0; index < names_to_try.size(); ++index) {
    const char* name = names_to_try[index];
    SCOPED_TRACE(name);
    std::vector<std::string> expected;
    apr_sockaddr_t* address = nullptr;
    ASSERT_EQ(apr_sockaddr_info_get(&address, name, APR_UNSPEC, 80, 0, client.tcp->pool),
              APR_SUCCESS);
    for (; address != nullptr; address = address->next) {
      char text[OV_TCP_IP_SIZE];
      apr_sockaddr_ip_getbuf(text, sizeof text, address);
      expected.emplace_back(text);
    }
    test_module_t each(host, test_module_t::CLIENT, "", "client" + std::to_string(index));
    each.add_host(name, refusing.port());
    each.start();
    std::vector<std::string> tried;
    for (size_t attempt = 0; attempt < expected.size(); ++attempt) {
      if (attempt > 0) {
        await_reconnect(host, each.module);
      }
      ASSERT_TRUE(host.run_until([&] { return each.conn() == nullptr; }));
      tried.emplace_back(each.tcp->current_host->ip);
    }
    EXPECT_EQ(tried, expected);
    EXPECT_EQ(names.questions(name), 0);
  }
  EXPECT_EQ(host.logged("couldn't resolve"), 0);
}

}  // namespace
