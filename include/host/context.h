// What the host keeps for the whole process.
#pragma once

#include <apr_pools.h>
#include <apr_thread_mutex.h>

#include "host/log.h"

// The global configuration.
struct ov_ctx_t {
  apr_pool_t* pool;
  ov_loglevel_t loglevel;
  const char* cachedir;  // NULL without a CacheDir
  bool escape_glob_patterns;
};

struct orvek_t {
  apr_pool_t* pool;
  apr_thread_mutex_t** openssl_locks;  // made by the first module that uses TLS
};

// Both are NULL while no host is running.
OV_API ov_ctx_t* ov_ctx_get();
OV_API orvek_t* orvek_get();

// True once the host is stopping.
OV_API bool is_orvek_terminate_req();

// The global lock; it is not recursive.
OV_API void ov_lock();
OV_API void ov_unlock();

// Never NULL.
OV_API apr_pool_t* ov_pool_create_child(apr_pool_t* parent);
