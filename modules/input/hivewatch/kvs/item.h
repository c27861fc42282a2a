// One key with its data.
#pragma once

#include <string_view>

#include "common/support/handles.h"

// The longest key, its NUL counted. The empty key is not allowed.
constexpr size_t OV_KVS_MAX_KEYSIZE = 0x8000;

// What an item counts for in a bucket's size beyond its key, the key's NUL and its data. Bucket
// sizes are stored, so this does not follow the size of ov_kvs_item_t.
constexpr uint32_t KVS_ITEM_OVERHEAD = 24;

struct ov_kvs_item_t {
  const char* key;
  const char* data;  // may be NULL when `data_len` is 0
  uint32_t data_len;
};

inline std::string_view kvs_item_data(const ov_kvs_item_t& item) {
  return {item.data, item.data_len};
}

// A copy in one allocation, from `pool` or, when that is NULL, from the heap.
ov_kvs_item_t* kvs_item_copy(const ov_kvs_item_t& item, apr_pool_t* pool);
// Frees a copy on the heap; NULL is allowed.
void kvs_item_free(ov_kvs_item_t* item);
using kvs_item_ptr = ov_handle_t<ov_kvs_item_t, kvs_item_free>;

// Replaces the data of a copy by data that is no longer.
void kvs_item_overwrite(ov_kvs_item_t& copy, std::string_view data);

// What the item adds to the size of a bucket.
uint32_t kvs_item_mem_size(const ov_kvs_item_t& item);

// Orders items by the bytes of their keys, as strcmp does.
int kvs_item_compare(const ov_kvs_item_t& a, const ov_kvs_item_t& b);
