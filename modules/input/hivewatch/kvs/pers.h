// The paths and the files of a named store; docs/hivewatch.md has their formats.
#pragma once

#include "modules/input/hivewatch/kvs/bucket.h"

// The directory of the store of that name. Throws when there is none, or its path is too long.
std::string pers_storage_path(const std::string& name);
// Forms the paths of a named store and creates its directory. Does nothing without a name.
void pers_ctx_init(ov_kvs_ctx_t& ctx);
// The file of the bucket with that number; empty in a store in memory. Throws when it is too long.
std::string pers_bucket_path(const ov_kvs_ctx_t& ctx, uint32_t id);

// The store with its buckets listed but not read. NULL when the context file is missing; throws
// when it is damaged.
ov_kvs_ptr pers_ctx_load(apr_pool_t* pool, const char* name, unsigned max_loaded,
                         const char* container_type);
// Moves the files of the store into its subdirectory "damaged", in the place of what was there,
// and gives that directory's path. Throws when that fails.
std::string pers_ctx_set_aside(ov_kvs_ctx_t& ctx);
// Writes the context file, then removes the bucket files that it has ceased to list. No bucket may
// be dirty.
void pers_ctx_save(ov_kvs_ctx_t& ctx);
// Removes the store's files, if it has any. Throws when the store is still there afterwards.
void pers_ctx_remove(ov_kvs_ctx_t& ctx);

// Replaces the content of the bucket's container by that of its file, and gives the number of
// items. Throws for a damaged file, and for one whose keys are not the bucket's to hold.
uint32_t pers_bucket_load(ov_kvs_bucket_t& bucket);
void pers_bucket_save(ov_kvs_bucket_t& bucket);
// Frees the container, after a sync of the store if the bucket is dirty. False, and the bucket
// stays, when it could not be saved.
bool pers_bucket_unload(ov_kvs_bucket_t& bucket);
