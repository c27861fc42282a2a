#include "tests/cloudout/wire.h"

#include <algorithm>

test_wire_t::test_wire_t(ov_module_t* module) : module_(module) {
  ov_tcp_set_io(module->tcp, &io_);
}

test_wire_t::~test_wire_t() { ov_tcp_set_io(module_->tcp, nullptr); }

void test_wire_t::begin(apr_socket_t* sock, test_peer_t peer) {
  adopt(sock);
  peer_.emplace(std::move(peer));
  use_small_buffers(peer_->sock());
  use_small_buffers(sock);
}

void test_wire_t::adopt(apr_socket_t* sock) {
  // A new connection's socket may lie where the last one's did.
  if (sock == sock_ && module_->tcp->conn_counter == connection_) {
    return;
  }
  sock_ = sock;
  connection_ = module_->tcp->conn_counter;
  sent_.clear();
  sent_count_ = 0;
  answers_.clear();
  ending_ = ending_t::NONE;
  congested_ = told_ = false;
}

void test_wire_t::answer(std::string_view bytes, bool quietly) {
  answers_ += bytes;
  if (!quietly) {
    tell_readable();
  }
}

void test_wire_t::close() {
  ending_ = ending_t::CLOSE;
  tell_readable();
}

void test_wire_t::reset() {
  ending_ = ending_t::RESET;
  tell_readable();
}

void test_wire_t::tell_readable() {
  // A connection that the module has closed already needs no telling.
  if (peer_ && !told_) {
    told_ = peer_->try_send("!") == 1;
  }
}

void test_wire_t::take_back() {
  char bytes[16];
  apr_size_t len = sizeof bytes;
  while (apr_socket_recv(sock_, bytes, &len) == APR_SUCCESS && len > 0) {
    len = sizeof bytes;
  }
  told_ = false;
}

void test_wire_t::congest() {
  if (std::exchange(congested_, true)) {
    return;
  }
  const std::string filler(1 << 16, '\0');
  apr_size_t len = 0;
  do {
    len = filler.size();
  } while (apr_socket_send(sock_, filler.data(), &len) == APR_SUCCESS);
}

apr_status_t test_wire_t::send(void* data, apr_socket_t* sock, const char* buf, apr_size_t* len) {
  auto& wire = *static_cast<test_wire_t*>(data);
  wire.adopt(sock);
  if (wire.sent_count_ >= wire.reset_at) {
    *len = 0;
    return APR_ECONNRESET;
  }
  const uint64_t limit = std::min(wire.stall_at, wire.reset_at) - wire.sent_count_;
  *len = std::min<uint64_t>({*len, wire.send_step, limit});
  if (*len == 0) {
    wire.congest();
    return APR_EAGAIN;
  }
  wire.sent_.append(buf, *len);
  wire.sent_count_ += *len;
  return APR_SUCCESS;
}

apr_status_t test_wire_t::recv(void* data, apr_socket_t* sock, char* buf, apr_size_t* len) {
  auto& wire = *static_cast<test_wire_t*>(data);
  wire.adopt(sock);
  *len = std::min({*len, wire.answer_step, wire.answers_.size()});
  if (*len > 0) {
    wire.answers_.copy(buf, *len);
    wire.answers_.erase(0, *len);
    return APR_SUCCESS;
  }
  switch (wire.ending_) {
    case ending_t::CLOSE:
      return APR_EOF;
    case ending_t::RESET:
      return APR_ECONNRESET;
    default:
      wire.take_back();
      return APR_EAGAIN;
  }
}
