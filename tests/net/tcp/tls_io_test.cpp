// What only a TLS peer can do to a connection.

#include "tests/net/tcp/conversation.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;

// Takes the client's first flight, so that closing sends no reset.
test_peer_t accept_hello(conversation_t& talk) {
  talk.host.run();
  test_peer_t peer = talk.server.accept();
  await_socket(peer.sock(), APR_POLLIN);
  peer.try_receive();
  return peer;
}

TEST(Handshake, ThatIsNeverFinishedTimesOutAndTheNextHostHasItsTurn) {
  conversation_t talk(TLS_1_3);
  test_server_t spare;
  talk.client.add_host(LOOPBACK, spare.port());
  test_peer_t peer = accept_hello(talk);

  // A byte now and then earns it no more time.
  talk.host.advance(OV_TCP_HANDSHAKE_TIMEOUT - 1);
  peer.send("\x16");
  await_socket(talk.client.conn()->sock, APR_POLLIN);
  talk.host.run();
  ASSERT_NE(talk.client.conn(), nullptr);
  talk.host.advance(1);
  talk.host.run();

  EXPECT_EQ(talk.host.logged("ERROR SSL handshake with 127.0.0.1:" +
                             std::to_string(talk.server.port()) + " timed out after 60 sec"),
            1);
  await_reconnect(talk.host, talk.client.module);
  EXPECT_EQ(ov_tcp_get_port(talk.client.conn()->host), spare.port());
}

TEST(Handshake, CutOffByThePeerIsNoError) {
  conversation_t talk(TLS_1_3);
  accept_hello(talk).close();
  ASSERT_TRUE(talk.dropped());
  EXPECT_EQ(talk.host.logged("INFO remote socket was closed during SSL handshake"), 1);
  EXPECT_EQ(talk.host.logged("ERROR"), 0);
}

TEST(Handshake, AnsweredWithGarbageReportsOpenSslsReason) {
  conversation_t talk(TLS_1_3);
  test_peer_t peer = accept_hello(talk);
  peer.send("HTTP/1.1 400 Bad Request\r\n\r\n");
  await_socket(talk.client.conn()->sock, APR_POLLIN);
  errno = EPIPE;
  EXPECT_EQ(ov_tcp_read(talk.client.module, nullptr, false), nullptr);

  EXPECT_THAT(
      talk.host.log(),
      Contains(HasSubstr("ERROR SSL error, SSL_ERROR_SSL: retval -1, from 127.0.0.1:" +
                         std::to_string(talk.server.port()) + ", reason: wrong version number")));
  EXPECT_EQ(await_reconnect(talk.host, talk.client.module), 1);
}

TEST(Handshake, GoesOnDuringAPauseButTheConnectionThenRests) {
  conversation_t talk(TLS_1_2);
  talk.client.send("early");
  talk.host.pause(talk.client.module);
  talk.accept();
  ASSERT_TRUE(talk.host.run_until([&] {
    EXPECT_EQ(talk.peer->try_receive(), "");
    return talk.client.established();
  }));
  EXPECT_EQ(talk.poll_mask(), 0);
  EXPECT_EQ(count_events(talk.host, talk.client.module, OV_EVENT_DATA_AVAILABLE), 1);

  talk.host.resume(talk.client.module);
  EXPECT_EQ(talk.peer_receives(5), "early");
}

TEST(TlsClose, IsAnnouncedAndUnderstood) {
  conversation_t talk(TLS_1_3);
  talk.establish();
  SSL_shutdown(talk.peer->ssl());
  ASSERT_TRUE(talk.dropped());
  EXPECT_EQ(talk.host.logged("INFO remote closed socket during SSL read"), 1);

  talk.peer->receive(1);
  EXPECT_NE(SSL_get_shutdown(talk.peer->ssl()) & SSL_RECEIVED_SHUTDOWN, 0);
}

TEST(TlsRecord, ThatIsForgedEndsTheConnection) {
  for (const bool discard : {false, true}) {
    conversation_t talk(TLS_1_2);
    talk.establish();
    const std::string forged = from_hex("17 0303 0020") + noise(32);
    apr_size_t len = forged.size();
    apr_socket_send(talk.peer->sock(), forged.data(), &len);
    await_socket(talk.client.conn()->sock, APR_POLLIN);

    EXPECT_EQ(ov_tcp_read(talk.client.module, nullptr, discard), nullptr);
    EXPECT_EQ(talk.client.conn() == nullptr, discard);
    EXPECT_TRUE(talk.dropped());
    EXPECT_THAT(talk.host.log(), Contains(AllOf(HasSubstr("ERROR"), HasSubstr("bad record mac"))));
  }
}

// The peer has asked for a second handshake, and that request is the next thing to read.
struct Renegotiation : testing::Test {
  Renegotiation() {
    talk.establish();
    SSL_renegotiate(talk.peer->ssl());
    SSL_do_handshake(talk.peer->ssl());
    await_socket(conn().sock, APR_POLLIN);
  }

  ov_tcp_conn_t& conn() const { return *talk.client.conn(); }

  // Makes the socket look full to OpenSSL, or no longer so.
  void block_writes(bool blocked) const {
    const auto refuse = [](BIO* bio, int operation, const char*, size_t, int, long, int result,
                           size_t*) -> long {
      if (operation != BIO_CB_WRITE) {
        return result;
      }
      BIO_set_retry_write(bio);
      return -1;
    };
    BIO_set_callback_ex(SSL_get_wbio(conn().ssl), blocked ? +refuse : nullptr);
  }

  conversation_t talk{TLS_1_2};
};

TEST_F(Renegotiation, HoldsUpAWriteWithoutSpinning) {
  talk.host.run();
  talk.client.send("after");
  ASSERT_EQ(conn().ssl_wants_other_direction, OV_TCP_SWAP_WRITE_WANTS_READ);
  for (int i = 0; i < 3; ++i) {
    ov_module_data_available(talk.client.module);
    ov_tcp_add_event(talk.client.module, OV_EVENT_READ, conn().sock);
    talk.host.run();
    EXPECT_EQ(talk.poll_mask(), APR_POLLIN | APR_POLLHUP);
  }
  EXPECT_EQ(talk.peer_receives(5), "after");
}

TEST_F(Renegotiation, ThatIsAbandonedTimesOut) {
  talk.host.run();
  talk.client.send("after");
  talk.host.advance(OV_TCP_SEND_TIMEOUT);
  talk.host.run();
  EXPECT_EQ(talk.client.conn(), nullptr);
}

TEST_F(Renegotiation, MakesAReadWaitForRoomToWrite) {
  block_writes(true);
  ov_tcp_read(talk.client.module, nullptr, false);
  // Were it also polled for input, anything the peer sent would make the module spin.
  EXPECT_EQ(talk.poll_mask(), APR_POLLOUT | APR_POLLHUP);

  block_writes(false);
  EXPECT_EQ(ov_tcp_can_write(talk.client.module, nullptr), nullptr);
  EXPECT_EQ(count_events(talk.host, talk.client.module, OV_EVENT_READ), 1);
  talk.host.run();
  talk.client.send("after");
  EXPECT_EQ(talk.peer_receives(5), "after");
}

}  // namespace
