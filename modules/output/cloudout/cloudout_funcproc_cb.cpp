// The procedures that cloudout offers to the configuration language.

#include "common/net/http/http.h"
#include "common/net/tcp/tcp.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

// Requests are built within one event, so none is ever half-built when the headers change.
void ov_expr_proc__cloudout_add_http_header(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                            ov_expr_args_t* args) {
  OV_ASSERT(args != NULL);
  ov_require_own_statement(eval_ctx, module, "add_http_header");
  ov_expr_eval_add_http_header(eval_ctx, &cloudout_conf(module).headers, args);
}

void ov_expr_proc__cloudout_reconnect(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                      ov_expr_args_t* /*args*/) {
  ov_expr_eval_tcp_reconnect(eval_ctx, module);
}
