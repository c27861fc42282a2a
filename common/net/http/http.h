// HTTP/1.1 on the TCP transport: target URLs, the proxy, and the bodies of the expression
// procedures. It brings in the messages, the writer and the parser.
#pragma once

#include "common/net/http/input.h"
#include "common/net/http/parser.h"
#include "common/net/http/writer.h"
#include "common/net/tcp/tcp.h"

// The ids of the transport's host lists.
constexpr int OV_HTTP_TARGET_LIST = 0;
constexpr int OV_HTTP_PROXY_LIST = 1;  // an entry for each proxy and target

// What a request to a host carries. Record and strings live in the transport context's pool.
struct ov_http_url_info_t {
  const ov_string_t* host;  // the target's, as "name:port" or "[IPv6 address]:port"
  const ov_string_t* path;  // the URL's; on a proxy entry, the absolute URI of its target
};

// Attaches HTTP to a new transport context, before anything else reserves a slot or adds a host.
void ov_http_init(ov_tcp_t* tcp);

// Adds a target and gives its host. The texts of `url` are copied.
ov_tcp_host_t* ov_http_add_url_parsed(ov_tcp_t* tcp, const ov_http_url_t* url);

// Makes the transport reach every target, also those added later, through a forwarding proxy; no
// tunnel is set up. A negative `len` means up to the NUL, port 0 means 80. Gives the proxy's entry
// when there is no target yet, else NULL.
ov_tcp_host_t* ov_http_add_proxy(ov_tcp_t* tcp, const char* hostname, int32_t len, uint16_t port);

// NULL for a proxy entry that has no target yet.
const ov_http_url_info_t* ov_http_get_url_info(const ov_tcp_t* tcp, const ov_tcp_host_t* host);

// `url` points into `text`. Throws for a bad URL, with a message that does not show its password.
void ov_http_parse_url(const char* text, ov_http_url_t* url);

// The procedures throw for an argument that is undefined, is no string, or holds a character that
// would change the shape of a request; they then change nothing.

// Sets `path` from the first argument; gives the result of ov_http_set_path.
bool ov_expr_eval_set_http_request_path(ov_expr_eval_ctx_t* eval_ctx, ov_http_path_t** path,
                                        const ov_expr_args_t* args);
// Sets a header from the arguments name and value; gives the result of ov_http_set_header.
bool ov_expr_eval_add_http_header(ov_expr_eval_ctx_t* eval_ctx, ov_http_headers_t* headers,
                                  const ov_expr_args_t* args);
