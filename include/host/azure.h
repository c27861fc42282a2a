// The date and signature of a request to the Azure Log Analytics HTTP Data Collector API.
#pragma once

#include "host/string.h"

// Writes the current time as an RFC 1123 date. Gives its length, or 0 when it doesn't fit.
OV_API size_t ov_azure_auth_get_x_ms_date(char* buffer, size_t size);

// A new heap string with the value of the Authorization header. Throws, without showing the key,
// when `shared_key` is not Base64.
OV_API ov_string_t* ov_azure_generate_sentinel_key(const char* workspace_id, const char* shared_key,
                                                   uint64_t content_length, const char* date);
