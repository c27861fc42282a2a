// Takes a message from its head through its body.

#include "common/net/http/internal.h"
#include "common/net/tcp/tcp.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

struct options_t {
  ov_http_message_type_t type;
  const ov_http_parse_options_t& caller;
};

bool is_response(const ov_http_ctx_t* ctx) {
  return ctx->current->type == OV_HTTP_MESSAGE_RESPONSE;
}

// An interim answer comes before the final one, which the client waits for. 101 is final: after
// it the connection speaks another protocol.
bool is_interim(const ov_http_ctx_t* ctx) {
  const uint16_t code = ctx->current->response.code;
  return is_response(ctx) && code >= 100 && code < 200 && code != 101;
}

// Whatever its headers say.
bool has_no_body(const ov_http_ctx_t* ctx) {
  const uint16_t code = ctx->current->response.code;
  return is_response(ctx) && ((code >= 100 && code < 200) || code == 204 || code == 304);
}

void end_head(ov_http_ctx_t* ctx, const ov_http_parse_options_t& options) {
  if (is_interim(ctx)) {
    ov_http_ctx_reset(ctx);
    return;
  }
  ctx->close = ctx->close || (ctx->msg.is_http10 && !ctx->msg.keep_alive);
  if (has_no_body(ctx) || (is_response(ctx) && options.answers_head)) {
    ctx->content_length = 0;
    ctx->chunked = false;
  } else if (ctx->content_length == OV_HTTP_UNTIL_CLOSE) {
    // Without a length or a coding, a request has no body, and an answer's body runs to the
    // close; reading it as empty would take the rest for the next answer.
    if (is_response(ctx)) {
      ctx->close = true;
    } else {
      ctx->content_length = 0;
    }
  }
  ctx->current->closes_connection = ctx->close;
  if (options.skip_body) {
    ctx->phase = ov_http_phase_t::BODY;
  } else {
    ov_http_begin_content(ctx);
  }
}

// Parses the complete lines of the input, up to the empty one that ends the head.
void parse_head(ov_http_ctx_t* ctx, ov_input_t* input, const options_t& options) {
  while (ctx->phase == ov_http_phase_t::HEAD) {
    const std::string_view text = ov_http_unread(input);
    // The last byte scanned may be the CR.
    const size_t end = text.find(OV_HTTP_CRLF, ctx->msg.scanned > 0 ? ctx->msg.scanned - 1 : 0);
    if (end == std::string_view::npos) {
      ctx->msg.scanned = text.size();
      return;
    }
    const std::string_view line = text.substr(0, end);
    if (ctx->current == nullptr) {
      ov_http_parse_first_line(ctx, options.type, line);
    } else if (!line.empty()) {
      ov_http_parse_header_line(ctx, line, options.caller.skip_headers);
    } else {
      end_head(ctx, options.caller);
    }
    ov_http_consume(input, end + OV_HTTP_CRLF.size());
    ctx->msg.scanned = 0;
  }
}

void parse_body(ov_http_ctx_t* ctx, ov_input_t* buffer, int64_t* counter, bool skip_body) {
  const std::string_view bytes = ov_http_unread_body(buffer, *counter);
  // The rest of a cut body is dropped, and what is left of a multipart body is its epilogue.
  const bool keeps =
      !skip_body && ctx->phase == ov_http_phase_t::BODY && ctx->current->boundary == nullptr;
  // A body that waits in the buffer for its end is never copied. It cannot wait in a full one, into
  // which the transport does not read, and chunks would leave less room for each read.
  const bool is_all = static_cast<int64_t>(bytes.size()) == *counter;
  if (keeps && !is_all && !ctx->chunked && buffer->buflen < buffer->bufsize) {
    ctx->msg.scanned = bytes.size();
    return;
  }
  if (keeps) {
    ov_http_message_append_input(ctx, bytes.data(), bytes.size());
  }
  ov_http_consume_body(buffer, counter, bytes.size());
  ctx->msg.scanned = 0;
}

ov_http_message_ptr finish_message(ov_http_ctx_t* ctx) {
  // Unlike the input, `plain` is overwritten by the next message without a read in between.
  if (ctx->decompress != nullptr) {
    ov_http_ctx_detach_buffers(ctx);
  }
  ov_http_message_ptr message = std::move(ctx->current);
  ov_http_ctx_reset(ctx);
  return message;
}

ov_http_message_ptr parse(ov_module_t* module, apr_socket_t* sock, ov_http_ctx_t* ctx,
                          ov_input_t* input, const options_t& options) {
  ctx->body_limit = options.caller.max_body_size;
  int64_t* counter = nullptr;
  while (true) {
    if (ctx->msg.must_drop) {
      ov_http_drop_rest_of_body(ctx);
    }
    ov_input_t* buffer = ov_http_next_input(module, sock, ctx, input, &counter);
    if (buffer == nullptr) {
      break;
    }
    switch (ctx->phase) {
      case ov_http_phase_t::HEAD:
        parse_head(ctx, buffer, options);
        break;
      case ov_http_phase_t::PART_HEAD:
      case ov_http_phase_t::PART_CONTENT:
        ov_http_parse_multipart(ctx, buffer, counter, options.caller.skip_headers);
        break;
      case ov_http_phase_t::BODY:
      case ov_http_phase_t::DROPPING:
        if (*counter == 0) {
          return finish_message(ctx);
        }
        parse_body(ctx, buffer, counter, options.caller.skip_body);
        break;
    }
  }
  ov_http_ctx_detach_buffers(ctx);
  return nullptr;
}

}  // namespace

ov_http_message_ptr ov_http_parse_input(ov_module_t* module, apr_socket_t* sock,
                                        ov_http_message_type_t type,
                                        const ov_http_parse_options_t& options) {
  OV_ASSERT(type == OV_HTTP_MESSAGE_REQUEST || type == OV_HTTP_MESSAGE_RESPONSE);
  // The connection is looked up once for its state and its input: a call often parses no more
  // than a small answer.
  apr_socket_t* found = sock;
  ov_tcp_conn_t* conn = nullptr;
  ov_input_t* input = nullptr;
  ov_http_ctx_t* ctx = nullptr;
  if (ov_tcp_get_vars(module, &found, &conn, &input, nullptr)) {
    ctx = static_cast<ov_http_ctx_t*>(conn->opaque[OV_HTTP_SLOT]);
  }
  if (ctx == nullptr) {
    ctx = ov_http_get_ctx(module, sock);
    input = ov_tcp_get_input(module, sock);
  }
  const options_t all = {.type = type, .caller = options};
  return ov_http_reset_on_error(ctx, [&] { return parse(module, sock, ctx, input, all); });
}

ov_http_message_ptr ov_http_parse_response(ov_module_t* module, apr_socket_t* sock,
                                           const ov_http_parse_options_t& options) {
  return ov_http_parse_input(module, sock, OV_HTTP_MESSAGE_RESPONSE, options);
}

ov_http_message_ptr ov_http_parse_request(ov_module_t* module, apr_socket_t* sock,
                                          const ov_http_parse_options_t& options) {
  return ov_http_parse_input(module, sock, OV_HTTP_MESSAGE_REQUEST, options);
}

ov_http_message_ptr ov_http_parse_input(ov_module_t* module, apr_socket_t* sock,
                                        ov_http_message_type_t type, bool skip_headers,
                                        bool skip_body) {
  return ov_http_parse_input(module, sock, type,
                             {.skip_headers = skip_headers, .skip_body = skip_body});
}

ov_http_message_ptr ov_http_parse_response(ov_module_t* module, apr_socket_t* sock,
                                           bool skip_headers, bool skip_body) {
  return ov_http_parse_input(module, sock, OV_HTTP_MESSAGE_RESPONSE, skip_headers, skip_body);
}

ov_http_message_ptr ov_http_parse_request(ov_module_t* module, apr_socket_t* sock,
                                          bool skip_headers, bool skip_body) {
  return ov_http_parse_input(module, sock, OV_HTTP_MESSAGE_REQUEST, skip_headers, skip_body);
}
