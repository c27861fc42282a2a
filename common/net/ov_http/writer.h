// The second HTTP layer's messages as text. A text that would outgrow a host string throws.
#pragma once

#include <span>

#include "common/net/ov_http/message.h"

// The length of the prefix that all boundaries share.
constexpr size_t BOUND_HEADER_LEN = 6;

// Fills `buffer`, which must be longer than the prefix, with an unpredictable boundary and a NUL.
void generate_bound(std::span<char> buffer);

// The entries as a multipart body. Sets the Content-Type header, which names the new boundary.
// There must be a payload.
ov_string_ptr generate_multipart_payload(ov_http_request_t* http);

// The whole message, with exactly one Content-Length whatever its headers say. All three set
// `content_length`; a request also keeps it as a header. A request without a URI asks for "/".
// The part headers of a single entry become headers of a request, and are left out of a response.
ov_string_ptr generate_request(ov_http_request_t* http);
ov_string_ptr generate_response(ov_http_request_t* http);
ov_string_ptr ov_http_generate(ov_http_request_t* http);
