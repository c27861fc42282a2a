// The interchangeable containers in which a loaded bucket keeps its items.
#pragma once

#include <memory>
#include <vector>

#include "modules/input/hivewatch/kvs/item.h"

struct ov_kvs_bucket_t;

// A container owns its copies of the items.
struct cntr_t {
  virtual ~cntr_t() = default;
};

// After a change of the container, or its unloading, an iterator may only be destroyed.
struct cntr_it_t {
  virtual ~cntr_it_t() = default;

  ov_kvs_bucket_t* bucket = nullptr;
  cntr_t* container = nullptr;
  const ov_kvs_item_t* item = nullptr;  // NULL while it is positioned nowhere
};
using cntr_it_ptr = std::unique_ptr<cntr_it_t>;

// The operations on a bucket load it when necessary, stamp it as used and keep its `min_key` right;
// its count and size are the caller's business. Those on an iterator give NULL for NULL.
struct cntr_ops_t {
  void (*create)(ov_kvs_bucket_t&);
  void (*destroy)(ov_kvs_bucket_t&);
  ov_kvs_item_t* (*find_item)(ov_kvs_bucket_t&, const char* key);
  bool (*insert_item)(ov_kvs_bucket_t&, const ov_kvs_item_t&);  // false when the key is there
  bool (*remove_item)(ov_kvs_bucket_t&, const char* key);       // false when it is not
  void (*clear)(ov_kvs_bucket_t&);
  std::vector<const ov_kvs_item_t*> (*sort)(ov_kvs_bucket_t&);

  cntr_it_ptr (*it_create)(ov_kvs_bucket_t&);
  cntr_it_t* (*it_find)(cntr_it_t*, const char* key);  // NULL in a container without order
  void (*it_destroy)(cntr_it_ptr&);
  cntr_it_t* (*it_first)(cntr_it_t*);
  cntr_it_t* (*it_next)(cntr_it_t*);
  cntr_it_t* (*it_last)(cntr_it_t*);  // NULL in a container without order
  cntr_it_t* (*it_prev)(cntr_it_t*);  // likewise
  const ov_kvs_item_t* (*it_item)(cntr_it_t*);
  ov_kvs_bucket_t* (*it_bucket)(cntr_it_t*);
};

extern const cntr_ops_t cntr_hash_ops;
extern const cntr_ops_t cntr_sl_ops;
extern const cntr_ops_t cntr_lst_ops;

// The operations that are the same for every container.
void cntr_destroy(ov_kvs_bucket_t& bucket);
void cntr_it_destroy(cntr_it_ptr& it);
const ov_kvs_item_t* cntr_it_item(cntr_it_t* it);
ov_kvs_bucket_t* cntr_it_bucket(cntr_it_t* it);

// The bucket's items in the order of its iterator, which is `sort` for an ordered container.
std::vector<const ov_kvs_item_t*> cntr_items(ov_kvs_bucket_t& bucket);

// What the containers are built from.

// Lowers `min_key` to a key that was inserted.
void cntr_lower_minkey(ov_kvs_bucket_t& bucket, const char* key);

void cntr_it_attach(cntr_it_t& it, ov_kvs_bucket_t& bucket);
// Stamps the iterator's bucket, which must still have the iterator's container.
void cntr_it_use(const cntr_it_t& it);

template <class Iterator>
cntr_it_ptr cntr_it_create(ov_kvs_bucket_t& bucket) {
  cntr_it_ptr it = std::make_unique<Iterator>();
  cntr_it_attach(*it, bucket);
  return it;
}

// A positioning operation, made from a function that moves its own type of iterator and gives the
// item there.
template <auto Move>
struct cntr_positioning_t;

template <class Iterator, class... Args, const ov_kvs_item_t* (*Move)(Iterator&, Args...)>
struct cntr_positioning_t<Move> {
  static cntr_it_t* call(cntr_it_t* it, Args... args) {
    if (it != nullptr) {
      cntr_it_use(*it);
      it->item = Move(static_cast<Iterator&>(*it), args...);
    }
    return it;
  }
};

template <auto Move>
constexpr auto cntr_positioning = &cntr_positioning_t<Move>::call;
