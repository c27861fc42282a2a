// The procedure that hivewatch offers to the configuration language.
#pragma once

#include "host/module.h"

// start_scan(): asks for a scan slice at once. Throws when another instance calls it.
void ov_expr_proc__hivewatch_start_scan(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                        ov_expr_args_t* args);
