// The procedures that cloudout offers to the configuration language.

#include "common/net/http/http.h"
#include "common/net/tcp/tcp.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "common/support/string.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

// Requests are built within one event, so none is ever half-built when the headers change.
void ov_expr_proc__cloudout_add_http_header(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                            ov_expr_args_t* args) {
  OV_ASSERT(args != NULL);
  ov_require_own_statement(eval_ctx, module, "add_http_header");
  // Into a list of its own first, so that the arguments are evaluated once and a header that the
  // signature covers is refused before it changes anything.
  ov_http_headers_t evaluated;
  ov_expr_eval_add_http_header(eval_ctx, &evaluated, args);
  const ov_http_header_t* header = OV_DLIST_FIRST(&evaluated);
  OV_ASSERT(header != NULL);
  const std::string_view name = ov_string_view(header->shared->name.get());
  cloudout_refuse_signed_header(name);
  ov_http_set_header(&cloudout_conf(module).headers, ov_string_make(name),
                     ov_string_make(ov_string_view(header->shared->value.get())));
}

void ov_expr_proc__cloudout_reconnect(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                      ov_expr_args_t* /*args*/) {
  ov_expr_eval_tcp_reconnect(eval_ctx, module);
}
