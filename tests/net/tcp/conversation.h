// A client module and the peer that it has connected to, plainly or over TLS.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>

#include "tests/net/fixture/certificates.h"
#include "tests/net/fixture/transport.h"

enum security_t { PLAIN, TLS_1_2, TLS_1_3 };

inline std::string security_name(const testing::TestParamInfo<security_t>& info) {
  return std::array{"Plain", "Tls12", "Tls13"}.at(info.param);
}

// No stretch of it repeats at a distance that a buffer size could hide.
inline std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 1;
  for (char& byte : bytes) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline size_t count_events(const test_host_t& host, const ov_module_t* module,
                           ov_event_type_t type) {
  const std::vector<ov_event_t> events = host.pending_events(module);
  return std::count_if(events.begin(), events.end(),
                       [type](const ov_event_t& event) { return event.type == type; });
}

struct conversation_t {
  explicit conversation_t(security_t level, const std::string& directives = "")
      : security(level), client(host, test_module_t::CLIENT, directives + "\n" + tls_directives()) {
    use_small_buffers(server.sock());
    client.add_host(LOOPBACK, server.port());
    client.start();
  }

  std::string tls_directives() const {
    return security == PLAIN
               ? ""
               : "CAFile '" + host.write_file("ca.pem", ca.pem()) + "'\nSSLProtocol " +
                     (security == TLS_1_2 ? "TLSv1.2" : "TLSv1.3");
  }

  // Accepts the connection that the client has made.
  void accept() {
    peer.emplace(server.accept());
    if (security != PLAIN) {
      peer->start_tls(context.get(), true);
    }
  }

  // Accepts it, and runs until both sides are ready for data.
  void establish() {
    accept();
    const auto ready = [&] {
      peer->try_receive();
      return client.established() && (security == PLAIN || SSL_is_init_finished(peer->ssl()) == 1);
    };
    if (!host.run_until(ready)) {
      OV_THROW("the connection was not established");
    }
    use_small_buffers(client.conn()->sock);
    host.run();
  }

  // Runs until the peer has that many bytes, or time is up.
  std::string peer_receives(size_t count) {
    std::string bytes;
    std::ignore = host.run_until([&] {
      bytes += peer->try_receive();
      return bytes.size() >= count;
    });
    return bytes;
  }

  // Runs until the client has taken all of them.
  bool peer_sends(std::string_view bytes) {
    const size_t total = client.received.size() + bytes.size();
    return host.run_until([&] {
      bytes.remove_prefix(peer->try_send(bytes));
      return client.received.size() >= total;
    });
  }

  bool dropped() {
    return host.run_until([&] { return client.conn() == nullptr; });
  }

  apr_int16_t poll_mask() const { return ov_standin_poll_mask(client.module, client.conn()->sock); }

  security_t security;
  test_host_t host;
  test_cert_t ca = test_cert_t::authority("CA");
  test_tls_context_ptr context = ca.issue("server", "IP:127.0.0.1").context();
  test_server_t server;
  test_module_t client;
  std::optional<test_peer_t> peer;
};

// Moves the clock to the module's one reconnect event, delivers it, and gives its delay in seconds.
// A connect that is under way is first let run to its failure.
inline int64_t await_reconnect(test_host_t& host, const ov_module_t* module) {
  std::ignore = host.run_until([&] { return count_events(host, module, OV_EVENT_RECONNECT) > 0; });
  std::vector<ov_event_t> events = host.pending_events(module);
  std::erase_if(events, [](const ov_event_t& event) { return event.type != OV_EVENT_RECONNECT; });
  if (events.size() != 1) {
    OV_THROW("%d reconnect events are queued", static_cast<int>(events.size()));
  }
  const apr_interval_time_t delay = events[0].time - host.now();
  host.advance(delay);
  host.run();
  return apr_time_sec(delay);
}

// An address that takes no connection and refuses none, as behind a firewall that drops SYNs: its
// one place in the queue of connections is taken, and the system drops the SYNs that come then.
struct black_hole_t {
  black_hole_t() {
    OV_CHECK_APR(apr_socket_listen(listener.sock(), 0));
    filler.emplace(test_peer_t::connect_to(listener.port()));
  }
  uint16_t port() const { return listener.port(); }

  test_server_t listener{LOOPBACK, false};
  std::optional<test_peer_t> filler;
};

// A port on which nothing listens just now.
inline uint16_t free_port(const char* address = LOOPBACK) {
  return test_server_t(address, false).port();
}
