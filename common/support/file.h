// Whole small files. Temporary memory comes from a child of `pool`; failures throw.
#pragma once

#include <apr_file_io.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/support/handles.h"

// One read, whose bytes are appended to `text`. It reports by its status, APR_EOF included.
apr_status_t ov_file_read_some(apr_file_t* file, std::string& text);

// Nothing when there is no such file.
std::optional<std::string> ov_file_read(const std::string& path, apr_pool_t* pool);

// After a crash at any moment the file holds either its old or its new content.
void ov_file_replace(const std::string& path, std::string_view content, apr_pool_t* pool);

// Removes a file, or a directory with all that it holds; a link, and not what it leads to. Nothing
// there is no failure.
apr_status_t ov_file_remove_tree(const std::string& path, apr_pool_t* pool);

enum class ov_file_step_t { OPEN, WRITE, SYNC, CLOSE, RENAME };

// Makes the call of one step, and throws when it fails.
using ov_file_runner_t = std::function<void(ov_file_step_t, const std::function<apr_status_t()>&)>;

// The same, for a caller that names the temporary file and words the errors itself.
void ov_file_replace_through(const std::string& temporary, const std::string& path,
                             std::string_view content, apr_pool_t* pool,
                             const ov_file_runner_t& run);
