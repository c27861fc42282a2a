// The writer and the parser against nginx, directly and through tinyproxy.

#include <apr_thread_proc.h>
#include <gmock/gmock.h>

#include "common/support/string.h"
#include "tests/net/http/http_rig.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr ov_http_compression_t GZIP = {OV_HTTP_COMPRESSION_GZIP, 6, 8};
constexpr ov_http_compression_t DEFLATE = {OV_HTTP_COMPRESSION_DEFLATE, 6, 8};

// It stores what is PUT under /files, and the other locations serve that in different codings.
constexpr char NGINX_CONF[] = R"(
daemon off;
master_process off;
pid nginx.pid;
events {}
http {
  access_log off;
  log_not_found off;
  client_body_temp_path temp;
  proxy_temp_path temp;
  fastcgi_temp_path temp;
  uwsgi_temp_path temp;
  scgi_temp_path temp;
  default_type text/plain;
  gzip_types *;
  gzip_proxied any;
  gzip_min_length 1;
  server {
    include listen.conf;
    location /files/ { alias files/; dav_methods PUT; create_full_put_path on; }
    location /gzip/ { alias files/; gzip on; }
    location /close/ { alias files/; gzip on; chunked_transfer_encoding off; }
    location /gunzip/ { alias files/; gzip_static always; gunzip on; gzip_disable test; }
  }
}
)";

// A program that listens on a port of the loopback interface, and ends with this object.
class server_t {
 public:
  // The port stays bound, which keeps others from being given it but not the server from taking it.
  server_t() {
    apr_socket_t* sock = nullptr;
    // Port 0 lets the system pick a free port. The address read back from the bound socket at the
    // end replaces this one, so port() gives the picked number and not 0.
    OV_CHECK_APR(apr_sockaddr_info_get(&address_, "127.0.0.1", APR_INET, 0, 0, pool_.get()));
    OV_CHECK_APR(apr_socket_create(&sock, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_.get()));
    // On Linux two sockets may bind one port while both carry this option and neither listens. So
    // it is set before the bind, and this socket is not made to listen.
    OV_CHECK_APR(apr_socket_opt_set(sock, APR_SO_REUSEADDR, 1));
    OV_CHECK_APR(apr_socket_bind(sock, address_));
    OV_CHECK_APR(apr_socket_addr_get(&address_, APR_LOCAL, sock));
  }

  uint16_t port() const { return address_->port; }

  void start(test_host_t& host, std::vector<const char*> argv) {
    argv.push_back(nullptr);
    apr_procattr_t* attr = nullptr;
    // The pool keeps this pointer until its cleanup, so the struct is allocated there and not on
    // the stack.
    auto* process = ov_pool_new<apr_proc_t>(pool_.get());
    OV_CHECK_APR(apr_procattr_create(&attr, pool_.get()));
    OV_CHECK_APR(apr_proc_create(process, argv[0], argv.data(), nullptr, attr, pool_.get()));
    // Registered before the wait, so that a program which does not come up in time is killed with
    // the pool as well.
    apr_pool_note_subprocess(pool_.get(), process, APR_KILL_ALWAYS);
    // Without this wait the first request would race the program's start and could be refused.
    if (!host.run_until([this] { return is_listening(); })) {
      OV_THROW("%s did not start", argv[0]);
    }
  }

 private:
  // Probes with a real connect. The child pool closes the socket on return, so repeated polling
  // does not pile up descriptors in pool_.
  bool is_listening() const {
    const ov_pool_ptr pool = ov_pool_make_child(pool_.get());
    apr_socket_t* sock = nullptr;
    OV_CHECK_APR(apr_socket_create(&sock, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool.get()));
    return apr_socket_connect(sock, address_) == APR_SUCCESS;
  }

  ov_pool_ptr pool_ = ov_pool_make_child(ov_ctx_get()->pool);
  apr_sockaddr_t* address_ = nullptr;
};

// The parameter tells whether the requests go through the proxy.
class Interop : public testing::TestWithParam<bool> {
 protected:
  // The server_t members have bound their ports by now, so the configuration files can name them.
  // nginx starts in both modes, the proxy just when the parameter is true.
  Interop() {
    // start() is given bare pointers, so the strings behind them are named locals that outlast the
    // call.
    const std::string prefix = host.directory().string() + "/";
    const std::string conf = host.write_file("nginx.conf", NGINX_CONF);
    host.write_file("listen.conf", "listen 127.0.0.1:" + std::to_string(nginx.port()) + ";");
    nginx.start(host,
                {"/usr/sbin/nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", "stderr"});
    if (GetParam()) {
      const std::string proxy_conf =
          host.write_file("proxy.conf", "Listen 127.0.0.1\nTimeout 60\nLogLevel Critical\nPort " +
                                            std::to_string(proxy.port()) + "\n");
      proxy.start(host, {"/usr/bin/tinyproxy", "-d", "-c", proxy_conf.c_str()});
    }
  }

  // The path stays null here, since pipeline() puts it into the module's URL. The User-Agent
  // matters: gzip_disable in NGINX_CONF matches it.
  ov_http_message_ptr request(const ov_string_ptr& method, std::string_view body = "") {
    ov_http_message_ptr message = ov_http_message_new_request(method.get(), nullptr, nullptr);
    add_header(&message->headers, "User-Agent", "test");
    ov_http_message_append_string(message.get(), ov_string_make(body).release(), false);
    return message;
  }

  // Sends the request `count` times in a row on a new connection, and gives the responses.
  std::vector<ov_http_message_ptr> pipeline(const std::string& path, const ov_http_message_t* sent,
                                            const ov_http_compression_t* compression,
                                            size_t count) {
    ov_module_t* module =
        http_module(host, "http://127.0.0.1:" + std::to_string(nginx.port()) + path);
    if (GetParam()) {
      ov_http_add_proxy(module->tcp, "127.0.0.1", -1, proxy.port());
    }
    if (ov_tcp_connect(module, 0) == nullptr) {
      OV_THROW("no connection");
    }
    for (size_t i = 0; i < count; ++i) {
      // All requests are written to the output before the loop below sends the first, so they go
      // out back to back without waiting for answers.
      ov_http_message_fill_output(module, nullptr, sent, compression);
    }
    std::vector<ov_http_message_ptr> responses;
    // Each round sends what is still due, reads, and takes out the responses that are complete.
    // Sending belongs in the same loop, or a long request body would hold up the answers.
    const bool answered = host.run_until([&] {
      ov_tcp_can_write(module, nullptr);
      ov_tcp_read(module, nullptr, false);
      while (ov_http_message_ptr response = ov_http_parse_response(module, nullptr, false, false)) {
        // A parsed body may still lie in the input buffer, which a later read overwrites, so it is
        // detached before the next round.
        ov_http_message_detach_buffers(responses.emplace_back(std::move(response)).get());
      }
      return responses.size() == count;
    });
    // Bytes left over here would mean that a response was taken to end too early.
    EXPECT_EQ(ov_tcp_get_input(module, nullptr)->buflen, 0);
    ov_tcp_socket_close_all(module);
    if (!answered) {
      OV_THROW("no response for %s", path.c_str());
    }
    return responses;
  }

  ov_http_message_ptr exchange(const std::string& path, const ov_http_message_ptr& sent,
                               const ov_http_compression_t* compression = nullptr) {
    return std::move(pipeline(path, sent.get(), compression, 1).front());
  }

  // The placeholder keeps a missing header apart from an empty one, and lets callers join several
  // values into one string to compare.
  static std::string header(const ov_http_message_ptr& message, std::string_view name) {
    const ov_string_t* value = ov_http_message_get_header_value(message.get(), name);
    return value != nullptr ? value->buf : "(absent)";
  }

  std::string stored(const std::string& name) {
    return file_content(host.directory() / "files" / name);
  }

  // Declared before the servers, hence destroyed after them: the programs that work in its
  // directory are gone first.
  test_host_t host;
  server_t nginx;
  server_t proxy;
  const ov_string_ptr get = ov_string_make("GET");
  const ov_string_ptr put = ov_string_make("PUT");
  const std::string text = noise(200000);
};

TEST_P(Interop, NginxAcceptsWhatIsWritten) {
  const ov_http_message_ptr created = exchange("/files/plain", request(put, text));
  EXPECT_THAT(describe(created.get()), StartsWith("201 Created"));
  // tinyproxy adds a Via header to what it passes on, so this proves that the exchange took the
  // intended route.
  EXPECT_EQ(header(created, "Via") != "(absent)", GetParam());
  EXPECT_EQ(stored("plain"), text);

  exchange("/files/deflated", request(put, text), &DEFLATE);
  // nginx stores a PUT body as it arrives, without undoing its coding, so the file holds the
  // compressed stream. The match is byte for byte: deflated() has to compress just as the writer
  // does with DEFLATE.
  EXPECT_EQ(stored("deflated"), deflated(text));

  // It is nginx that decompresses this one.
  exchange("/files/packed.gz", request(put, text), &GZIP);
  // "gzip_static always" answers with packed.gz. The User-Agent "test" matches gzip_disable, so
  // nginx takes the client for one that cannot unpack gzip and unpacks the file itself.
  const ov_http_message_ptr unpacked = exchange("/gunzip/packed", request(get), &GZIP);
  EXPECT_EQ(header(unpacked, "Content-Encoding"), "(absent)");
  EXPECT_EQ(body_of(unpacked.get()), text);

  const ov_http_message_ptr multipart = request(put);
  ov_http_message_ptr part = ov_http_message_new_body_part(nullptr);
  ov_http_message_append_buffer_shared(part.get(), "content", 7);
  ov_http_message_append_body_part(multipart.get(), std::move(part));
  exchange("/files/multipart", multipart);
  // A line break comes before the first delimiter too, and the empty line after it ends a part
  // head without headers. The ten characters after ORVEK_ are left open.
  EXPECT_THAT(stored("multipart"),
              testing::MatchesRegex("\r\n--ORVEK_.{10}\r\n\r\ncontent\r\n--ORVEK_.{10}--"));
}

TEST_P(Interop, NginxAnswersAreParsed) {
  host.write_file("files/text", text);
  // The values of Content-Length, Transfer-Encoding and Content-Encoding show what was exercised.
  std::vector<std::pair<const char*, const char*>> cases = {
      {"/files/text", "200000 (absent) (absent)"},
      {"/gzip/text", "(absent) chunked gzip"},
  };
  // The proxy drops "Connection: close", without which a response of no length has no body.
  if (!GetParam()) {
    // With chunked coding off and a compressed length not known in advance, nginx can mark the end
    // of this body just by closing.
    cases.emplace_back("/close/text", "(absent) (absent) gzip");
  }
  for (const auto& [path, coding] : cases) {
    const ov_http_message_ptr response = exchange(path, request(get));
    // The parser undoes the codings in the body but leaves their headers on the message, so both
    // can be checked.
    EXPECT_EQ(header(response, "Content-Length") + " " + header(response, "Transfer-Encoding") +
                  " " + header(response, "Content-Encoding"),
              coding);
    EXPECT_EQ(body_of(response.get()), text) << path;
  }

  const ov_http_message_ptr ranges = request(get);
  // Both ends of a range count: 0-9 is 10 bytes, and 1000-99999 is 99999 - 1000 + 1 = 99000 bytes.
  add_header(&ranges->headers, "Range", "bytes=0-9,1000-99999");
  const ov_http_message_ptr pieces = exchange("/files/text", ranges);
  ASSERT_EQ(ov_dlist_size(pieces->parts), 2U);
  EXPECT_EQ(body_of(pieces->parts.first), text.substr(0, 10));
  EXPECT_EQ(body_of(pieces->parts.last), text.substr(1000, 99000));

  const ov_http_message_ptr missing = exchange("/files/none", request(get));
  EXPECT_THAT(describe(missing.get()),
              testing::AllOf(StartsWith("404 Not Found"), HasSubstr("<html>")));

  // The proxy takes one request on a connection.
  if (!GetParam()) {
    // nginx has to skip the body of each GET to find the next request, so five answers also prove
    // that the written requests are framed right.
    for (const auto& response : pipeline("/gzip/text", request(get, "ignored").get(), &GZIP, 5)) {
      EXPECT_EQ(body_of(response.get()), text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Http, Interop, testing::Bool(), [](const auto& test) {
  return test.param ? "ThroughTinyproxy" : "Directly";
});

}  // namespace
