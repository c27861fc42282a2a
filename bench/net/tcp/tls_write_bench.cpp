// Bulk writing over TLS: through the transport and the host's event loop, and with OpenSSL alone.

#include <thread>

#include "bench/bench.h"
#include "tests/net/fixture/certificates.h"
#include "tests/net/fixture/transport.h"

namespace {

const std::string BATCH(4 << 20, 'x');

// The server's end. After the handshake it drops the records undecrypted, in a thread of its own,
// so that the writer sets the pace.
class sink_t {
 public:
  // The client must already be connecting, as accept needs a connection to take.
  sink_t(test_server_t& server, SSL_CTX* context) : peer_(server.accept()) {
    peer_.start_tls(context, true);
  }

  // Takes the handshake a step further.
  bool is_ready() { return SSL_do_handshake(peer_.ssl()) == 1; }

  // Ends when the writer closes.
  void drain() {
    // To be called only after is_ready() has returned true: the thread takes raw bytes off the
    // socket and would swallow those of the handshake. The endless timeout keeps a pause of the
    // writer from ending it.
    OV_CHECK_APR(apr_socket_timeout_set(peer_.sock(), -1));
    thread_ = std::jthread([sock = peer_.sock()] {
      std::vector<char> buffer(1 << 20);
      apr_size_t len = 0;
      do {
        len = buffer.size();
      } while (apr_socket_recv(sock, buffer.data(), &len) == APR_SUCCESS);
    });
  }

 private:
  // Declared before the thread, so that the socket is still open while the thread's destructor
  // joins it.
  test_peer_t peer_;
  std::jthread thread_;
};

// Each case declares its client after the lab, so the client is destroyed first. Its connection
// closes, the sink's loop ends, and the join in the sink's destructor can return.
struct lab_t {
  test_host_t host;
  test_cert_t cert = test_cert_t::self_signed("server", "IP:127.0.0.1");
  test_server_t server;
  std::optional<sink_t> sink;
};

void through_transport(benchmark::State& state) {
  lab_t lab;
  test_module_t client(lab.host, test_module_t::CLIENT,
                       "CAFile '" + lab.host.write_file("ca.pem", lab.cert.pem()) + "'");
  client.add_host(LOOPBACK, lab.server.port());
  client.start();
  lab.sink.emplace(lab.server, lab.cert.context().get());
  // One thread drives both ends: the event loop advances the client while the condition advances
  // the server. Both are asked, since one end can finish while the other still has a message to
  // read.
  if (!lab.host.run_until([&] { return lab.sink->is_ready() && client.established(); })) {
    return state.SkipWithError("no handshake");
  }
  lab.sink->drain();
  for ([[maybe_unused]] auto each : state) {
    client.send(BATCH);
    // An iteration ends when the transport has handed everything to the socket, not when the sink
    // has received it. The loop over OpenSSL ends at the same point.
    if (!lab.host.run_until([&] { return client.conn()->output->buflen == 0; })) {
      return state.SkipWithError("writing has stalled");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BATCH.size()));
}

void with_openssl_alone(benchmark::State& state) {
  lab_t lab;
  test_peer_t client = test_peer_t::connect_to(lab.server.port());
  OV_CHECK_APR(apr_socket_opt_set(client.sock(), APR_TCP_NODELAY, 0));
  client.start_tls(lab.cert.context().get(), false);
  lab.sink.emplace(lab.server, lab.cert.context().get());
  // No module drives this client, so the condition takes a step at each end in turn.
  if (!lab.host.run_until([&] {
        SSL_do_handshake(client.ssl());
        return lab.sink->is_ready();
      })) {
    return state.SkipWithError("no handshake");
  }
  lab.sink->drain();
  for ([[maybe_unused]] auto each : state) {
    // A write may take only part of the batch, and the rest is offered again. When the socket is
    // full, rest stays as it is, because OpenSSL expects the same data when a write is retried.
    for (std::string_view rest = BATCH; !rest.empty();) {
      const int written = SSL_write(client.ssl(), rest.data(), static_cast<int>(rest.size()));
      if (written > 0) {
        rest.remove_prefix(written);
      } else if (SSL_get_error(client.ssl(), written) == SSL_ERROR_WANT_WRITE) {
        await_socket(client.sock(), APR_POLLOUT);
      } else {
        return state.SkipWithError("writing has failed");
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BATCH.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Real time also counts the waiting for a full socket, which processor time would leave out.
  benchmark::RegisterBenchmark("transport", through_transport)->UseRealTime();
  benchmark::RegisterBenchmark("openssl", with_openssl_alone)->UseRealTime();
  const auto seconds = bench_run(argc, argv);
  // Both cases write the same batch in an iteration, so the speeds relate inversely to the times:
  // 4 ms for OpenSSL against 5 ms for the transport gives 0.8.
  bench_report_at_least("bulk TLS writing: speed against a bare OpenSSL loop",
                        seconds.at("openssl") / seconds.at("transport"), 0.8);
}
