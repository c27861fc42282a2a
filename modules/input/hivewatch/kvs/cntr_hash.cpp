// The hash container: constant time for a key, and no order.

#include <apr_hash.h>

#include <algorithm>
#include <cstring>

#include "modules/input/hivewatch/kvs/bucket.h"

namespace {

struct hash_cntr_t : cntr_t {
  explicit hash_cntr_t(apr_pool_t* parent)
      : pool(ov_pool_make_child(parent)), hash(apr_hash_make(pool.get())) {}

  ov_pool_ptr pool;  // of the table and the copies
  apr_hash_t* hash;
  uint64_t copied_size = 0;  // of all copies in the pool, the removed ones included
};

struct hash_cntr_it_t : cntr_it_t {
  ov_pool_ptr hash_pool;
  apr_hash_index_t* index = nullptr;
};

hash_cntr_t& table_of(ov_kvs_bucket_t& bucket) {
  return static_cast<hash_cntr_t&>(bucket_get_container(bucket));
}

const ov_kvs_item_t* item_at(apr_hash_index_t* index) {
  return index != nullptr ? static_cast<ov_kvs_item_t*>(apr_hash_this_val(index)) : nullptr;
}

template <class Visit>
void for_each_item(const hash_cntr_t& table, Visit visit) {
  for (apr_hash_index_t* index = apr_hash_first(nullptr, table.hash); index != nullptr;
       index = apr_hash_next(index)) {
    visit(*item_at(index));
  }
}

void add_copy(hash_cntr_t& table, const ov_kvs_item_t& item) {
  const ov_kvs_item_t* copy = kvs_item_copy(item, table.pool.get());
  apr_hash_set(table.hash, copy->key, APR_HASH_KEY_STRING, copy);
  table.copied_size += kvs_item_mem_size(item);
}

// A pool frees nothing by itself, and a bucket may stay loaded for years.
void drop_removed_copies(ov_kvs_bucket_t& bucket) {
  auto compact = std::make_unique<hash_cntr_t>(bucket.pool.get());
  for_each_item(table_of(bucket), [&](const ov_kvs_item_t& item) { add_copy(*compact, item); });
  bucket.container = std::move(compact);
}

const char* cntr_hash_get_minkey(const hash_cntr_t& table) {
  const char* smallest = "";
  for_each_item(table, [&](const ov_kvs_item_t& item) {
    if (*smallest == '\0' || std::strcmp(item.key, smallest) < 0) {
      smallest = item.key;
    }
  });
  return smallest;
}

void cntr_hash_create(ov_kvs_bucket_t& bucket) {
  bucket.container = std::make_unique<hash_cntr_t>(bucket.pool.get());
}

ov_kvs_item_t* cntr_hash_find_item(ov_kvs_bucket_t& bucket, const char* key) {
  return static_cast<ov_kvs_item_t*>(apr_hash_get(table_of(bucket).hash, key, APR_HASH_KEY_STRING));
}

bool cntr_hash_insert_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& item) {
  if (cntr_hash_find_item(bucket, item.key) != nullptr) {
    return false;
  }
  add_copy(table_of(bucket), item);
  cntr_lower_minkey(bucket, item.key);
  return true;
}

bool cntr_hash_remove_item(ov_kvs_bucket_t& bucket, const char* key) {
  if (key == nullptr || cntr_hash_find_item(bucket, key) == nullptr) {
    return false;
  }
  const hash_cntr_t& table = table_of(bucket);
  apr_hash_set(table.hash, key, APR_HASH_KEY_STRING, nullptr);
  if (key == bucket.min_key) {
    bucket.min_key = cntr_hash_get_minkey(table);
  }
  if (table.copied_size > uint64_t{bucket.items_size} + bucket.ctx->bucket_size) {
    drop_removed_copies(bucket);
  }
  return true;
}

void cntr_hash_clear(ov_kvs_bucket_t& bucket) {
  apr_hash_clear(table_of(bucket).hash);
  bucket.min_key.clear();
}

bool cntr_hash_sort_compare(const ov_kvs_item_t* a, const ov_kvs_item_t* b) {
  return kvs_item_compare(*a, *b) < 0;
}

std::vector<const ov_kvs_item_t*> cntr_hash_sort(ov_kvs_bucket_t& bucket) {
  std::vector<const ov_kvs_item_t*> items = cntr_items(bucket);
  std::sort(items.begin(), items.end(), cntr_hash_sort_compare);
  return items;
}

const ov_kvs_item_t* cntr_hash_it_first(hash_cntr_it_t& it) {
  // A child of the store's pool, since the iterator may be destroyed after its bucket.
  it.hash_pool = ov_pool_make_child(it.bucket->ctx->pool.get());
  it.index = apr_hash_first(it.hash_pool.get(), table_of(*it.bucket).hash);
  return item_at(it.index);
}

const ov_kvs_item_t* cntr_hash_it_next(hash_cntr_it_t& it) {
  it.index = it.index != nullptr ? apr_hash_next(it.index) : nullptr;
  return item_at(it.index);
}

}  // namespace

const cntr_ops_t cntr_hash_ops = {
    .create = cntr_hash_create,
    .destroy = cntr_destroy,
    .find_item = cntr_hash_find_item,
    .insert_item = cntr_hash_insert_item,
    .remove_item = cntr_hash_remove_item,
    .clear = cntr_hash_clear,
    .sort = cntr_hash_sort,
    .it_create = cntr_it_create<hash_cntr_it_t>,
    .it_find = nullptr,
    .it_destroy = cntr_it_destroy,
    .it_first = cntr_positioning<cntr_hash_it_first>,
    .it_next = cntr_positioning<cntr_hash_it_next>,
    .it_last = nullptr,
    .it_prev = nullptr,
    .it_item = cntr_it_item,
    .it_bucket = cntr_it_bucket,
};
