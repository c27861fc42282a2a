// The list container: key order, and constant time for keys that arrive in ascending order.

#include <cstring>

#include "common/support/dlist.h"
#include "modules/input/hivewatch/kvs/bucket.h"

namespace {

struct lst_link_t {
  ov_dlist_link_t<lst_link_t> link;
  kvs_item_ptr item;
};
using lst_t = ov_dlist_t<lst_link_t>;

void free_links(lst_t& lst) {
  for (const lst_link_t* link : std::exchange(lst, {})) {
    delete link;
  }
}

struct lst_cntr_t : cntr_t {
  ~lst_cntr_t() override { free_links(lst); }

  lst_t lst{};
};

struct lst_cntr_it_t : cntr_it_t {
  lst_link_t* current = nullptr;
};

lst_t& list_of(ov_kvs_bucket_t& bucket) {
  return static_cast<lst_cntr_t&>(bucket_get_container(bucket)).lst;
}

ov_kvs_item_t* item_at(const lst_link_t* link) {
  return link != nullptr ? link->item.get() : nullptr;
}

// The last link whose key is not greater than `key`, or NULL.
lst_link_t* link_up_to(const lst_t& lst, const char* key) {
  lst_link_t* link = lst.last;
  while (link != nullptr && std::strcmp(link->item->key, key) > 0) {
    link = link->link.prev;
  }
  return link;
}

bool holds(const lst_link_t* link, const char* key) {
  return link != nullptr && std::strcmp(link->item->key, key) == 0;
}

lst_link_t* search(ov_kvs_bucket_t& bucket, const char* key) {
  lst_link_t* link = link_up_to(list_of(bucket), key);
  return holds(link, key) ? link : nullptr;
}

const char* cntr_lst_get_minkey(const lst_t& lst) {
  return lst.first != nullptr ? lst.first->item->key : "";
}

void cntr_lst_create(ov_kvs_bucket_t& bucket) { bucket.container = std::make_unique<lst_cntr_t>(); }

ov_kvs_item_t* cntr_lst_find_item(ov_kvs_bucket_t& bucket, const char* key) {
  return item_at(search(bucket, key));
}

bool cntr_lst_insert_item(ov_kvs_bucket_t& bucket, const ov_kvs_item_t& item) {
  lst_t& lst = list_of(bucket);
  lst_link_t* after = link_up_to(lst, item.key);
  if (holds(after, item.key)) {
    return false;
  }
  kvs_item_ptr copy(kvs_item_copy(item, nullptr));
  ov_dlist_insert_after(lst, after, new lst_link_t{.link = {}, .item = std::move(copy)});
  cntr_lower_minkey(bucket, item.key);
  return true;
}

bool cntr_lst_remove_item(ov_kvs_bucket_t& bucket, const char* key) {
  const std::unique_ptr<lst_link_t> link(key != nullptr ? search(bucket, key) : nullptr);
  if (link == nullptr) {
    return false;
  }
  ov_dlist_remove(list_of(bucket), link.get());
  bucket.min_key = cntr_lst_get_minkey(list_of(bucket));
  return true;
}

void cntr_lst_clear(ov_kvs_bucket_t& bucket) {
  free_links(list_of(bucket));
  bucket.min_key.clear();
}

const ov_kvs_item_t* move_to(lst_cntr_it_t& it, lst_link_t* link) {
  it.current = link;
  return item_at(link);
}

const ov_kvs_item_t* cntr_lst_it_find(lst_cntr_it_t& it, const char* key) {
  return move_to(it, search(*it.bucket, key));
}

const ov_kvs_item_t* cntr_lst_it_first(lst_cntr_it_t& it) {
  return move_to(it, list_of(*it.bucket).first);
}

const ov_kvs_item_t* cntr_lst_it_next(lst_cntr_it_t& it) {
  return move_to(it, it.current != nullptr ? it.current->link.next : nullptr);
}

const ov_kvs_item_t* cntr_lst_it_last(lst_cntr_it_t& it) {
  return move_to(it, list_of(*it.bucket).last);
}

const ov_kvs_item_t* cntr_lst_it_prev(lst_cntr_it_t& it) {
  return move_to(it, it.current != nullptr ? it.current->link.prev : nullptr);
}

}  // namespace

const cntr_ops_t cntr_lst_ops = {
    .create = cntr_lst_create,
    .destroy = cntr_destroy,
    .find_item = cntr_lst_find_item,
    .insert_item = cntr_lst_insert_item,
    .remove_item = cntr_lst_remove_item,
    .clear = cntr_lst_clear,
    .sort = cntr_items,
    .it_create = cntr_it_create<lst_cntr_it_t>,
    .it_find = cntr_positioning<cntr_lst_it_find>,
    .it_destroy = cntr_it_destroy,
    .it_first = cntr_positioning<cntr_lst_it_first>,
    .it_next = cntr_positioning<cntr_lst_it_next>,
    .it_last = cntr_positioning<cntr_lst_it_last>,
    .it_prev = cntr_positioning<cntr_lst_it_prev>,
    .it_item = cntr_it_item,
    .it_bucket = cntr_it_bucket,
};
