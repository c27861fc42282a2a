// Store iterators, which hold a container iterator over one bucket at a time.

#include "modules/input/hivewatch/kvs/bucket.h"

namespace {

using positioning_t = cntr_it_t* (*)(cntr_it_t*);
using neighbour_t = ov_kvs_bucket_t* ov_dlist_link_t<ov_kvs_bucket_t>::*;

// Gives NULL, and leaves the iterator nowhere, without a bucket or when `position` is an empty
// slot.
template <class Position, class... Args>
const ov_kvs_item_t* enter(ov_kvs_iter_t& it, ov_kvs_bucket_t* bucket, Position position,
                           Args... args) {
  const cntr_ops_t& ops = it.ctx->ops;
  ops.it_destroy(it.current);
  if (bucket == nullptr || position == nullptr) {
    return nullptr;
  }
  it.current = ops.it_create(*bucket);
  return ops.it_item(position(it.current.get(), args...));
}

// Takes one step; from the end of a bucket it goes to `entry` of that neighbour.
const ov_kvs_item_t* advance(ov_kvs_iter_t& it, positioning_t step, neighbour_t neighbour,
                             positioning_t entry) {
  const cntr_ops_t& ops = it.ctx->ops;
  if (it.current == nullptr || step == nullptr) {
    return nullptr;
  }
  if (const ov_kvs_item_t* item = ops.it_item(step(it.current.get()))) {
    return item;
  }
  return enter(it, ops.it_bucket(it.current.get())->link.*neighbour, entry);
}

}  // namespace

ov_kvs_iter_t ov_kvs_it_create(ov_kvs_ctx_t& ctx) { return {.ctx = &ctx, .current = nullptr}; }

const ov_kvs_item_t* ov_kvs_it_first(ov_kvs_iter_t& it) {
  return enter(it, it.ctx->buckets.first, it.ctx->ops.it_first);
}

const ov_kvs_item_t* ov_kvs_it_next(ov_kvs_iter_t& it) {
  const cntr_ops_t& ops = it.ctx->ops;
  return advance(it, ops.it_next, &ov_dlist_link_t<ov_kvs_bucket_t>::next, ops.it_first);
}

const ov_kvs_item_t* ov_kvs_it_last(ov_kvs_iter_t& it) {
  return enter(it, it.ctx->buckets.last, it.ctx->ops.it_last);
}

const ov_kvs_item_t* ov_kvs_it_prev(ov_kvs_iter_t& it) {
  const cntr_ops_t& ops = it.ctx->ops;
  return advance(it, ops.it_prev, &ov_dlist_link_t<ov_kvs_bucket_t>::prev, ops.it_last);
}

const ov_kvs_item_t* ov_kvs_it_find(ov_kvs_iter_t& it, const char* key) {
  if (it.ctx->ops.it_find == nullptr) {
    return nullptr;
  }
  return enter(it, bucket_find(*it.ctx, key), it.ctx->ops.it_find, key);
}

const ov_kvs_item_t* ov_kvs_it_first_from(ov_kvs_iter_t& it, const char* key) {
  return enter(it, bucket_find(*it.ctx, key), it.ctx->ops.it_first);
}

const ov_kvs_bucket_t* ov_kvs_it_bucket(const ov_kvs_iter_t& it) {
  return it.current != nullptr ? it.ctx->ops.it_bucket(it.current.get()) : nullptr;
}
