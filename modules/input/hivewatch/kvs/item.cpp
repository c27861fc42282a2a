#include "modules/input/hivewatch/kvs/item.h"

#include <cstring>

#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// A copy is its header, its data, and its key.
char* data_of(ov_kvs_item_t& copy) { return reinterpret_cast<char*>(&copy + 1); }

}  // namespace

ov_kvs_item_t* kvs_item_copy(const ov_kvs_item_t& item, apr_pool_t* pool) {
  const size_t key_size = std::strlen(item.key) + 1;
  const size_t size = sizeof item + item.data_len + key_size;
  auto* copy = new (pool != nullptr ? apr_palloc(pool, size) : operator new(size)) ov_kvs_item_t;
  char* data = data_of(*copy);
  char* key = data + kvs_item_data(item).copy(data, item.data_len);
  std::memcpy(key, item.key, key_size);
  *copy = {.key = key, .data = data, .data_len = item.data_len};
  return copy;
}

void kvs_item_free(ov_kvs_item_t* item) { operator delete(item); }

void kvs_item_overwrite(ov_kvs_item_t& copy, std::string_view data) {
  OV_ASSERT(data.size() <= copy.data_len);
  std::char_traits<char>::move(data_of(copy), data.data(), data.size());
  copy.data_len = static_cast<uint32_t>(data.size());
}

uint32_t kvs_item_mem_size(const ov_kvs_item_t& item) {
  const size_t key_len = std::strlen(item.key) + 1;
  OV_ASSERT_AS(key_len <= OV_KVS_MAX_KEYSIZE,
               "(int32_t) key_len > 0 && key_len <= OV_KVS_MAX_KEYSIZE");
  return static_cast<uint32_t>(key_len) + item.data_len + KVS_ITEM_OVERHEAD;
}

int kvs_item_compare(const ov_kvs_item_t& a, const ov_kvs_item_t& b) {
  return std::strcmp(a.key, b.key);
}
