// Random text for multipart boundaries.
#pragma once

#include <cstddef>

// Writes `len` letters and digits that cannot be predicted, without a terminator, and gives `len`.
// Throws when OpenSSL's generator fails.
size_t ov_http_random_string(char* buf, size_t len);
