// The skip-list container: key order, and logarithmic time for a key.

#include <apr_skiplist.h>

#include "common/support/error.h"
#include "modules/input/hivewatch/kvs/bucket.h"

namespace {

int compare_items(void* a, void* b) {
  return kvs_item_compare(*static_cast<ov_kvs_item_t*>(a), *static_cast<ov_kvs_item_t*>(b));
}

void free_item(void* item) { kvs_item_free(static_cast<ov_kvs_item_t*>(item)); }

struct skiplist_cntr_t : cntr_t {
  explicit skiplist_cntr_t(apr_pool_t* parent) : pool(ov_pool_make_child(parent)) {
    OV_CHECK_APR(apr_skiplist_init(&sl, pool.get()));
    apr_skiplist_set_compare(sl, compare_items, compare_items);
  }
  ~skiplist_cntr_t() override { apr_skiplist_destroy(sl, free_item); }

  ov_pool_ptr pool;  // of the list; the copies are on the heap
  apr_skiplist* sl = nullptr;
};

struct skiplist_cntr_it_t : cntr_it_t {
  apr_skiplistnode* node = nullptr;  // counts only while there is an item
};

apr_skiplist* list_of(ov_kvs_bucket_t& bucket) {
  return static_cast<skiplist_cntr_t&>(bucket_get_container(bucket)).sl;
}

ov_kvs_item_t* as_item(void* element) { return static_cast<ov_kvs_item_t*>(element); }

ov_kvs_item_t key_only(const char* key) { return {.key = key, .data = nullptr, .data_len = 0}; }

ov_kvs_item_t* search(ov_kvs_bucket_t& bucket, const char* key, apr_skiplistnode** node) {
  ov_kvs_item_t wanted = key_only(key);
  return as_item(apr_skiplist_find(list_of(bucket), &wanted, node));
}

const char* cntr_sl_get_minkey(apr_skiplist* sl) {
  const ov_kvs_item_t* first = as_item(apr_skiplist_peek(sl));
  return first != nullptr ? first->key : "";
}

void cntr_sl_create(ov_kvs_bucket_t& bucket) {
  bucket.container = std::make_unique<skiplist_cntr_t>(bucket.pool.get());
}

ov_kvs_item_t* cntr_sl_find_item(ov_kvs_bucket_t& bucket, const char* key) {
  return search(bucket, key, nullptr);
}

bool cntr_sl_insert_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& item) {
  apr_skiplist* sl = list_of(bucket);
  ov_kvs_item_t* copy = kvs_item_copy(item, nullptr);
  if (apr_skiplist_insert(sl, copy) == nullptr) {
    kvs_item_free(copy);
    return false;
  }
  cntr_lower_minkey(bucket, item.key);
  return true;
}

bool cntr_sl_remove_item(ov_kvs_bucket_t& bucket, const char* key) {
  if (key == nullptr || cntr_sl_find_item(bucket, key) == nullptr) {
    return false;
  }
  ov_kvs_item_t wanted = key_only(key);
  apr_skiplist_remove(list_of(bucket), &wanted, free_item);
  bucket.min_key = cntr_sl_get_minkey(list_of(bucket));
  return true;
}

void cntr_sl_clear(ov_kvs_bucket_t& bucket) {
  apr_skiplist_remove_all(list_of(bucket), free_item);
  bucket.min_key.clear();
}

const ov_kvs_item_t* cntr_sl_it_find(skiplist_cntr_it_t& it, const char* key) {
  return search(*it.bucket, key, &it.node);
}

const ov_kvs_item_t* cntr_sl_it_first(skiplist_cntr_it_t& it) {
  it.node = apr_skiplist_getlist(list_of(*it.bucket));
  return it.node != nullptr ? as_item(apr_skiplist_element(it.node)) : nullptr;
}

const ov_kvs_item_t* cntr_sl_it_next(skiplist_cntr_it_t& it) {
  return it.item != nullptr ? as_item(apr_skiplist_next(list_of(*it.bucket), &it.node)) : nullptr;
}

const ov_kvs_item_t* cntr_sl_it_last(skiplist_cntr_it_t& it) {
  const ov_kvs_item_t* last = cntr_sl_it_first(it);
  apr_skiplist* sl = list_of(*it.bucket);
  for (apr_skiplistnode* node = it.node; apr_skiplist_next(sl, &node) != nullptr;) {
    it.node = node;
    last = as_item(apr_skiplist_element(node));
  }
  return last;
}

const ov_kvs_item_t* cntr_sl_it_prev(skiplist_cntr_it_t& it) {
  return it.item != nullptr ? as_item(apr_skiplist_previous(list_of(*it.bucket), &it.node))
                            : nullptr;
}

}  // namespace

const cntr_ops_t cntr_sl_ops = {
    .create = cntr_sl_create,
    .destroy = cntr_destroy,
    .find_item = cntr_sl_find_item,
    .insert_item = cntr_sl_insert_item,
    .remove_item = cntr_sl_remove_item,
    .clear = cntr_sl_clear,
    .sort = cntr_items,
    .it_create = cntr_it_create<skiplist_cntr_it_t>,
    .it_find = cntr_positioning<cntr_sl_it_find>,
    .it_destroy = cntr_it_destroy,
    .it_first = cntr_positioning<cntr_sl_it_first>,
    .it_next = cntr_positioning<cntr_sl_it_next>,
    .it_last = cntr_positioning<cntr_sl_it_last>,
    .it_prev = cntr_positioning<cntr_sl_it_prev>,
    .it_item = cntr_it_item,
    .it_bucket = cntr_it_bucket,
};
