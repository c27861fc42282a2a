#include "common/net/ov_http/message.h"

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

}  // namespace

ov_http_request_ptr ov_http_request_new(int method) {
  ov_http_request_ptr http(new ov_http_request_t);
  http->method = static_cast<uint32_t>(method);
  return http;
}

ov_http_request_ptr ov_http_new_response(int status_code) {
  ov_http_request_ptr http(new ov_http_request_t);
  http->is_response = true;
  http->status_code = static_cast<uint32_t>(status_code);
  return http;
}

void ov_http_request_free(ov_http_request_t* http) { delete http; }

void ov_http_request_set_uri(ov_http_request_t* http, std::string_view uri) {
  OV_ASSERT(http != NULL);
  if (std::any_of(uri.begin(), uri.end(), [](char c) { return c == ' ' || ov_is_control(c); })) {
    OV_THROW("blank or control character in HTTP request URI");
  }
  http->uri = uri;
}

void ov_http_reset(ov_http_request_t* http) {
  ov_http_payload_clear(http);
  ov_http_header_fields_clear(&http->headers);
  ov_http_header_fields_clear(&http->part_headers);
  ov_http_header_set(http, "Content-Length", "0");
}

uint32_t ov_http_status_code(const ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  return http->status_code;
}

uint64_t ov_http_content_length(const ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  return http->content_length;
}
