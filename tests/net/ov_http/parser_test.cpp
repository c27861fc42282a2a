/*
 * Runs request and response streams through the second layer's parser and checks the messages that
 * come out. Tables of streams go through expect_at_every_split, which demands the same transcript
 * wherever the reads end. Other tests use read, which lays an input over a member buffer and keeps
 * parser and message between calls. A failed parser stays failed and a finished one takes no more
 * until ov_http_parser_clear, so several tests depend on when that call is made.
 */
#include <gmock/gmock.h>

// The main layer has an ov_http_parse_input too; a file must be able to include both.
#include "common/net/http/http.h"
#include "common/net/http/parser.h"
#include "common/net/ov_http/input.h"
#include "tests/fixture/test_host.h"
#include "tests/net/ov_http/transcript.h"

namespace {

using testing::ElementsAre;

// A stream with the transcript expected of it: one text for each finished message, then "failed"
// or the text of an error if the stream ends badly.
struct stream_case_t {
  std::string bytes;
  std::vector<std::string> expected;
};

class SecondLayerParser : public testing::Test {
 protected:
  static void expect_at_every_split(int type, const std::vector<stream_case_t>& cases) {
    for (const auto& [bytes, expected] : cases) {
      SCOPED_TRACE(bytes);
      EXPECT_EQ(http_transcript(type, split(bytes, 1, 1)), expected);
      for (size_t position = 0; position < bytes.size(); ++position) {
        // Returns from this helper at the first position that differs, so the cases behind it do
        // not run.
        ASSERT_EQ(http_transcript(type, split(bytes, position)), expected) << position;
      }
    }
  }

  // Hands one read to the request parser.
  ov_http_parser_result_t read(std::string_view bytes) {
    buffer.assign(bytes.begin(), bytes.end());
    input = input_over(buffer);
    return ov_http_parse_input(parser.get(), &message, &input);
  }

  test_host_t host;
  ov_http_parser_ptr parser = ov_http_parser_new(OV_HTTP_PARSER_REQUESTS);
  ov_http_request_ptr message;
  std::vector<char> buffer;
  ov_input_t input{};
};

const std::string POST = "POST /x HTTP/1.1\r\n";
// Built from POST, which must stay above it: within one source file such objects are initialized
// in the order of their definitions.
const std::string CHUNKED = POST + "Transfer-Encoding: chunked\r\n\r\n";

// A repeated name replaces the earlier value and an empty value removes the field, so "A: 1, B: 2,
// a: 3, B:" leaves A=3. A continuation line is joined with one blank, giving "D=4 5". Chunk
// extensions and trailers are read but do not show up in the message.
TEST_F(SecondLayerParser, ReadsRequestsTheSameHoweverTheyAreSplit) {
  // The length 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, which fits the one byte that
  // follows, so the stream would wrongly pass.
  expect_at_every_split(
      OV_HTTP_PARSER_REQUESTS,
      {
          {"GET / HTTP/1.1\r\n\r\n", {"200 []"}},
          {POST + "Content-Length: 5\r\n\r\nhello", {"200 Content-Length=5;[hello]"}},
          {POST + "A: 1\r\nB: 2\r\na: 3\r\nB:\r\nC: \r\nD: 4\r\n 5\r\nE:\r\n\r\n",
           {"200 A=3;D=4 5;[]"}},
          {CHUNKED + "2\r\nhe\r\n3;x=y\r\nllo\r\n0\r\nTransfer-Trailer: 1\r\nB:\r\n\r\n",
           {"200 Transfer-Encoding=chunked;[hello]"}},
          // The message object is reset between two messages, which gives it a Content-Length.
          {POST + "A: 1\r\nContent-Length: 1\r\n\r\nx\r\nGET / HTTP/1.1\r\nB: 2\r\n\r\n" + POST +
               "Content-Length: 2\r\n\r\nyz",
           {"200 A=1;Content-Length=1;[x]", "200 Content-Length=0;B=2;[]",
            "200 Content-Length=2;[yz]"}},
          {POST + "A: 1\r\n", {"failed"}},
          {POST + "Content-Length: 4294967297\r\n\r\nx", {"failed"}},
          {CHUNKED + "2\r\nhe\r\n", {"failed"}},
          {POST + "A: " + '\0' + "1\r\n\r\n", {"failed"}},
          {CHUNKED + "x\r\n", {"failed"}},
          {POST + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy", {"failed"}},
          {"GET / HTTP/1.1\r\n\r\n?", {"200 []", "failed"}},
      });
}

TEST_F(SecondLayerParser, ReadsResponsesTheSameHoweverTheyAreSplit) {
  // Without a length, a 200 takes everything up to the end of the stream, line breaks included.
  // With a length of 3 and two bytes sent, the end of the stream is a failure. A stream that ends
  // before its first byte gives neither a message nor a failure.
  expect_at_every_split(
      OV_HTTP_PARSER_RESPONSES,
      {
          {"HTTP/1.1 503 Busy\r\nContent-Length: 2\r\n\r\nno", {"503 Content-Length=2;[no]"}},
          {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nuntil\r\nclose", {"200 A=1;[until\r\nclose]"}},
          // Interim answers are read past, with their headers.
          {"HTTP/1.1 100 Continue\r\nA: 1\r\n\r\nHTTP/1.1 103 Early\r\nLink: </a>\r\n\r\n"
           "HTTP/1.1 204 No Content\r\n\r\n",
           {"204 []"}},
          // No body, whatever the headers say.
          {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nHTTP/1.1 304 x\r\n"
           "Content-Length: 2\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
           {"204 Content-Length=5;[]", "304 Content-Length=2;[]", "200 Content-Length=2;[ok]"}},
          {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nno", {"failed"}},
          // A coding that the library does not take for chunked would run to the close.
          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n", {"failed"}},
          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nx", {"failed"}},
          // A status code has three digits.
          {"HTTP/1.1 0200 OK\r\n\r\n", {"failed"}},
          {"\r\nHTTP/1.1 2000\r\nContent-Length: 0\r\n\r\n", {"failed"}},
          {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 0200 OK\r\n\r\n", {"failed"}},
          {"\r\nHTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", {"200 Content-Length=0;[]"}},
          {"", {}},
      });
}

// Three digits right after the version's space, then a space or the line's end, as the main layer
// reads a status code: neither what follows the line nor where the reads end stands in for a digit.
TEST_F(SecondLayerParser, TakesOnlyThreeDigitStatusCodesHoweverTheyAreSplit) {
  const std::string body = "Content-Length: 2\r\n\r\nok";
  // A second blank after the version takes the place of the first digit, so even "HTTP/1.1  200"
  // fails. The check applies again to the answer that follows an interim one, as in the case that
  // begins with 100.
  expect_at_every_split(OV_HTTP_PARSER_RESPONSES,
                        {
                            {"HTTP/1.0 200\r\n" + body, {"200 Content-Length=2;[ok]"}},
                            {"HTTP/1.1 404 \r\n" + body, {"404 Content-Length=2;[ok]"}},
                            {"HTTP/1.1 200\n" + body, {"200 Content-Length=2;[ok]"}},
                            {"HTTP/1.1 200\r\n\r\n", {"200 []"}},
                            {"HTTP/1.1 200\n\n", {"200 []"}},
                            {"HTTP/1.0 20\r\n" + body, {"failed"}},
                            {"HTTP/1.0 20 OK\r\n" + body, {"failed"}},
                            {"HTTP/1.0 2\r\n\r\n", {"failed"}},
                            {"HTTP/1.0 2\n\n", {"failed"}},
                            {"HTTP/1.0 2\n\nbody", {"failed"}},
                            {"HTTP/1.1 2\r\nA: 1\r\n\r\n", {"failed"}},
                            {"HTTP/1.1 20\r\n\r\n", {"failed"}},
                            {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 20\r\n\r\n", {"failed"}},
                            {"HTTP/1.1  200 OK\r\n" + body, {"failed"}},
                            {"HTTP/1.1  20 OK\r\n" + body, {"failed"}},
                            {"HTTP/1.1   2 OK\r\n" + body, {"failed"}},
                        });
}

// Makes a POST whose Content-Length matches the body. With the body "x" and the entries "[x]", the
// expected text ends in ";Content-Length=1;[x]".
stream_case_t typed(const std::string& type, const std::string& body, const std::string& entries) {
  const std::string length = std::to_string(body.size());
  return {POST + "Content-Type: " + type + "\r\nContent-Length: " + length + "\r\n\r\n" + body,
          {"200 Content-Type=" + type + ";Content-Length=" + length + ";" + entries}};
}

TEST_F(SecondLayerParser, MakesOneEntryOfEachPart) {
  const std::string type = "multipart/mixed;boundary=abc";
  const std::string body = "--abc\r\n\r\nhello\r\n--abc--";
  // Type and parameter names match without regard to case, quotes around the boundary are dropped,
  // and "x-boundary" is not mistaken for it. Without a boundary, or with a type such as
  // multipart/related, the whole body becomes a single entry.
  expect_at_every_split(
      OV_HTTP_PARSER_REQUESTS,
      {
          typed(type, body, "[hello]"),
          typed("Multipart/Mixed ; x-boundary=1; BOUNDARY=\"abc\"; y=2", body, "[hello]"),
          // A preamble and an epilogue, and delimiters only where lines begin.
          typed(type, "pre--abc\r\n--abc\r\n\r\n--abc\r\n\r\nx--abc\r\n--abc--\r\nepilogue",
                "[x--abc]"),
          typed(type,
                "--abc\r\nA: 1\r\ncontent-length: 6\r\n\r\na\r\n--b\r\n--abc\r\n\r\n\r\n--abc\r\n"
                "Content-Length: 1\r\nA: 1\r\n\r\nc\r\n--abc--\r\n",
                "[a\r\n--b]6[][c]"),
          // Transport padding after a delimiter.
          typed(type, "--abc \t\r\n\r\none\r\n--abc  \r\nA: 1\r\n\r\ntwo\r\n--abc-- \r\n",
                "[one][two]"),
          typed("multipart/mixed", body, "[" + body + "]"),
          typed("multipart/mixed; a=b", body, "[" + body + "]"),
          typed("multipart/related; boundary=abc", body, "[" + body + "]"),
          // The last Content-Type holds, and for its own message only.
          {POST + "Content-Type: " + type + "\r\nContent-Type: a/b\r\nContent-Length: 1\r\n\r\nx",
           {"200 Content-Type=a/b;Content-Length=1;[x]"}},
          {typed(type, body, "").bytes + POST + "Content-Length: 1\r\n\r\nx",
           {typed(type, body, "[hello]").expected[0], "200 Content-Length=1;[x]"}},
      });
}

TEST_F(SecondLayerParser, ThrowsForABoundaryParameterWithoutAValueOrForTwo) {
  // Naming the boundary twice is refused even when both values agree, as "a" and "a" do here.
  for (const std::string parameter :
       {"boundary", "boundary=", "boundary=\"\"", "boundary=a; Boundary=a"}) {
    const std::string type = "multipart/mixed; " + parameter;
    // The second stream has neither a length nor a body, so the error must already come from the
    // headers.
    expect_at_every_split(
        OV_HTTP_PARSER_REQUESTS,
        {{typed(type, "x", "").bytes, {"Bad boundary param in " + type}},
         {POST + "Content-Type: " + type + "\r\n\r\n", {"Bad boundary param in " + type}}});
  }
  // The error leaves the input empty and the parser failed, so a request that is fine by itself
  // fails as well.
  EXPECT_THROW(read(typed("multipart/mixed; boundary", "x", "").bytes), ov_error_t);
  EXPECT_EQ(input.buflen, 0);
  EXPECT_EQ(read("GET / HTTP/1.1\r\n\r\n"), OV_HTTP_PARSER_FAILED);
}

TEST_F(SecondLayerParser, GivesTheBodyThatItCollectedToTheMessage) {
  EXPECT_EQ(read(POST + "Content-Length: 4\r\n\r\nbo"), OV_HTTP_PARSER_INCOMPLETE);
  // The address is noted before the read that completes the message. Finding the same address in
  // the payload shows that the string was handed over and not copied.
  const ov_string_t* collected = parser->incomplete_payload.get();
  EXPECT_EQ(read("dy"), OV_HTTP_PARSER_COMPLETE);
  EXPECT_EQ(message->payload->entries.at(0).entry.get(), collected);
  EXPECT_THAT(entries_of(message.get()), ElementsAre("body"));
  // The parser needs a string for its next body, so after giving one away it must hold an empty
  // one, not null.
  EXPECT_EQ(parser->incomplete_payload->len, 0U);
}

TEST_F(SecondLayerParser, FailsAMessageWhosePartsCannotAllBeRead) {
  const std::string body = "--b\r\n\r\none\r\n--b\r\n?\r\n\r\ntwo\r\n--b--";
  // The first part takes bytes 0 to 9, the line break and second delimiter run from 10 to 16, and
  // the '?' is byte 17. The part that was read before it stays in the message although the parse
  // fails.
  EXPECT_EQ(read(typed("multipart/mixed;boundary=b", body, "").bytes), OV_HTTP_PARSER_FAILED);
  EXPECT_THAT(entries_of(message.get()), ElementsAre("one"));
  EXPECT_EQ(host.logged("WARNING Invalid multipart body at byte 17"), 1U);
}

TEST_F(SecondLayerParser, FailsAMultipartBodyWithoutAPart) {
  // The last body comes close with "--b-", but a single dash makes it neither a delimiter nor the
  // closing one.
  for (const std::string body : {"no delimiter at all", "", "pre\r\n--b-\r\n"}) {
    host.clear_log();
    EXPECT_EQ(read(typed("multipart/mixed;boundary=b", body, "").bytes), OV_HTTP_PARSER_FAILED)
        << body;
    EXPECT_EQ(host.logged("WARNING Invalid multipart body: no delimiter in " +
                          std::to_string(body.size()) + " bytes"),
              1U)
        << body;
    // Without the clear, the next body would fail because of this one and its own warning would
    // not appear.
    ov_http_parser_clear(parser.get());
  }
}

TEST_F(SecondLayerParser, KeepsFailingUntilItIsClearedAndThenStartsClean) {
  EXPECT_EQ(read(POST + "A: 1\r\nB: 2\r\n@: 3\r\n\r\n"), OV_HTTP_PARSER_FAILED);
  // The request line has 18 bytes and the two good headers 6 each, so the '@' is the 31st byte.
  EXPECT_THAT(host.log(), ElementsAre("WARNING Parse error at 31: invalid character in header"));
  // A failure uses up the whole read, so nothing remains that the next call would parse again.
  EXPECT_EQ(input.buflen, 0);
  EXPECT_EQ(read(POST + "\r\n"), OV_HTTP_PARSER_FAILED);
  EXPECT_EQ(input.buflen, 0);

  ov_http_parser_clear(parser.get());
  EXPECT_EQ(read(POST + "C: 3\r\n\r\n"), OV_HTTP_PARSER_COMPLETE);
  // A and B from the failed request are gone, and the zero length comes from resetting the message
  // object.
  EXPECT_EQ(describe(*message), "200 Content-Length=0;C=3;[]");
}

TEST_F(SecondLayerParser, StopsAtTheEndOfAMessageAndTakesNoMoreWithoutAClear) {
  const std::string first = POST + "Content-Length: 2\r\n\r\nhi";
  size_t consumed = 0;
  EXPECT_EQ(ov_http_parser_status(parser.get()), OV_HTTP_PARSER_INCOMPLETE);
  EXPECT_EQ(ov_http_parser_execute(parser.get(), &message, first + first, &consumed),
            OV_HTTP_PARSER_COMPLETE);
  // Parsing stops exactly between the two requests; the caller has to pass the rest again after a
  // clear.
  EXPECT_EQ(consumed, first.size());
  EXPECT_EQ(ov_http_parser_status(parser.get()), OV_HTTP_PARSER_COMPLETE);
  EXPECT_EQ(ov_http_content_length(message.get()), 2U);
  // Calling on without a clear is an error that is thrown, and the finished message keeps its
  // body.
  EXPECT_EQ(error_of([&] { ov_http_parser_execute(parser.get(), &message, first, &consumed); }),
            "Unexpected state: 4");
  EXPECT_THAT(entries_of(message.get()), ElementsAre("hi"));
}

TEST_F(SecondLayerParser, NoDebugLineShowsASecretWhereverTheReadsEnd) {
  host.configure_globals("LogLevel debug");
  // Each '#' stands for a secret byte. Besides a plain header there is a continuation line, a
  // header without its colon and a value broken by a lone carriage return, since lines that do not
  // parse are logged as well.
  const std::string bytes = POST +
                            "Authorization: ####\r\ncookie:####\r\n\t####\r\nAccept: shown\r\n"
                            "@\r\nProxy-Authorization ####\r\nA: 1\rSet-Cookie: ##\r##\n\r\n";
  for (size_t position = 1; position < bytes.size(); ++position) {
    parser = ov_http_parser_new(OV_HTTP_PARSER_REQUESTS);
    // A failed parser would refuse the rest unread. After the clear the second read starts afresh,
    // perhaps in the middle of a secret whose header name it has not seen.
    if (read(bytes.substr(0, position)) == OV_HTTP_PARSER_FAILED) {
      ov_http_parser_clear(parser.get());
    }
    read(bytes.substr(position));
    ASSERT_EQ(host.logged("#"), 0U) << position;
  }

  host.clear_log();
  parser = ov_http_parser_new(OV_HTTP_PARSER_REQUESTS);
  read(bytes);
  // The continuation line is hidden with the cookie it belongs to, while Accept, which follows, is
  // shown again.
  EXPECT_EQ(
      host.logged(POST + "Authorization: <hidden>\ncookie: <hidden>\n<hidden>\nAccept: shown"), 1U);
}

TEST_F(SecondLayerParser, AnInputOwnsItsParserAndMessage) {
  ov_module_t* module = host.plain_module(OV_MODULE_TYPE_INPUT);
  const ov_pool_ptr pool = ov_pool_make_child(module->pool);
  ov_input_t* connection = ov_module_input_new(module, pool.get());
  ov_http_input_ctx_init(connection);
  // The text has 18 + 6 + 2 + 3 = 29 bytes, well below the limit of 100 that is given to copy.
  connection->buflen = static_cast<int32_t>((POST + "A: 1\r\n\r\nGET").copy(connection->buf, 100));

  ov_http_input_ctx_t* ctx = ov_http_input_ctx_get(connection);
  EXPECT_EQ(ov_http_parse_input(ctx->parser.get(), &ctx->message, connection),
            OV_HTTP_PARSER_COMPLETE);
  EXPECT_EQ(describe(*ctx->message), "200 A=1;[]");
  // The POST ends at its empty line, so bufstart moves past it and the three bytes of the next
  // request stay in the buffer.
  EXPECT_EQ(std::string_view(connection->buf + connection->bufstart, connection->buflen), "GET");
}

}  // namespace
