#include <apr_strings.h>

#include <cstring>

#include "standin/host/internal.h"

namespace {

// From the heap, where a sanitizer sees an access beyond its end; freed with the pool.
char* buffer_new(apr_pool_t* pool, size_t size) {
  return ov_pool_new<std::unique_ptr<char[]>>(pool, new char[size])->get();
}

}  // namespace

ov_input_t* ov_module_input_new(ov_module_t* module, apr_pool_t* pool) {
  auto* input = ov_pool_new<ov_input_t>(pool);
  input->pool = pool;
  input->module = module;
  input->bufsize = module->input_bufsize;
  input->buf = buffer_new(pool, static_cast<size_t>(input->bufsize));
  input->data = apr_hash_make(pool);
  return input;
}

ov_output_t* ov_module_output_new(ov_module_t* module, apr_pool_t* pool) {
  return ov_module_output_new_ex(module, pool, static_cast<uint64_t>(module->output_bufsize));
}

ov_output_t* ov_module_output_new_ex(ov_module_t* module, apr_pool_t* pool, uint64_t size) {
  auto* output = ov_pool_new<ov_output_t>(pool);
  output->pool = pool;
  output->module = module;
  output->bufsize = size;
  output->buf = buffer_new(pool, size);
  return output;
}

void ov_module_output_free(ov_output_t* output) { apr_pool_destroy(output->pool); }

void ov_module_input_data_set(ov_input_t* input, const char* key, void* data) {
  apr_hash_set(input->data, apr_pstrdup(input->pool, key), APR_HASH_KEY_STRING, data);
}

void* ov_module_input_data_get(ov_input_t* input, const char* key) {
  return apr_hash_get(input->data, key, APR_HASH_KEY_STRING);
}

void ov_module_input_name_set(ov_input_t* input, const char* name) {
  input->name = apr_pstrdup(input->pool, name);
}

// This host has no stream processors: a reader gets the bytes as they came. What remains of these
// three calls is to hold readers to their order.
void ov_module_input_streamproc(ov_input_t* input) {
  OV_ASSERT(!input->streambuf_in_use);
  OV_ASSERT(input->bufstart >= 0 && input->buflen <= input->bufsize - input->bufstart);
}

void ov_module_input_use_streambuf(ov_input_t* input) {
  OV_ASSERT(!input->streambuf_in_use);
  input->streambuf_in_use = true;
}

void ov_module_input_unuse_streambuf(ov_input_t* input) {
  OV_ASSERT(input->streambuf_in_use);
  input->streambuf_in_use = false;
  if (input->buflen == 0) {
    input->bufstart = 0;
  }
}

void ov_module_input_func_register(const ov_module_t* module, const char* name,
                                   ov_module_input_func_t func, ov_module_input_func_t flush,
                                   void* data) {
  const auto [entry, is_new] = the_host().readers.try_emplace(name);
  OV_ASSERT(is_new);
  // A reader may be registered without its module; then it is the code of the module whose
  // callback registers it.
  entry->second = {.decl = {.module = module,
                            .name = entry->first.c_str(),
                            .func = func,
                            .flush = flush,
                            .data = data},
                   .owner = module != nullptr ? module : log_scope_t::current()};
}

const ov_module_input_func_decl_t* ov_module_input_func_lookup(const char* name) {
  const auto entry = the_host().readers.find(name);
  return entry != the_host().readers.end() ? &entry->second.decl : nullptr;
}

ov_record_t* ov_standin_read(ov_module_t* input_module, ov_input_t* input) {
  return ov_at_border([input_module, input] {
    const ov_module_input_func_decl_t& decl = *input_module->input_func;
    const log_scope_t scope(the_host().readers.at(decl.name).owner);
    return ov_host_call(decl.func, input, decl.data);
  });
}
