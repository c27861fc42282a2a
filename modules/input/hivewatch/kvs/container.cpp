#include "modules/input/hivewatch/kvs/container.h"

#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/bucket.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

void cntr_destroy(ov_kvs_bucket_t& bucket) { bucket.container.reset(); }

void cntr_it_destroy(cntr_it_ptr& it) { it.reset(); }

const ov_kvs_item_t* cntr_it_item(cntr_it_t* it) {
  if (it == nullptr) {
    return nullptr;
  }
  cntr_it_use(*it);
  return it->item;
}

ov_kvs_bucket_t* cntr_it_bucket(cntr_it_t* it) {
  if (it == nullptr) {
    return nullptr;
  }
  bucket_upd_use_counter(*it->bucket);
  return it->bucket;
}

std::vector<const ov_kvs_item_t*> cntr_items(ov_kvs_bucket_t& bucket) {
  const cntr_ops_t& ops = bucket.ctx->ops;
  const cntr_it_ptr it = ops.it_create(bucket);
  std::vector<const ov_kvs_item_t*> items;
  items.reserve(bucket.num_of_items);
  for (ops.it_first(it.get()); it->item != nullptr; ops.it_next(it.get())) {
    items.push_back(it->item);
  }
  OV_ASSERT(items.size() == bucket.num_of_items);
  return items;
}

void cntr_lower_minkey(ov_kvs_bucket_t& bucket, const char* key) {
  if (bucket.min_key.empty() || key < bucket.min_key) {
    bucket.min_key = key;
  }
}

void cntr_it_attach(cntr_it_t& it, ov_kvs_bucket_t& bucket) {
  it.bucket = &bucket;
  it.container = &bucket_get_container(bucket);
}

void cntr_it_use(const cntr_it_t& it) {
  OV_ASSERT(it.bucket->container.get() == it.container);
  bucket_upd_use_counter(*it.bucket);
}
