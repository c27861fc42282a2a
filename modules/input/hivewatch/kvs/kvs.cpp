#include "modules/input/hivewatch/kvs/kvs.h"

#include <algorithm>

#include "common/support/ascii.h"
#include "common/support/dlist.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/bucket.h"
#include "modules/input/hivewatch/kvs/pers.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

const cntr_ops_t& ops_of(const char* container_type) {
  if (ov_iequals(container_type, "skiplist")) {
    return cntr_sl_ops;
  }
  return ov_iequals(container_type, "list") ? cntr_lst_ops : cntr_hash_ops;
}

// The item stays in its bucket, so that no sync can find it missing.
void replace_item(ov_kvs_bucket_t& bucket, ov_kvs_item_t& stored, const ov_kvs_item_t& item) {
  if (item.data_len <= stored.data_len) {
    bucket.items_size -= stored.data_len - item.data_len;
    bucket.dirty = true;
    kvs_item_overwrite(stored, kvs_item_data(item));
    return;
  }
  const kvs_item_ptr longer(kvs_item_copy(item, nullptr));  // its key may be the stored one
  bucket_remove_item(bucket, stored);
  OV_ASSERT(bucket_insert_item(bucket, *longer));
}

// Logs the failure unless its cause was the last one.
void note_write_failure(ov_kvs_ctx_t& ctx, const ov_error_t& error) {
  const ov_exception_t& record = error.record();
  std::string cause = record.cause != nullptr ? record.cause : record.message;
  cause += ' ' + std::to_string(record.status);
  if (cause != ctx.write_failure) {
    ctx.write_failure = std::move(cause);
    const std::string prefix =
        "Storage '" + ctx.storage_path + "' is not written, and keeps what is not in memory";
    OV_LOG_EXCEPTION(error, prefix.c_str());
  }
}

// Saves every dirty bucket that it can, and the context file once they all are.
bool save_all(ov_kvs_ctx_t& ctx) {
  bool saved = false;
  bool complete = true;
  for (ov_kvs_bucket_t* bucket : ctx.buckets) {
    if (bucket->dirty) {
      try {
        if (ctx.keys_moved && bucket->listed) {
          bucket_renumber(*bucket);
        }
        pers_bucket_save(*bucket);
        saved = true;
      } catch (const ov_error_t& error) {
        note_write_failure(ctx, error);
        complete = false;
      }
    }
  }
  if (complete && (saved || ctx.list_changed || ctx.buckets.first == nullptr)) {
    try {
      pers_ctx_save(ctx);
    } catch (const ov_error_t& error) {
      note_write_failure(ctx, error);
      complete = false;
    }
  }
  return complete;
}

}  // namespace

ov_kvs_ctx_t::~ov_kvs_ctx_t() {
  for (ov_kvs_bucket_t* bucket : buckets) {
    bucket_destroy(bucket);
  }
}

ov_kvs_ptr ov_kvs_ctx_create(apr_pool_t* pool, const char* name, uint32_t bucket_size,
                             unsigned max_loaded, const char* container_type) {
  auto ctx = std::make_unique<ov_kvs_ctx_t>();
  ctx->name = name;
  ctx->pool = ov_pool_make_child(pool);
  ctx->bucket_size = std::clamp(bucket_size, OV_KVS_MIN_BUCKET_SIZE, OV_KVS_MAX_BUCKET_SIZE);
  ctx->max_loaded = std::max(static_cast<uint16_t>(max_loaded), OV_KVS_MIN_LOADED);
  ctx->ops = ops_of(container_type);
  pers_ctx_init(*ctx);
  return ctx;
}

void ov_kvs_check_name(const char* name) {
  if (*name != '\0') {
    pers_storage_path(name);
  }
}

std::string ov_kvs_ctx_set_aside(apr_pool_t* pool, const char* name) {
  const ov_kvs_ptr ctx = ov_kvs_ctx_create(pool, name, 0, 0, "hash");
  return pers_ctx_set_aside(*ctx);
}

ov_kvs_ptr ov_kvs_ctx_load(apr_pool_t* pool, const char* name, unsigned max_loaded,
                           const char* container_type) {
  if (name == nullptr || *name == '\0') {
    return nullptr;
  }
  ov_kvs_ptr ctx = pers_ctx_load(pool, name, max_loaded, container_type);
  // Last to first, since a bucket's keys are checked against the `min_key` of the next one.
  for (ov_kvs_bucket_t* bucket = ctx != nullptr ? ctx->buckets.last : nullptr; bucket != nullptr;) {
    ov_kvs_bucket_t* prev = bucket->link.prev;
    bucket_load(*bucket);
    if (bucket->num_of_items == 0) {
      bucket_destroy(bucket);
    }
    bucket = prev;
  }
  return ctx;
}

bool ov_kvs_ctx_destroy(ov_kvs_ptr& ctx, bool remove_files) {
  OV_ASSERT(ctx != NULL);
  const ov_kvs_ptr ending = std::move(ctx);
  if (remove_files) {
    pers_ctx_remove(*ending);
    return true;
  }
  return ov_kvs_sync(*ending);
}

void ov_kvs_put(ov_kvs_ctx_t& ctx, const char* key, std::string_view data) {
  OV_ASSERT(key != NULL && *key != '\0');
  ov_kvs_item_t item = {.key = key, .data = data.data(), .data_len = 0};
  if (uint64_t{kvs_item_mem_size(item)} + data.size() > ctx.bucket_size) {
    OV_THROW("'ov_kvs_put()' error: item size bigger than bucket");
  }
  item.data_len = static_cast<uint32_t>(data.size());

  ov_kvs_bucket_t* bucket = bucket_find(ctx, key);
  if (bucket == nullptr) {
    bucket = &bucket_link(bucket_new(ctx, 0), nullptr);
  }
  if (ov_kvs_item_t* stored = ctx.ops.find_item(*bucket, key)) {
    replace_item(*bucket, *stored, item);
  } else {
    ctx.keys_moved = ctx.keys_moved || ctx.bounds_moved;
    OV_ASSERT(bucket_insert_item(*bucket, item));
  }
  if (bucket_mem_size(*bucket) > ctx.bucket_size) {
    bucket_split(bucket);
  }
}

const ov_kvs_item_t* ov_kvs_get(ov_kvs_ctx_t& ctx, const char* key) {
  ov_kvs_bucket_t* bucket = bucket_find(ctx, key);
  return bucket != nullptr ? ctx.ops.find_item(*bucket, key) : nullptr;
}

bool ov_kvs_remove(ov_kvs_ctx_t& ctx, const char* key) {
  const ov_kvs_item_t* stored = ov_kvs_get(ctx, key);
  if (stored == nullptr) {
    return false;
  }
  ov_kvs_bucket_t* bucket = bucket_find(ctx, key);
  ctx.bounds_moved = ctx.bounds_moved || key == bucket->min_key;
  bucket_remove_item(*bucket, *stored);
  if (bucket->num_of_items > 0) {
    bucket_merge(bucket);
  } else {
    bucket_destroy(bucket);
    ov_kvs_sync(ctx);
  }
  return true;
}

// Every file is replaced as a whole, and the context file last. As long as each key stays within
// the range of one listed file, any mixture of old and new bucket files is a sound store. Once keys
// have moved, it is not: the buckets are then saved under new numbers, beside their old files, and
// the context file switches to all of them in one step.
bool ov_kvs_sync(ov_kvs_ctx_t& ctx) {
  if (ctx.storage_path.empty()) {
    return true;
  }
  if (!save_all(ctx)) {
    return false;
  }
  ctx.list_changed = ctx.bounds_moved = ctx.keys_moved = false;
  if (!ctx.write_failure.empty()) {
    ctx.write_failure.clear();
    OV_LOG_INFO("Storage '%s' is written again", ctx.storage_path.c_str());
    make_room(ctx, 0);
  }
  return true;
}

uint64_t ov_kvs_size(const ov_kvs_ctx_t& ctx) {
  uint64_t size = 0;
  for (const ov_kvs_bucket_t* bucket : ctx.buckets) {
    size += bucket->num_of_items;
  }
  return size;
}
