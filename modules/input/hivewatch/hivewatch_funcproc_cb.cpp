// The procedure that hivewatch offers to the configuration language.

#include "common/support/log.h"
#include "common/support/module.h"
#include "modules/input/hivewatch/hivewatch.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

}  // namespace

void ov_expr_proc__hivewatch_start_scan(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                        ov_expr_args_t* args) {
  OV_ASSERT(args == NULL);
  ov_require_own_statement(eval_ctx, module, "start_scan");
  OV_LOG_DEBUG("%s->start_scan() called", module->name);
  hivewatch_scan_now(module);
}
