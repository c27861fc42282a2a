// A configured module instance, and the descriptor through which the host drives a plug-in.
#pragma once

#include "host/config.h"
#include "host/event.h"
#include "host/expr.h"
#include "host/io.h"

struct ov_tcp_t;

constexpr uint32_t OV_MODULE_API_VERSION = 5;

enum ov_module_type_t : uint32_t {
  OV_MODULE_TYPE_INPUT = 1,
  OV_MODULE_TYPE_OUTPUT = 3,
  OV_MODULE_TYPE_EXTENSION = 4,
};

enum ov_module_status_t : int {
  OV_MODULE_STATUS_STOPPED = 1,
  OV_MODULE_STATUS_PAUSED = 2,
  OV_MODULE_STATUS_RUNNING = 3,
};

struct ov_module_t {
  ov_module_type_t type;
  apr_pool_t* pool;  // destroyed with the instance, also when it was never started
  const char* name;
  const ov_directive_t* directives;
  void* config;   // the plug-in's configuration record
  ov_tcp_t* tcp;  // the plug-in's transport context, if it has one
  int priority;
  int32_t input_bufsize;
  int32_t output_bufsize;
  const ov_module_input_func_decl_t* input_func;  // NULL without an InputType
  const ov_module_output_func_decl_t* output_func;
};

struct ov_module_exports_t {
  uint32_t num_funcs = 0;
  const void* funcs = nullptr;
  uint32_t num_procs = 0;
  const ov_expr_proc_t* procs = nullptr;
};

// The one symbol that a plug-in exports, as `ov_NAME_module`. The host calls config, init, start;
// then event, pause and resume any number of times; then stop and shutdown. It calls one instance's
// callbacks one at a time and skips an empty slot. Every callback may throw.
struct ov_module_descriptor_t {
  uint32_t version = OV_MODULE_API_VERSION;
  ov_module_type_t type = OV_MODULE_TYPE_EXTENSION;
  void* reserved1 = nullptr;
  void (*config)(ov_module_t*) = nullptr;
  void (*start)(ov_module_t*) = nullptr;
  void (*stop)(ov_module_t*) = nullptr;
  void (*pause)(ov_module_t*) = nullptr;
  void (*resume)(ov_module_t*) = nullptr;
  void (*init)(ov_module_t*) = nullptr;
  void (*shutdown)(ov_module_t*) = nullptr;
  void (*event)(ov_module_t*, ov_event_t*) = nullptr;
  void* reserved2 = nullptr;
  const ov_module_exports_t* exports = nullptr;
};

OV_API ov_module_status_t ov_module_get_status(const ov_module_t* module);

// Data kept per instance for its lifetime. `cleanup` is NULL, or runs on `data` when the instance's
// pool is destroyed. An unknown key gives NULL.
OV_API void ov_module_data_set(ov_module_t* module, const char* key, void* data,
                               apr_status_t (*cleanup)(void*));
OV_API void* ov_module_data_get(ov_module_t* module, const char* key);
