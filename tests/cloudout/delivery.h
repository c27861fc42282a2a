// A cloudout instance whose service is played by the test, through a wire in place of the bytes
// that its socket would carry.
#pragma once

#include <gmock/gmock.h>

#include <optional>

#include "modules/output/cloudout/cloudout.h"
#include "tests/cloudout/wire.h"
#include "tests/fixture/test_host.h"

constexpr char SHARED_KEY[] = "c2VjcmV0";
constexpr char OK_RESPONSE[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

struct request_t {
  std::string head;  // with the CR LF of its last line
  std::string body;

  // "(absent)" when there is none.
  std::string header(const std::string& name) const;
  bool operator==(const request_t&) const = default;
};

// What waits in here throws when it has waited too long.
class delivery_test_t : public testing::Test {
 protected:
  // Configures and starts `module`, and accepts its connection.
  void start(const std::string& directives = "TableName 'Events'", const char* key = SHARED_KEY);
  // Waits until the module has no connection, then lets it make the next one after `delay`.
  void reconnect(apr_interval_time_t delay = apr_time_from_sec(200));
  void accept();
  // The module's end of the connection, or NULL.
  apr_socket_t* module_socket() const;
  bool connected() const { return module_socket() != nullptr; }

  // Queues a record with that raw event text. `table`, which may be NULL, is its field T.
  void queue(std::string_view text, ov_value_t* table = nullptr);
  void queue(std::string_view text, std::string_view table);
  size_t queued() const { return ov_standin_queue_size(module); }

  request_t receive();
  // Acknowledges the next request, and gives it as "TABLE BODY".
  std::string take();
  // Answers; `quietly` does not tell the module that it can read.
  void send(std::string_view bytes, bool quietly = false);
  // Ends what the service sends, and with it the connection.
  void close();

  // What the connection's bytes pass through.
  test_wire_t& wire() { return *wire_; }

  void wait_until(const std::function<bool()>& done);
  void wait_for_queue(size_t size);

  test_host_t host;
  ov_module_t* module = nullptr;

 private:
  void read_more();

  test_server_t server_;
  std::optional<test_wire_t> wire_;
  std::string received_;
};
