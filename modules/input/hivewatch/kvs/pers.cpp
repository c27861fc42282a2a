#include "modules/input/hivewatch/kvs/pers.h"

#include <apr_file_io.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/support/ascii.h"
#include "common/support/dlist.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/bytes.h"
#include "modules/input/hivewatch/kvs/checksum.h"
#include "modules/input/hivewatch/kvs/disk.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr char SEPARATOR[] = {static_cast<char>(std::filesystem::path::preferred_separator), '\0'};
constexpr char CONTEXT_NAME[] = "ovstore";
// One name for every file being written, so that crashes cannot pile them up.
constexpr char TEMPORARY_NAME[] = "pending";
// Where the files of a store that could not be read are kept, for inspection.
constexpr char DAMAGED_NAME[] = "damaged";
constexpr size_t BUCKET_NAME_LENGTH = 8;
constexpr uint32_t NUMBER_SIZE = sizeof(uint32_t);

std::string path_in(const ov_kvs_ctx_t& ctx, std::string_view name) {
  return (ctx.storage_path + SEPARATOR).append(name);
}

bool is_bucket_name(std::string_view name) {
  return name.size() == BUCKET_NAME_LENGTH &&
         std::all_of(name.begin(), name.end(), [](char c) { return ov_hex_value(c) >= 0; });
}

// Going by the directory also finds what a crash left behind. A file that stays does no harm.
void remove_bucket_files(const ov_kvs_ctx_t& ctx, const std::set<std::string>& kept) {
  for (const std::string& name : kvs_disk_list(ctx.storage_path, ctx.pool.get())) {
    if (is_bucket_name(name) && !kept.contains(path_in(ctx, name))) {
      kvs_disk_remove(path_in(ctx, name), ctx.pool.get());
    }
  }
}

bool has_bucket_files(const ov_kvs_ctx_t& ctx) {
  const std::vector<std::string> names = kvs_disk_list(ctx.storage_path, ctx.pool.get());
  return std::any_of(names.begin(), names.end(), is_bucket_name);
}

// Nothing unless the rest is a count and that many different bucket numbers.
std::optional<std::vector<uint32_t>> take_bucket_ids(kvs_reader_t& reader) {
  const auto count = kvs_take_number<uint32_t>(reader);
  if (reader.overrun || reader.rest.size() != uint64_t{count} * NUMBER_SIZE) {
    return std::nullopt;
  }
  std::vector<uint32_t> ids(count);
  std::set<uint32_t> taken = {0};
  for (uint32_t& id : ids) {
    id = kvs_take_number<uint32_t>(reader);
    if (!taken.insert(id).second) {
      return std::nullopt;
    }
  }
  return ids;
}

void read_context(ov_kvs_ctx_t& ctx, std::string_view content) {
  kvs_reader_t reader = {.rest = content};
  ctx.bucket_size = kvs_take_number<uint32_t>(reader);
  const auto last_id = kvs_take_number<uint32_t>(reader);
  const std::string_view name = kvs_take_counted(reader);
  ctx.name = kvs_text_of(name).value_or(name);
  const auto ids = take_bucket_ids(reader);
  if (!ids) {
    OV_THROW("Storage ctx file '%s' has inconsistent bucket count.  pers_ctx_load() failed.",
             ctx.storage_name.c_str());
  }
  if (std::any_of(ids->begin(), ids->end(), [last_id](uint32_t id) { return id > last_id; })) {
    OV_THROW("Storage ctx file '%s' has inconsistent last bucket id.  pers_ctx_load() failed.",
             ctx.storage_name.c_str());
  }
  // The store writes no other sizes, and a much smaller one could hold no item at all.
  if (ctx.bucket_size < OV_KVS_MIN_BUCKET_SIZE || ctx.bucket_size > OV_KVS_MAX_BUCKET_SIZE) {
    OV_THROW("Storage ctx file '%s' has a bucket size of %" PRIu32 ".  pers_ctx_load() failed.",
             ctx.storage_name.c_str(), ctx.bucket_size);
  }
  ctx.last_id = ids->empty() ? 0 : last_id;
  for (const uint32_t id : *ids) {
    ov_kvs_bucket_t& bucket = bucket_link(bucket_new(ctx, id), ctx.buckets.last);
    bucket.dirty = false;
    bucket.listed = true;
  }
  ctx.list_changed = false;
}

// A key beyond the bucket's range could be stored twice, and would never be found.
bool is_key_for(const ov_kvs_bucket_t& bucket, std::string_view key) {
  const ov_kvs_bucket_t* next = bucket.link.next;
  return !key.empty() && key.size() < OV_KVS_MAX_KEYSIZE &&
         (next == nullptr || key < next->min_key);
}

bool read_items(ov_kvs_bucket_t& bucket, std::string_view content) {
  const std::string known_min_key = bucket.min_key;  // empty when it is read for the first time
  bucket.ctx->ops.clear(bucket);
  bucket.items_size = bucket.num_of_items = 0;
  for (kvs_reader_t reader = {.rest = content}; !reader.rest.empty();) {
    const auto key = kvs_text_of(kvs_take_counted(reader));
    const std::string_view data = kvs_take_counted(reader);
    if (reader.overrun || !key || !is_key_for(bucket, *key) ||
        !bucket_insert_item(bucket, {.key = key->data(),
                                     .data = data.data(),
                                     .data_len = static_cast<uint32_t>(data.size())})) {
      return false;
    }
  }
  return known_min_key.empty() || known_min_key == bucket.min_key;
}

// In a file, an item has two lengths in place of its overhead.
uint32_t bucket_pers_size(const ov_kvs_bucket_t& bucket) {
  return NUMBER_SIZE + bucket.items_size -
         (KVS_ITEM_OVERHEAD - 2 * NUMBER_SIZE) * bucket.num_of_items;
}

std::string context_content(const ov_kvs_ctx_t& ctx, const std::vector<uint32_t>& ids) {
  std::string buffer;
  kvs_append_number(buffer,
                    static_cast<uint32_t>((5 + ids.size()) * NUMBER_SIZE + ctx.name.size() + 1));
  kvs_append_number(buffer, ctx.bucket_size);
  kvs_append_number(buffer, ctx.last_id);
  kvs_append_text(buffer, ctx.name.c_str());
  kvs_append_number(buffer, static_cast<uint32_t>(ids.size()));
  for (const uint32_t id : ids) {
    kvs_append_number(buffer, id);
  }
  return buffer;
}

void write_file(const ov_kvs_ctx_t& ctx, kvs_file_kind_t kind, const std::string& path,
                std::string buffer, uint32_t buffer_len) {
  OV_ASSERT_AS(buffer.size() == buffer_len, "offset == buffer_len");
  kvs_disk_write(kind, path_in(ctx, TEMPORARY_NAME), path, std::move(buffer), ctx.pool.get());
}

void throw_if_mismatch(const kvs_file_t& file, const std::string& path) {
  if (file.mismatch) {
    OV_THROW("File '%s' does not match its checksum.", path.c_str());
  }
}

}  // namespace

std::string pers_storage_path(const std::string& name) {
  const char* cachedir = ov_ctx_get()->cachedir;
  if (cachedir == nullptr || *cachedir == '\0') {
    OV_THROW("There is no CacheDir specified.");
  }
  std::string path = cachedir;
  path += path.ends_with(SEPARATOR) ? name : SEPARATOR + name;
  if (path.size() > OV_KVS_MAX_PATH) {
    OV_THROW("Path too long for ov_kvs_ctx '%s%s%s'", cachedir, SEPARATOR, name.c_str());
  }
  return path;
}

void pers_ctx_init(ov_kvs_ctx_t& ctx) {
  if (ctx.name.empty()) {
    return;
  }
  const std::string path = pers_storage_path(ctx.name);
  OV_CHECK_APR_AS(apr_dir_make_recursive(path.c_str(), APR_FPROT_OS_DEFAULT, ctx.pool.get()),
                  "apr_dir_make_recursive(kvs_ctx->storage_path, APR_OS_DEFAULT, ctx->pool)",
                  "Couldn't create directory: '%s'", path.c_str());
  ctx.storage_path = path;
  ctx.storage_name = path_in(ctx, CONTEXT_NAME);
}

std::string pers_bucket_path(const ov_kvs_ctx_t& ctx, uint32_t id) {
  if (ctx.storage_path.empty()) {
    return "";
  }
  char name[BUCKET_NAME_LENGTH + 1];
  std::snprintf(name, sizeof name, "%08x", id);
  std::string path = path_in(ctx, name);
  if (path.size() > OV_KVS_MAX_PATH) {
    OV_THROW("Path too long for ov_kvs's new_bucket '%s%s%08x'", ctx.storage_path.c_str(),
             SEPARATOR, id);
  }
  return path;
}

ov_kvs_ptr pers_ctx_load(apr_pool_t* pool, const char* name, unsigned max_loaded,
                         const char* container_type) {
  ov_kvs_ptr ctx =
      ov_kvs_ctx_create(pool, name, OV_KVS_MAX_BUCKET_SIZE, max_loaded, container_type);
  const kvs_file_t file = kvs_disk_read(kvs_file_kind_t::CONTEXT_FILE, ctx->storage_name, pool);
  if (!file.exists) {
    // A store always has its context file, which the last of its files to go: bucket files
    // without it are what is left of a store that lost it.
    if (has_bucket_files(*ctx)) {
      OV_THROW("File '%s' is missing, beside the files of the store's buckets.",
               ctx->storage_name.c_str());
    }
    return nullptr;
  }
  throw_if_mismatch(file, ctx->storage_name);
  if (!file.content) {
    OV_THROW("File '%s' is not valid for a kvs storage. pers_ctx_load() failed.",
             ctx->storage_name.c_str());
  }
  read_context(*ctx, *file.content);
  return ctx;
}

std::string pers_ctx_set_aside(ov_kvs_ctx_t& ctx) {
  std::vector<std::string> files;
  for (const std::string& name : kvs_disk_list(ctx.storage_path, ctx.pool.get())) {
    if (name == CONTEXT_NAME || name == TEMPORARY_NAME || is_bucket_name(name)) {
      files.push_back(path_in(ctx, name));
    }
  }
  std::string aside = path_in(ctx, DAMAGED_NAME);
  kvs_disk_move_into(aside, files, ctx.pool.get());
  return aside;
}

void pers_ctx_save(ov_kvs_ctx_t& ctx) {
  std::vector<uint32_t> ids;
  std::set<std::string> files;
  for (ov_kvs_bucket_t* bucket : ctx.buckets) {
    ids.push_back(bucket->id);
    files.insert(bucket->storage_name);
    bucket->listed = true;
  }
  const auto size =
      static_cast<uint32_t>((5 + buckets_count(ctx)) * NUMBER_SIZE + ctx.name.size() + 1);
  write_file(ctx, kvs_file_kind_t::CONTEXT_FILE, ctx.storage_name, context_content(ctx, ids), size);
  if (ctx.list_changed) {
    remove_bucket_files(ctx, files);
  }
}

// The context file goes last, and first ceases to list any bucket, so that a crash on the way
// leaves an empty store, and not one that has lost its context file. Bucket files that stay do no
// harm beside it.
void pers_ctx_remove(ov_kvs_ctx_t& ctx) {
  if (ctx.storage_path.empty()) {
    return;
  }
  if (has_bucket_files(ctx)) {
    std::string buffer = context_content(ctx, {});
    const auto size = static_cast<uint32_t>(buffer.size());
    write_file(ctx, kvs_file_kind_t::CONTEXT_FILE, ctx.storage_name, std::move(buffer), size);
    remove_bucket_files(ctx, {});
    if (has_bucket_files(ctx)) {
      return;
    }
  }
  OV_CHECK_APR_MSG(kvs_disk_remove(ctx.storage_name, ctx.pool.get()), "Couldn't remove file: '%s'",
                   ctx.storage_name.c_str());
}

uint32_t pers_bucket_load(ov_kvs_bucket_t& bucket) {
  const kvs_file_t file =
      kvs_disk_read(kvs_file_kind_t::BUCKET_FILE, bucket.storage_name, bucket.pool.get());
  throw_if_mismatch(file, bucket.storage_name);
  if (!file.content || !read_items(bucket, *file.content)) {
    OV_THROW("File '%s' is not valid for a bucket.", bucket.storage_name.c_str());
  }
  bucket.dirty = false;
  return bucket.num_of_items;
}

void pers_bucket_save(ov_kvs_bucket_t& bucket) {
  const uint32_t size = bucket_pers_size(bucket);
  std::string buffer;
  buffer.reserve(size + KVS_TRAILER_SIZE);
  kvs_append_number(buffer, size);
  // Being saved is no use: a sync must not change which bucket is unloaded next.
  const uint64_t use_stamp = bucket.use_stamp;
  for (const ov_kvs_item_t* item : cntr_items(bucket)) {
    kvs_append_text(buffer, item->key);
    kvs_append_counted(buffer, kvs_item_data(*item));
  }
  bucket.use_stamp = use_stamp;
  write_file(*bucket.ctx, kvs_file_kind_t::BUCKET_FILE, bucket.storage_name, std::move(buffer),
             size);
  bucket.dirty = false;
}

bool pers_bucket_unload(ov_kvs_bucket_t& bucket) {
  if (bucket.dirty && !ov_kvs_sync(*bucket.ctx)) {
    return false;
  }
  bucket_container_free(bucket);
  return true;
}
