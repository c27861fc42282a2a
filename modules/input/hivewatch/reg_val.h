// What is remembered of a registry value, and its form in the store.
#pragma once

#include <apr_time.h>

#include <optional>
#include <string>
#include <string_view>

#include "modules/input/hivewatch/kvs/item.h"

// A state of the value that a record has reported, and that the store has not taken yet.
struct hivewatch_reported_t {
  uint64_t size;
  std::string_view md_value;  // as long as the record's own, and of the same digest
};

// It refers to bytes that it does not own.
struct hivewatch_reg_val_t {
  const char* name;           // the value's full path, which is its key in the store
  uint64_t size;              // of the value's data
  const char* md_type;        // the digest's name, or NULL
  std::string_view md_value;  // empty without a digest
  apr_time_t time;            // when the value was last seen
  // Set from the report of a change until the store takes the new state. Found in a store that was
  // opened, it tells of a run that died in between, whose report may or may not have arrived.
  std::optional<hivewatch_reported_t> reported = std::nullopt;
  // False for a record of a store written before sizes were those of the data as read, which had
  // that of the code page for text.
  bool size_as_read = false;
};

// The state that `reported` names, as a record of its own.
hivewatch_reg_val_t hivewatch_reported_state(const hivewatch_reg_val_t& value);

// The data of the record's item.
std::string reg2kvs(const hivewatch_reg_val_t& value);

// A record that refers to the item's bytes; nothing for NULL and for a malformed item.
std::optional<hivewatch_reg_val_t> kvs2reg(const ov_kvs_item_t* item);
// The same for a key and the data of its item.
std::optional<hivewatch_reg_val_t> kvs2reg_data(const char* key, std::string_view data);
