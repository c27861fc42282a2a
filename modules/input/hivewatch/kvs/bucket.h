// The buckets of a store: finding, loading, splitting and merging them.
#pragma once

#include "modules/input/hivewatch/kvs/kvs.h"

struct ov_kvs_bucket_t {
  ov_dlist_link_t<ov_kvs_bucket_t> link{};
  ov_kvs_ctx_t* ctx = nullptr;
  uint32_t id = 0;  // unique in the store, and never 0
  ov_pool_ptr pool;
  std::unique_ptr<cntr_t> container;  // NULL while the bucket is not loaded

  // These three keep their values while it is not loaded.
  uint32_t items_size = 0;  // the sum of kvs_item_mem_size
  uint32_t num_of_items = 0;
  std::string min_key;  // empty without items

  std::string storage_name;  // its file; empty in a store in memory
  bool dirty = true;         // the items differ from the file; it is then loaded
  bool listed = false;       // the context file may name its file
  uint64_t use_stamp = 0;    // the store's `use_counter` at its last use
};
using bucket_ptr = std::unique_ptr<ov_kvs_bucket_t>;

// An empty bucket that is not linked yet. An `id` of 0 takes the store's next number.
bucket_ptr bucket_new(ov_kvs_ctx_t& ctx, uint32_t id);
// Hands it to its store, behind `after` or, when that is NULL, at the front.
ov_kvs_bucket_t& bucket_link(bucket_ptr bucket, ov_kvs_bucket_t* after);
// Unlinks and frees it. Its file goes at the next sync, once the context file no longer lists it.
void bucket_destroy(ov_kvs_bucket_t* bucket);
// Gives a dirty bucket the store's next number, and so a file that is not listed yet.
void bucket_renumber(ov_kvs_bucket_t& bucket);

inline uint32_t bucket_mem_size(const ov_kvs_bucket_t& bucket) { return bucket.items_size; }
uint32_t buckets_count(const ov_kvs_ctx_t& ctx);

// The bucket that holds the key or would take it; NULL in an empty store.
ov_kvs_bucket_t* bucket_find(ov_kvs_ctx_t& ctx, const char* key);

// False when the key is there already.
bool bucket_insert_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& item);
// `stored` is the bucket's own copy.
void bucket_remove_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& stored);

// Loads the bucket if it isn't, which may unload others, and stamps it.
cntr_t& bucket_get_container(ov_kvs_bucket_t& bucket);
// Reads a bucket that is not loaded from its file. When that throws, the bucket is as it was.
void bucket_load(ov_kvs_bucket_t& bucket);
void bucket_container_free(ov_kvs_bucket_t& bucket);
// Unloads buckets until `count` more may be loaded. The two that were used last always stay. While
// the store cannot be written, its dirty buckets stay too.
void make_room(ov_kvs_ctx_t& ctx, uint32_t count);
void bucket_upd_use_counter(ov_kvs_bucket_t& bucket);

// Both may destroy the bucket, and then sync the store.

// Replaces a bucket of two items or more by two halves.
void bucket_split(ov_kvs_bucket_t* bucket);
// Joins it with either neighbour, or both, as long as the result is well below the bucket size.
void bucket_merge(ov_kvs_bucket_t* bucket);
