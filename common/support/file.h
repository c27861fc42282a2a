// Whole small files. Temporary memory comes from a child of `pool`; failures throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/support/handles.h"

// Nothing when there is no such file.
std::optional<std::string> ov_file_read(const std::string& path, apr_pool_t* pool);

// After a crash at any moment the file holds either its old or its new content.
void ov_file_replace(const std::string& path, std::string_view content, apr_pool_t* pool);
