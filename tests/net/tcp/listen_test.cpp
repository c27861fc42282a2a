/*
 * Runs servers against real sockets and checks whom they let in, what they report and how
 * listeners and connections end. Listen repeats its tests over IPv4 and IPv6: start() sets up a
 * server on a free port, connect() brings in a peer and turns the event loop until the server has
 * reacted. Listeners repeats its tests for TCP and UDP and looks at binding, retrying and closing.
 * Log lines and events serve as evidence throughout, so each count depends on what was logged
 * before it.
 */
#include "common/support/dlist.h"
#include "tests/net/tcp/conversation.h"

namespace {

struct Listen : testing::TestWithParam<const char*> {
  // A skip in SetUp also keeps the test body from running, so the tests themselves need not ask
  // for IPv6.
  void SetUp() override {
    if (is_v6() && !has_ipv6()) {
      GTEST_SKIP() << "the machine has no IPv6";
    }
  }

  static const char* address() { return GetParam(); }
  static bool is_v6() { return address()[0] == ':'; }

  void start(test_module_t::role_t role, const std::string& directives = "") {
    // emplace destroys the previous server before it builds the next, so a test may call start()
    // twice. The number gives each server a name of its own.
    server.emplace(host, role, directives, "server" + std::to_string(++servers));
    port = free_port(address());
    server->add_host(address(), port);
    server->start();
  }

  test_peer_t connect() {
    const uint32_t before = server->tcp->conn_counter;
    test_peer_t peer = test_peer_t::connect_to(port, address());
    // A refused connection does not raise the counter but logs an error, so either ends the wait.
    // An error already in the log would end it too early.
    EXPECT_TRUE(host.run_until(
        [&] { return server->tcp->conn_counter > before || host.logged("ERROR") > 0; }));
    return peer;
  }

  std::string tls_directives() const {
    return "CAFile '" + host.write_file("ca.pem", ca.pem()) + "'\nCertFile '" +
           host.write_file("own.pem", own.pem()) + "'\nCertKeyFile '" +
           host.write_file("own.key", own.key_pem()) + "'\n";
  }

  // True when the server gets what a TLS client with that context sends.
  bool admits(SSL_CTX* context) {
    // The previous client has to be gone from the server, and its log and data cleared, or its
    // outcome would be taken for that of the new one.
    client.reset();
    EXPECT_TRUE(host.run_until([&] { return server->conn() == nullptr; }));
    host.clear_log();
    server->received.clear();
    client.emplace(connect());
    client->start_tls(context, false);
    std::string_view text = "hello";
    EXPECT_TRUE(host.run_until([&] {
      // While the handshake is under way a send may take nothing, so the part not yet taken is
      // offered again on each turn.
      text.remove_prefix(client->try_send(text));
      return server->received == "hello" || host.logged("ERROR") > 0;
    }));
    // What the server received decides, not what the client sent: in TLS 1.3 a client can send
    // before the server has judged its certificate.
    return server->received == "hello";
  }

  apr_socket_t* listener() const { return server->tcp->listeners.first->sock; }

  test_host_t host;
  test_cert_t ca = test_cert_t::authority("CA");
  test_cert_t own = ca.issue("server", "");
  std::optional<test_module_t> server;
  std::optional<test_peer_t> client;
  uint16_t port = 0;
  int servers = 0;
};

TEST_P(Listen, AcceptsConnectionsThatCarryDataBothWays) {
  start(test_module_t::TCP_SERVER);
  // With nobody waiting, accept returns null at once.
  EXPECT_EQ(ov_tcp_accept(server->module, listener()), nullptr);
  test_peer_t peer = connect();
  peer.send("ping");
  ASSERT_TRUE(host.run_until([&] { return server->received == "ping"; }));
  server->send("pong");
  EXPECT_EQ(peer.receive(4), "pong");

  EXPECT_EQ(host.logged(std::string("INFO connection accepted from ") +
                        (is_v6() ? "[::1]:" : "127.0.0.1:") + std::to_string(peer.local_port())),
            1);
  EXPECT_STREQ(static_cast<const char*>(
                   ov_module_input_data_get(server->conn()->input, "ov_module_recv_from_str")),
               address());
  // Beside a listener, no connection is the only one.
  EXPECT_EQ(ov_tcp_get_input(server->module, nullptr), nullptr);
  EXPECT_EQ(ov_tcp_get_input(server->module, listener()), nullptr);
  // A connection's socket is no listener, so nothing can be accepted from it.
  EXPECT_EQ(ov_tcp_accept(server->module, server->conn()->sock), nullptr);

  peer.close();
  ASSERT_TRUE(host.run_until([&] { return server->conn() == nullptr; }));
  // A server does not reconnect when a peer leaves; it just goes on listening.
  EXPECT_EQ(count_events(host, server->module, OV_EVENT_RECONNECT), 0);
  EXPECT_EQ(host.logged("ERROR"), 0);
}

TEST_P(Listen, LetsInOnlyWhatAllowIpNames) {
  start(test_module_t::TCP_SERVER, "AllowIp 10.0.0.0/8\nAllowIp 127.0.0.0/8\nAllowIp ::1");
  connect();
  EXPECT_EQ(server->tcp->conn_counter, 1);

  start(test_module_t::TCP_SERVER, "AllowIp 10.0.0.0/8\nAllowIp fe80::/10");
  // Empty text for one expected byte means that the server closed the connection without sending
  // anything.
  EXPECT_EQ(connect().receive(1), "");
  EXPECT_EQ(host.logged(std::string("ERROR Refusing connection from ") + address()), 1);
  EXPECT_EQ(server->tcp->conn_counter, 0);
  // Turning a peer away must not stop the listener from being polled.
  EXPECT_NE(ov_standin_poll_mask(server->module, listener()), 0);
}

TEST_P(Listen, OverTlsDemandsATrustedClientCertificate) {
  const test_tls_context_ptr anonymous(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  // This certificate is in order but comes from an authority that the server's CAFile does not
  // contain.
  const test_tls_context_ptr stranger = test_cert_t::authority("Other").issue("eve", "").context();
  start(test_module_t::TCP_SERVER, tls_directives());
  ASSERT_TRUE(admits(ca.issue("alice", "").context(&ca).get()));
  EXPECT_EQ(server->conn()->input->name, std::string("alice (") + address() + ")");
  EXPECT_FALSE(admits(anonymous.get()));
  EXPECT_EQ(host.logged("peer did not return a certificate"), 1);
  EXPECT_FALSE(admits(stranger.get()));
  EXPECT_EQ(host.logged("SSL certificate verification failed: "), 1);

  start(test_module_t::TCP_SERVER, tls_directives() + "RequireCert FALSE");
  EXPECT_TRUE(admits(anonymous.get()));
  // RequireCert FALSE excuses a client from showing a certificate, but one that is shown still has
  // to verify.
  EXPECT_FALSE(admits(stranger.get()));
}

TEST_P(Listen, DropsATlsClientThatNeverSpeaks) {
  start(test_module_t::TCP_SERVER, tls_directives());
  test_peer_t peer = connect();
  // The peer sends no handshake, so only the time limit can end this connection.
  host.advance(OV_TCP_HANDSHAKE_TIMEOUT);
  host.run();
  EXPECT_EQ(peer.receive(1), "");
}

TEST_P(Listen, TurnsAClientAwayOnceWhenItsOwnCredentialsAreMissing) {
  start(test_module_t::TCP_SERVER, "CertFile missing.pem\nCertKeyFile missing.key");
  test_peer_t peer = connect();
  // Another run gives a repeated attempt the chance to show; the message must still be there just
  // once.
  host.run();
  EXPECT_EQ(host.logged("Failed to open certfile: missing.pem"), 1);
  EXPECT_EQ(peer.receive(1), "");
}

TEST_P(Listen, ReportsListenersAndConnections) {
  start(test_module_t::TCP_SERVER);
  apr_pool_t* pool = server->module->pool;
  EXPECT_EQ(ov_tcp_get_status_report(pool, nullptr), nullptr);
  EXPECT_EQ(ov_tcp_get_status_report(pool, server->tcp)->connection_entries, nullptr);
  const test_peer_t peers[] = {connect(), connect(), connect()};
  // Closing the first of three separates the two numbers: conn_counter stays at 3 as the total
  // accepted, while connection_count falls to 2.
  ov_tcp_socket_close(server->module, server->tcp->connections.first->sock);

  const ov_tcp_status_report_t* report = ov_tcp_get_status_report(pool, server->tcp);
  // The connections are closed before the report is examined, so its entries must not depend on
  // them.
  ov_tcp_socket_close_all(server->module);
  EXPECT_FALSE(report->is_kind_3);
  EXPECT_EQ(report->conn_counter, 3);
  ASSERT_EQ(report->listener_count, 1);
  ASSERT_EQ(report->connection_count, 2);
  const auto entry_for = [](uint16_t its_port) {
    return testing::FieldsAre(testing::StrEq(address()), nullptr, its_port);
  };
  EXPECT_THAT(report->listener_entries[0], entry_for(port));
  EXPECT_THAT(report->connection_entries[0], entry_for(peers[1].local_port()));
  EXPECT_THAT(report->connection_entries[1], entry_for(peers[2].local_port()));
}

TEST_P(Listen, ConnectionsCanBeClosedWhileTheyAreWalked) {
  start(test_module_t::TCP_SERVER);
  const test_peer_t peers[] = {connect(), connect(), connect(), connect()};
  // Stopping the listener leaves the four connections open.
  ov_tcp_stop_listening(server->module);
  int seen = 0;
  // False starts the walk and true continues it. Closing the current socket must not lose the
  // place: the first and third are closed, yet all four are seen.
  for (apr_socket_t* sock = ov_tcp_get_next_sock(server->tcp, false); sock != nullptr;
       sock = ov_tcp_get_next_sock(server->tcp, true)) {
    if (seen++ % 2 == 0) {
      ov_tcp_socket_close(server->module, sock);
    }
  }
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(ov_dlist_size(server->tcp->connections), 2);
  // Two connections remain, so a null socket does not single one out.
  EXPECT_EQ(ov_tcp_get_input(server->module, nullptr), nullptr);
}

TEST_P(Listen, ReceivesDatagrams) {
  // Set up by hand rather than with start(), because the buffer size has to be set before the
  // server starts.
  server.emplace(host, test_module_t::UDP_SERVER);
  port = free_port(address());
  server->add_host(address(), port);
  ov_tcp_set_socket_buf_size(server->tcp, 1 << 20);
  server->start();

  apr_pool_t* pool = server->module->pool;
  apr_sockaddr_t* target = nullptr;
  apr_socket_t* sender = nullptr;
  apr_size_t len = 8;
  OV_CHECK_APR(apr_sockaddr_info_get(&target, address(), APR_UNSPEC, port, 0, pool));
  OV_CHECK_APR(apr_socket_create(&sender, target->family, SOCK_DGRAM, APR_PROTO_UDP, pool));
  OV_CHECK_APR(apr_socket_sendto(sender, target, 0, "datagram", &len));
  EXPECT_TRUE(host.run_until([&] { return server->received == "datagram"; }));
  EXPECT_EQ(ov_tcp_get_status_report(pool, server->tcp)->listener_count, 1);
}

INSTANTIATE_TEST_SUITE_P(, Listen, testing::Values(LOOPBACK, "::1"),
                         [](const auto& each) { return each.index == 0 ? "IPv4" : "IPv6"; });

// Here the server is built with the fixture but not started, so each test can add hosts and flags
// first.
struct Listeners : testing::TestWithParam<test_module_t::role_t> {
  size_t count() const { return ov_dlist_size(server.tcp->listeners); }

  // Gives the words in which the log names it. Windows shares a TCP port that is taken, and Wine
  // binds UDP to any address, so each kind fails in its own way.
  std::string add_unusable_host() {
    // For UDP the rival occupies the port. For TCP the address is one that the machine is not
    // expected to own, so binding to it fails.
    const bool is_udp = GetParam() == test_module_t::UDP_SERVER;
    const char* address = is_udp ? LOOPBACK : "203.0.113.1";  // reserved for documentation
    const uint16_t port = free_port();
    if (is_udp) {
      rival.add_host(address, port);
      // The rival has to start first, or the server would get the port itself.
      rival.start();
    }
    server.add_host(address, port);
    return std::string("'") + address + "'(" + address + "):" + std::to_string(port);
  }

  test_host_t host;
  test_module_t server{host, GetParam()};
  test_module_t rival{host, GetParam(), "", "rival"};
};

TEST_P(Listeners, OneThatCannotBeBoundIsSkipped) {
  const std::string unusable = add_unusable_host();
  server.add_host(LOOPBACK, free_port());
  ov_tcp_set_flags(server.tcp, OV_TCP_FLAG_REUSEPORT);
  server.start();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(host.logged("ERROR couldn't bind listening socket to " + unusable), 1);
  // One warning for each of the two hosts, so it comes for the one that cannot be bound as well.
  EXPECT_EQ(host.logged("WARNING SO_REUSEPORT was enabled by 'test' but is not supported"), 2);
  // One working listener is enough; the failed one causes no retry.
  EXPECT_EQ(count_events(host, server.module, OV_EVENT_RECONNECT), 0);
}

TEST_P(Listeners, AreRetriedWhileThereIsNone) {
  add_unusable_host();
  server.start();
  EXPECT_EQ(await_reconnect(host, server.module), 1);
  // The server's lines only: under load another process may take the free port before the rival,
  // which then fails and retries as well.
  EXPECT_EQ(host.logged_by("test", "ERROR couldn't listen on any of the configured hosts!"), 2);
  EXPECT_EQ(host.logged_by("test", "INFO retrying in 2 sec"), 1);
}

TEST_P(Listeners, AreDroppedAndClosedOneByOne) {
  {
    // Both servers exist at once, which guarantees two different ports. The block ends before the
    // start, so that the ports are free again.
    const test_server_t spare[] = {test_server_t(), test_server_t()};
    server.add_host(LOOPBACK, spare[0].port());
    server.add_host(LOOPBACK, spare[1].port());
  }
  server.start();
  // Disconnecting a listener schedules a retry, unlike the close and the stop below. The retry has
  // to restore only the missing one; the final check for errors would show a second bind of the
  // other.
  ov_tcp_socket_disconnect(server.module, server.tcp->listeners.first->sock);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(host.logged("INFO retrying in 1 sec"), 1);
  await_reconnect(host, server.module);
  EXPECT_EQ(count(), 2);

  ov_tcp_socket_close(server.module, server.tcp->listeners.last->sock);
  EXPECT_EQ(count(), 1);
  ov_tcp_stop_listening(server.module);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(count_events(host, server.module, OV_EVENT_RECONNECT), 0);
  EXPECT_EQ(host.logged("ERROR"), 0);
}

INSTANTIATE_TEST_SUITE_P(, Listeners,
                         testing::Values(test_module_t::TCP_SERVER, test_module_t::UDP_SERVER),
                         [](const auto& each) { return each.index == 0 ? "Tcp" : "Udp"; });

}  // namespace
