// Descriptors and memory, as Linux reports them.

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>

#include "common/support/scope.h"
#include "tests/net/tcp/conversation.h"

// There only under AddressSanitizer, which has a heap of its own.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace {

bool is_sanitized() { return &__sanitizer_get_current_allocated_bytes != nullptr; }

struct usage_t {
  int64_t descriptors;
  int64_t heap_bytes;
  int64_t mapped_pages;  // where APR keeps its pools
};

usage_t usage() {
  usage_t now{};
  now.descriptors = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  std::ifstream("/proc/self/statm") >> now.mapped_pages;
  now.heap_bytes = static_cast<int64_t>(is_sanitized() ? __sanitizer_get_current_allocated_bytes()
                                                       : mallinfo2().uordblks);
  return now;
}

// Sees allocations from a pool that are too small to show in the process's size.
char* next_free_byte(apr_pool_t* pool) { return static_cast<char*>(apr_palloc(pool, 0)); }

using Resources = testing::TestWithParam<security_t>;

TEST_P(Resources, StayFlatOverAThousandConnections) {
  conversation_t talk(GetParam(), "BufferSize 1000");
  const auto go_round = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      talk.establish();
      talk.client.send(noise(3000));
      ASSERT_TRUE(talk.peer_sends("answer"));
      round % 2 == 0 ? talk.peer->reset() : talk.peer->close();
      ASSERT_TRUE(talk.dropped());
      if (round % 3 == 0) {
        ov_tcp_socket_close_all(talk.client.module);  // so that the name is resolved again
        ov_tcp_add_reconnect_event(talk.client.module, false);
      }
      await_reconnect(talk.host, talk.client.module);
      talk.client.received.clear();
      talk.host.clear_log();
    }
  };
  SSL_CTX_set_session_cache_mode(talk.context.get(), SSL_SESS_CACHE_OFF);
  go_round(20);
  const usage_t before = usage();
  const char* pool_before = next_free_byte(talk.client.tcp->pool);
  go_round(1000);
  const usage_t after = usage();

  EXPECT_EQ(after.descriptors, before.descriptors);
  // The C library counts its cache of freed blocks, up to 240 KB, as in use.
  EXPECT_LT(after.heap_bytes - before.heap_bytes, is_sanitized() ? 8000 : 250000);
  EXPECT_LT(after.mapped_pages - before.mapped_pages, 1000);
  EXPECT_TRUE(next_free_byte(talk.client.tcp->pool) == pool_before);
}

TEST_P(Resources, OfOneConnectionDoNotGrowWhileItWaits) {
  conversation_t talk(GetParam());
  talk.establish();
  ov_tcp_read(talk.client.module, nullptr, false);
  talk.client.send(noise(8 << 20));
  apr_pool_t* pool = ov_tcp_get_conn_pool(talk.client.module, nullptr);
  const char* before = next_free_byte(pool);
  for (int i = 0; i < 100; ++i) {
    ov_tcp_read(talk.client.module, nullptr, false);
    ov_tcp_write(talk.client.module, nullptr);
    ov_tcp_get_remote_conn_str(talk.client.module, nullptr);
  }
  EXPECT_TRUE(next_free_byte(pool) == before);
  EXPECT_LE(talk.host.pending_events(talk.client.module).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(, Resources, testing::Values(PLAIN, TLS_1_3), security_name);

TEST(Descriptors, RunningOutOfThemDelaysAnAcceptWithoutSpinning) {
  test_host_t host;
  test_module_t server(host, test_module_t::TCP_SERVER);
  const uint16_t port = free_port();
  server.add_host(LOOPBACK, port);
  server.start();
  const test_peer_t first = test_peer_t::connect_to(port);
  await_socket(server.tcp->listeners.first->sock, APR_POLLIN);
  {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const ov_on_exit_t restore([limit] { setrlimit(RLIMIT_NOFILE, &limit); });
    limit.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    host.run();
  }
  EXPECT_EQ(host.logged("ERROR couldn't accept connection on '127.0.0.1'(127.0.0.1):"), 1);

  host.advance(apr_time_from_sec(1));
  host.run();
  const test_peer_t second = test_peer_t::connect_to(port);
  EXPECT_TRUE(host.run_until([&] { return server.tcp->conn_counter == 2; }));
}

}  // namespace
