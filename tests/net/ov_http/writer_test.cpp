/*
 * Checks the text that ov_http_generate makes of a request and a response: the first line, the
 * headers, the true length and the multipart form for several entries. Each test gets a new PUT
 * request and a new 404 response from the fixture. Writing also changes the message, since the
 * Content-Type with the boundary is read back from it, so boundary_of has a meaning only after
 * written. The last test closes the circle by parsing what was written.
 */
#include "common/net/ov_http/writer.h"

#include <gmock/gmock.h>

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "tests/fixture/test_host.h"
#include "tests/net/ov_http/transcript.h"

namespace {

using testing::EndsWith;
using testing::StartsWith;

class SecondLayerWriter : public testing::Test {
 protected:
  static std::string written(const ov_http_request_ptr& http) {
    return std::string(ov_string_view(ov_http_generate(http.get()).get()));
  }

  // Of the multipart body that was written last.
  static std::string boundary_of(const ov_http_request_ptr& http) {
    // ov_take_prefix shortens the view, so what is left of the header after it is the boundary
    // itself.
    std::string_view type = ov_http_header_get(http.get(), "Content-Type");
    EXPECT_TRUE(ov_take_prefix(type, "multipart/mixed;boundary="));
    return std::string(type);
  }

  // Stands before the messages, so that it is set up before they are made and is destroyed after
  // them.
  test_host_t host;
  const ov_http_request_ptr request = ov_http_request_new(HTTP_PUT);
  const ov_http_request_ptr response = ov_http_new_response(404);
};

TEST_F(SecondLayerWriter, WritesMessagesWithoutABodyOrAUri) {
  EXPECT_EQ(written(request), "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(written(response), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_THAT(written(ov_http_new_response(999)), StartsWith("HTTP/1.1 999 <unknown>\r\n"));
}

TEST_F(SecondLayerWriter, WritesOneContentLengthAndItIsTheTrueOne) {
  // Three false lengths are set in different ways and spellings; the true one is the 5 bytes of
  // "hello".
  for (ov_http_request_t* http : {request.get(), response.get()}) {
    ov_http_header_set(http, "content-length", "1");
    ov_http_header_set(http, "A", "a");
    ov_http_header_set_ex(http, true, "Content-Length", "2", false);
    ov_http_part_header_set(http, "Content-Length", "3");
    ov_http_part_header_set(http, "B", "b");
    ov_http_payload_add_simple(http, "hello");
  }
  ov_http_request_set_uri(request.get(), "/a?b=%s");
  // The request keeps the place and the spelling of the first length and takes over the part
  // header B. The response below has its length after A and does not show B. The "%s" in the URI
  // must come out as it went in.
  EXPECT_EQ(written(request),
            "PUT /a?b=%s HTTP/1.1\r\ncontent-length: 5\r\nA: a\r\nB: b\r\n\r\nhello");
  EXPECT_EQ(written(response), "HTTP/1.1 404 Not Found\r\nA: a\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(ov_http_content_length(response.get()), 5U);
}

TEST_F(SecondLayerWriter, WritesSeveralEntriesAsPartsWithTheHeadersOfTheirTime) {
  // An entry takes the part headers as they are when it is added: "one" comes before A is set,
  // "two" gets A: 1, and A: 2 is too late for both.
  ov_http_header_set_content_type(request.get(), "text/plain");
  ov_http_payload_add_simple(request.get(), "one");
  ov_http_part_header_set(request.get(), "A", "1");
  ov_http_payload_add_simple(request.get(), "two");
  ov_http_part_header_set(request.get(), "A", "2");

  const std::string text = written(request);
  const std::string boundary = boundary_of(request);
  // No line end follows the last delimiter, and the Content-Length covers all from the first "--"
  // to the last.
  const std::string body = "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\none\r\n--" +
                           boundary + "\r\nContent-Type: text/plain\r\nA: 1\r\n\r\ntwo\r\n--" +
                           boundary + "--";
  EXPECT_EQ(text, "PUT / HTTP/1.1\r\nContent-Type: multipart/mixed;boundary=" + boundary +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);

  // With a single entry again the message has no parts: its own Content-Type is back in place of
  // the multipart one, and the part header A, now 2, stands among the message's headers.
  ov_http_payload_clear(request.get());
  ov_http_payload_add_simple(request.get(), "one");
  EXPECT_THAT(written(request),
              EndsWith("\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nA: 2\r\n\r\none"));
}

TEST_F(SecondLayerWriter, EveryMessageGetsANewBoundary) {
  ov_http_payload_add_simple(request.get(), "one");
  ov_http_payload_add_simple(request.get(), "two");
  written(request);
  const std::string first = boundary_of(request);
  written(request);
  EXPECT_NE(boundary_of(request), first);

  // The view is used up from the front, so the last check shows that nothing follows the prefix
  // and the 15 characters.
  std::string_view random = first;
  EXPECT_TRUE(ov_take_prefix(random, "ORVEK_"));
  EXPECT_EQ(ov_take_while(random, ov_is_alnum).size(), 15U);
  EXPECT_EQ(random, "");
}

TEST_F(SecondLayerWriter, WhatItWritesIsParsedBack) {
  // Text that looks like a delimiter, an empty entry, bytes that are not text, and a long entry.
  // The third needs its length of 4, since it begins with a NUL and would otherwise be empty.
  const std::vector<std::string> all = {"line\r\n--line\r", "", std::string("\0\xff\r\n", 4),
                                        std::string(100'000, 'x')};
  for (const ov_http_request_ptr* http : {&request, &response}) {
    ov_http_header_set(http->get(), "A", "b: c");
    ov_http_part_header_set(http->get(), "X-Part", "1");
    // The entries pile up, so the four rounds write and parse messages of one, two, three and four
    // entries.
    for (const std::string& entry : all) {
      ov_http_payload_add_str(http->get(), entry, nullptr);
      const std::string text = written(*http);

      const ov_http_parser_ptr parser = ov_http_parser_new((*http)->is_response ? 1 : 0);
      ov_http_request_ptr parsed;
      size_t consumed = 0;
      ASSERT_EQ(ov_http_parser_execute(parser.get(), &parsed, text, &consumed),
                OV_HTTP_PARSER_COMPLETE);
      EXPECT_EQ(consumed, text.size());
      EXPECT_EQ(entries_of(parsed.get()), entries_of(http->get()));
      EXPECT_EQ(ov_http_content_length(parsed.get()), ov_http_content_length(http->get()));
      EXPECT_STREQ(ov_http_header_get(parsed.get(), "A"), "b: c");
    }
  }
}

}  // namespace
