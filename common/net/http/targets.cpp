// URLs, and the transport's hosts that are made from them and from a proxy.

#include <string>

#include "common/net/http/http.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr uint16_t HTTP_PORT = 80;
constexpr uint16_t HTTPS_PORT = 443;

std::string_view scheme_of(bool https) { return https ? "https://" : "http://"; }

const ov_string_t* pooled_string(const ov_tcp_t* tcp, std::string_view text) {
  return ov_host_call(ov_string_pooled_create_throw, ov_tcp_get_pool(tcp), text.data(),
                      static_cast<int>(text.size()));
}

void set_url_info(const ov_tcp_t* tcp, ov_tcp_host_t* host, const ov_string_t* authority,
                  std::string_view path) {
  ov_tcp_set_host_opaque_ptr(
      tcp, host, OV_HTTP_SLOT,
      ov_pool_new<ov_http_url_info_t>(ov_tcp_get_pool(tcp), authority, pooled_string(tcp, path)));
}

std::string authority_of(const ov_http_url_t* url) {
  const std::string host(url->host, static_cast<size_t>(url->host_len));
  const bool is_ipv6 = host.find(':') != std::string::npos;
  return (is_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(url->port);
}

// Makes requests to the proxy entry name the target by its absolute URI, and speak TLS to the
// proxy exactly when the target's scheme is https, whatever the other targets are.
void serve_target(const ov_tcp_t* tcp, ov_tcp_host_t* entry, const ov_tcp_host_t* target) {
  const ov_http_url_info_t* url_info = ov_http_get_url_info(tcp, target);
  OV_ASSERT(url_info != NULL);
  entry->ssl_off = !ov_tcp_host_is_ssl_enabled(target);
  std::string uri(scheme_of(ov_tcp_host_is_ssl_enabled(target)));
  uri.append(ov_string_view(url_info->host)).append(ov_string_view(url_info->path));
  set_url_info(tcp, entry, url_info->host, uri);
}

ov_tcp_host_t* next_proxy_entry(const ov_tcp_t* tcp, const ov_tcp_host_t* previous) {
  return ov_tcp_get_next_host(tcp, OV_HTTP_PROXY_LIST, previous);
}

ov_tcp_host_t* repeat_proxy_entry(ov_tcp_t* tcp, ov_tcp_host_t* entry) {
  return ov_tcp_add_host_ex(tcp, OV_HTTP_PROXY_LIST, entry, ov_tcp_get_hostname(entry), -1,
                            ov_tcp_get_port(entry), entry->ssl_off);
}

bool is_same_proxy(const ov_tcp_host_t* entry, const ov_tcp_host_t* other) {
  return other != nullptr && ov_tcp_get_port(entry) == ov_tcp_get_port(other) &&
         std::string_view(ov_tcp_get_hostname(entry)) == ov_tcp_get_hostname(other);
}

// Gives the target an entry behind those that each proxy has.
void add_to_proxies(ov_tcp_t* tcp, const ov_tcp_host_t* target) {
  for (ov_tcp_host_t* entry = next_proxy_entry(tcp, nullptr); entry != nullptr;
       entry = next_proxy_entry(tcp, entry)) {
    if (ov_http_get_url_info(tcp, entry) == nullptr) {
      serve_target(tcp, entry, target);
    } else if (!is_same_proxy(entry, next_proxy_entry(tcp, entry))) {
      entry = repeat_proxy_entry(tcp, entry);
      serve_target(tcp, entry, target);
    }
  }
}

void parse_user_info(std::string_view text, ov_http_url_t* url) {
  const std::string_view user = ov_take_while(text, [](char c) { return c != ':'; });
  if (user.empty()) {
    OV_THROW("Username cannot be empty");
  }
  url->user = user.data();
  url->user_len = static_cast<int32_t>(user.size());
  if (ov_take_prefix(text, ":")) {
    if (text.empty()) {
      OV_THROW("Password cannot be empty");
    }
    url->password = text.data();
    url->password_len = static_cast<int32_t>(text.size());
  }
}

void parse_host_and_port(std::string_view text, ov_http_url_t* url) {
  const std::string terminated(text);
  const char* host = nullptr;
  const uint16_t port = ov_tcp_parse_host_and_port(terminated.c_str(), &host, &url->host_len);
  url->host = text.data() + (host - terminated.c_str());
  url->port = port != 0 ? port : url->https ? HTTPS_PORT : HTTP_PORT;
}

}  // namespace

void ov_http_init(ov_tcp_t* tcp) {
  const uint32_t host_slot = ov_tcp_register_host_opaque_idx(tcp);
  const uint32_t conn_slot = ov_tcp_register_conn_opaque_idx(tcp);
  OV_ASSERT(host_slot == OV_HTTP_SLOT && conn_slot == OV_HTTP_SLOT);
}

const ov_http_url_info_t* ov_http_get_url_info(const ov_tcp_t* tcp, const ov_tcp_host_t* host) {
  return static_cast<ov_http_url_info_t*>(ov_tcp_get_host_opaque_ptr(tcp, host, OV_HTTP_SLOT));
}

ov_tcp_host_t* ov_http_add_url_parsed(ov_tcp_t* tcp, const ov_http_url_t* url) {
  OV_ASSERT(url != NULL);
  ov_tcp_host_t* target = ov_tcp_add_host_ex(tcp, OV_HTTP_TARGET_LIST, nullptr, url->host,
                                             url->host_len, url->port, !url->https);
  const std::string_view path =
      url->path_len > 0 ? std::string_view(url->path, static_cast<size_t>(url->path_len)) : "/";
  set_url_info(tcp, target, pooled_string(tcp, authority_of(url)), path);
  add_to_proxies(tcp, target);
  return target;
}

ov_tcp_host_t* ov_http_add_proxy(ov_tcp_t* tcp, const char* hostname, int32_t len, uint16_t port) {
  ov_tcp_host_t* entry = ov_tcp_add_host_ex(tcp, OV_HTTP_PROXY_LIST, nullptr, hostname, len,
                                            port != 0 ? port : HTTP_PORT, false);
  const ov_tcp_host_t* first_target = ov_tcp_get_next_host(tcp, OV_HTTP_TARGET_LIST, nullptr);
  for (const ov_tcp_host_t* target = first_target; target != nullptr;
       target = ov_tcp_get_next_host(tcp, OV_HTTP_TARGET_LIST, target)) {
    if (target != first_target) {
      entry = repeat_proxy_entry(tcp, entry);
    }
    serve_target(tcp, entry, target);
  }
  ov_tcp_set_active_hostlist(tcp, OV_HTTP_PROXY_LIST);
  return first_target == nullptr ? entry : nullptr;
}

void ov_http_parse_url(const char* text, ov_http_url_t* url) {
  OV_ASSERT(text != NULL && url != NULL);
  *url = {};
  url->text = text;
  std::string_view rest = text;
  url->https = ov_istarts_with(rest, scheme_of(true));
  if (!ov_istarts_with(rest, scheme_of(url->https))) {
    OV_THROW("Invalid URL scheme (must be either 'http' or 'https')");
  }
  rest.remove_prefix(scheme_of(url->https).size());
  std::string_view authority = ov_take_while(rest, [](char c) { return c != '/'; });
  if (!rest.empty()) {
    url->path = rest.data();
    url->path_len = static_cast<int32_t>(rest.size());
  }
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    parse_user_info(authority.substr(0, at), url);
    authority.remove_prefix(at + 1);
  }
  parse_host_and_port(authority, url);
}
