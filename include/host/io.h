// The buffers of a connection or datagram, and the readers that turn input into records.
#pragma once

#include <apr_hash.h>
#include <apr_poll.h>

#include "host/api.h"

struct ov_input_t;
struct ov_module_output_func_decl_t;

// Gives a record, which belongs to the caller, or NULL. `data` is what was registered with it.
using ov_module_input_func_t = ov_record_t* (*)(ov_input_t* input, void* data);

struct ov_module_input_func_decl_t {
  const ov_module_t* module;  // may be NULL
  const char* name;
  ov_module_input_func_t func;
  ov_module_input_func_t flush;  // gives what a reader still holds when its input ends; may be NULL
  void* data;
};

// The unread bytes are the `buflen` bytes at `buf + bufstart`.
struct ov_input_t {
  apr_pool_t* pool;
  ov_module_t* module;
  char* buf;
  int32_t bufsize;
  int32_t bufstart;
  int32_t buflen;
  void* ctx;  // what a reader keeps between calls
  apr_datatype_e desc_type;
  apr_descriptor desc;
  const ov_module_input_func_decl_t* input_func;
  const char* name;       // NULL until ov_module_input_name_set
  apr_hash_t* data;       // the host's
  bool streambuf_in_use;  // the host's
};

// The unsent bytes are the `buflen` bytes at `buf + bufstart`.
struct ov_output_t {
  apr_pool_t* pool;
  ov_module_t* module;
  char* buf;
  uint64_t bufsize;
  uint64_t bufstart;
  uint64_t buflen;
  const ov_module_output_func_decl_t* output_func;
};

// The free bytes at the end of an output buffer.
#define OV_BUFFER_AVAIL(output) ((output)->bufsize - (output)->bufstart - (output)->buflen)

// An empty buffer of the module's buffer size, which lives as long as `pool`.
OV_API ov_input_t* ov_module_input_new(ov_module_t* module, apr_pool_t* pool);
OV_API ov_output_t* ov_module_output_new(ov_module_t* module, apr_pool_t* pool);
OV_API ov_output_t* ov_module_output_new_ex(ov_module_t* module, apr_pool_t* pool, uint64_t size);
// Destroys the pool in which the output was made.
OV_API void ov_module_output_free(ov_output_t* output);

// Keys and names are copied. An unknown key gives NULL.
OV_API void ov_module_input_data_set(ov_input_t* input, const char* key, void* data);
OV_API void* ov_module_input_data_get(ov_input_t* input, const char* key);
OV_API void ov_module_input_name_set(ov_input_t* input, const char* name);

// A reader calls these three in this order, and reads its bytes between the last two.
OV_API void ov_module_input_streamproc(ov_input_t* input);
OV_API void ov_module_input_use_streambuf(ov_input_t* input);
OV_API void ov_module_input_unuse_streambuf(ov_input_t* input);

// The name must not be taken yet. A reader stays registered as long as the host runs.
OV_API void ov_module_input_func_register(const ov_module_t* module, const char* name,
                                          ov_module_input_func_t func, ov_module_input_func_t flush,
                                          void* data);
// NULL when no reader has that name.
OV_API const ov_module_input_func_decl_t* ov_module_input_func_lookup(const char* name);
