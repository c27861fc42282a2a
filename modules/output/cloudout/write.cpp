// Puts requests into the connection's output, and sends them.

#include "common/net/http/http.h"
#include "common/net/tcp/tcp.h"
#include "common/support/log.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// For the request line and the headers that the writer adds. More than that only costs time.
constexpr uint64_t HEAD_ALLOWANCE = 512;

// The output grows by fixed steps and is copied at each, which takes quadratic time for a large
// round unless the room is asked for at once.
void reserve_output(ov_module_t* module, apr_socket_t* socket) {
  uint64_t size = 0;
  for (const cloudout_request_t& request : cloudout_conf(module).flight.requests) {
    size += HEAD_ALLOWANCE + cloudout_content_length(request.message.get());
    for (const ov_http_header_t* header : request.message->headers) {
      size += header->shared->name->len + header->shared->value->len + sizeof ": \r\n";
    }
  }
  ov_tcp_get_output(module, socket, size);
}

// The output is empty, and nothing has been put out on this connection.
void fill_output(ov_module_t* module, apr_socket_t* socket) {
  cloudout_flight_t& flight = cloudout_conf(module).flight;
  reserve_output(module, socket);
  while (const ov_http_message_t* request = cloudout_flight_next_waiting(flight)) {
    ov_http_message_fill_output(module, socket, request, nullptr);
    cloudout_flight_put_out(flight, ov_tcp_get_output(module, socket, 0)->buflen);
  }
}

}  // namespace

void cloudout_write(ov_module_t* module, apr_socket_t* socket) {
  OV_LOG_DEBUG("cloudout_write");
  const cloudout_flight_t& flight = cloudout_conf(module).flight;
  // It is ov_tcp_can_write that sends, so it is called again once the output has been filled.
  while (ov_tcp_can_write(module, socket) != nullptr && cloudout_flight_is_idle(flight)) {
    if (cloudout_flight_is_empty(flight)) {
      cloudout_next_batch(module);
    } else {
      cloudout_renew_signatures(module);
    }
    if (cloudout_flight_is_empty(flight)) {
      return;
    }
    fill_output(module, socket);
  }
  if (cloudout_release_delivered(module)) {
    ov_tcp_socket_disconnect(module, nullptr);
  }
}
