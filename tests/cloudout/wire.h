// The service's end of a cloudout connection, in place of the bytes that would cross its socket.
//
// The module's sends and reads pass through the wire (ov_tcp_io_t), so that a test can take a
// request in steps of its choosing, stall or reset at an exact offset, and answer in steps, cut or
// reset, with no buffer of the system in between and no timer. Its settings hold for every
// connection until they are changed; offsets count from the start of each. The connection is still
// made over loopback, and its socket still tells the pollset when the module may go on: the far end
// sends a byte, which the wire takes back, while it holds something to read, and a stall fills the
// socket, so that the module cannot write. What it is to answer belongs to the present connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/net/tcp/tcp.h"
#include "tests/net/fixture/peer.h"

class test_wire_t {
 public:
  // From now on, the connections of `module` pass through the wire.
  explicit test_wire_t(ov_module_t* module);
  test_wire_t(const test_wire_t&) = delete;
  test_wire_t& operator=(const test_wire_t&) = delete;
  ~test_wire_t();

  // The far end of the module's connection, which the wire holds open until the next one comes.
  void begin(apr_socket_t* sock, test_peer_t peer);

  // What the module has sent on this connection since the last call.
  std::string take_sent() { return std::exchange(sent_, ""); }

  // Each send takes at most this many bytes.
  size_t send_step = SIZE_MAX;
  // Once this many bytes are in, a send takes nothing more, or fails as after the peer's reset.
  uint64_t stall_at = UINT64_MAX;
  uint64_t reset_at = UINT64_MAX;

  // Bytes for the module to read, each read at most `answer_step` of them. Unless `quietly`, the
  // module is told that it can read.
  void answer(std::string_view bytes, bool quietly = false);
  size_t answer_step = SIZE_MAX;
  // After what has been answered, the module reads the end of the connection, or a reset.
  void close();
  void reset();

 private:
  enum class ending_t { NONE, CLOSE, RESET };

  static apr_status_t send(void* data, apr_socket_t* sock, const char* buf, apr_size_t* len);
  static apr_status_t recv(void* data, apr_socket_t* sock, char* buf, apr_size_t* len);
  // The first call for a socket starts its connection afresh.
  void adopt(apr_socket_t* sock);
  // Fills the socket, so that the pollset no longer finds it writable.
  void congest();
  void tell_readable();
  // Takes back what the far end sent to tell that the module can read.
  void take_back();

  ov_module_t* module_;
  const ov_tcp_io_t io_ = {.send = send, .recv = recv, .data = this};
  apr_socket_t* sock_ = nullptr;
  uint32_t connection_ = 0;  // the context's count of connections when this one came
  std::optional<test_peer_t> peer_;
  std::string sent_;
  uint64_t sent_count_ = 0;  // on this connection
  std::string answers_;
  ending_t ending_ = ending_t::NONE;
  bool congested_ = false;
  bool told_ = false;  // the far end has sent a byte that has not been taken back
};
