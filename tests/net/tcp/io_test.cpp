// Reading and writing: the buffers, and peers that close, reset or stall.

#include "tests/net/tcp/conversation.h"

namespace {

// What an open connection is polled for when no output waits; waiting output adds APR_POLLOUT.
constexpr apr_int16_t READING = APR_POLLIN | APR_POLLHUP;

// A missing input becomes "(none)", so a comparison fails with readable text instead of a null
// access.
std::string unread(const ov_input_t* input) {
  return input != nullptr ? std::string(input->buf + input->bufstart, input->buflen) : "(none)";
}

// Start and length change by the same count, which keeps the end of the data in place.
void consume(ov_input_t* input, int32_t count) {
  input->bufstart += count;
  input->buflen -= count;
}

TEST(Input, MovesToTheFrontOnlyWhenLittleRoomIsLeft) {
  struct case_t {
    int32_t size, start, len, start_after;
  };
  test_host_t host;
  // With 100 bytes, start 60 and length 10 leave 30 free and the data stays; start 61 leaves 29
  // and it moves to the front. An empty input goes back to 0 even with plenty of room.
  for (const case_t& each : {case_t{100, 80, 10, 0},
                             {100, 10, 10, 10},
                             {100, 60, 10, 60},
                             {100, 61, 10, 0},
                             {100, 10, 0, 0},
                             {30000000, 10, 10, 10}}) {
    test_link_t link(host, "BufferSize " + std::to_string(each.size));
    const std::string first = noise(each.start + each.len);
    consume(link.deliver(first), each.start);

    const ov_input_t* input = link.deliver("more");
    EXPECT_EQ(unread(input), first.substr(each.start) + "more");
    EXPECT_EQ(input->bufstart, each.start_after) << each.start << " of " << each.size;
  }
}

TEST(Input, LeftFullDropsTheConnection) {
  test_host_t host;
  test_link_t link(host, "BufferSize 100");
  // The input takes 100 of the 101 bytes. As nothing is consumed, the next read finds no room for
  // the last byte and gives up the connection.
  ASSERT_EQ(link.deliver(noise(101))->buflen, 100);
  EXPECT_EQ(ov_tcp_read(link.module, link.sock, false), nullptr);
  EXPECT_EQ(host.logged("ERROR received too much data from 127.0.0.1:" +
                        std::to_string(link.server.port()) +
                        " - disconnecting; please increase BufferSize"),
            1);
  EXPECT_EQ(link.module->tcp->connections.first, nullptr);
  EXPECT_EQ(count_events(host, link.module, OV_EVENT_RECONNECT), 1);
}

TEST(Input, OutlastsThePeersClose) {
  test_host_t host;
  test_link_t link(host);
  link.deliver("last words");
  EXPECT_EQ(unread(link.deliver_close()), "last words");
  // The input can be fetched again after the close, and this second read adds neither a warning
  // nor an event.
  EXPECT_EQ(unread(ov_tcp_read(link.module, nullptr, false)), "last words");
  EXPECT_EQ(host.logged("WARNING TCP connection closed from 127.0.0.1:"), 1);
  EXPECT_EQ(count_events(host, link.module, OV_EVENT_DISCONNECT), 1);
}

TEST(Output, GrowsInStepsOfTheBufferSizeAndKeepsWhatIsUnsent) {
  struct case_t {
    uint64_t start, len, asked, size_after;
  };
  test_host_t host;
  // Unsent and asked bytes decide, not the start: 60000 and 5000 fit 65000 exactly once the data
  // is moved to the front. 60000 and 10000 need a second step. In the last case 130000 bytes are
  // needed, yet the buffer grows to three steps, 195000.
  for (const case_t& each : {case_t{0, 60000, 10000, 130000},
                             {5000, 100, 1000, 65000},
                             {5000, 60000, 5000, 65000},
                             {5000, 60000, 70000, 195000}}) {
    test_link_t link(host);
    const std::string bytes = noise(each.start + each.len);
    append_output(link.module, nullptr, bytes);
    // Asking for 0 bytes fetches the output as it is, and the fields are then set by hand as if
    // the first bytes had been sent.
    ov_output_t* output = ov_tcp_get_output(link.module, nullptr, 0);
    output->bufstart = each.start;
    output->buflen = each.len;

    output = ov_tcp_get_output(link.module, nullptr, each.asked);
    EXPECT_EQ(output->bufsize, each.size_after);
    EXPECT_EQ(output->bufstart, 0);
    EXPECT_TRUE(link.flush() == bytes.substr(each.start));
  }
}

struct Peer : testing::TestWithParam<security_t> {
  Peer() { talk.establish(); }

  // Leaves output waiting that the system has no room for.
  void congest() {
    // These are 8 MiB. The assertion below makes sure that part of it really remains in the
    // client's own buffer.
    talk.client.send(large);
    talk.host.run();
    ASSERT_GT(waiting(), 0);
  }

  // Needs a connection, so tests that expect a drop check conn() or the events instead.
  uint64_t waiting() const { return talk.client.conn()->output->buflen; }

  // Moving the clock alone triggers nothing; the run that follows handles what has become due.
  void pass(apr_interval_time_t time) {
    talk.host.advance(time);
    talk.host.run();
  }

  size_t reconnects() const {
    return count_events(talk.host, talk.client.module, OV_EVENT_RECONNECT);
  }

  // The small BufferSize makes the client need several reads for the larger messages below.
  conversation_t talk{GetParam(), "BufferSize 1000"};
  const std::string large = noise(8 << 20);
};

TEST_P(Peer, GetsAllOfALargeWriteThoughReadsComeBetween) {
  congest();
  // Null tells the caller to add no more output while some is still waiting.
  EXPECT_EQ(ov_tcp_can_write(talk.client.module, nullptr), nullptr);
  ASSERT_TRUE(talk.peer_sends("meanwhile"));
  EXPECT_EQ(ov_tcp_read(talk.client.module, nullptr, false), nullptr);
  EXPECT_EQ(talk.poll_mask(), READING | APR_POLLOUT);

  EXPECT_TRUE(talk.peer_receives(large.size()) == large);
  EXPECT_EQ(talk.poll_mask(), READING);
  EXPECT_NE(ov_tcp_can_write(talk.client.module, nullptr), nullptr);
}

TEST_P(Peer, IsReadToTheEndOfARecordThatIsLargerThanTheInput) {
  // A TLS record holds up to 16384 bytes, so this can be a single one, 16 times the input. Once
  // the library has taken it from the socket, polling no longer announces the rest, and the client
  // has to read on by itself.
  const std::string record = noise(16000);
  ASSERT_TRUE(talk.peer_sends(record));
  EXPECT_EQ(talk.client.received, record);
}

TEST_P(Peer, CanBeReadWithoutKeepingAnything) {
  ASSERT_EQ(talk.peer->try_send(noise(3000)), 3000);
  // Waits until the bytes are there, since a read that came too early would leave them to be mixed
  // with "kept".
  await_socket(talk.client.conn()->sock, APR_POLLIN);
  EXPECT_EQ(ov_tcp_read(talk.client.module, nullptr, true), nullptr);
  ASSERT_TRUE(talk.peer_sends("kept"));
  EXPECT_EQ(talk.client.received, "kept");
}

TEST_P(Peer, IsNotPolledDuringAPauseAndMissesNothingAfterIt) {
  congest();
  ASSERT_EQ(talk.peer->try_send(noise(5000)), 5000);
  ASSERT_TRUE(talk.host.run_until([&] { return !talk.client.received.empty(); }));
  // The pause must come in the middle of the message for the test to mean anything, so part of the
  // 5000 bytes has to be outstanding.
  ASSERT_LT(talk.client.received.size(), 5000);

  talk.host.pause(talk.client.module);
  EXPECT_EQ(ov_tcp_read(talk.client.module, nullptr, false), nullptr);
  EXPECT_EQ(ov_tcp_can_write(talk.client.module, nullptr), nullptr);
  EXPECT_EQ(talk.poll_mask(), 0);
  // Ten times the limit passes with output waiting, and the connection must survive: paused time
  // is not held against the peer.
  pass(10 * OV_TCP_SEND_TIMEOUT);

  talk.host.resume(talk.client.module);
  EXPECT_TRUE(talk.host.run_until([&] { return talk.client.received == noise(5000); }));
  EXPECT_TRUE(talk.peer_receives(large.size()) == large);
}

TEST_P(Peer, ThatClosesJustBeforeAPauseIsDroppedAfterIt) {
  talk.peer->close();
  // Stops at the moment when the end has been read but the connection still exists, so that the
  // drop falls due after the pause.
  ASSERT_TRUE(talk.host.run_until([&] { return talk.client.conn()->read_eof; }));
  talk.host.pause(talk.client.module);
  talk.host.resume(talk.client.module);
  talk.host.run();
  EXPECT_EQ(reconnects(), 1);
}

TEST_P(Peer, ThatClosesWithoutNoticeIsNoError) {
  talk.peer->close();
  ASSERT_TRUE(talk.dropped());
  EXPECT_EQ(talk.host.logged(GetParam() == PLAIN ? "WARNING TCP connection closed from 127.0.0.1:"
                                                 : "INFO remote closed socket during SSL read"),
            1);
  EXPECT_EQ(talk.host.logged("ERROR"), 0);
  EXPECT_EQ(reconnects(), 1);
}

TEST_P(Peer, ThatResetsEndsWritingAndIsNamed) {
  congest();
  talk.peer->reset();
  // Several writes may pass before the system reports the reset, hence the loop, with a bound so
  // that it cannot hang.
  for (int i = 0; i < 1000 && !talk.client.conn()->write_eof; ++i) {
    await_socket(talk.client.conn()->sock, APR_POLLOUT);
    ov_tcp_write(talk.client.module, nullptr);
  }
  const uint64_t left = waiting();
  EXPECT_EQ(ov_tcp_can_write(talk.client.module, nullptr), nullptr);
  // Once writing has ended, another attempt leaves the output untouched and logs no second error.
  EXPECT_EQ(waiting(), left);
  EXPECT_EQ(talk.host.logged("ERROR"), 1);
  EXPECT_EQ(talk.host.logged(GetParam() == PLAIN
                                 ? "send failed"
                                 : ", from 127.0.0.1:" + std::to_string(talk.server.port())),
            1);

  ASSERT_TRUE(talk.dropped());
  await_reconnect(talk.host, talk.client.module);
  talk.establish();
  talk.client.send("anew");
  // The first bytes to arrive are the new ones, so output left from the broken connection is not
  // carried over.
  EXPECT_EQ(talk.peer_receives(4), "anew");
}

TEST_P(Peer, ThatTakesNothingIsDroppedHoweverMuchItSends) {
  congest();
  // The system may still find room for a little more, which counts as progress.
  for (int i = 0; i < 100 && talk.client.conn() != nullptr; ++i) {
    ASSERT_TRUE(talk.peer_sends("still here"));
    pass(OV_TCP_SEND_TIMEOUT / 3);
  }
  EXPECT_EQ(talk.host.logged("has taken no data for 300 sec - disconnecting"), 1);
  EXPECT_EQ(reconnects(), 1);
}

// Takes bytes as if the peer had, as many as it is allowed, and leaves the rest to the socket.
struct trickle_t {
  // Reports a short write by lowering len, as a socket would. With the allowance used up, writes
  // reach the real socket, which is full after congest().
  static apr_status_t send(void* data, apr_socket_t* sock, const char* buf, apr_size_t* len) {
    size_t& allowance = static_cast<trickle_t*>(data)->allowance;
    if (allowance == 0) {
      return apr_socket_send(sock, buf, len);
    }
    *len = std::min(*len, allowance);
    allowance -= *len;
    return APR_SUCCESS;
  }
  static apr_status_t recv(void* /*data*/, apr_socket_t* sock, char* buf, apr_size_t* len) {
    return apr_socket_recv(sock, buf, len);
  }

  size_t allowance = 0;
  // Holds a pointer to its own object, so a copied trickle would still draw on the allowance of
  // the first.
  const ov_tcp_io_t io = {.send = send, .recv = recv, .data = this};
};

// TLS writes to its socket by itself, past the trickle.
using PlainPeer = Peer;

// A peer whose window stays shut may still take a little now and then.
TEST_P(PlainPeer, IsGivenItsTimeFromWhenItLastTookDataInEarnest) {
  trickle_t trickle;
  congest();
  // The number of bytes that have to leave before the peer counts as having taken data; anything
  // less does not restart its time.
  const uint64_t earnest = talk.client.conn()->owed;
  ASSERT_GE(earnest, OV_TCP_SEND_PROGRESS);
  ov_tcp_set_io(talk.client.tcp, &trickle.io);
  const auto take = [&](size_t count) {
    trickle.allowance = count;
    ov_tcp_write(talk.client.module, nullptr);
    talk.host.run();
    EXPECT_EQ(trickle.allowance, 0);
  };
  const apr_interval_time_t step = OV_TCP_SEND_TIMEOUT / 3;
  pass(step);
  take(earnest - 1);
  pass(step);
  // In thirds of the limit: all but one byte go at 1, and this last byte at 2 completes the amount
  // and restarts the time. The small amounts at 3 and 4 change nothing, so the drop comes at 5,
  // one full limit after 2.
  take(1);  // in earnest now, counted from the start
  for (const size_t little : {1000, 1}) {
    pass(step);
    take(little);
  }
  pass(step - apr_time_from_sec(1));
  EXPECT_TRUE(talk.client.established());
  pass(apr_time_from_sec(1));
  EXPECT_EQ(talk.host.logged("has taken no data for 300 sec - disconnecting"), 1);
  EXPECT_EQ(reconnects(), 1);
  // The trickle is destroyed before the fixture, so the connection code must let go of it first.
  ov_tcp_set_io(talk.client.tcp, nullptr);
}

TEST_P(Peer, ThatGoesSilentWhileOutputWaitsIsDropped) {
  talk.client.send("first");
  congest();
  // A pause and resume must not leave the waiting output without a time limit.
  talk.host.pause(talk.client.module);
  talk.host.resume(talk.client.module);
  for (int i = 0; i < 100 && talk.client.conn() != nullptr; ++i) {
    pass(OV_TCP_SEND_TIMEOUT);
  }
  EXPECT_EQ(reconnects(), 1);
}

TEST_P(Peer, ThatIsSlowOrIdleIsKept) {
  congest();
  size_t taken = 0;
  while (waiting() > 0) {
    // The peer takes up to 1 MiB one microsecond before each limit runs out, which is enough to be
    // kept.
    pass(OV_TCP_SEND_TIMEOUT - 1);
    ASSERT_TRUE(talk.client.established());
    taken += talk.peer_receives(std::min<size_t>(1 << 20, large.size() - taken)).size();
  }
  // With no output waiting, silence has no limit.
  pass(10 * OV_TCP_SEND_TIMEOUT);
  EXPECT_TRUE(talk.client.established());
}

INSTANTIATE_TEST_SUITE_P(, Peer, testing::Values(PLAIN, TLS_1_2, TLS_1_3), security_name);
INSTANTIATE_TEST_SUITE_P(, PlainPeer, testing::Values(PLAIN), security_name);

}  // namespace
