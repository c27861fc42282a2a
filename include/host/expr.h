// Expressions of the configuration language, and the procedures that plug-ins offer to it.
#pragma once

#include "host/dlist.h"
#include "host/value.h"

enum ov_expr_kind_t : uint32_t {
  OV_EXPR_KIND_LITERAL = 1,
  OV_EXPR_KIND_FIELD = 2,
};

struct ov_expr_t {
  ov_expr_kind_t kind;
  ov_value_type_t type;  // of the result
  ov_value_t value;      // of a literal; for any other kind it is the host's business
};

struct ov_expr_eval_ctx_t {
  ov_record_t* record;  // NULL when the statement runs for none
  ov_module_t* module;  // whose statement runs
  void* data;
};

struct ov_expr_arg_t {
  ov_dlist_link_t<ov_expr_arg_t> link;
  ov_expr_t* expr;
};
using ov_expr_args_t = ov_dlist_t<ov_expr_arg_t>;

// `module` is the exporting instance; `args` is NULL for a procedure without arguments.
using ov_expr_proc_cb_t = void (*)(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                   ov_expr_args_t* args);

constexpr uint32_t OV_EXPR_PROC_KIND_MODULE = 2;

struct ov_expr_proc_t {
  void* reserved[3] = {};  // the host's
  const char* name = nullptr;
  uint32_t kind = OV_EXPR_PROC_KIND_MODULE;
  ov_expr_proc_cb_t cb = nullptr;
  uint32_t num_args = 0;
  const char* const* arg_names = nullptr;
  const ov_value_type_t* arg_types = nullptr;
};

// An expression that lives as long as `pool`, or NULL for an empty text. Throws for bad syntax.
OV_API ov_expr_t* ov_expr_parse(ov_module_t* module, const char* text, apr_pool_t* pool,
                                const char* filename, int line, int column);

// `data` is NULL.
OV_API void ov_expr_eval_ctx_init(ov_expr_eval_ctx_t* eval_ctx, ov_record_t* record,
                                  ov_module_t* module, void* data);

// Fills `value`, which the caller releases with ov_value_kill. Throws, leaving it undefined.
OV_API void ov_expr_evaluate(ov_expr_eval_ctx_t* eval_ctx, ov_value_t* value,
                             const ov_expr_t* expr);
