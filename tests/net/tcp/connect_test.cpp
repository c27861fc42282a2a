/*
 * Takes a client through connections that are refused, dropped, timed out or stopped, and checks
 * the delay before the next attempt, the log and the events left pending. The fixture's server has
 * a port but refuses connections until a test calls listen. host.advance moves the clock and
 * host.run delivers what has come due, so back-offs of minutes take no real time. The tests after
 * the fixture's own bring their own host and look at single connections.
 */
#include "tests/net/tcp/conversation.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A client whose server refuses it at first.
struct Connect : testing::Test {
  // The client is not started here, so that each test can first decide whether the server listens.
  Connect() { client.add_host(LOOPBACK, server.port()); }

  // Each await_reconnect also delivers the event it measures, so the next attempt has been made
  // before the next delay is read. With count 3 on a fresh client that is refused, this gives 1,
  // 2, 4.
  std::vector<int64_t> delays(size_t count) {
    std::vector<int64_t> seconds(count);
    std::generate(seconds.begin(), seconds.end(),
                  [&] { return await_reconnect(host, client.module); });
    return seconds;
  }

  // The peer closes the connection after it has lived that long.
  void drop_after(int seconds) {
    // The clock moves before the close, so the client sees a connection of that age end.
    host.advance(apr_time_from_sec(seconds));
    server.accept().close();
    ASSERT_TRUE(host.run_until([&] { return client.conn() == nullptr; }));
  }

  void call_reconnect() {
    ov_expr_eval_ctx_t eval_ctx{};
    eval_ctx.module = client.module;
    ov_expr_eval_tcp_reconnect(&eval_ctx, client.module);
  }

  // The order matters: the client is built on the host and must go before it, and the constructor
  // needs the server's port.
  test_host_t host;
  test_server_t server{LOOPBACK, false};
  test_module_t client{host, test_module_t::CLIENT};
};

TEST_F(Connect, TheDelayDoublesUpToItsCap) {
  client.start();
  ASSERT_TRUE(host.run_until([&] { return host.logged("reconnecting") > 0; }));
  const std::string remote = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_THAT(host.log(), ElementsAre("INFO connecting to " + remote,
                                      testing::StartsWith("ERROR couldn't connect to " + remote),
                                      "INFO reconnecting in 1 sec"));
  // After 128 doubling would give 256, which the cap cuts to 200.
  EXPECT_THAT(delays(10), ElementsAre(1, 2, 4, 8, 16, 32, 64, 128, 200, 200));
}

TEST_F(Connect, OnlyAConnectionThatOutlivesTheDelayResetsIt) {
  client.start();
  // This uses up the delays 1 to 32, and the last attempt is refused too, so 64 is already queued
  // when the server begins to listen.
  delays(6);
  server.listen();
  EXPECT_THAT(delays(1), ElementsAre(64));
  // 5 seconds are less than the delay of 64 that led to this connection, so doubling goes on to
  // 128. The 600 seconds below exceed 128, so the delay falls back to 1.
  drop_after(5);
  EXPECT_THAT(delays(1), ElementsAre(128));
  drop_after(600);
  EXPECT_THAT(delays(1), ElementsAre(1));
  EXPECT_EQ(host.logged("INFO successfully connected to 127.0.0.1:"), 3);
}

TEST_F(Connect, AFixedDelayIsHeldWithinItsLimits) {
  server.listen();
  client.start();
  for (const auto& [setting, delay] :
       {std::pair<int64_t, int>{30, 30}, {500, 200}, {INT64_MAX, 200}, {0, 1}, {-7, 1}}) {
    // Settings are forced into the range 1 to 200: 500 and INT64_MAX become 200, 0 and -7 become
    // 1.
    ov_tcp_set_reconnect_interval(client.tcp, setting);
    // A fixed delay neither doubles after a short connection nor resets after a long one.
    for (const int lifetime : {0, 600}) {
      drop_after(lifetime);
      EXPECT_THAT(delays(1), ElementsAre(delay));
    }
  }
}

TEST_F(Connect, StoppingLeavesNoEventAndStartsTheBackOffAnew) {
  client.start();
  delays(3);
  call_reconnect();
  host.stop(client.module);
  // On a stopped module this must queue nothing, or a reconnect would reach a module that no
  // longer runs.
  call_reconnect();
  EXPECT_THAT(host.pending_events(client.module), IsEmpty());

  client.start();
  // The delays 1, 2 and 4 were used up before the stop, yet the count begins at 1 again.
  EXPECT_THAT(delays(2), ElementsAre(1, 2));
}

TEST_F(Connect, RepeatedDisconnectsEndInOneReconnect) {
  server.listen();
  client.start();
  test_peer_t peer = server.accept();
  ov_tcp_add_disconnect_event(client.module, client.conn());
  ov_tcp_add_disconnect_event(client.module, client.conn());
  call_reconnect();
  host.run();

  // Receiving nothing means that the connection was closed.
  EXPECT_EQ(peer.receive(1), "");
  // await_reconnect throws unless exactly one reconnect is queued, so this checks the number of
  // events as well as the delay.
  EXPECT_THAT(delays(1), ElementsAre(2));
  EXPECT_TRUE(client.established());
}

TEST_F(Connect, AReconnectEventReplacesAConnectionThatIsOpen) {
  server.listen();
  client.start();
  test_peer_t first = server.accept();
  ov_tcp_add_reconnect_event(client.module, false);
  // Called only to deliver the reconnect; the delay itself does not matter here.
  delays(1);

  EXPECT_EQ(first.receive(1), "");
  client.send("x");
  EXPECT_EQ(server.accept().receive(1), "x");
}

TEST_F(Connect, AConnectTakesBackAPendingReconnect) {
  client.start();
  ASSERT_TRUE(
      host.run_until([&] { return count_events(host, client.module, OV_EVENT_RECONNECT) > 0; }));
  server.listen();
  EXPECT_NE(ov_tcp_connect(client.module, 0), nullptr);
  EXPECT_EQ(count_events(host, client.module, OV_EVENT_RECONNECT), 0);
  // The connect was called directly and not by an event, so the test queues the poll that lets the
  // host see its outcome.
  ov_tcp_add_poll_event(client.module);
  ASSERT_TRUE(host.run_until([&] { return client.established(); }));
  // Nor is the timeout of the connect left to come.
  host.run();
  EXPECT_THAT(host.pending_events(client.module), IsEmpty());
}

// A connect waits for its outcome in the pollset, so the host goes on meanwhile. One that has none
// within the timeout fails as a refused one does, and the next host has its turn.
TEST_F(Connect, ToAnAddressThatDropsSynsWaitsForNothingAndTimesOutIntoTheNextHost) {
  const black_hole_t hole;
  test_module_t blocked(host, test_module_t::CLIENT, "", "blocked");
  blocked.add_host(LOOPBACK, hole.port());
  // The host order matters: the hole is tried first, and the listening server is the one to fall
  // back on.
  blocked.add_host(LOOPBACK, server.port());
  server.listen();
  blocked.start();
  ASSERT_NE(blocked.conn(), nullptr);
  EXPECT_TRUE(blocked.conn()->connecting);
  // A connect in progress reports its outcome as writability, so there is no wait for input yet.
  EXPECT_EQ(ov_standin_poll_mask(blocked.module, blocked.conn()->sock), APR_POLLOUT | APR_POLLHUP);

  // Pausing leaves the connect polled, and the timeout counts from its start.
  host.pause(blocked.module);
  // One microsecond short of the timeout, so the connect must still be waiting after the run; the
  // advance by 1 below completes it.
  host.advance(OV_TCP_DEFAULT_CONNECT_TIMEOUT - 1);
  host.resume(blocked.module);
  host.run();
  ASSERT_NE(blocked.conn(), nullptr);
  EXPECT_EQ(host.logged("ERROR"), 0);

  host.advance(1);
  host.run();
  const std::string remote = "127.0.0.1:" + std::to_string(hole.port());
  EXPECT_EQ(blocked.conn(), nullptr);
  EXPECT_EQ(host.logged("ERROR couldn't connect to " + remote), 1);
  EXPECT_EQ(await_reconnect(host, blocked.module), 1);
  EXPECT_EQ(host.logged("INFO connecting to 127.0.0.1:" + std::to_string(server.port())), 1);
  ASSERT_TRUE(host.run_until([&] { return blocked.established(); }));
  blocked.send("x");
  EXPECT_EQ(server.accept().receive(1), "x");
}

TEST_F(Connect, StoppingWhileConnectingClosesAtOnceAndLeavesNoEvent) {
  const black_hole_t hole;
  // Points the client's only host at the hole before the start, so that the connect is still
  // undecided when the stop comes.
  client.tcp->hostlist.first->port = hole.port();
  client.start();
  ASSERT_NE(client.conn(), nullptr);
  host.stop(client.module);
  EXPECT_EQ(client.conn(), nullptr);
  EXPECT_THAT(host.pending_events(client.module), IsEmpty());
}

TEST_F(Connect, NothingIsPolledOrReadOnceTheHostIsStopping) {
  server.listen();
  client.start();
  test_peer_t peer = server.accept();
  peer.send("x");
  // The byte must have arrived before the stop is requested; otherwise an empty result could just
  // mean that it came too late.
  await_socket(client.conn()->sock, APR_POLLIN);
  ov_standin_request_stop();
  host.run();
  EXPECT_EQ(client.received, "");
}

TEST(LocalPort, IsWhereTheConnectionComesFrom) {
  test_host_t host;
  for (const char* address : {LOOPBACK, "::1"}) {
    if (address != LOOPBACK && !has_ipv6()) {
      GTEST_SKIP() << "the machine has no IPv6";
    }
    test_server_t server(address);
    test_module_t client(host, test_module_t::CLIENT, "", address == LOOPBACK ? "v4" : "v6");
    client.add_host(address, server.port());
    // Must be set before the start, as the connection is made from this port.
    client.local_port = free_port(address);
    client.start();
    ASSERT_TRUE(host.run_until([&] { return client.established(); }));
    EXPECT_EQ(ov_socket_peer(server.accept().sock()).port, client.local_port);
    EXPECT_EQ(ov_tcp_get_remote_conn_str(client.module, nullptr),
              (address == LOOPBACK ? "127.0.0.1:" : "[::1]:") + std::to_string(server.port()));
  }
}

TEST(Connection, ToAHostWithTlsOffIsPlainDespiteTlsSettings) {
  test_host_t host;
  // The last argument turns TLS off for this host, which must win over the TLS directive given to
  // the module.
  test_link_t link(host, "AllowUntrusted TRUE", [](ov_tcp_t* tcp, uint16_t port) {
    ov_tcp_add_host_ex(tcp, 0, nullptr, LOOPBACK, -1, port, true);
  });
  EXPECT_FALSE(ov_tcp_conn_is_ssl_enabled(link.module, nullptr));
  append_output(link.module, nullptr, "plain");
  EXPECT_EQ(link.flush(), "plain");
}

// Else records queued while it connected would wait for the next one, if the connect ended in a
// read event.
TEST(Connection, ThatIsSetUpTellsAnOutputModuleThatDataCanBeSent) {
  test_host_t host;
  test_link_t link(host);
  EXPECT_EQ(count_events(host, link.module, OV_EVENT_DATA_AVAILABLE), 0U);
  // No data was sent, so the read returns null, but it is also what completes the connect and
  // thereby queues the event.
  EXPECT_EQ(ov_tcp_read(link.module, link.sock, false), nullptr);
  EXPECT_FALSE(link.module->tcp->connections.first->connecting);
  EXPECT_EQ(count_events(host, link.module, OV_EVENT_DATA_AVAILABLE), 1U);
}

TEST(Connection, ThatIsGoneAnswersEveryCallHarmlessly) {
  test_host_t host;
  test_link_t link(host);
  ov_module_t* module = link.module;
  // A null socket stands for the client's one connection, so this is the pool of link.sock while
  // it is open. Once that is closed, the same calls find no connection: they return null, report
  // end of file both ways and queue no event.
  EXPECT_EQ(ov_tcp_get_conn_pool(module, nullptr), apr_socket_pool_get(link.sock));
  ov_tcp_socket_close(module, link.sock);

  ov_tcp_socket_close(module, nullptr);
  ov_tcp_write(module, nullptr);
  EXPECT_THAT(host.pending_events(module), IsEmpty());
  EXPECT_EQ(ov_tcp_read(module, nullptr, false), nullptr);
  EXPECT_EQ(ov_tcp_can_write(module, nullptr), nullptr);
  EXPECT_EQ(ov_tcp_get_input(module, nullptr), nullptr);
  EXPECT_EQ(ov_tcp_get_output(module, nullptr, 1), nullptr);
  EXPECT_EQ(ov_tcp_get_conn_pool(module, nullptr), nullptr);
  EXPECT_TRUE(ov_tcp_conn_is_read_eof(module, nullptr));
  EXPECT_TRUE(ov_tcp_conn_is_write_eof(module, nullptr));
}

TEST(Connection, LeftOpenGoesWithItsModule) {
  test_host_t host;
  const test_server_t server;
  // With no handler for stopping, nothing but the destruction of the pool closes the connection.
  constexpr ov_module_descriptor_t NEVER_CLOSES = {
      .init = [](ov_module_t* module) { ov_module_pollset_init(module); }};
  ov_module_t* module = host.configure(NEVER_CLOSES, "");
  host.start(module);
  // A child pool can be destroyed by itself while the module and its own pool live on.
  ov_pool_ptr pool = ov_pool_make_child(module->pool);
  module->tcp = ov_tcp_new(pool.get(), 0);
  module->tcp->ssl_conf = ov_ssl_conf_init_ex(pool.get(), false);
  ov_tcp_add_host(module->tcp, LOOPBACK, -1, server.port());
  ASSERT_NE(ov_tcp_connect(module, 0), nullptr);

  // The message counted below appears at debug level, so the level is raised before the pool goes.
  host.configure_globals("LogLevel debug");
  pool.reset();
  EXPECT_EQ(host.logged("ov_ssl_destroy started"), 1);
}

}  // namespace
