#include "modules/input/hivewatch/kvs/bucket.h"

#include <tuple>

#include "common/support/dlist.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/pers.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// Only a damaged context file can bring the numbers to their end.
uint32_t next_id(ov_kvs_ctx_t& ctx) {
  if (ctx.last_id == UINT32_MAX) {
    OV_THROW("Storage '%s' has no bucket numbers left.", ctx.storage_path.c_str());
  }
  return ++ctx.last_id;
}

void set_id(ov_kvs_bucket_t& bucket, uint32_t id) {
  bucket.storage_name = pers_bucket_path(*bucket.ctx, id);
  bucket.id = id;
}

void bucket_container_alloc(ov_kvs_bucket_t& bucket) {
  bucket.ctx->ops.create(bucket);
  OV_ASSERT(bucket.container != NULL);
  ++bucket.ctx->loaded;
  bucket_upd_use_counter(bucket);
}

ov_kvs_bucket_t* bucket_lru(const ov_kvs_ctx_t& ctx, bool clean_only) {
  ov_kvs_bucket_t* oldest = nullptr;
  for (ov_kvs_bucket_t* bucket : ctx.buckets) {
    if (bucket->container != nullptr && !(clean_only && bucket->dirty) &&
        (oldest == nullptr || bucket->use_stamp < oldest->use_stamp)) {
      oldest = bucket;
    }
  }
  return oldest;
}

}  // namespace

void make_room(ov_kvs_ctx_t& ctx, uint32_t count) {
  bool writable = true;
  while (!ctx.storage_path.empty() && ctx.loaded + count > ctx.max_loaded) {
    ov_kvs_bucket_t* lru_bucket = bucket_lru(ctx, !writable);
    if (lru_bucket == nullptr) {
      return;
    }
    writable = pers_bucket_unload(*lru_bucket);
  }
}

namespace {

// Moves the items of `src` into its neighbour `dst`, and destroys it.
void merge_buckets_data(ov_kvs_bucket_t& dst, ov_kvs_bucket_t* src) {
  // Whatever can fail comes before the first item moves.
  bucket_get_container(dst);
  const std::vector<const ov_kvs_item_t*> items = dst.ctx->ops.sort(*src);

  dst.ctx->keys_moved = true;
  for (const ov_kvs_item_t* item : items) {
    OV_ASSERT(bucket_insert_item(dst, *item));
  }
  bucket_destroy(src);
  ov_kvs_sync(*dst.ctx);
}

}  // namespace

bucket_ptr bucket_new(ov_kvs_ctx_t& ctx, uint32_t id) {
  auto bucket = std::make_unique<ov_kvs_bucket_t>();
  bucket->ctx = &ctx;
  bucket->pool = ov_pool_make_child(ctx.pool.get());
  set_id(*bucket, id != 0 ? id : next_id(ctx));
  return bucket;
}

ov_kvs_bucket_t& bucket_link(bucket_ptr bucket, ov_kvs_bucket_t* after) {
  bucket->ctx->list_changed = true;
  ov_dlist_insert_after(bucket->ctx->buckets, after, bucket.get());
  return *bucket.release();
}

void bucket_destroy(ov_kvs_bucket_t* bucket) {
  const bucket_ptr owner(bucket);
  ov_kvs_ctx_t& ctx = *bucket->ctx;
  ov_dlist_remove(ctx.buckets, bucket);
  ctx.list_changed = true;
  ctx.last_found = nullptr;
  bucket_container_free(*bucket);
}

void bucket_renumber(ov_kvs_bucket_t& bucket) {
  set_id(bucket, next_id(*bucket.ctx));
  bucket.listed = false;
  bucket.ctx->list_changed = true;
}

uint32_t buckets_count(const ov_kvs_ctx_t& ctx) {
  return static_cast<uint32_t>(ov_dlist_size(ctx.buckets));
}

ov_kvs_bucket_t* bucket_find(ov_kvs_ctx_t& ctx, const char* key) {
  OV_ASSERT(key != NULL);
  const std::string_view wanted = key;
  // Keys mostly come in ascending order, which makes this constant time.
  ov_kvs_bucket_t* bucket = ctx.last_found;
  if (bucket == nullptr || bucket->min_key > wanted) {
    bucket = ctx.buckets.first;
  }
  while (bucket != nullptr && bucket->link.next != nullptr &&
         bucket->link.next->min_key <= wanted) {
    bucket = bucket->link.next;
  }
  ctx.last_found = bucket;
  return bucket;
}

bool bucket_insert_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& item) {
  if (!bucket.ctx->ops.insert_item(bucket, item)) {
    return false;
  }
  bucket.items_size += kvs_item_mem_size(item);
  ++bucket.num_of_items;
  bucket.dirty = true;
  return true;
}

void bucket_remove_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& stored) {
  const uint32_t size = kvs_item_mem_size(stored);
  OV_ASSERT(bucket.ctx->ops.remove_item(bucket, stored.key));
  bucket.items_size -= size;
  --bucket.num_of_items;
  bucket.dirty = true;
}

cntr_t& bucket_get_container(ov_kvs_bucket_t& bucket) {
  if (bucket.container == nullptr) {
    if (bucket.num_of_items > 0) {
      bucket_load(bucket);
    } else {
      bucket_container_alloc(bucket);
    }
  }
  bucket_upd_use_counter(bucket);
  return *bucket.container;
}

void bucket_load(ov_kvs_bucket_t& bucket) {
  make_room(*bucket.ctx, 1);
  auto before = std::tuple(bucket.items_size, bucket.num_of_items, bucket.min_key);
  bucket_container_alloc(bucket);
  try {
    pers_bucket_load(bucket);
  } catch (...) {
    bucket.ctx->damaged = true;
    bucket_container_free(bucket);
    std::tie(bucket.items_size, bucket.num_of_items, bucket.min_key) = std::move(before);
    throw;
  }
}

void bucket_container_free(ov_kvs_bucket_t& bucket) {
  if (bucket.container != nullptr) {
    bucket.ctx->ops.destroy(bucket);
    bucket.dirty = false;
    --bucket.ctx->loaded;
  }
}

void bucket_upd_use_counter(ov_kvs_bucket_t& bucket) {
  bucket.use_stamp = ++bucket.ctx->use_counter;
}

void bucket_split(ov_kvs_bucket_t* bucket) {
  if (bucket->num_of_items < 2) {
    return;
  }
  ov_kvs_ctx_t& ctx = *bucket->ctx;
  bucket_ptr b1 = bucket_new(ctx, 0);
  bucket_ptr b2 = bucket_new(ctx, 0);
  const std::vector<const ov_kvs_item_t*> items = ctx.ops.sort(*bucket);
  for (const ov_kvs_item_t* item : items) {
    const bool second = b1->items_size >= bucket->items_size / 2 || item == items.back();
    OV_ASSERT(bucket_insert_item(second ? *b2 : *b1, *item));
  }
  OV_ASSERT(b1->num_of_items + b2->num_of_items == bucket->num_of_items);
  OV_ASSERT(b1->items_size + b2->items_size == bucket->items_size);
  bucket_link(std::move(b2), bucket);
  bucket_link(std::move(b1), bucket);
  bucket_destroy(bucket);

  // Only now, since unloading syncs, and a sync must not see the split half done.
  ov_kvs_sync(ctx);
  make_room(ctx, 0);
}

void bucket_merge(ov_kvs_bucket_t* bucket) {
  const uint32_t limit = 2 * bucket->ctx->bucket_size / 3;
  for (ov_kvs_bucket_t* neighbour : {bucket->link.prev, bucket->link.next}) {
    if (neighbour != nullptr && bucket_mem_size(*neighbour) + bucket_mem_size(*bucket) < limit) {
      if (bucket->num_of_items < neighbour->num_of_items) {
        std::swap(bucket, neighbour);
      }
      merge_buckets_data(*bucket, neighbour);
    }
  }
}
