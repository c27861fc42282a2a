// The store's calls to the file system. Temporary memory comes from a child of `pool`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/support/handles.h"

enum class kvs_file_kind_t { CONTEXT_FILE, BUCKET_FILE };

// Replaces the file in one step, by way of `temporary`, with `content` and a trailer. Throws, and
// the file is then as it was. The trailer goes onto `content` itself, so that a bucket is not held
// twice while it is written; with KVS_TRAILER_SIZE bytes to spare, it takes no reallocation either.
void kvs_disk_write(kvs_file_kind_t kind, const std::string& temporary, const std::string& path,
                    std::string content, apr_pool_t* pool);

struct kvs_file_t {
  bool exists = false;  // a missing bucket file is an error instead
  // Nothing unless the file begins with its own size, or that without its trailer, and the trailer
  // fits the rest.
  std::optional<std::string> content;
  bool mismatch = false;  // the trailer does not fit
};

// Gives what follows the size, without the trailer. Throws when the file cannot be read, or is
// empty.
kvs_file_t kvs_disk_read(kvs_file_kind_t kind, const std::string& path, apr_pool_t* pool);

// A file that is not there counts as removed.
apr_status_t kvs_disk_remove(const std::string& path, apr_pool_t* pool);

// Makes `directory` if need be, empties it of files, and moves the files of `paths` into it. Throws
// when that fails.
void kvs_disk_move_into(const std::string& directory, const std::vector<std::string>& paths,
                        apr_pool_t* pool);

// The names in a directory, as far as it can be read.
std::vector<std::string> kvs_disk_list(const std::string& directory, apr_pool_t* pool);

// For tests: `fault` runs before each call on a file, told whether the call changes the file
// system, and a status other than APR_SUCCESS is taken for the result of that call. NULL ends this.
using kvs_disk_fault_t = apr_status_t (*)(bool writing);
void kvs_disk_set_fault(kvs_disk_fault_t fault);
