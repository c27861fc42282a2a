#include "common/net/ov_http/input.h"

#include <cinttypes>

#include "common/net/ov_http/secrets.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr const char* INPUT_DATA_KEY = "http_parser";

// Nothing of the last message, complete or failed, may pass for a part of the next.
void forget_last_message(ov_http_parser_t* parser, ov_http_request_t* message) {
  const bool was_complete = ov_http_parser_status(parser) == OV_HTTP_PARSER_COMPLETE;
  if (was_complete) {
    ov_http_parser_clear(parser);
  }
  const bool had_failed = std::exchange(parser->message_is_stale, false);
  if ((was_complete || had_failed) && message != nullptr) {
    ov_http_reset(message);
  }
}

void drop(ov_input_t* input) {
  input->bufstart = 0;
  input->buflen = 0;
}

}  // namespace

void ov_http_input_ctx_init(ov_input_t* input) {
  OV_ASSERT(input != NULL);
  apr_pool_t* pool = ov_pool_create_child(input->pool);
  auto* ctx = ov_pool_new<ov_http_input_ctx_t>(pool);
  ctx->pool = pool;
  ctx->parser = ov_http_parser_new(OV_HTTP_PARSER_REQUESTS);
  ov_module_input_data_set(input, INPUT_DATA_KEY, ctx);
}

ov_http_input_ctx_t* ov_http_input_ctx_get(ov_input_t* input) {
  OV_ASSERT(input != NULL);
  auto* ctx = static_cast<ov_http_input_ctx_t*>(ov_module_input_data_get(input, INPUT_DATA_KEY));
  OV_ASSERT(ctx != NULL);
  return ctx;
}

ov_http_parser_result_t ov_http_parse_input(ov_http_parser_t* parser, ov_http_request_ptr* http,
                                            ov_input_t* input) {
  OV_ASSERT(input != NULL);
  OV_ASSERT(http != NULL);
  forget_last_message(parser, http->get());

  const std::string_view unread(input->buf + input->bufstart, static_cast<size_t>(input->buflen));
  const bool begins_message = parser->at_message_start;
  size_t consumed = 0;
  ov_http_parser_result_t result{};
  try {
    result = ov_http_parser_execute(parser, http, unread, &consumed);
  } catch (...) {
    drop(input);
    throw;
  }

  if (result == OV_HTTP_PARSER_FAILED) {
    const std::string shown = ov_http_loggable_input(unread, begins_message);
    OV_LOG_DEBUG("%.*s", OV_FMT_VIEW(shown));
    OV_LOG_WARNING("Parse error at %d: %s", static_cast<int>(ov_http_parser_nread(parser)),
                   ov_http_parser_errmsg(parser));
    drop(input);
  } else {
    OV_LOG_DEBUG("Parsed %" PRIu64 " bytes", static_cast<uint64_t>(consumed));
    input->bufstart += static_cast<int32_t>(consumed);
    input->buflen -= static_cast<int32_t>(consumed);
  }
  return result;
}
