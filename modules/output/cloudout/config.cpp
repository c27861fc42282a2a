// The module's directives.

#include <algorithm>
#include <cstdlib>

#include "common/net/http/http.h"
#include "common/net/tcp/tcp.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr std::pair<const char*, const char*> DEFAULT_HEADERS[] = {
    {"User-Agent", "orvek"},
    {"Connection", "keep-alive"},
    {"Keep-Alive", "timeout=300"},
    {"Content-Type", "application/json"},
};

// What the directives have said so far.
struct settings_t {
  ov_module_t* module;
  cloudout_conf_t& conf;
  bool has_url = false;
  bool wants_tls = false;
  bool has_table_name = false;
  bool has_proxy = false;
  int64_t reconnect = 0;
  ov_http_headers_t added_headers{};
};

void require_first(const ov_directive_t* directive, bool seen, const char* keyword) {
  if (seen) {
    OV_CONF_ERROR(directive, "'%s' is already defined", keyword);
  }
}

// The host's parsers give port 0 for a port that is not written, which then becomes the default,
// so an explicit 0 is looked for in the text. `authority` is [user@]host[:port].
bool has_port_zero(std::string_view authority) {
  authority.remove_prefix(authority.rfind('@') + 1);  // npos + 1 is 0
  const size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  const size_t colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
  if (colon == std::string_view::npos) {
    return false;
  }
  const std::string_view port = authority.substr(colon + 1);
  return !port.empty() && port.find_first_not_of('0') == std::string_view::npos;
}

void refuse_port_zero(const ov_directive_t* directive, std::string_view authority) {
  if (has_port_zero(authority)) {
    OV_CONF_ERROR(directive, "Port 0 is not allowed in '%s'", directive->keyword);
  }
}

std::string_view authority_of_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    url.remove_prefix(scheme_end + 3);
  }
  return url.substr(0, url.find_first_of("/?#"));
}

void take_url(settings_t& settings, const ov_directive_t* directive) {
  refuse_port_zero(directive, authority_of_url(directive->args));
  ov_http_url_t url{};
  ov_host_call(ov_cfg_url, directive, &url);
  // The service's resource is a path; without one every request would go to "/".
  if (url.path_len == 0) {
    OV_CONF_ERROR(directive, "'%s' requires a path, such as /api/logs?api-version=2016-04-01",
                  directive->keyword);
  }
  ov_http_add_url_parsed(settings.module->tcp, &url);
  settings.has_url = true;
  settings.wants_tls = settings.wants_tls || url.https;
}

void take_header(settings_t& settings, const ov_directive_t* directive) {
  ov_http_parsed_header_t header{};
  ov_host_call(ov_cfg_http_header, directive, &header);
  try {
    ov_http_check_header(ov_http_parsed_name(&header), ov_http_parsed_value(&header));
    cloudout_refuse_signed_header(ov_http_parsed_name(&header));
  } catch (const ov_error_t& error) {
    OV_CONF_ERROR(directive, "%s", error.what());
  }
  if (header.value_len > 0) {
    ov_http_set_header_parsed(&settings.added_headers, &header);
  } else {
    ov_http_delete_header(&settings.added_headers, ov_http_parsed_name(&header));
  }
}

void take_local_port(settings_t& settings, const ov_directive_t* directive) {
  require_first(directive, settings.conf.local_port != 0, "LocalPort");
  settings.conf.local_port = ov_host_call(ov_cfg_port, directive);
}

void take_reconnect(settings_t& settings, const ov_directive_t* directive) {
  if (settings.reconnect != 0) {
    OV_CONF_ERROR(directive, "Reconnect is already defined");
  }
  char* rest = nullptr;
  const int64_t seconds = std::strtoll(directive->args, &rest, 10);
  if (rest == directive->args || *rest != '\0') {
    OV_CONF_ERROR(directive, "Integer argument required for '%s'", directive->keyword);
  }
  settings.reconnect = std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX);
  ov_tcp_set_reconnect_interval(settings.module->tcp, settings.reconnect);
}

void take_workspace_id(settings_t& settings, const ov_directive_t* directive) {
  require_first(directive, settings.conf.workspace_id.buf != nullptr, "WorkspaceID");
  // Every request would be refused for it.
  if (*directive->args == '\0') {
    OV_CONF_ERROR(directive, "Argument required for '%s'", directive->keyword);
  }
  ov_string_init_const(&settings.conf.workspace_id, directive->args);
}

// As the service gives it: padded Base64, which decodes to at least one byte.
bool is_base64(std::string_view text) {
  std::string_view padding = text;
  ov_take_while(padding, [](char c) { return ov_is_alnum(c) || c == '+' || c == '/'; });
  return !text.empty() && text.size() % 4 == 0 && std::string_view("==").starts_with(padding);
}

void take_shared_key(settings_t& settings, const ov_directive_t* directive) {
  require_first(directive, settings.conf.shared_key.buf != nullptr, "SharedKey");
  // Here, and not when the first record is signed, where each one would wait for ever behind it.
  // The key itself is never shown.
  if (!is_base64(directive->args)) {
    OV_CONF_ERROR(directive, "'SharedKey' is not valid Base64");
  }
  ov_string_init_const(&settings.conf.shared_key, directive->args);
}

void take_proxy(settings_t& settings, const ov_directive_t* directive) {
  require_first(directive, std::exchange(settings.has_proxy, true), "Proxy");
  refuse_port_zero(directive, directive->args);
  const char* host = nullptr;
  int32_t host_len = 0;
  const uint16_t port = ov_host_call(ov_cfg_host_and_port, directive, &host, &host_len);
  ov_http_add_proxy(settings.module->tcp, host, host_len, port);
}

ov_expr_t* parse_string_expression(ov_module_t* module, const ov_directive_t* directive) {
  ov_expr_t* expr = ov_host_call(ov_expr_parse, module, directive->args, module->pool,
                                 directive->filename, directive->line, directive->args_column);
  if (expr == nullptr) {
    OV_THROW("Couldn't parse '%s'", directive->args);
  }
  if (expr->type != OV_VALUE_TYPE_STRING && expr->type != OV_VALUE_TYPE_UNKNOWN) {
    OV_THROW("String type required in expression, found '%s'", ov_value_type_to_string(expr->type));
  }
  if (expr->kind == OV_EXPR_KIND_LITERAL && !expr->value.defined) {
    OV_THROW("'TableName' directive evaluated to undef");
  }
  return expr;
}

void take_table_name(settings_t& settings, const ov_directive_t* directive) {
  require_first(directive, std::exchange(settings.has_table_name, true), "TableName");
  ov_expr_t* expr = nullptr;
  try {
    expr = parse_string_expression(settings.module, directive);
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
    OV_CONF_ERROR(directive, "Invalid expression in 'TableName', string type required");
  }
  if (expr->kind != OV_EXPR_KIND_LITERAL) {
    settings.conf.table_name_expr = expr;
    return;
  }
  const std::string_view name = ov_string_view(expr->value.string);
  if (!cloudout_is_table_name_valid(name)) {
    OV_CONF_ERROR(directive, "'TableName' contains invalid characters");
  }
  settings.conf.table_name = ov_string_make(name);
}

constexpr std::pair<const char*, void (*)(settings_t&, const ov_directive_t*)> DIRECTIVES[] = {
    {"Url", take_url},
    {"WorkspaceID", take_workspace_id},
    {"SharedKey", take_shared_key},
    {"TableName", take_table_name},
    {"AddHeader", take_header},
    {"Proxy", take_proxy},
    {"LocalPort", take_local_port},
    {"Reconnect", take_reconnect},
};

void take_directive(settings_t& settings, const ov_directive_t* directive) {
  if (ov_module_common_keyword(directive->keyword) ||
      ov_tcp_config_keyword(settings.module, directive, true)) {
    return;
  }
  for (const auto& [keyword, take] : DIRECTIVES) {
    if (ov_iequals(directive->keyword, keyword)) {
      take(settings, directive);
      return;
    }
  }
  OV_CONF_ERROR(directive, "Invalid keyword: '%s'", directive->keyword);
}

void check_mandatory(const settings_t& settings) {
  const std::pair<const char*, bool> mandatory[] = {
      {"URL", settings.has_url},
      {"WorkspaceID", settings.conf.workspace_id.buf != nullptr},
      {"SharedKey", settings.conf.shared_key.buf != nullptr},
      {"TableName", settings.has_table_name},
  };
  for (const auto& [keyword, given] : mandatory) {
    if (!given) {
      OV_CONF_ERROR(settings.module->directives, "Mandatory '%s' parameter missing", keyword);
    }
  }
}

}  // namespace

void cloudout_refuse_signed_header(std::string_view name) {
  // The signature covers the type and the date, and Authorization carries it: any other value
  // would make the service refuse every request.
  for (const std::string_view signed_header : {"Content-Type", "x-ms-date", "Authorization"}) {
    if (ov_iequals(name, signed_header)) {
      OV_THROW("HTTP header '%.*s' cannot be set: the signature covers or carries it",
               OV_FMT_VIEW(name));
    }
  }
}

bool cloudout_is_table_name_valid(std::string_view name) {
  return !name.empty() && ov_is_alpha(name.front()) &&
         std::all_of(name.begin(), name.end(), [](char c) { return ov_is_alnum(c) || c == '_'; });
}

void cloudout_config(ov_module_t* module) {
  OV_ASSERT(module != NULL);
  OV_ASSERT(module->directives != NULL);
  module->config = ov_pool_new<cloudout_conf_t>(module->pool);
  module->tcp = ov_tcp_new(module->pool, OV_TCP_KIND_HTTPS);
  OV_ASSERT(module->tcp != NULL);
  ov_http_init(module->tcp);
  cloudout_conf_t& conf = cloudout_conf(module);
  ov_string_init_const(&conf.method, "POST");

  settings_t settings{.module = module, .conf = conf};
  for (const ov_directive_t* each = module->directives; each != nullptr; each = each->next) {
    take_directive(settings, each);
  }
  check_mandatory(settings);

  for (const auto& [name, value] : DEFAULT_HEADERS) {
    ov_http_set_header(&conf.headers, ov_string_make(name), ov_string_make(value));
  }
  ov_http_headers_move_shared(&conf.headers, &settings.added_headers, true);
  ov_tcp_config_check(module, false,
                      settings.wants_tls ? OV_TCP_SSL_REQUIRED : OV_TCP_SSL_FORBIDDEN);
}
