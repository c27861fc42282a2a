// What the tests of the key-value store share.
#pragma once

#include <gmock/gmock.h>

#include <map>

#include "common/support/dlist.h"
#include "modules/input/hivewatch/kvs/bucket.h"
#include "tests/fixture/test_host.h"

using contents_t = std::map<std::string, std::string>;

// The smallest buckets, and the fewest of them loaded.
inline ov_kvs_ptr create_store(const char* name, const char* type = "hash") {
  return ov_kvs_ctx_create(ov_ctx_get()->pool, name, 0, 0, type);
}

inline ov_kvs_ptr load_store(const char* name, const char* type = "hash") {
  return ov_kvs_ctx_load(ov_ctx_get()->pool, name, 0, type);
}

// Also checks that each key is there once, and can be found.
inline contents_t contents_of(ov_kvs_ctx_t& store) {
  contents_t contents;
  ov_kvs_iter_t it = ov_kvs_it_create(store);
  for (const auto* item = ov_kvs_it_first(it); item != nullptr; item = ov_kvs_it_next(it)) {
    EXPECT_TRUE(contents.emplace(item->key, kvs_item_data(*item)).second) << item->key;
  }
  EXPECT_EQ(ov_kvs_size(store), contents.size());
  for (const auto& [key, data] : contents) {
    EXPECT_NE(ov_kvs_get(store, key.c_str()), nullptr) << key;
  }
  return contents;
}

// The files of a directory, by name.
inline contents_t files_in(const std::filesystem::path& directory) {
  contents_t files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    files[entry.path().filename().string()] = file_content(entry.path());
  }
  return files;
}

// Data that makes an item with a key of one character count for `size` in its bucket.
inline std::string data_for_size(size_t size, char fill = 'x') {
  return std::string(size - 26, fill);
}
