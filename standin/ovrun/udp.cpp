// The built-in input `udp`: hands each datagram to the reader that InputType names.

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "common/support/string.h"
#include "standin/host/standin.h"
#include "standin/ovrun/builtin.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// After this many the other modules get their turn.
constexpr int DATAGRAMS_PER_EVENT = 64;
// Asked of the system, to hold a burst while the loop is busy or an output is full.
constexpr apr_int32_t RECEIVE_BUFFER_SIZE = 8 << 20;

struct udp_conf_t {
  const char* host;
  uint16_t port;
  apr_socket_t* socket;
  ov_input_t* input;
};

udp_conf_t& conf_of(ov_module_t* module) { return *static_cast<udp_conf_t*>(module->config); }

void udp_config(ov_module_t* module) {
  module->config = ov_pool_new<udp_conf_t>(module->pool);
  udp_conf_t& conf = conf_of(module);
  builtin_check_keywords(module, {"Listen"});
  for (const ov_directive_t* each = module->directives; each != nullptr; each = each->next) {
    if (ov_iequals(each->keyword, "Listen")) {
      const char* host = nullptr;
      int32_t host_len = 0;
      conf.port = ov_host_call(ov_cfg_host_and_port, each, &host, &host_len);
      if (conf.port == 0 || conf.host != nullptr) {
        OV_CONF_ERROR(each, "one 'Listen' with an address and a port was expected");
      }
      conf.host = ov_pool_copy(module->pool, {host, host + host_len});
    }
  }
  if (conf.host == nullptr || ov_cfg_get_value(module->directives, "InputType") == nullptr) {
    OV_CONF_ERROR(module->directives, "udp needs 'Listen' and 'InputType'");
  }
}

void udp_init(ov_module_t* module) {
  ov_module_pollset_init(module);
  conf_of(module).input = ov_module_input_new(module, module->pool);
}

void udp_start(ov_module_t* module) {
  udp_conf_t& conf = conf_of(module);
  const auto check = [&](apr_status_t status) {
    OV_CHECK_APR_MSG(status, "couldn't listen on %s:%u", conf.host, conf.port);
  };
  apr_sockaddr_t* address = nullptr;
  check(apr_sockaddr_info_get(&address, conf.host, APR_UNSPEC, conf.port, 0, module->pool));
  check(apr_socket_create(&conf.socket, address->family, SOCK_DGRAM, APR_PROTO_UDP, module->pool));
  check(apr_socket_timeout_set(conf.socket, 0));
  check(apr_socket_opt_set(conf.socket, APR_SO_RCVBUF, RECEIVE_BUFFER_SIZE));
  check(apr_socket_bind(conf.socket, address));
  ov_module_pollset_add_socket(module, conf.socket, APR_POLLIN);
  ov_module_add_poll_event(module);
}

void udp_stop(ov_module_t* module) {
  if (apr_socket_t* socket = std::exchange(conf_of(module).socket, nullptr)) {
    ov_module_pollset_remove_socket(module, socket);
    apr_socket_close(socket);
  }
}

// False when no datagram is waiting.
bool receive(udp_conf_t& conf) {
  apr_sockaddr_t sender{};
  auto len = static_cast<apr_size_t>(conf.input->bufsize);
  const apr_status_t status = apr_socket_recvfrom(&sender, conf.socket, 0, conf.input->buf, &len);
  if (status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "couldn't receive a datagram");
  }
  conf.input->bufstart = 0;
  conf.input->buflen = status == APR_SUCCESS ? static_cast<int32_t>(len) : 0;
  return status == APR_SUCCESS;
}

void decode(ov_module_t* module, ov_input_t* input) {
  try {
    if (ov_record_t* record = ov_host_call(ov_standin_read, module, input)) {
      ov_module_add_record_input(module, input, record);
    }
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
  }
}

void udp_event(ov_module_t* module, ov_event_t* event) {
  if (event->type == OV_EVENT_POLL) {
    ov_module_pollset_poll(module, false);
    return;
  }
  udp_conf_t& conf = conf_of(module);
  for (int i = 0; i < DATAGRAMS_PER_EVENT; ++i) {
    if (!ov_standin_await_room(module)) {
      return;
    }
    if (!receive(conf)) {
      break;
    }
    decode(module, conf.input);
  }
  ov_module_add_poll_event(module);
}

}  // namespace

const ov_module_descriptor_t builtin_udp = {
    .type = OV_MODULE_TYPE_INPUT,
    .config = ov_entry<udp_config>,
    .start = ov_entry<udp_start>,
    .stop = ov_entry<udp_stop>,
    .init = ov_entry<udp_init>,
    .event = ov_entry<udp_event>,
};
