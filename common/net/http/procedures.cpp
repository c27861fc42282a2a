// The bodies of the expression procedures. Their arguments may come from log data, so a byte that
// could end a line or a field of the request is refused. No message quotes an argument.

#include "common/net/http/http.h"
#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

const ov_expr_t* expr_of(const ov_expr_arg_t* arg) {
  OV_ASSERT(arg != NULL && arg->expr != NULL);
  return arg->expr;
}

void require_defined(const ov_evaluation_t& value, const char* error) {
  if (!value->defined) {
    OV_THROW("%s", error);
  }
}

std::string_view require_string(const ov_evaluation_t& value, const char* error) {
  if (value->type != OV_VALUE_TYPE_STRING) {
    OV_THROW("%s", error);
  }
  return ov_string_view(value->string);
}

}  // namespace

bool ov_expr_eval_set_http_request_path(ov_expr_eval_ctx_t* eval_ctx, ov_http_path_t** path,
                                        const ov_expr_args_t* args) {
  OV_ASSERT(eval_ctx != NULL && eval_ctx->module != NULL && path != NULL && args != NULL);
  ov_evaluation_t value(eval_ctx, expr_of(args->first));
  require_defined(value, "path is undef");
  for (const char c : require_string(value, "string type required for 'path'")) {
    if (c == ' ' || ov_is_control(c)) {
      OV_THROW("Invalid character (0x%02X) in HTTP request path", static_cast<uint8_t>(c));
    }
  }
  return ov_http_set_path(path, value.take_string());
}

bool ov_expr_eval_add_http_header(ov_expr_eval_ctx_t* eval_ctx, ov_http_headers_t* headers,
                                  const ov_expr_args_t* args) {
  OV_ASSERT(eval_ctx != NULL && eval_ctx->module != NULL && headers != NULL && args != NULL);
  ov_evaluation_t name(eval_ctx, expr_of(args->first));
  ov_evaluation_t value(eval_ctx, expr_of(OV_DLIST_NEXT(args->first)));
  require_defined(name, "name is undef");
  require_defined(value, "value is undef");
  const std::string_view name_text = require_string(name, "string type required for 'name'");
  if (name_text.empty()) {
    OV_THROW("non-empty string required for 'name'");
  }
  const std::string_view value_text = require_string(value, "string type required for 'value'");
  ov_http_check_header(name_text, value_text);
  return ov_http_set_header(headers, name.take_string(), value.take_string());
}
