// Calls of procedures: instance->procedure(arguments).

#include <algorithm>
#include <span>

#include "common/support/ascii.h"
#include "standin/host/internal.h"

namespace {

// Cuts the text before `end`, and `end` itself, off the front.
std::string take_name(std::string_view& text, std::string_view end) {
  const size_t length = text.find(end);
  if (length == std::string_view::npos) {
    OV_THROW("instance->procedure(arguments) was expected");
  }
  std::string name(ov_trim(text.substr(0, length)));
  text.remove_prefix(length + end.size());
  return name;
}

const ov_expr_proc_t* find_procedure(const instance_t& exporter, const std::string& name) {
  if (const ov_module_exports_t* exports = exporter.descriptor->exports) {
    for (const ov_expr_proc_t& procedure : std::span(exports->procs, exports->num_procs)) {
      if (name == procedure.name) {
        return &procedure;
      }
    }
  }
  OV_THROW("module '%s' has no procedure '%s'", exporter.name, name.c_str());
}

// What follows the opening parenthesis.
ov_expr_args_t parse_arguments(std::string_view text, apr_pool_t* pool) {
  ov_expr_args_t args{};
  text = ov_trim(text);
  if (text != ")") {
    do {
      auto* arg = ov_pool_new<ov_expr_arg_t>(pool);
      arg->expr = take_expression(text, pool);
      ov_dlist_append(args, arg);
    } while (ov_take_prefix(text, ","));
  }
  if (text != ")") {
    OV_THROW("the call must end with ')'");
  }
  return args;
}

void check_arguments(const ov_expr_proc_t& procedure, const ov_expr_args_t& args) {
  if (ov_dlist_size(args) != procedure.num_args) {
    OV_THROW("%s() takes %u argument(s)", procedure.name, procedure.num_args);
  }
  size_t index = 0;
  for (const ov_expr_arg_t* arg : args) {
    const ov_value_type_t wanted = procedure.arg_types[index];
    if (arg->expr->type != wanted && arg->expr->type != OV_VALUE_TYPE_UNKNOWN) {
      OV_THROW("argument '%s' of %s() must be of type %s", procedure.arg_names[index],
               procedure.name, ov_value_type_to_string(wanted));
    }
    ++index;
  }
}

// The procedures that refuse a call from any instance but the one that exports them. Nothing in
// an entry says so, so the host keeps the list for the plug-ins that it runs: a statement that
// calls one from elsewhere is refused at its line, rather than failing at every call.
struct private_procedure_t {
  std::string_view plugin;
  std::string_view name;
};
constexpr private_procedure_t PRIVATE_PROCEDURES[] = {{"cloudout", "add_http_header"},
                                                      {"hivewatch", "start_scan"}};

bool is_private(const instance_t& exporter, std::string_view procedure) {
  const ov_directive_t* plugin = exporter.section != nullptr
                                     ? find_directive(exporter.section->first_child, "Plugin")
                                     : nullptr;
  return plugin != nullptr && std::ranges::any_of(PRIVATE_PROCEDURES, [&](const auto& each) {
           return ov_iequals(plugin->args, each.plugin) && procedure == each.name;
         });
}

}  // namespace

void call_check_caller(const call_t& call, const ov_module_t& caller) {
  if (call.exporter != &caller && is_private(instance_of(call.exporter), call.procedure->name)) {
    OV_THROW("private procedure %s->%s() called from %s", call.exporter->name, call.procedure->name,
             caller.name);
  }
}

call_t call_parse(std::string_view text, apr_pool_t* pool) {
  const std::string module_name = take_name(text, "->");
  const std::string procedure_name = take_name(text, "(");
  ov_module_t* exporter = ov_standin_find_module(module_name.c_str());
  if (exporter == nullptr) {
    OV_THROW("there is no module '%s'", module_name.c_str());
  }
  const call_t call{.exporter = exporter,
                    .procedure = find_procedure(instance_of(exporter), procedure_name),
                    .args = parse_arguments(text, pool)};
  check_arguments(*call.procedure, call.args);
  return call;
}

void call_run(call_t& call, ov_module_t* caller, ov_record_t* record) {
  ov_expr_eval_ctx_t eval_ctx;
  ov_expr_eval_ctx_init(&eval_ctx, record, caller, nullptr);
  const log_scope_t scope(call.exporter);
  ov_host_call(call.procedure->cb, &eval_ctx, call.exporter,
               call.args.first != nullptr ? &call.args : nullptr);
}

void ov_standin_call(ov_module_t* caller, const char* text, ov_record_t* record) {
  ov_at_border([&] {
    const ov_pool_ptr pool = ov_pool_make_child(caller->pool);
    call_t call = call_parse(text, pool.get());
    call_run(call, caller, record);
  });
}
