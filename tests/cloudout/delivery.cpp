#include "tests/cloudout/delivery.h"

#include "common/net/tcp/tcp.h"
#include "common/support/string.h"
#include "common/support/value.h"

std::string request_t::header(const std::string& name) const {
  const size_t line = head.find("\r\n" + name + ": ");
  if (line == std::string::npos) {
    return "(absent)";
  }
  const size_t start = line + name.size() + 4;
  return head.substr(start, head.find('\r', start) - start);
}

void delivery_test_t::start(const std::string& directives, const char* key) {
  module = host.configure(ov_cloudout_module,
                          "Url http://127.0.0.1:" + std::to_string(server_.port()) +
                              "/api/logs?v=1\nWorkspaceID ws\nSharedKey " + key + "\n" + directives,
                          "azure");
  wire_.emplace(module);
  host.start(module);
  accept();
}

void delivery_test_t::reconnect(apr_interval_time_t delay) {
  wait_until([&] { return !connected(); });
  host.advance(delay);
  accept();
}

void delivery_test_t::accept() {
  received_.clear();
  // Until its connect has an outcome, the module's connection takes no request.
  wait_until([&] { return connected() && !module->tcp->connections.first->connecting; });
  wire_->begin(module_socket(), server_.accept());
}

apr_socket_t* delivery_test_t::module_socket() const {
  return ov_tcp_get_next_sock(module->tcp, false);
}

void delivery_test_t::queue(std::string_view text, ov_value_t* table) {
  ov_record_t* record = ov_record_new();
  ov_string_assign(record->raw_event, text);
  if (table != nullptr) {
    ov_record_set_field_value(record, "T", table);
  }
  ov_standin_queue_record(module, record);
}

void delivery_test_t::queue(std::string_view text, std::string_view table) {
  queue(text, ov_value_make_string(ov_string_make(table)).release());
}

void delivery_test_t::read_more() {
  const size_t before = received_.size();
  wait_until([&] { return (received_ += wire_->take_sent()).size() > before; });
}

request_t delivery_test_t::receive() {
  while (received_.find("\r\n\r\n") == std::string::npos) {
    read_more();
  }
  request_t request{.head = received_.substr(0, received_.find("\r\n\r\n") + 2), .body = ""};
  received_.erase(0, request.head.size() + 2);
  const size_t length = std::stoul(request.header("Content-Length"));
  while (received_.size() < length) {
    read_more();
  }
  request.body = received_.substr(0, length);
  received_.erase(0, length);
  return request;
}

std::string delivery_test_t::take() {
  const request_t request = receive();
  send(OK_RESPONSE);
  return request.header("Log-Type") + " " + request.body;
}

void delivery_test_t::send(std::string_view bytes, bool quietly) { wire_->answer(bytes, quietly); }

void delivery_test_t::close() { wire_->close(); }

void delivery_test_t::wait_until(const std::function<bool()>& done) {
  if (!host.run_until(done)) {
    OV_THROW("timed out; the last log line is: %s",
             host.log().empty() ? "" : host.log().back().c_str());
  }
}

void delivery_test_t::wait_for_queue(size_t size) {
  wait_until([&] { return queued() == size; });
}
