// Owning handles for what the host and APR allocate. Call release() when handing one on.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "host/context.h"
#include "host/event.h"
#include "host/record.h"

template <auto Release>
struct ov_releaser_t {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

// Owns an object of a C library: `using ssl_ptr = ov_handle_t<SSL, SSL_free>;`
template <class T, auto Release>
using ov_handle_t = std::unique_ptr<T, ov_releaser_t<Release>>;

// On Windows these two are declared as imports, whose address is no constant.
inline void ov_pool_destroy(apr_pool_t* pool) { apr_pool_destroy(pool); }
inline void ov_heap_free(void* memory) { std::free(memory); }

using ov_string_ptr = ov_handle_t<ov_string_t, ov_string_free>;
using ov_value_ptr = ov_handle_t<ov_value_t, ov_value_free>;
using ov_record_ptr = ov_handle_t<ov_record_t, ov_record_free>;
using ov_event_ptr = ov_handle_t<ov_event_t, ov_event_free>;
using ov_text_ptr = ov_handle_t<char, ov_heap_free>;  // heap text from the host
using ov_pool_ptr = ov_handle_t<apr_pool_t, ov_pool_destroy>;

// The handle must not outlive `parent`, which destroys its children.
inline ov_pool_ptr ov_pool_make_child(apr_pool_t* parent) {
  return ov_pool_ptr(ov_pool_create_child(parent));
}

// Makes a T that lives as long as `pool`; without arguments it is zeroed. Its destructor, which
// must not throw, runs before the pool's children are destroyed, so it may own some of them.
template <class T, class... Args>
T* ov_pool_new(apr_pool_t* pool, Args&&... args) {
  static_assert(alignof(T) <= 8, "APR aligns to 8 bytes");
  T* object = new (apr_palloc(pool, sizeof(T))) T{std::forward<Args>(args)...};
  if constexpr (!std::is_trivially_destructible_v<T>) {
    apr_pool_pre_cleanup_register(pool, object, [](void* data) -> apr_status_t {
      static_cast<T*>(data)->~T();
      return APR_SUCCESS;
    });
  }
  return object;
}
