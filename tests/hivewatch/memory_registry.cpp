#include "tests/hivewatch/memory_registry.h"

#include <algorithm>

#include "common/support/ascii.h"

namespace {

auto position_of(memory_key_t& key, std::string_view name) {
  // A binary search, which relies on the sub-keys being sorted by name. For a missing name it
  // gives the place to insert it: "b" among "a" and "c" gives "c".
  return std::partition_point(key.subkeys.begin(), key.subkeys.end(),
                              [name](const auto& subkey) { return subkey->name < name; });
}

std::shared_ptr<memory_key_t> find_subkey(memory_key_t& key, std::string_view name) {
  const auto at = position_of(key, name);
  return at != key.subkeys.end() && (*at)->name == name ? *at : nullptr;
}

class open_key_t : public standin_registry_key_t {
 public:
  open_key_t(memory_registry_t& registry, std::shared_ptr<memory_key_t> key)
      : registry_(registry), key_(std::move(key)) {}

  LONG open(std::string_view name, standin_registry_key_ptr& subkey) override {
    // An empty name opens the same key once more. Any other is looked up whole, without splitting
    // it at backslashes.
    const auto found = name.empty() ? key_ : find_subkey(*key_, name);
    if (found == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    if (registry_.on_open) {
      registry_.on_open(*found);
    }
    subkey = std::make_unique<open_key_t>(registry_, found);
    // Read after the hook has run, so on_open can still make this very call fail.
    return found->open_error;
  }

  LONG query(standin_registry_info_t& info) override {
    info = {key_->subkeys.size(), key_->values.size(), key_->last_write};
    return key_->query_error;
  }

  LONG subkey_name(size_t index, std::string_view& name) override {
    return enumerate(key_->subkeys, index, [&](const auto& subkey) { name = subkey->name; });
  }

  LONG value_name(size_t index, std::string_view& name) override {
    return enumerate(key_->values, index, [&](const auto& value) { name = value.first; });
  }

  LONG value(size_t index, std::string_view& name, std::string_view& data) override {
    if (registry_.on_read) {
      registry_.on_read(*key_);
    }
    return enumerate(key_->values, index, [&](const auto& value) { std::tie(name, data) = value; });
  }

 private:
  template <class Items, class Take>
  LONG enumerate(const Items& items, size_t index, Take take) {
    // Runs before the bounds check, so a hook that removes items can make an index that was valid
    // run past the end, as when a key changes during a scan.
    if (key_->on_enum) {
      key_->on_enum(index);
    }
    if (index >= items.size()) {
      return ERROR_NO_MORE_ITEMS;
    }
    take(items[index]);
    return key_->enum_error;
  }

  memory_registry_t& registry_;
  std::shared_ptr<memory_key_t> key_;
};

}  // namespace

memory_registry_t::memory_registry_t() {
  // Captures this, so the object has to stay at its address until the destructor takes the source
  // out.
  standin_registry_set_source([this](REGSAM access) {
    last_access = access;
    return std::make_unique<open_key_t>(*this, root_);
  });
}

memory_registry_t::~memory_registry_t() { standin_registry_set_source(nullptr); }

memory_key_t& memory_registry_t::key(std::string_view path) {
  memory_key_t* parent = root_.get();
  // For "HKLM\\Software" the first round takes "HKLM" and drops the backslash, the second takes
  // "Software". An empty path gives the root.
  for (; !path.empty(); ov_take_prefix(path, "\\")) {
    const std::string_view name = ov_take_while(path, [](char c) { return c != '\\'; });
    auto subkey = find_subkey(*parent, name);
    if (subkey == nullptr) {
      subkey = std::make_shared<memory_key_t>();
      subkey->name = name;
      parent->subkeys.insert(position_of(*parent, name), subkey);
      // A new sub-key counts as a write to its parent, while its own count starts at 0.
      ++parent->last_write;
    }
    parent = subkey.get();
  }
  return *parent;
}

void memory_registry_t::set(std::string_view path, const std::string& name, std::string data) {
  memory_key_t& changed = key(path);
  auto value = std::find_if(changed.values.begin(), changed.values.end(),
                            [&](const auto& each) { return each.first == name; });
  (value != changed.values.end() ? *value : changed.values.emplace_back()) = {name,
                                                                              std::move(data)};
  // Counts as a write even when the data is the same as before.
  ++changed.last_write;
}

void memory_registry_t::remove(std::string_view path, std::string_view name) {
  memory_key_t& changed = key(path);
  // Adds the number of values erased, so removing a missing one leaves the count as it was.
  changed.last_write +=
      std::erase_if(changed.values, [name](const auto& value) { return value.first == name; });
}

void memory_registry_t::remove_key(std::string_view parent, std::string_view name) {
  memory_key_t& changed = key(parent);
  changed.last_write +=
      std::erase_if(changed.subkeys, [name](const auto& subkey) { return subkey->name == name; });
}
