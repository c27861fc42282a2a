#include "modules/input/hivewatch/reg_val.h"

#include "modules/input/hivewatch/kvs/bytes.h"

namespace {

constexpr size_t MAX_MD_LEN = 64;
constexpr size_t USUAL_RECORD_SIZE = 96;
constexpr size_t REPORTED_SIZE_LENGTH = sizeof(uint64_t);
// The byte that follows the digest in the records of stores that have sizes as read.
constexpr char SIZE_AS_READ = 1;

}  // namespace

std::string reg2kvs(const hivewatch_reg_val_t& value) {
  std::string data;
  data.reserve(USUAL_RECORD_SIZE);
  kvs_append_number(data, value.size);
  kvs_append_number(data, static_cast<uint16_t>(value.md_value.size()));
  kvs_append_number(data, value.time);
  if (value.md_type != nullptr) {
    kvs_append_text(data, value.md_type);
  } else {
    kvs_append_counted(data, {});
  }
  data += value.md_value;
  if (value.size_as_read) {
    data += SIZE_AS_READ;
  }
  if (value.reported && value.reported->md_value.size() == value.md_value.size()) {
    kvs_append_number(data, value.reported->size);
    data += value.reported->md_value;
  }
  return data;
}

hivewatch_reg_val_t hivewatch_reported_state(const hivewatch_reg_val_t& value) {
  return {.name = value.name,
          .size = value.reported->size,
          .md_type = value.md_type,
          .md_value = value.reported->md_value,
          .time = value.time,
          .size_as_read = value.size_as_read};
}

std::optional<hivewatch_reg_val_t> kvs2reg(const ov_kvs_item_t* item) {
  if (item == nullptr) {
    return std::nullopt;
  }
  return kvs2reg_data(item->key, kvs_item_data(*item));
}

std::optional<hivewatch_reg_val_t> kvs2reg_data(const char* key, std::string_view data) {
  kvs_reader_t reader = {.rest = data};
  const auto size = kvs_take_number<uint64_t>(reader);
  const auto md_len = kvs_take_number<uint16_t>(reader);
  const auto time = kvs_take_number<apr_time_t>(reader);
  const std::string_view md_type = kvs_take_counted(reader);
  if (reader.overrun || md_len > MAX_MD_LEN ||
      (!md_type.empty() && md_type.find('\0') != md_type.size() - 1)) {
    return std::nullopt;
  }
  hivewatch_reg_val_t value = {.name = key,
                               .size = size,
                               .md_type = md_type.empty() ? nullptr : md_type.data(),
                               .md_value = kvs_take_bytes(reader, md_len),
                               .time = time};
  // A byte that says that the size is as read, and the reported state, when there is one, with a
  // digest of the same length. The lengths with the byte and without it differ.
  const size_t reported_length = REPORTED_SIZE_LENGTH + md_len;
  if (reader.rest.size() == 1 || reader.rest.size() == 1 + reported_length) {
    value.size_as_read = kvs_take_bytes(reader, 1) == std::string_view(&SIZE_AS_READ, 1);
    if (!value.size_as_read) {
      return std::nullopt;
    }
  }
  if (reader.rest.size() == reported_length) {
    value.reported =
        hivewatch_reported_t{.size = kvs_take_number<uint64_t>(reader), .md_value = reader.rest};
    reader.rest = {};
  }
  if (reader.overrun || !reader.rest.empty()) {
    return std::nullopt;
  }
  return value;
}
