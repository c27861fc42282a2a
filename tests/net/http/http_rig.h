// An HTTP connection whose buffers a test fills and reads itself, and wire text to fill them with.
#pragma once

#include <string>
#include <vector>

#include "common/net/http/http.h"
#include "tests/fixture/test_host.h"
#include "tests/net/fixture/peer.h"

// A running output module with HTTP attached, buffers of that size, and `url` as its target unless
// that is empty. It is not connected.
ov_module_t* http_module(test_host_t& host, const std::string& url, int32_t bufsize = 4096);

struct parse_options_t {
  ov_http_message_type_t type = OV_HTTP_MESSAGE_RESPONSE;
  bool skip_headers = false;
  bool skip_body = false;
  uint64_t max_body_size = OV_HTTP_MAX_BODY_SIZE;
  bool answers_head = false;
};

// What came of a stream of bytes.
struct parse_result_t {
  // Each message as describe() gives it; then "error: TEXT" or "input full", if either happened.
  std::vector<std::string> events;
  // For each message, how many bytes of the stream had been consumed when it was complete.
  std::vector<size_t> ends;

  bool operator==(const parse_result_t&) const = default;
};

// A real connection, whose peer need not take part. It must not outlive the host.
class http_rig_t {
 public:
  explicit http_rig_t(test_host_t& host, int32_t bufsize = 4096);
  http_rig_t(const http_rig_t&) = delete;
  http_rig_t& operator=(const http_rig_t&) = delete;
  ~http_rig_t();

  ov_module_t* module() const { return module_; }
  // Of the target, whose path is "/logs".
  const std::string& authority() const { return authority_; }
  ov_http_ctx_t* ctx() const { return ov_http_get_ctx(module_, nullptr); }
  ov_input_t* input() const { return ov_tcp_get_input(module_, nullptr); }

  // Moves as much of `bytes` into the input as fits, as one read does.
  void receive(std::string_view& bytes);

  // Parses a stream that arrives in reads of the given sizes, which repeat, and ends with the
  // peer's close. Each read overwrites what the input no longer holds. Afterwards the connection is
  // as new, except that after an error its state is as the parser left it.
  parse_result_t parse(std::string_view stream, const std::vector<size_t>& read_sizes,
                       const parse_options_t& options = {});

  // Empties the output and gives what it held.
  std::string take_output();

 private:
  void empty_input();

  test_server_t server_;
  std::string authority_;
  ov_module_t* module_;
  ov_tcp_conn_t* conn_ = nullptr;
};

// A parsed message on one line: `200 OK {Name: value} <body> [part] [part]`, followed by
// ` (closes)` and ` (cut)` when the message is so marked.
std::string describe(const ov_http_message_t* message);
std::string_view body_of(const ov_http_message_t* message);
// Each header as "Name: value".
std::vector<std::string> header_lines(const ov_http_headers_t& headers);
void add_header(ov_http_headers_t* headers, std::string_view name, std::string_view value);

std::string gzipped(std::string_view data);
std::string deflated(std::string_view data);
// A gzip stream of that many mebibytes of zeros, at least 4, in about a thousandth of that.
std::string gzipped_zeros(size_t mebibytes);
// `data` in chunks of that size, and the last chunk.
std::string chunked(std::string_view data, size_t chunk_size);
// Letters without a period, so that a lost, repeated or misplaced stretch shows.
std::string noise(size_t len);
