// What the second HTTP layer's parsers make of some bytes, as text that does not depend on how the
// bytes were split. For tests and fuzz targets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/net/ov_http/input.h"

// Each read is a block of exactly its size, so a sanitizer sees any access outside it.
using reads_t = std::vector<std::vector<char>>;

// Cuts `bytes` into reads of `first` bytes and then `step` bytes each. No read is empty.
reads_t split(std::string_view bytes, size_t first = SIZE_MAX, size_t step = SIZE_MAX);

// The callbacks in their order: "<" and ">" around a part, "name=value;" for a header, "|" before
// the data and "." at the end of the body. Then "!" and the position, if the parser stopped.
std::string multipart_transcript(std::string_view delimiter, const reads_t& reads);

// The entries' bytes.
std::vector<std::string> entries_of(ov_http_request_t* http);

// The status code, "name=value;" for each header, and "[bytes]" for each entry, followed by its
// part_content_length if it has one.
std::string describe(const ov_http_request_t& http);

// Reads a connection to its end, as a module would. Gives each message described, and then "failed"
// or the text of an exception if that is how it ends.
std::vector<std::string> http_transcript(int type, reads_t reads);

// An input whose unread bytes are `bytes`.
ov_input_t input_over(std::vector<char>& bytes);
