// The transport's directives, and the text of hosts and ports.

#include <string>

#include "common/net/tcp/internal.h"
#include "common/support/ascii.h"
#include "host/socket.h"

namespace {

// Cuts "address]" off the front of `text` and gives the address.
std::string_view take_ipv6_address(std::string_view& text) {
  const std::string_view address =
      ov_take_while(text, [](char c) { return c != ']' && !ov_is_space(c); });
  if (text.empty()) {
    OV_THROW("Missing ']' for IPv6 address");
  }
  if (!ov_take_prefix(text, "]") ||
      !ov_inet_pton_validate(OV_IP_V6, std::string(address).c_str())) {
    OV_THROW("Invalid IPv6 address");
  }
  return address;
}

}  // namespace

bool ov_tcp_config_keyword(ov_module_t* module, const ov_directive_t* directive, bool ssl_allowed) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  if (!ov_iequals(directive->keyword, "AllowIp")) {
    return ssl_allowed && ov_ssl_conf_process_ex(module, directive, &tcp->ssl_conf,
                                                 tcp->kind == OV_TCP_KIND_HTTPS);
  }
  try {
    ov_tcp_add_allow_ip(module->pool, &tcp->allow_ip, directive->args);
  } catch (const ov_error_t& error) {
    OV_CONF_ERROR(directive, "Invalid parameter for AllowIp: '%s'", error.what());
  }
  return true;
}

void ov_tcp_add_allow_ip(apr_pool_t* pool, apr_array_header_t** allow_ip, const char* text) {
  if (*allow_ip == nullptr) {
    *allow_ip = apr_array_make(pool, 1, sizeof(apr_ipsubnet_t*));
  }
  std::string_view rest = text;
  const std::string address(ov_take_while(rest, [](char c) { return c != '/'; }));
  const char* mask = rest.size() > 1 ? &rest[1] : nullptr;
  apr_ipsubnet_t* subnet = nullptr;
  OV_CHECK_APR_MSG(
      apr_ipsubnet_create(&subnet, address.c_str(), mask, pool),
      "Bad AllowIp format '%s', cannot determine IP address or IP subnet. IP[/SUBNET] expected",
      text);
  auto* element = static_cast<apr_ipsubnet_t**>(apr_array_push(*allow_ip));
  if (element == nullptr) {
    OV_THROW("Cannot allocate array element");
  }
  *element = subnet;
}

bool ov_tcp_config_check(ov_module_t* module, bool check_cert, int ssl_mode) {
  const ov_ssl_ctx_t* ssl_conf = ov_tcp_of(module)->ssl_conf;
  if (ssl_mode == OV_TCP_SSL_REQUIRED) {
    if (ssl_conf == nullptr) {
      OV_CONF_ERROR(module->directives, "SSL must be configured!");
    }
    ov_ssl_conf_check_ex(module->directives, ssl_conf, check_cert);
  } else if (ssl_mode == OV_TCP_SSL_FORBIDDEN && ssl_conf != nullptr) {
    OV_CONF_ERROR(module->directives, "SSL is configured but not enabled!");
  }
  return ssl_conf != nullptr;
}

uint16_t ov_tcp_parse_port(const char* str) {
  OV_ASSERT(str != NULL);
  std::string_view text = ov_trim_front(str);
  ov_take_prefix(text, "+");
  const uint16_t port = ov_parse_number<uint16_t>(ov_take_while(text, [](char c) {
                          return !ov_is_space(c);
                        })).value_or(0);
  if (port == 0) {
    OV_THROW("Invalid port number");
  }
  if (!ov_trim_front(text).empty()) {
    OV_THROW("Unexpected characters after port number");
  }
  return port;
}

uint16_t ov_tcp_parse_host_and_port(const char* str, const char** host, int32_t* host_len) {
  OV_ASSERT(str != NULL);
  OV_ASSERT(host != NULL);
  OV_ASSERT(host_len != NULL);
  *host = nullptr;
  *host_len = 0;
  std::string_view text = str;
  const std::string_view name =
      ov_take_prefix(text, "[")
          ? take_ipv6_address(text)
          : ov_take_while(text, [](char c) { return c != ':' && !ov_is_space(c); });
  text = ov_trim_front(text);
  const bool has_port = ov_take_prefix(text, ":");
  if (!has_port && !text.empty()) {
    OV_THROW("Unexpected characters after hostname/ip");
  }
  if (name.empty()) {
    OV_THROW("Hostname/ip cannot be empty");
  }
  *host = name.data();
  *host_len = static_cast<int32_t>(name.size());
  return has_port ? ov_tcp_parse_port(text.data()) : 0;
}
