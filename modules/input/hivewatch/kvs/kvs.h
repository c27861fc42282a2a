// A map from text keys to byte strings, kept in key-ordered buckets of bounded size.
//
// A store without a name lives in memory. A named one has a directory under CacheDir, with a file
// for each bucket and a context file that lists them, and keeps only some buckets in memory.
//
// Any operation on a named store may read or write files. A failure to read throws, and marks the
// store `damaged`; it stays usable, and a put or remove has taken effect or not. A failure to write
// throws nowhere: the buckets that could not be saved stay in memory, however many there are, and
// each later sync tries again. It is logged once for each cause, until a sync succeeds. If the
// process dies, the store opens again, and each key is as it was at the last finished sync or at
// some time since.
#pragma once

#include <string>

#include "modules/input/hivewatch/kvs/container.h"

constexpr uint32_t OV_KVS_MIN_BUCKET_SIZE = 0x10000;
constexpr uint32_t OV_KVS_MAX_BUCKET_SIZE = 0x1000000;
constexpr uint16_t OV_KVS_MIN_LOADED = 3;
constexpr size_t OV_KVS_MAX_PATH = 260;

struct ov_kvs_ctx_t {
  ~ov_kvs_ctx_t();

  // Owned. None is empty, and every key of one is smaller than the `min_key` of the next.
  ov_dlist_t<ov_kvs_bucket_t> buckets{};
  std::string name;
  ov_pool_ptr pool;
  uint32_t bucket_size = 0;  // a bucket that outgrows it is split
  uint16_t max_loaded = 0;
  uint32_t last_id = 0;  // no bucket has a greater number
  uint32_t loaded = 0;   // the buckets that have a container
  uint64_t use_counter = 0;
  std::string storage_path;  // the directory; empty for a store in memory
  std::string storage_name;  // the context file; likewise
  cntr_ops_t ops{};
  ov_kvs_bucket_t* last_found = nullptr;  // where the next search begins if it can

  // What has happened since the last finished sync.
  bool list_changed = false;  // the context file lists other buckets
  bool bounds_moved = false;  // a bucket has given up the start of its range of keys
  bool keys_moved = false;    // a bucket may hold keys from the range of another bucket's file
  std::string write_failure;  // the cause of the last failure to write, until a sync succeeds
  // Set, for good, by the first failure to read a bucket's file. What the store gives from then on
  // may lack anything that was in that file.
  bool damaged = false;
};

// Must not outlive the pool that made it. Dropping it writes nothing: see ov_kvs_ctx_destroy.
using ov_kvs_ptr = std::unique_ptr<ov_kvs_ctx_t>;

// An empty store. The size and the count are brought within their limits. `container_type` is
// "skiplist" or "list", in any case; anything else means "hash".
ov_kvs_ptr ov_kvs_ctx_create(apr_pool_t* pool, const char* name, uint32_t bucket_size,
                             unsigned max_loaded, const char* container_type);

// Throws what ov_kvs_ctx_create would for the paths of a store of that name, and changes nothing.
void ov_kvs_check_name(const char* name);

// Opens a named store and checks all its files, changing none. NULL when there is no such store.
// Throws when a file is damaged or cannot be read, with a message that names it.
ov_kvs_ptr ov_kvs_ctx_load(apr_pool_t* pool, const char* name, unsigned max_loaded,
                           const char* container_type);

// Moves the files of a named store into its subdirectory "damaged", replacing what an earlier call
// left there, so that an empty store can take its place. Gives that directory. Throws when that
// fails.
std::string ov_kvs_ctx_set_aside(apr_pool_t* pool, const char* name);

// Syncs the store, and gives what that gives, or removes its files, which throws when that fails.
// `ctx` is NULL afterwards.
bool ov_kvs_ctx_destroy(ov_kvs_ptr& ctx, bool remove_files);

// Inserts or replaces. Throws for an item that is bigger than a bucket.
void ov_kvs_put(ov_kvs_ctx_t& ctx, const char* key, std::string_view data);
// The store's own copy, valid until the next operation, or NULL.
const ov_kvs_item_t* ov_kvs_get(ov_kvs_ctx_t& ctx, const char* key);
// False when the key was not there.
bool ov_kvs_remove(ov_kvs_ctx_t& ctx, const char* key);

// Writes what is outstanding. False when some of it could not be written.
bool ov_kvs_sync(ov_kvs_ctx_t& ctx);
uint64_t ov_kvs_size(const ov_kvs_ctx_t& ctx);

// Items come in key order, except within a bucket of a hash store. After any other operation on the
// store an iterator must be positioned afresh. It must not outlive the store.
struct ov_kvs_iter_t {
  ov_kvs_ctx_t* ctx;
  cntr_it_ptr current;  // NULL before the first positioning and after either end
};

ov_kvs_iter_t ov_kvs_it_create(ov_kvs_ctx_t& ctx);

// These give the item at the new position, or NULL. The last three always give NULL in a hash
// store.
const ov_kvs_item_t* ov_kvs_it_first(ov_kvs_iter_t& it);
const ov_kvs_item_t* ov_kvs_it_next(ov_kvs_iter_t& it);
const ov_kvs_item_t* ov_kvs_it_last(ov_kvs_iter_t& it);
const ov_kvs_item_t* ov_kvs_it_prev(ov_kvs_iter_t& it);
const ov_kvs_item_t* ov_kvs_it_find(ov_kvs_iter_t& it, const char* key);
// The first item of the bucket whose range holds `key`, which loads that bucket and none before
// it. In a hash store that bucket's items smaller than `key` may come after it.
const ov_kvs_item_t* ov_kvs_it_first_from(ov_kvs_iter_t& it, const char* key);
// The bucket of the current item, which tells where the walk crosses into the next; NULL nowhere.
const ov_kvs_bucket_t* ov_kvs_it_bucket(const ov_kvs_iter_t& it);
