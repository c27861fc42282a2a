/*
 * Writes HTTP messages into an output buffer and checks the exact bytes, or parses them back with
 * a reader. The Writer fixture builds requests, responses and nested multipart bodies, and its
 * method written sends one through the rig and takes the output back. Wrappers around two zlib
 * functions read the global zlib_faults, through which a test makes compression fail at its start
 * or after some steps. The buffers are small, and some begin with unsent bytes, so that writing
 * has to move or grow them.
 */
#include <gmock/gmock.h>
#include <zlib.h>

#include <regex>

#include "common/support/string.h"
#include "tests/net/http/http_rig.h"

namespace {

// The program is linked so that its calls of these two zlib functions come here first.
struct {
  bool fail_to_start = false;
  int good_steps = -1;  // how many calls of deflate succeed; negative: all
} zlib_faults;

}  // namespace

extern "C" {
// With the linker's --wrap option, a call of deflate lands in __wrap_deflate, and __real_deflate
// names the library's own function. deflateInit2 is a macro in zlib that calls deflateInit2_, so
// the name with the underscore is the one to wrap. C linkage keeps the names as the linker expects
// them.
decltype(deflateInit2_) __real_deflateInit2_, __wrap_deflateInit2_;
decltype(deflate) __real_deflate, __wrap_deflate;

int __wrap_deflateInit2_(z_stream* stream, int level, int method, int window_bits, int memory_level,
                         int strategy, const char* version, int size) {
  return zlib_faults.fail_to_start ? Z_MEM_ERROR
                                   : __real_deflateInit2_(stream, level, method, window_bits,
                                                          memory_level, strategy, version, size);
}

int __wrap_deflate(z_stream* stream, int flush) {
  // The counter is tested before it is lowered. With 2, two calls succeed, the third finds 0 and
  // fails, and the counter is then -1, so later calls succeed again. A negative start moves away
  // from 0.
  return zlib_faults.good_steps-- == 0 ? Z_STREAM_ERROR : __real_deflate(stream, flush);
}
}

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr ov_http_compression_t GZIP = {OV_HTTP_COMPRESSION_GZIP, -1, 1};
constexpr ov_http_compression_t DEFLATE = {OV_HTTP_COMPRESSION_DEFLATE, 0, 9};

// The message is moved in and out so that calls nest: with_body(request("hel"), "lo") appends
// twice to one message. release() gives the string away, so it is not freed here.
ov_http_message_ptr with_body(ov_http_message_ptr message, std::string_view body) {
  ov_http_message_append_string(message.get(), ov_string_make(body).release(), false);
  return message;
}

// Leaves unsent bytes behind a gap in the output, which is closed once there is no room at its end.
void leave_unsent(const http_rig_t& rig, std::string_view bytes) {
  // The bytes must fit into the buffer, because the subtraction is unsigned and would wrap. For 18
  // bytes in a buffer of 20, bufstart is 1, which leaves one free byte on each side.
  ov_output_t* output = ov_tcp_get_output(rig.module(), nullptr, 0);
  output->bufstart = (output->bufsize - bytes.size()) / 2;
  output->buflen = bytes.copy(output->buf + output->bufstart, bytes.size());
}

class Writer : public testing::Test {
 protected:
  Writer() { add_header(&headers, "A", "1"); }
  // The faults are global, so without this reset fail_to_start would reach the tests that run
  // afterwards.
  ~Writer() override { zlib_faults = {}; }

  ov_http_message_ptr request(std::string_view body, ov_http_path_t* path = nullptr) {
    return with_body(ov_http_message_new_request(post.get(), path, &headers), body);
  }
  ov_http_message_ptr response(std::string_view body) {
    return with_body(ov_http_message_new_response(201, created.get(), nullptr), body);
  }
  ov_http_message_ptr part(std::string_view body) {
    return with_body(ov_http_message_new_body_part(&headers), body);
  }

  // A response whose second part has a part of its own.
  ov_http_message_ptr nested_response(std::string_view first_body) {
    // The inner part gets no headers of its own, so the Content-Type that the tests see on it
    // comes from the writer.
    ov_http_message_ptr inner = ov_http_message_new_body_part(nullptr);
    ov_http_message_append_body_part(inner.get(), part("two"));
    ov_http_message_ptr message = response("");
    ov_http_message_append_body_part(message.get(), part(first_body));
    ov_http_message_append_body_part(message.get(), std::move(inner));
    return message;
  }

  std::string written(const ov_http_message_ptr& message,
                      const ov_http_compression_t* compression = nullptr) {
    // What the output held before comes back too, ahead of the message, as the "unsent" test
    // relies on.
    ov_http_message_fill_output(rig.module(), nullptr, message.get(), compression);
    return rig.take_output();
  }

  // The host has to be declared before the rig, whose initializer uses it; members are built in
  // this order and destroyed in reverse.
  test_host_t host;
  http_rig_t rig{host, 16};
  const ov_string_ptr post = ov_string_make("POST");
  const ov_string_ptr created = ov_string_make("Created");
  ov_http_headers_t headers;
};

TEST_F(Writer, WritesRequestsAndResponses) {
  const std::string common =
      " HTTP/1.1\r\nA: 1\r\nHost: " + rig.authority() + "\r\nAccept-Encoding: deflate, gzip\r\n";
  // The length of a body is aligned to the right in 18 columns, here 17 spaces and the 5 of "hel"
  // plus "lo". An empty body gets a plain 0.
  EXPECT_EQ(written(with_body(request("hel"), "lo")),
            "POST /logs" + common + "Content-Length: " + std::string(17, ' ') + "5\r\n\r\nhello");

  // The "%s" must come out unchanged, which would fail if the path were ever used as a format
  // string.
  const ov_handle_t<ov_http_path_t, ov_http_path_release> path(
      ov_http_path_new(ov_string_make("/own%s")));
  EXPECT_EQ(written(request("", path.get())), "POST /own%s" + common + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(written(response("")), "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(Writer, WritesTheHeadOfAQueueOrAllOfItAndLeavesItAsItIs) {
  ov_http_messages_t queue;
  EXPECT_EQ(ov_http_messages_fill_output(rig.module(), nullptr, &queue, false, nullptr), 0);
  for (const char* body : {"a", "b", "c"}) {
    ov_http_message_push(&queue, request(body));
  }
  // With false one message is written, with true all three. The output is not taken in between, so
  // it holds four, and the second "a" shows that the first call left the queue alone.
  EXPECT_EQ(ov_http_messages_fill_output(rig.module(), nullptr, &queue, false, nullptr), 1);
  EXPECT_EQ(ov_http_messages_fill_output(rig.module(), nullptr, &queue, true, nullptr), 3);
  const parse_options_t options = {.type = OV_HTTP_MESSAGE_REQUEST, .skip_headers = true};
  EXPECT_THAT(http_rig_t(host).parse(rig.take_output(), {SIZE_MAX}, options).events,
              ElementsAre("POST /logs <a>", "POST /logs <a>", "POST /logs <b>", "POST /logs <c>"));
}

TEST_F(Writer, GivesEachMultipartBodyABoundaryOfItsOwn) {
  const std::string text = written(nested_response("one"));
  // Group 1 is the outer boundary, group 2 the length, group 3 the whole body and group 4 the
  // inner boundary. The back references require each delimiter to repeat the boundary of its own
  // level. The body counts from the line break before the first delimiter to the last "--".
  const std::regex expected(
      "HTTP/1.1 201 Created\r\nContent-Type: multipart/mixed;boundary=(ORVEK_[[:alnum:]]{10})\r\n"
      "Content-Length: +([0-9]+)\r\n\r\n("
      "\r\n--\\1\r\nA: 1\r\n\r\none"
      "\r\n--\\1\r\nContent-Type: multipart/mixed;boundary=(ORVEK_[[:alnum:]]{10})\r\n\r\n"
      "\r\n--\\4\r\nA: 1\r\n\r\ntwo\r\n--\\4--"
      "\r\n--\\1--)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, expected)) << text;
  EXPECT_EQ(match.str(2), std::to_string(match.length(3)));
  EXPECT_NE(match.str(1), match.str(4));
}

// Between them, the sizes make the output move and grow at many points of a message.
TEST_F(Writer, WritesWhatParsesBackWhereverTheOutputMovesOrGrows) {
  http_rig_t reader(host);
  const std::string unsent = "HTTP/1.1 204 A\r\n\r\n";  // fits the smallest buffer
  const std::string body = noise(3000);
  const ov_http_compression_t* const compressions[] = {&GZIP, &DEFLATE, nullptr};
  // The remainder picks the compression, so 20 writes plain, 21 uses GZIP and 22 DEFLATE. A plain
  // body of 3000 bytes exceeds each of these sizes. The "204 A" that parses back first shows that
  // the unsent bytes survived.
  for (int32_t bufsize = 20; bufsize < 400; ++bufsize) {
    http_rig_t writer(host, bufsize);
    leave_unsent(writer, unsent);
    ov_http_messages_t queue;
    ov_http_message_push(&queue, nested_response(body));
    ov_http_message_push(&queue, response(""));
    ov_http_messages_fill_output(writer.module(), nullptr, &queue, true, compressions[bufsize % 3]);
    ASSERT_THAT(reader.parse(writer.take_output(), {SIZE_MAX}, {.skip_headers = true}).events,
                ElementsAre("204 A", "201 Created [<" + body + ">] [[<two>]]", "201 Created"));
  }
}

TEST_F(Writer, NamesTheCodingThatItUsesAndCompressesNoEmptyBody) {
  // 1f 8b opens a gzip stream, and 78 is the first byte of a zlib stream, which is what HTTP calls
  // deflate.
  EXPECT_THAT(written(response("x"), &GZIP), testing::AllOf(HasSubstr("Content-Encoding: gzip\r\n"),
                                                            HasSubstr("\r\n\r\n\x1f\x8b")));
  EXPECT_THAT(
      written(response("x"), &DEFLATE),
      testing::AllOf(HasSubstr("Content-Encoding: deflate\r\n"), HasSubstr("\r\n\r\n\x78")));
  EXPECT_EQ(written(request(""), &GZIP), written(request("")));
}

TEST_F(Writer, WritesPlainWhenCompressionFails) {
  host.configure_globals("LogLevel debug");
  const ov_http_message_ptr message = request(noise(3000));
  // Two steps succeed before the third fails, so compressed bytes may already be in the output.
  // The writer has to drop them and start again as plain text, without touching the "unsent" in
  // front.
  zlib_faults.good_steps = 2;
  leave_unsent(rig, "unsent");
  // Kept in a variable because this write must come first: it carries "unsent" away, and the plain
  // write that follows must not.
  const std::string after_failure = written(message, &GZIP);
  EXPECT_EQ(after_failure, "unsent" + written(message));
  EXPECT_EQ(host.logged("zlib compression error, stream error (Z_STREAM_ERROR) "), 1U);

  zlib_faults.fail_to_start = true;
  EXPECT_EQ(written(message, &GZIP), written(message));
  EXPECT_EQ(host.logged("zlib compression error (-4) ; generating non-compressed HTTP message"),
            1U);
}

}  // namespace
