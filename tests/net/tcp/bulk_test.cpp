#include "tests/net/tcp/conversation.h"

namespace {

using Bulk = testing::TestWithParam<security_t>;

constexpr size_t MB = 1000 * 1000;

// Both directions at once, so that reads keep happening while output waits. The buffer size is no
// multiple of a TLS record, and the output grows and moves while a write waits to be tried again.
TEST_P(Bulk, FiftyMegabytesPassEachWayThroughPausesAndASlowPeer) {
  conversation_t talk(GetParam(), "BufferSize 20011");
  talk.establish();
  const std::string data = noise(50 * MB + 1);
  const std::string_view upload = std::string_view(data).substr(1);
  const std::string_view download = std::string_view(data).substr(0, 50 * MB);
  size_t queued = 0;
  size_t peer_sent = 0;
  std::string peer_received;
  size_t turn = 0;
  size_t turns_with_waiting_output = 0;

  const auto step = [&] {
    const ov_output_t* output = ov_tcp_get_output(talk.client.module, nullptr, 0);
    if (output == nullptr) {
      return true;
    }
    turns_with_waiting_output += output->buflen > 0 ? 1 : 0;
    if (output->buflen < MB / 2) {
      const std::string_view piece = upload.substr(queued, 100000 + turn * 7919 % 300000);
      talk.client.send(piece);
      queued += piece.size();
    }
    if (++turn % 101 == 0) {
      talk.host.pause(talk.client.module);
      peer_received += talk.peer->try_receive();
      talk.host.run();
      talk.host.resume(talk.client.module);
    }
    peer_sent += talk.peer->try_send(download.substr(peer_sent, 30000));
    peer_received += talk.peer->try_receive(12000);
    return peer_received.size() >= upload.size() && talk.client.received.size() >= download.size();
  };
  ASSERT_TRUE(talk.host.run_until(step, 240));

  EXPECT_TRUE(peer_received == upload);
  EXPECT_TRUE(talk.client.received == download);
  EXPECT_GT(turns_with_waiting_output, 100);
  EXPECT_EQ(talk.client.tcp->conn_counter, 1);
  EXPECT_EQ(talk.host.logged("ERROR"), 0);
}

INSTANTIATE_TEST_SUITE_P(, Bulk, testing::Values(PLAIN, TLS_1_2, TLS_1_3), security_name);

}  // namespace
