// Opens a store from arbitrary files, and uses it if it opens.
//
// An input is a byte of options and the files, with "|#|" between them: the context file, then the
// buckets from 1 on. The low bits of the options choose the container. With RAW_FILES the files are
// taken as they are; without, each is given its size in front, and with CHECKSUMS a trailer that
// fits, as the store writes them.

#include <map>

#include "fuzz/fuzz.h"
#include "modules/input/hivewatch/kvs/bytes.h"
#include "modules/input/hivewatch/kvs/checksum.h"
#include "modules/input/hivewatch/kvs/kvs.h"
#include "modules/input/hivewatch/reg_val.h"

namespace {

constexpr std::string_view SEPARATOR = "|#|";
constexpr uint8_t RAW_FILES = 0x80;
constexpr uint8_t CHECKSUMS = 0x40;
constexpr const char* CONTAINERS[] = {"hash", "skiplist", "list", "hash"};
constexpr int MAX_BUCKETS = 9;

using contents_t = std::map<std::string, std::string>;

contents_t split_files(std::string_view input, uint8_t options) {
  const bool raw = (options & RAW_FILES) != 0;
  contents_t files;
  for (int number = 0; number <= MAX_BUCKETS && !input.empty(); ++number) {
    const std::string_view content = input.substr(0, input.find(SEPARATOR));
    input.remove_prefix(std::min(input.size(), content.size() + SEPARATOR.size()));
    std::string& file = files[number == 0 ? "ovstore" : "0000000" + std::to_string(number)];
    if (!raw) {
      kvs_append_number(file, static_cast<uint32_t>(content.size() + sizeof(uint32_t)));
    }
    file += content;
    if (!raw && (options & CHECKSUMS) != 0) {
      kvs_append_trailer(file);
    }
  }
  return files;
}

contents_t read_checked(ov_kvs_ctx_t& store) {
  contents_t contents;
  ov_kvs_iter_t it = ov_kvs_it_create(store);
  for (const auto* item = ov_kvs_it_first(it); item != nullptr; item = ov_kvs_it_next(it)) {
    FUZZ_REQUIRE(contents.emplace(item->key, kvs_item_data(*item)).second);
    const auto record = kvs2reg(item);
    FUZZ_REQUIRE(!record || reg2kvs(*record) == kvs_item_data(*item));
  }
  FUZZ_REQUIRE(ov_kvs_size(store) == contents.size());
  for (const auto& [key, data] : contents) {
    FUZZ_REQUIRE(ov_kvs_get(store, key.c_str()) != nullptr);
  }
  return contents;
}

// Data this much longer makes a few items fill a bucket of the smallest size, so that the store
// splits and merges.
constexpr size_t LONGER = 16384;

void change(ov_kvs_ctx_t& store, contents_t& model) {
  int turn = 0;
  for (const auto& [key, data] : contents_t(model)) {
    if (++turn % 2 == 0) {
      FUZZ_REQUIRE(ov_kvs_remove(store, key.c_str()));
      model.erase(key);
    } else {
      ov_kvs_put(store, key.c_str(), model[key] = data + std::string(LONGER, 'l'));
    }
  }
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const test_host_t host;
  const contents_t files = split_files(fuzz_bytes(data + 1, size - 1), data[0]);
  for (const auto& [name, content] : files) {
    host.write_file("cache/s/" + name, content);
  }
  const auto load = [&] {
    return ov_kvs_ctx_load(ov_ctx_get()->pool, "s", 0, CONTAINERS[*data % 4]);
  };

  ov_kvs_ptr store;
  error_of([&] { store = load(); });
  for (const auto& [name, content] : files) {
    FUZZ_REQUIRE(file_content(host.directory() / "cache/s" / name) == content);
  }
  if (store == nullptr) {
    return 0;
  }

  contents_t model = read_checked(*store);
  bool written = false;
  const std::string error = error_of([&] {
    change(*store, model);
    written = ov_kvs_ctx_destroy(store, false);
  });
  FUZZ_REQUIRE(error.empty() || error.ends_with("item size bigger than bucket") ||
               error.ends_with("no bucket numbers left."));
  store = load();
  FUZZ_REQUIRE(store != nullptr);
  FUZZ_REQUIRE(read_checked(*store) == model || !error.empty() || !written);
  return 0;
}
