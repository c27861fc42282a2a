// The directive tree, the parsers of directive arguments, and the configuration cache.
#pragma once

#include <apr_pools.h>

#include "host/api.h"

// The tree lives as long as the module that it configures.
struct ov_directive_t {
  const char* keyword;
  const char* args;  // as written, without the blanks around it
  int args_column;
  ov_directive_t* next;
  ov_directive_t* first_child;  // of a section
  const char* filename;
  int line;
};

// The texts point into the URL and are not terminated at their length.
struct ov_http_url_t {
  const char* text;  // the whole URL
  bool https;
  const char* user;  // NULL when there is none, like `password` and `path`
  int32_t user_len;
  const char* password;
  int32_t password_len;
  const char* host;  // an IPv6 address comes without its brackets
  int32_t host_len;
  uint16_t port;     // never 0
  const char* path;  // from the first "/" to the end
  int32_t path_len;
};

// The texts point into the header line and are not terminated at their length.
struct ov_http_parsed_header_t {
  const char* name;
  int32_t name_len;
  const char* value;
  int32_t value_len;
};

// Reports an error at `directive`: it throws, and the host stops loading the configuration.
OV_API OV_NORETURN void _ov_conf_error(const ov_directive_t* directive, const char* file, int line,
                                       const char* func, const char* format, ...) OV_PRINTF(5, 6);

// True for the host's own directives, which a plug-in skips.
OV_API bool ov_module_common_keyword(const char* keyword);

// The argument of the first directive of that name (in any case) from `first` on, or NULL.
OV_API const char* ov_cfg_get_value(const ov_directive_t* first, const char* keyword);

// The parsers below throw a configuration error at a directive whose argument doesn't fit.

// Writes `flag` only when the directive is present.
OV_API void ov_cfg_get_boolean(const ov_directive_t* first, const char* keyword, bool* flag);
OV_API bool ov_cfg_boolean(const ov_directive_t* directive);

// A copy in `pool` of the argument, without its quotes if it has any. NULL when it is absent.
OV_API const char* ov_cfg_get_string_unquoted(const ov_directive_t* first, const char* keyword,
                                              apr_pool_t* pool);
OV_API const char* ov_cfg_unquote_string(const ov_directive_t* directive, apr_pool_t* pool);

// 0 is a valid port.
OV_API uint16_t ov_cfg_port(const ov_directive_t* directive);
// Gives the port, 0 when none is written. `host` points into the argument.
OV_API uint16_t ov_cfg_host_and_port(const ov_directive_t* directive, const char** host,
                                     int32_t* host_len);
OV_API void ov_cfg_url(const ov_directive_t* directive, ov_http_url_t* url);
// `value_len` is 0 when no value is written.
OV_API void ov_cfg_http_header(const ov_directive_t* directive, ov_http_parsed_header_t* header);

// Values in the cache outlive the process. Both throw when its file cannot be read or written.
// `text` receives heap text that the caller releases with free(), or NULL.
OV_API void ov_config_cache_get_string(const char* module_name, const char* key, char** text);
OV_API void ov_config_cache_set_string(const char* module_name, const char* key, const char* text);
