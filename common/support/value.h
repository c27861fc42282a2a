// Host values from C++.
#pragma once

#include "common/support/error.h"
#include "common/support/handles.h"
#include "host/expr.h"

inline ov_value_ptr ov_value_make_string(ov_string_ptr text) {
  ov_value_ptr value(ov_value_new(OV_VALUE_TYPE_STRING));
  value->string = text.release();
  return value;
}

inline ov_value_ptr ov_value_make_undefined(ov_value_type_t type) {
  ov_value_ptr value(ov_value_new(type));
  value->defined = false;
  return value;
}

// The result of evaluating an expression, released at the end of its scope.
class ov_evaluation_t {
 public:
  // Throws when the evaluation fails.
  ov_evaluation_t(ov_expr_eval_ctx_t* eval_ctx, const ov_expr_t* expr) {
    ov_host_call(ov_expr_evaluate, eval_ctx, &value_, expr);
  }
  ov_evaluation_t(const ov_evaluation_t&) = delete;
  ov_evaluation_t& operator=(const ov_evaluation_t&) = delete;
  ~ov_evaluation_t() { ov_value_kill(&value_); }

  const ov_value_t* operator->() const { return &value_; }

  // Takes the payload of a defined string, which leaves the result undefined.
  ov_string_ptr take_string() {
    value_.defined = false;
    return ov_string_ptr(value_.string);
  }

 private:
  ov_value_t value_{};
};
