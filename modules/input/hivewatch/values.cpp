#include "modules/input/hivewatch/values.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/support/ascii.h"
#include "common/support/clock.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/reg_val.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// A later time is damage, and counting on from it could overflow.
constexpr apr_time_t MAX_RECORD_TIME = INT64_MAX / 2;
constexpr int SHOWN_PATH_LENGTH = 200;

using md_ctx_ptr = ov_handle_t<EVP_MD_CTX, EVP_MD_CTX_free>;
using md_buffer_t = unsigned char[EVP_MAX_MD_SIZE];

// The digest, which lies in `buffer`; nothing when OpenSSL fails.
std::optional<std::string_view> hivewatch_buf_md(const EVP_MD* md, std::span<const uint8_t> data,
                                                 md_buffer_t& buffer) {
  const md_ctx_ptr ctx(EVP_MD_CTX_new());
  unsigned md_len = 0;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), buffer, &md_len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return std::string_view(reinterpret_cast<const char*>(buffer), md_len);
}

bool same_md_type(const hivewatch_reg_val_t& a, const hivewatch_reg_val_t& b) {
  return a.md_type != nullptr && b.md_type != nullptr && std::strcmp(a.md_type, b.md_type) == 0;
}

// `digested_size` is that of the bytes that stand for the data. A store written before sizes were
// those of the data as read has that of the code page for text that it holds, and the digest of
// the same bytes: equal, it tells the same text, which has not changed. A record with the size as
// read tells no such thing: data of another type with those bytes has become text.
bool has_changed(const hivewatch_reg_val_t& previous, const hivewatch_reg_val_t& current,
                 uint64_t digested_size) {
  const bool comparable =
      same_md_type(previous, current) && previous.md_value.size() == current.md_value.size();
  if (!previous.size_as_read && comparable && previous.md_value == current.md_value &&
      previous.size == digested_size) {
    return false;
  }
  return previous.size != current.size || (comparable && previous.md_value != current.md_value);
}

// A change, or without `current` a deletion.
void hivewatch_logging(ov_module_t* module, const hivewatch_reg_val_t& previous,
                       const hivewatch_reg_val_t* current) {
  ov_record_ptr owner(ov_record_new());
  ov_record_t* record = owner.get();
  ov_record_set_datetime(record, "EventTime", ov_now());
  ov_record_set_string(record, "EventType", current != nullptr ? "CHANGE" : "DELETE");
  ov_record_set_string(record, "RegistryValueName", previous.name);
  ov_record_set_integer(record, "PrevValueSize", static_cast<int64_t>(previous.size));
  if (current != nullptr) {
    ov_record_set_integer(record, "ValueSize", static_cast<int64_t>(current->size));
    if (same_md_type(previous, *current)) {
      ov_record_set_string(record, "DigestName", previous.md_type);
      ov_record_set_string(record, "PrevDigest", ov_to_hex(previous.md_value).c_str());
      ov_record_set_string(record, "Digest", ov_to_hex(current->md_value).c_str());
    }
  }
  ov_record_set_string(record, "Severity", "WARNING");
  ov_record_set_integer(record, "SeverityValue", OV_LOGLEVEL_WARNING);
  ov_record_set_raw_event(record);
  hivewatch_conf(module).pending.reports.push_back(std::move(owner));
}

// The state that a record of a run that died may have reported, after the report of the change to
// it, which may never have arrived.
hivewatch_reg_val_t report_again(ov_module_t* module, const hivewatch_reg_val_t& stored) {
  const hivewatch_reg_val_t reported = hivewatch_reported_state(stored);
  if (has_changed(stored, reported, reported.size)) {
    hivewatch_logging(module, stored, &reported);
  }
  return reported;
}

// A stored record, or a waiting one, in bytes of its own: those of the store are valid only until
// its next operation.
class owned_record_t {
 public:
  owned_record_t(const char* key, std::optional<std::string> data) : data_(std::move(data)) {
    if (data_) {
      value = kvs2reg_data(key, *data_);
    }
  }
  owned_record_t(const char* key, const ov_kvs_item_t* item)
      : owned_record_t(key, item != nullptr ? std::optional<std::string>(kvs_item_data(*item))
                                            : std::nullopt) {}
  owned_record_t(const owned_record_t&) = delete;
  owned_record_t& operator=(const owned_record_t&) = delete;

  bool has_data() const { return data_.has_value(); }

  std::optional<hivewatch_reg_val_t> value;  // nothing without data, or for data that is damaged

 private:
  std::optional<std::string> data_;
};

std::optional<std::string> waiting_data(const hivewatch_pending_t& pending,
                                        const std::string& path) {
  const auto waiting = pending.records.find(path);
  return waiting != pending.records.end() ? std::optional(waiting->second) : std::nullopt;
}

bool same_state(const hivewatch_reg_val_t& a, const hivewatch_reg_val_t& b) {
  return a.size == b.size && a.md_value == b.md_value;
}

// What the store holds of a value whose state it has not taken yet: the state that it has, seen
// now, and a state that whoever takes the records may believe, which the next run reports again.
// That is the state just reported, unless the value is back at the stored one: then the records
// that the host has may still say otherwise, and the tail keeps what they said until the record
// of the change back has been handed over, which is when the store takes the state that waits.
// A sync in between, to make room in memory or at the end of the event, must not lose it.
hivewatch_reg_val_t unsettled_record(const hivewatch_reg_val_t& stored,
                                     const hivewatch_reg_val_t& current) {
  hivewatch_reg_val_t record = stored;
  record.time = current.time;
  if (!same_state(stored, current)) {
    record.reported = hivewatch_reported_t{.size = current.size, .md_value = current.md_value};
  }
  return record;
}

bool is_gone(const hivewatch_conf_t& conf, const hivewatch_reg_val_t& value) {
  const std::vector<std::string>& unsettled = conf.scan.unsettled_paths;
  return (value.time < conf.seen_from || value.time > conf.seen_until) &&
         std::none_of(unsettled.begin(), unsettled.end(), [&](const std::string& path) {
           return hivewatch_path_within(value.name, path);
         });
}

}  // namespace

// OpenSSL 3 knows some digests by name that it has not loaded.
const EVP_MD* hivewatch_find_md(const char* name) {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  const EVP_MD* md = EVP_get_digestbyname(name);
  md_buffer_t buffer;
  return md != nullptr && hivewatch_buf_md(md, {}, buffer) ? md : nullptr;
}

apr_time_t hivewatch_latest_time(ov_kvs_ctx_t& store) {
  apr_time_t latest = 0;
  ov_kvs_iter_t it = ov_kvs_it_create(store);
  for (const ov_kvs_item_t* item = ov_kvs_it_first(it); item != nullptr;
       item = ov_kvs_it_next(it)) {
    if (const auto value = kvs2reg(item); value && value->time <= MAX_RECORD_TIME) {
      latest = std::max(latest, value->time);
    }
  }
  return latest;
}

void hivewatch_values_begin_scan(hivewatch_conf_t& conf) {
  conf.seen_from = conf.seen_until = std::max(conf.scan.scan_start, conf.seen_until + 1);
}

void hivewatch_valueprocess(ov_module_t* module, const std::string& path,
                            std::span<const uint8_t> digested, uint64_t size) {
  if (path.size() >= OV_KVS_MAX_KEYSIZE) {
    OV_LOG_WARNING("Module '%s': not watching '%.*s...', whose path is too long for the store",
                   module->name, SHOWN_PATH_LENGTH, path.c_str());
    return;
  }
  hivewatch_conf_t& conf = hivewatch_conf(module);
  md_buffer_t buffer;
  const auto digest = hivewatch_buf_md(conf.md, digested, buffer);
  OV_ASSERT(digest.has_value());
  conf.seen_until = std::max(conf.seen_until, ov_now());
  const hivewatch_reg_val_t current = {.name = path.c_str(),
                                       .size = size,
                                       .md_type = conf.md_type.c_str(),
                                       .md_value = *digest,
                                       .time = conf.seen_until,
                                       .size_as_read = true};
  const owned_record_t stored(current.name, ov_kvs_get(*conf.reg_kvs, current.name));
  // A key that is read again before the store takes what its last record reported meets that.
  const owned_record_t waiting(current.name, waiting_data(conf.pending, path));
  // What waits was put beside an unsettled record of the store, in this run's own encoding.
  OV_ASSERT(!waiting.has_data() || (waiting.value && stored.value));
  const bool unsettled = waiting.has_data() || (stored.value && stored.value->reported);
  // What whoever takes the records was told last, as far as this run can know.
  std::optional<hivewatch_reg_val_t> told = stored.value;
  if (waiting.has_data()) {
    told = waiting.value;
  } else if (unsettled) {
    told = report_again(module, *stored.value);
  }
  const bool changed = told && has_changed(*told, current, digested.size());
  if (changed) {
    hivewatch_logging(module, *told, &current);
  }
  if (!changed && !unsettled) {
    ov_kvs_put(*conf.reg_kvs, current.name, reg2kvs(current));
    return;
  }
  // A change was told from the stored record or from what waits, which has one too.
  ov_kvs_put(*conf.reg_kvs, current.name, reg2kvs(unsettled_record(*stored.value, current)));
  conf.pending.records.insert_or_assign(path, reg2kvs(current));
}

bool hivewatch_delete_detector(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  std::optional<std::string>& seen_until = conf.scan.deletions_seen_until;
  // The keys are removed later, which also keeps a removal from destroying the bucket being walked.
  // Those whose removal waits still, since the store could not keep what an earlier scan reported,
  // have been reported.
  const std::unordered_set<std::string> waiting(conf.pending.removals.begin(),
                                                conf.pending.removals.end());
  ov_kvs_iter_t it = ov_kvs_it_create(*conf.reg_kvs);
  // Buckets hold ranges of keys, so that the walk goes on in the bucket that now holds the last
  // key seen, whatever the removals since have done to them.
  const ov_kvs_item_t* item =
      seen_until ? ov_kvs_it_first_from(it, seen_until->c_str()) : ov_kvs_it_first(it);
  const ov_kvs_bucket_t* bucket = nullptr;
  std::optional<std::string> seen = seen_until;
  for (; item != nullptr; item = ov_kvs_it_next(it)) {
    // Also before the first: while the store cannot be written, the reports wait, and so does this.
    if (const ov_kvs_bucket_t* entered = ov_kvs_it_bucket(it); entered != bucket) {
      bucket = entered;
      if (conf.pending.reports.size() >= HIVEWATCH_MAX_PENDING_CHANGES) {
        seen_until = std::move(seen);
        return false;
      }
    }
    const std::string_view key = item->key;
    if (seen_until && key <= *seen_until) {
      continue;  // seen before the cut: a bucket of a hash store gives its keys in no order
    }
    if (!seen || key > *seen) {
      seen = key;
    }
    if (waiting.contains(item->key)) {
      continue;
    }
    const auto value = kvs2reg(item);
    if (!value) {
      conf.pending.removals.emplace_back(item->key);
    } else if (is_gone(conf, *value)) {
      hivewatch_logging(module, value->reported ? report_again(module, *value) : *value, nullptr);
      conf.pending.removals.emplace_back(item->key);
    }
  }
  seen_until.reset();
  return true;
}
