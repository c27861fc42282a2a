#include "tests/net/tcp/name_server.h"

#include <algorithm>

#include "common/net/tcp/resolve.h"
#include "common/support/error.h"
#include "host/socket.h"

namespace {

constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_AAAA = 28;
constexpr uint16_t RCODE_NXDOMAIN = 3;
constexpr size_t HEADER_SIZE = 12;

uint16_t read_u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

void put_u16(std::string& bytes, uint32_t value) {
  bytes += static_cast<char>((value >> 8) & 0xff);
  bytes += static_cast<char>(value & 0xff);
}

// The name in dotted form, lower case, and the offset behind it; npos when it is malformed.
std::pair<std::string, size_t> read_name(std::string_view bytes, size_t at) {
  std::string name;
  while (at < bytes.size() && bytes[at] != 0) {
    const auto length = static_cast<uint8_t>(bytes[at]);
    if (length > 63 || at + 1 + length > bytes.size()) {
      return {"", std::string_view::npos};
    }
    name += (name.empty() ? "" : ".") + std::string(bytes.substr(at + 1, length));
    at += 1 + length;
  }
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return {name, at < bytes.size() ? at + 1 : std::string_view::npos};
}

std::string record_data(const std::string& address, uint16_t type, apr_pool_t* parent) {
  uint8_t bytes[16] = {};
  apr_sockaddr_t* parsed = nullptr;
  apr_pool_t* pool = nullptr;
  apr_pool_create(&pool, parent);
  const bool is_v6 = address.find(':') != std::string::npos;
  if ((type == TYPE_AAAA) != is_v6 ||
      apr_sockaddr_info_get(&parsed, address.c_str(), is_v6 ? APR_INET6 : APR_INET, 53, 0, pool) !=
          APR_SUCCESS) {
    apr_pool_destroy(pool);
    return "";
  }
  std::copy_n(static_cast<const uint8_t*>(parsed->ipaddr_ptr), parsed->ipaddr_len, bytes);
  const std::string data(reinterpret_cast<const char*>(bytes), parsed->ipaddr_len);
  apr_pool_destroy(pool);
  return data;
}

}  // namespace

test_name_server_t::test_name_server_t(table_t table) : table_(std::move(table)) {
  OV_CHECK_APR(apr_pool_create(&pool_, nullptr));
  apr_sockaddr_t* address = nullptr;
  OV_CHECK_APR(apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, 0, 0, pool_));
  OV_CHECK_APR(apr_socket_create(&sock_, APR_INET, SOCK_DGRAM, APR_PROTO_UDP, pool_));
  OV_CHECK_APR(apr_socket_bind(sock_, address));
  OV_CHECK_APR(apr_socket_timeout_set(sock_, apr_time_from_msec(20)));
  apr_sockaddr_t* bound = nullptr;
  OV_CHECK_APR(apr_socket_addr_get(&bound, APR_LOCAL, sock_));
  servers_ = "127.0.0.1:" + std::to_string(bound->port);
  ov_tcp_resolver_seam.servers = servers_.c_str();
  thread_ = std::thread([this] { serve(); });
}

test_name_server_t::~test_name_server_t() {
  ov_tcp_resolver_seam.servers = nullptr;
  stopping_ = true;
  thread_.join();
  apr_pool_destroy(pool_);
}

void test_name_server_t::ignore(const std::string& name) {
  const std::lock_guard lock(mutex_);
  ignored_.insert(name);
}

void test_name_server_t::hold() {
  const std::lock_guard lock(mutex_);
  holding_ = true;
}

void test_name_server_t::release() {
  const std::lock_guard lock(mutex_);
  holding_ = false;
}

size_t test_name_server_t::questions(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto entry = questions_.find(name);
  return entry != questions_.end() ? entry->second : 0;
}

void test_name_server_t::serve() {
  while (!stopping_) {
    {
      std::unique_lock lock(mutex_);
      if (!holding_ && !held_.empty()) {
        auto held = std::move(held_);
        held_.clear();
        lock.unlock();
        for (const auto& [reply, to] : held) {
          apr_size_t length = reply.size();
          apr_socket_sendto(sock_, to, 0, reply.data(), &length);
        }
      }
    }
    char buffer[1500];
    apr_size_t length = sizeof buffer;
    auto* from = static_cast<apr_sockaddr_t*>(apr_pcalloc(pool_, sizeof(apr_sockaddr_t)));
    from->pool = pool_;
    if (apr_socket_recvfrom(from, sock_, 0, buffer, &length) == APR_SUCCESS &&
        length > HEADER_SIZE) {
      answer(std::string_view(buffer, length), from);
    }
  }
}

void test_name_server_t::answer(std::string_view query, apr_sockaddr_t* from) {
  const auto [name, end] = read_name(query, HEADER_SIZE);
  if (end == std::string_view::npos || end + 4 > query.size()) {
    return;
  }
  const uint16_t type = read_u16(query, end);
  std::unique_lock lock(mutex_);
  ++questions_[name];
  if (ignored_.contains(name)) {
    return;
  }
  std::string reply(query.substr(0, 2));
  const auto entry = table_.find(name);
  put_u16(reply, 0x8580 | (read_u16(query, 2) & 0x0100) |
                     (entry == table_.end() ? RCODE_NXDOMAIN : 0));  // an authoritative answer
  std::vector<std::string> records;
  if (entry != table_.end()) {
    for (const std::string& address : entry->second) {
      if (std::string data = record_data(address, type, pool_); !data.empty()) {
        records.push_back(std::move(data));
      }
    }
  }
  put_u16(reply, 1);
  put_u16(reply, static_cast<uint32_t>(records.size()));
  put_u16(reply, 0);
  put_u16(reply, 0);
  reply += query.substr(HEADER_SIZE, end + 4 - HEADER_SIZE);
  for (const std::string& data : records) {
    put_u16(reply, 0xc000 | HEADER_SIZE);  // the name of the question
    put_u16(reply, type);
    put_u16(reply, 1);
    put_u16(reply, 0);
    put_u16(reply, 60);
    put_u16(reply, static_cast<uint32_t>(data.size()));
    reply += data;
  }
  if (holding_) {
    held_.emplace_back(std::move(reply), from);
    return;
  }
  lock.unlock();
  apr_size_t length = reply.size();
  apr_socket_sendto(sock_, from, 0, reply.data(), &length);
}
