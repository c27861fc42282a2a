// A name server on loopback that the transport's lookups go to while it exists, in place of the
// system's. It answers A and AAAA questions from its table, on a thread of its own.
#pragma once

#include <apr_network_io.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class test_name_server_t {
 public:
  // A name's addresses, IPv4 and IPv6 in the order given. A name that is not in the table does
  // not exist.
  using table_t = std::map<std::string, std::vector<std::string>>;

  explicit test_name_server_t(table_t table);
  test_name_server_t(const test_name_server_t&) = delete;
  test_name_server_t& operator=(const test_name_server_t&) = delete;
  ~test_name_server_t();

  // Questions about these names are read and never answered.
  void ignore(const std::string& name);
  // Answers are kept back until release(), which sends those kept so far and the later ones.
  void hold();
  void release();

  // The questions received so far about the name, of any type.
  size_t questions(const std::string& name) const;

 private:
  void serve();
  void answer(std::string_view query, apr_sockaddr_t* from);

  table_t table_;
  apr_pool_t* pool_;
  apr_socket_t* sock_ = nullptr;
  std::string servers_;
  mutable std::mutex mutex_;
  std::set<std::string> ignored_;
  std::map<std::string, size_t> questions_;
  bool holding_ = false;
  std::vector<std::pair<std::string, apr_sockaddr_t*>> held_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
