// Multipart bodies that the second HTTP layer receives.
#pragma once

#include "common/net/ov_http/message.h"

// The delimiter ("--" and the boundary) that a Content-Type of multipart/mixed names. Nothing for
// another type and without a boundary parameter; throws when that parameter has no value.
std::optional<std::string> ov_http_parts_delimiter(std::string_view content_type);

// Adds an entry to `http` for each part of `body`. Gives false, after a warning, when the body is
// malformed; the entries up to there stay.
bool ov_http_parts_add(ov_http_request_t* http, std::string_view delimiter, std::string_view body);
