/*
 * Feeds byte streams to the HTTP parser and checks the messages or the error that come out, and
 * where in the stream each message ends. Most tests go through expect_at_every_split(), which
 * parses a stream whole and then again in many different reads and with two buffer sizes: the
 * result may not depend on how the bytes arrive. in_every_coding() wraps one body in each
 * supported framing and compression. The rigs are reused from stream to stream, so state that one
 * parse left behind would show in the next. The last tests reach into the parser's state and
 * buffers directly.
 */
#include <gmock/gmock.h>

#include "tests/net/http/http_rig.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::StartsWith;

// As a read size it means as much as the buffer has room for.
constexpr size_t ALL = SIZE_MAX;
// Many bodies below are longer than this, so they pass through the buffer in pieces. Header lines
// must fit it, as NeedsALineToFitTheBuffer shows.
constexpr int32_t SMALL_BUFFER = 64;

// It and the four header lines below are complete lines without the empty line that ends a head,
// so they can be joined freely; the test adds that line itself or through sized().
const std::string OK = "HTTP/1.1 200 OK\r\n";
const std::string CHUNKED = "Transfer-Encoding: chunked\r\n";
const std::string GZIP = "Content-Encoding: gzip\r\n";
const std::string CLOSE = "Connection: close\r\n";
const std::string MULTIPART = "Content-Type: multipart/mixed; boundary=b\r\n";
// Needs no close to end.
const std::string NEXT = "HTTP/1.1 202 Next\r\nContent-Length: 0\r\n\r\n";

// The end of a head, and a body of known length.
std::string sized(const std::string& body) {
  // Ends the head as well, so it has to come after the other headers.
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string repeated(const std::string& text, size_t count) {
  std::string result;
  while (count-- > 0) {
    result += text;
  }
  return result;
}

struct parse_case_t {
  std::string name;
  std::string stream;
  std::vector<std::string> events;
  // A case that writes {} in this place gets the defaults of parse_options_t, not this one, and so
  // has its headers stored and compared.
  parse_options_t options = {.skip_headers = true};
};

// Two connections with different buffers on one host, and the checks that the tests share. A test
// states what a stream must give once, and the helpers repeat it for the different ways it can
// arrive.
class Parser : public testing::Test {
 protected:
  // The stream must give its events in one read, split at every position, and in reads of every
  // small size; with buffers that hold all of it, and with ones that hold little more than a line.
  void expect_at_every_split(const parse_case_t& test) {
    SCOPED_TRACE(test.name);
    // The result of the whole stream in the large buffer is checked first and then serves as the
    // measure for all other runs.
    const parse_result_t whole = rig.parse(test.stream, {ALL}, test.options);
    ASSERT_EQ(whole.events, test.events);
    for (http_rig_t* each : {&rig, &small_rig}) {
      SCOPED_TRACE(testing::Message() << "buffer of " << each->input()->bufsize);
      for (size_t at = 1; at < test.stream.size(); ++at) {
        // The list of sizes repeats when it runs out, which would bring the small first read back.
        // A read takes at least one byte, so one entry for each byte of the stream is enough to
        // prevent that.
        std::vector<size_t> sizes(test.stream.size(), ALL);
        sizes.front() = at;
        const parse_result_t split = each->parse(test.stream, sizes, test.options);
        ASSERT_EQ(split.events, whole.events) << "split at " << at;
        ASSERT_EQ(split.ends, whole.ends) << "split at " << at;
      }
      for (size_t size = 1; size <= 9; ++size) {
        // Compares both the events and the positions where messages ended.
        ASSERT_TRUE(each->parse(test.stream, {size}, test.options) == whole) << "reads of " << size;
      }
    }
  }

  // Also holds that no byte of a message is left behind it, and none of the next one taken.
  void expect_messages(const std::vector<parse_case_t>& cases) {
    for (const parse_case_t& test : cases) {
      expect_at_every_split(test);
      // The end of the stream must be among the ends of its messages. Text after the last message
      // that nothing consumed would fail here.
      EXPECT_THAT(rig.parse(test.stream, {ALL}, test.options).ends,
                  testing::Contains(test.stream.size()))
          << test.name;
    }
  }

  // Each stream must give that error, and leave nothing of its message behind.
  void expect_errors(const std::vector<std::pair<std::string, std::string>>& cases,
                     ov_http_message_type_t type = OV_HTTP_MESSAGE_RESPONSE) {
    for (const auto& [stream, error] : cases) {
      // The expected error also names the case. It must be the first and only event, so no message
      // may come out before it.
      expect_at_every_split({error, stream, {"error: " + error}, {.type = type}});
      const ov_http_ctx_t* ctx = rig.ctx();
      // parse() leaves the state alone after an error, so this sees what the parser itself reset:
      // no message, no open parents, no decompressor, and ready for a head.
      EXPECT_TRUE(ctx->current == nullptr && ctx->parents.first == nullptr &&
                  ctx->decompress == nullptr && ctx->phase == ov_http_phase_t::HEAD &&
                  !ctx->chunked)
          << error;
    }
  }

  // Gives the first event, which may be a message or an error; at() throws if there was none.
  std::string outcome(const std::string& stream, const parse_options_t& options = {}) {
    return rig.parse(stream, {ALL}, options).events.at(0);
  }

  // Adds one read to what the input still holds and parses once. Null means that the message is
  // not complete; the next call goes on from there.
  ov_http_message_ptr receive(std::string_view bytes) {
    rig.receive(bytes);
    return ov_http_parse_response(rig.module(), nullptr, true, false);
  }

  bool lies_in_input(const ov_http_message_ptr& message) {
    const ov_input_t* input = rig.input();
    const char* data = body_of(message.get()).data();
    // The body may lie in another allocation. The built-in comparison of such pointers has no
    // specified result, whereas the function objects give a total order.
    return std::greater_equal()(data, input->buf) && std::less()(data, input->buf + input->bufsize);
  }

  // Must stay above the rigs, which refer to it and may not outlive it.
  test_host_t host;
  http_rig_t rig{host};
  http_rig_t small_rig{host, SMALL_BUFFER};
};

TEST_F(Parser, ReadsHeadsAtEverySplit) {
  const parse_options_t request = {.type = OV_HTTP_MESSAGE_REQUEST};
  // Empty lines before a status line are skipped. Lines of one name are joined with a comma, as in
  // "Accept: a, b", whereas each Set-Cookie stays apart. "closed" is not "close", so another
  // message can follow it.
  expect_messages({
      {"no status text", "\r\n\r\nHTTP/1.1 999\r\n" + sized(""), {"999 "}},
      {"stored headers",
       OK + "Accept: a\r\nSet-Cookie: x=1\r\nTab:\tb\t\xff \t\r\nset-cookie: y=2\r\n" +
           "ACCEPT: b\r\nEmpty:\r\n\r\n",
       {"200 OK {Accept: a, b} {Set-Cookie: x=1} {Tab: b\t\xff} {set-cookie: y=2} {Empty: } "
        "(closes)"},
       {}},
      {"only 'close' closes",
       OK + "Connection: closed\r\n" + sized("") + NEXT,
       {"200 OK {Connection: closed} {Content-Length: 0}", "202 Next {Content-Length: 0}"},
       {}},
      {"a length may be repeated", OK + "Content-Length: 2\r\n" + sized("ab"), {"200 OK <ab>"}},
      {"identity",
       OK + "Transfer-Encoding: identity\r\nContent-Encoding: Identity\r\n" + CLOSE + "\r\nab",
       {"200 OK <ab> (closes)"}},
      {"requests",
       "POST /a?b=%20 HTTP/1.1\r\n" + sized("x") + "A / HTTP/1.1\r\n\r\n",
       {"POST /a?b=%20 {Content-Length: 1} <x>", "A /"},
       request},
      // A request without a length has no body, whatever else it says.
      {"no length in a request",
       "POST /a HTTP/1.1\r\n" + CLOSE + "\r\nGET /b HTTP/1.1\r\n\r\n",
       {"POST /a (closes)", "GET /b"},
       {.type = OV_HTTP_MESSAGE_REQUEST, .skip_headers = true}},
  });
}

// A body in each of the ways to send it. `expected` is the message without its marks; `cut`
// says whether it is cut.
std::vector<parse_case_t> in_every_coding(const std::string& headers, const std::string& body,
                                          const std::string& expected, parse_options_t options,
                                          bool cut = false) {
  const std::string head = OK + headers;
  const std::string deflate = "Content-Encoding: deflate\r\n";
  // A gzip stream may consist of several members. Each half of the body is one here, and together
  // they must unpack to the whole; an empty body gives two empty members.
  const std::string members =
      gzipped(body.substr(0, body.size() / 2)) + gzipped(body.substr(body.size() / 2));
  const std::string cut_mark = cut ? " (cut)" : "";
  // The expected events are left empty here, because the loop below fills in the same ones for
  // each of these cases.
  std::vector<parse_case_t> cases = {
      {"length", head + sized(body), {}},
      {"small chunks", head + CHUNKED + "\r\n" + chunked(body, 11), {}},
      {"one chunk", head + CHUNKED + "\r\n" + chunked(body, 9999), {}},
      {"gzip", head + GZIP + sized(gzipped(body)), {}},
      {"two gzip members", head + GZIP + sized(members), {}},
      {"deflate", head + deflate + sized(deflated(body)), {}},
      {"chunked gzip", head + CHUNKED + GZIP + "\r\n" + chunked(gzipped(body), 7), {}},
  };
  for (parse_case_t& test : cases) {
    // These framings tell where the body ends, so another message can follow. It shows that the
    // parser stops at the right byte.
    test = {test.name, test.stream + NEXT, {expected + cut_mark, "202 Next"}, options};
  }
  // These bodies end only with the connection. A message after them would be read as content, so
  // none is added.
  const std::string closing = expected + " (closes)" + cut_mark;
  cases.push_back({"until close", head + "Connection: CLOSE\r\n\r\n" + body, {closing}, options});
  cases.push_back(
      {"gzip until close", head + CLOSE + GZIP + "\r\n" + gzipped(body), {closing}, options});
  // Replaces the eight characters "HTTP/1.1". Without a length and without keep-alive, such an
  // answer runs to the close.
  cases.push_back({"HTTP/1.0", "HTTP/1.0" + head.substr(8) + "\r\n" + body, {closing}, options});
  return cases;
}

TEST_F(Parser, ReadsBodiesOfEveryCodingAndSizeAtEverySplit) {
  const parse_options_t options = {.skip_headers = true};
  expect_messages(in_every_coding("", "", "200 OK", options));
  // Short; awkward; ending just where a buffer does; many buffers long; and bursting from its
  // stream.
  for (const std::string& body :
       {"[]"s, "\r\n0\r\n\r\n\0HTTP"s, noise(2 * SMALL_BUFFER), noise(300), repeated("abc", 150)}) {
    // The awkward body holds the end of a chunked message, a null byte and the start of a status
    // line. Framing alone may decide where it ends, not what it looks like.
    expect_messages(in_every_coding("", body, "200 OK <" + body + ">", options));
  }
}

TEST_F(Parser, ReadsMultipartBodiesOfEveryCodingAtEverySplit) {
  // Ends with beginnings of the delimiter CR LF "--b" that break off. The parser has to hold these
  // back until the next byte decides, and then give them out as content.
  const std::string large = noise(150) + "\r\n-\r\n--\r";
  // The preamble, the epilogue and the text after a closing delimiter are dropped. The inner
  // boundary is quoted and contains a blank. A Content-Length inside a part is not used, so "junk"
  // does no harm. Only the last line end before a delimiter belongs to it, hence "last" keeps one
  // of its two.
  const std::string body = "preamble\r\n--b\r\nA: 1\r\n\r\n" + large +
                           "\r\n--b\r\nContent-Type: Multipart/x; BOUNDARY=\"in ner\"\r\n\r\n"
                           "--in ner\r\n\r\none\r\n--in ner\r\n\r\n\r\n--in ner--dropped"
                           "\r\n--b\r\nContent-Length: junk\r\n\r\nlast\r\n\r\n--b--\r\nepilogue";
  expect_messages(in_every_coding(MULTIPART, body,
                                  "200 OK [<" + large + ">] [[<one>] []] [<last\r\n>]",
                                  {.skip_headers = true}));
  // With the body skipped, no part is reported, and the missing closing delimiter does not matter.
  expect_messages(in_every_coding(MULTIPART, "--b\r\nno end", "200 OK",
                                  {.skip_headers = true, .skip_body = true}));
}

TEST_F(Parser, ToleratesSloppyMultipartBodiesAtEverySplit) {
  // Uses the body as the name of the case, and sends it up to the close with its headers stored.
  const auto parts = [](const std::string& body, const std::string& expected) {
    return parse_case_t{body,
                        OK + MULTIPART + CLOSE + "\r\n" + body,
                        {"200 OK {Content-Type: multipart/mixed; boundary=b} {Connection: close}" +
                         expected + " (closes)"},
                        {}};
  };
  // In a part, a line that is no header begins the content, even without an empty line before it.
  // So " B: 2" becomes content here, while in the head of a message such a line is an error. A
  // delimiter right after the headers makes a part without content.
  expect_messages({
      parts("--b--", ""),
      parts("--b\r\nA: 1\r\na: 2\r\n\r\nx\r\n--b\r\nB: 3\r\n\r\n--b--",
            " [{A: 1, 2} <x>] [{B: 3}]"),
      parts("--b\r\nA: 1\r\nno header\r\nB: 2\r\n--b--", " [{A: 1} <no header\r\nB: 2>]"),
      parts("--b\r\nA: 1\r\n B: 2\r\n\r\n--b--", " [{A: 1} < B: 2\r\n>]"),
      parts("--b\r\nA: 1\r\n--b\r\n\r\n--b--", " [{A: 1}] []"),
      // Transport padding: blanks between a delimiter and its line end.
      parts("--b \t\r\nA: 1\r\n\r\nx\r\n--b  \r\n\r\ny\r\n--b\t\r\nB: 2\r\n\r\n\r\n--b-- \r\n",
            " [{A: 1} <x>] [<y>] [{B: 2}]"),
      // A boundary inside a line is content.
      parts("pre--b\r\n--b\r\nA: 1--b\r\n\r\nx--b\r\n--b\r\n\r\n\r\n--b--",
            " [{A: 1--b} <x--b>] []"),
  });
}

TEST_F(Parser, ReadsPipelinedAndLooselyChunkedMessagesAtEverySplit) {
  const std::string head = OK + CHUNKED + "\r\n";
  // The two gzip messages in a row need a fresh decompressor each. Sizes are hexadecimal with
  // leading zeros allowed: "00A" is 10 bytes.
  expect_messages({
      {"pipelined",
       OK + sized("one") + head + chunked("two", 1) + OK + GZIP + sized(gzipped("three")) + OK +
           GZIP + sized(gzipped("four")) + OK + CLOSE + "\r\nfive",
       {"200 OK <one>", "200 OK <two>", "200 OK <three>", "200 OK <four>",
        "200 OK <five> (closes)"}},
      {"the last line end belongs to the message", head + chunked("ab", 2), {"200 OK <ab>"}},
      {"upper-case digits",
       head + "00A\r\n0123456789\r\n0\r\n\r\n" + NEXT,
       {"200 OK <0123456789>", "202 Next"}},
      {"a coding without a body", OK + GZIP + sized(""), {"200 OK"}},
  });
}

// Where a message ends and what its fields are, as the HTTP/1.1 standard has a recipient read them.
TEST_F(Parser, FramesMessagesAsTheStandardRequiresAtEverySplit) {
  const std::string chunks = OK + CHUNKED + "\r\n";
  const parse_options_t stored = {};
  // A Content-Length among the trailer fields has no effect: were it used, nine bytes of the next
  // message would be lost. A 304 has no body even if it states a length, so the next message
  // starts right after its head.
  expect_messages({
      {"trailer fields are read and dropped",
       chunks + "2\r\nab\r\n0\r\nX: 1\r\nContent-Length: 9\r\n\r\n" + NEXT,
       {"200 OK {Transfer-Encoding: chunked} <ab>", "202 Next {Content-Length: 0}"},
       stored},
      {"blanks around a value", OK + "A:\t 1 2 \t\r\n\r\n", {"200 OK {A: 1 2} (closes)"}, stored},
      {"no body after 304, whatever its length",
       OK.substr(0, 9) + "304 x\r\n" + "Content-Length: 2\r\n\r\n" + NEXT,
       {"304 x", "202 Next"}},
      // Leniencies, which no reader splits differently.
      {"an empty size line is the last",
       chunks + "1\r\nx\r\n\r\n\r\n" + NEXT,
       {"200 OK <x>", "202 Next"}},
      {"the close ends the trailers", chunks + "1\r\nx\r\n0\r\n", {"200 OK <x>"}},
      {"an empty element of a list is no coding",
       OK + "Transfer-Encoding: , chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n" + NEXT,
       {"200 OK <x>", "202 Next"}},
  });
  // A length together with a transfer coding is refused, even "identity", since two readers could
  // choose differently and disagree on where the next message starts.
  const std::string conflicting = "Conflicting Content-Length and Transfer-Encoding headers";
  const std::string fold = "HTTP header line cannot begin with white space";
  const auto invalid = [](const char* byte, const char* place) {
    return "Invalid character (0x"s + byte + ") in HTTP " + place;
  };
  const std::string data_end = "Missing CR LF after chunk data";
  // White space before a name or colon and stray control characters are errors and not repaired,
  // because readers differ in how they take them. Trailer lines follow the same rules. If the
  // empty line after the last chunk is missing, the next status line is read as a trailer and
  // fails for want of a colon.
  expect_errors({
      {OK + "Content-Length: 2\r\n" + CHUNKED + "\r\nab", conflicting},
      {OK + CHUNKED + "Content-Length: 2\r\n\r\n", conflicting},
      {OK + "Transfer-Encoding: identity\r\n" + sized("ab"), conflicting},
      {OK + CHUNKED + "Transfer-Encoding: CHUNKED\r\n\r\n",
       "Unsupported Transfer-Encoding header value: 'chunked, CHUNKED'; only 'chunked' and "
       "'identity' are supported"},
      {OK + "A: 1\r\n Content-Length: 38\r\n\r\n", fold},
      {OK + "\tA: 1\r\n\r\n", fold},
      {OK + "Content-Length : 5\r\n\r\nabcde", invalid("20", "header name")},
      {OK + "A(b): 1\r\n\r\n", invalid("28", "header name")},
      {OK + "X\r: 1\r\n\r\n", invalid("0D", "header name")},
      {OK + "X:\rContent-Length: 5\r\n\r\nabcde", invalid("0D", "header value")},
      {OK + "X: 1\r\r\n\r\n", invalid("0D", "header value")},
      {OK + "X: \v1\r\n\r\n", invalid("0B", "header value")},
      {OK + "X: 1\f\r\n\r\n", invalid("0C", "header value")},
      {"HTTP/1.1 200 O\rK\r\n\r\n", invalid("0D", "status line")},
      {"HTTP/1.1 200 OK\nX: 1\r\n\r\n", invalid("0A", "status line")},
      {"HTTP/1.1 200\0 OK\r\n\r\n"s, invalid("00", "status line")},
      {"HTTP/1.1 200 \x7f\r\n\r\n", invalid("7F", "status line")},
      {chunks + "2\r\nab0\r\n\r\n", data_end},
      {chunks + "3\r\nabcdef\r\n0\r\n\r\n", data_end},
      {chunks + "1\r\na\r\n0\r\n bad: 1\r\n\r\n", fold},
      {chunks + "0\r\n" + NEXT, "Missing ':' separator after HTTP header name"},
      {"HTTP/1.0 200 OK\r\n" + CHUNKED + "\r\n0\r\n\r\n",
       "Transfer-Encoding header in an HTTP/1.0 response"},
      // Some readers take this for a list whose last coding is not chunked.
      {OK + "Transfer-Encoding: chunked ,\r\n\r\n0\r\n\r\n",
       "Unsupported Transfer-Encoding header value: 'chunked ,'; only 'chunked' and 'identity' are "
       "supported"},
  });
  // The same rules hold for requests; control characters are then reported for the request line.
  expect_errors(
      {
          {"POST / HTTP/1.1\r\nContent-Length: 1\r\n" + CHUNKED + "\r\n", conflicting},
          {"POST / HTTP/1.1\r\n Host: x\r\n\r\n", fold},
          {"GET /a\0b HTTP/1.1\r\n\r\n"s, invalid("00", "request line")},
          {"GET /a\rb HTTP/1.1\r\n\r\n", invalid("0D", "request line")},
          // Without a length that can be trusted, the next request would be read from its body.
          {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
           "Unsupported Transfer-Encoding header value: 'identity'; only 'chunked' and 'identity' "
           "are supported"},
      },
      OV_HTTP_MESSAGE_REQUEST);
}

// An answer that is framed as the standard has it is read, whatever it holds: refusing it would
// make a client send its request again and again.
TEST_F(Parser, ReadsEveryWellFramedAnswerAtEverySplit) {
  const std::string chunks = OK + CHUNKED + "\r\n";
  const std::string plain_multipart = "Content-Type: multipart/mixed\r\n";
  // An extension after a chunk size is checked for its form and then ignored, including a quoted
  // semicolon. An unfinished delimiter such as "--b-" at the end of the body is content. In
  // answers to HEAD the framing headers do not announce any bytes, so the next head follows at
  // once.
  expect_messages({
      {"chunk extensions are ignored",
       chunks + "2;q=1\r\nab\r\n1 ; a = \"x;\\\"y\" ;b\t;c=d\r\nc\r\n0;last\r\n\r\n" + NEXT,
       {"200 OK <abc>", "202 Next"}},
      {"x-gzip is gzip",
       OK + "Content-Encoding: X-Gzip\r\n" + sized(gzipped("hello")) + NEXT,
       {"200 OK <hello>", "202 Next"}},
      // A label that cannot split the body leaves it whole.
      {"multipart without a boundary",
       OK + plain_multipart + sized("--b\r\n\r\nx\r\n--b--") + NEXT,
       {"200 OK <--b\r\n\r\nx\r\n--b-->", "202 Next"}},
      {"multipart with two boundaries",
       OK + "Content-Type: multipart/x; boundary=b; BOUNDARY=\"b\"\r\n" +
           sized("--b\r\n\r\nx\r\n--b--"),
       {"200 OK <--b\r\n\r\nx\r\n--b-->"}},
      {"multipart with an empty boundary",
       OK + "Content-Type: multipart/x; boundary=\"\"\r\n" + sized("--\r\n\r\nx\r\n----"),
       {"200 OK <--\r\n\r\nx\r\n---->"}},
      {"multipart without a delimiter",
       OK + MULTIPART + sized("text\r\n-b\r\n--bb") + NEXT,
       {"200 OK <text\r\n-b\r\n--bb>", "202 Next"}},
      {"multipart without content", OK + MULTIPART + sized("") + NEXT, {"200 OK", "202 Next"}},
      {"multipart without its closing delimiter",
       OK + MULTIPART + sized("pre\r\n--b\r\nA: 1\r\n\r\ndata\r\n--b-") + NEXT,
       {"200 OK [<data\r\n--b->]", "202 Next"}},
      {"multipart cut in a part's headers",
       OK + MULTIPART + CLOSE + "\r\n--b\r\nA: 1\r\nB: 2",
       {"200 OK {Content-Type: multipart/mixed; boundary=b} {Connection: close} [{A: 1} <B: 2>] "
        "(closes)"},
       {}},
      {"nested multipart without a delimiter",
       OK + MULTIPART + sized("--b\r\nContent-Type: multipart/x; boundary=in\r\n\r\ninner"),
       {"200 OK [<inner>]"}},
      // No length, no coding and no close: the body runs to the close, which ends the connection.
      {"a body up to the close",
       OK + "A: 1\r\n\r\nbody\r\n" + NEXT,
       {"200 OK <body\r\n" + NEXT + "> (closes)"}},
      {"an empty body up to the close", OK + "\r\n", {"200 OK (closes)"}},
      {"gzip up to the close",
       OK + GZIP + "\r\n" + gzipped("zipped"),
       {"200 OK <zipped> (closes)"}},
      {"no body in an answer to HEAD",
       OK + CHUNKED + "\r\n" + OK + "Content-Length: 2\r\n\r\n" + OK + "\r\n" + NEXT,
       {"200 OK", "200 OK", "200 OK", "202 Next"},
       {.skip_headers = true, .answers_head = true}},
      {"no body for 204 and 304 without a length",
       "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\n\r\n" + NEXT,
       {"204 No Content", "304 Not Modified", "202 Next"}},
  });
  // Lines that almost match the delimiter must come out whole under each coding, although the
  // parser has to look for the boundary first.
  expect_messages(in_every_coding(MULTIPART, "text\r\n-b\r\n", "200 OK <text\r\n-b\r\n>",
                                  {.skip_headers = true}));
  // Here the label has no boundary, so there is nothing to look for and the body is plain content.
  expect_messages(in_every_coding(plain_multipart, noise(100), "200 OK <" + noise(100) + ">",
                                  {.skip_headers = true}));
  const std::string size = "Invalid chunk size";
  // A semicolon needs a name after it, an equals sign needs a value, and a quoted value has to be
  // closed and free of control characters. A line with an extension but no size is refused too.
  expect_errors({
      {chunks + "2;\r\nab\r\n0\r\n\r\n", size},
      {chunks + "2;a=\r\nab\r\n0\r\n\r\n", size},
      {chunks + "2;a b\r\nab\r\n0\r\n\r\n", size},
      {chunks + "2;a=\"x\r\nab\r\n0\r\n\r\n", size},
      {chunks + "2;a=\"\x01\"\r\nab\r\n0\r\n\r\n", size},
      {chunks + "2;a(b)\r\nab\r\n0\r\n\r\n", size},
      {chunks + ";a\r\n", size},
  });
}

TEST_F(Parser, ReadsPastInterimAnswersAtEverySplit) {
  // The second interim answer states a length. If that were carried over or obeyed, five bytes of
  // the real answer would be swallowed.
  const std::string interim =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n"
      "Content-Length: 5\r\n\r\n";
  // Only the final answer is reported, without the headers of those before it. 101 counts as final
  // although it is a 1xx code. For 101, 204 and 304 neither a length nor chunked coding announces
  // a body.
  expect_messages({
      {"interim answers and their headers",
       interim + OK + sized("ab"),
       {"200 OK {Content-Length: 2} <ab>"},
       {}},
      {"before every answer",
       interim + OK + sized("ab") + interim + NEXT,
       {"200 OK <ab>", "202 Next"}},
      {"101 is final and has no body",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nContent-Length: 2\r\n\r\n",
       {"101 Switching Protocols"}},
      {"no body for 204 and 304, whatever the headers",
       "HTTP/1.1 204 No Content\r\n" + CHUNKED + "\r\nHTTP/1.1 304 Not Modified\r\n" +
           "Content-Length: 5\r\n" + CLOSE + "\r\n" + NEXT,
       {"204 No Content", "304 Not Modified (closes)", "202 Next"}},
  });
}

TEST_F(Parser, ReadsHttp10AnswersAtEverySplit) {
  const std::string old = "HTTP/1.0 200 OK\r\n";
  // An HTTP/1.0 answer closes the connection unless it says keep-alive. "close" wins over that,
  // wherever it stands in the list and in whatever case.
  expect_messages({
      {"the last answer", old + sized("ab"), {"200 OK <ab> (closes)"}},
      {"kept alive",
       old + "Connection: Keep-Alive\r\n" + sized("ab") + NEXT,
       {"200 OK <ab>", "202 Next"}},
      {"close wins",
       old + "Connection: keep-alive\r\nConnection: x, close\r\n" + sized("ab"),
       {"200 OK <ab> (closes)"}},
      {"close in a list", OK + "Connection: TE ,CLOSE\r\n\r\nbody", {"200 OK <body> (closes)"}},
  });
}

TEST_F(Parser, KeepsNoMoreOfABodyThanAskedAtEverySplit) {
  // Ten bytes with a limit of 4 give "0123" and the mark for a cut. The rest is still read, so
  // that the message after it is found.
  const parse_options_t four = {.skip_headers = true, .max_body_size = 4};
  expect_messages(in_every_coding("", "0123456789", "200 OK <0123>", four, true));
  // A body exactly as long as the limit is complete and not marked as cut; below, the same holds
  // for an empty body and a limit of 0.
  expect_messages(in_every_coding("", "0123", "200 OK <0123>", four));
  expect_messages(in_every_coding("", "", "200 OK", {.skip_headers = true, .max_body_size = 0}));
  // Part headers count; the parts up to the cut stay, the rest is dropped.
  const std::string body =
      "--b\r\nA: 1\r\n\r\nxy\r\n--b\r\n\r\n" + noise(100) + "\r\n--b\r\nC: 3\r\n\r\nz\r\n--b--\r\n";
  // The limit of 10 is used up by "A: 1" with 4 bytes, "xy" with 2 and the first 4 letters of the
  // second part. The third part is gone.
  expect_messages(in_every_coding(MULTIPART, body, "200 OK [<xy>] [<" + noise(4) + ">]",
                                  {.skip_headers = true, .max_body_size = 10}, true));
  // Here "A: 1" takes 4 of the 5 bytes, which leaves one for the "x".
  expect_messages(in_every_coding(MULTIPART, body, "200 OK [<x>]",
                                  {.skip_headers = true, .max_body_size = 5}, true));
}

// The phases that the state passes through, as a stream arrives a byte at a time.
std::vector<ov_http_phase_t> phases_of(http_rig_t& rig, std::string_view stream,
                                       const ov_http_parse_options_t& options) {
  // Looks at the phase once before the stream and then after each byte, and notes it when it
  // differs from the last one noted. A phase that is entered and left within one byte does not
  // show.
  std::vector<ov_http_phase_t> phases = {rig.ctx()->phase};
  for (size_t at = 0; at < stream.size(); ++at) {
    std::string_view byte = stream.substr(at, 1);
    rig.receive(byte);
    // Messages are dropped; the loop runs until the parser wants more bytes, so that the phase
    // read next is a settled one.
    while (ov_http_parse_response(rig.module(), nullptr, options) != nullptr) {
    }
    if (rig.ctx()->phase != phases.back()) {
      phases.push_back(rig.ctx()->phase);
    }
  }
  return phases;
}

TEST_F(Parser, NamesThePhaseThatItIsIn) {
  using enum ov_http_phase_t;
  // The closing "--c--" has no line end of its own; the test puts "\r\nx" after it, which is the
  // nested part's epilogue.
  const std::string nested =
      "Content-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\n\r\nz\r\n--c--";
  EXPECT_THAT(phases_of(rig,
                        OK + MULTIPART +
                            sized("pre\r\n--b\r\nA: 1\r\n\r\nxy\r\n--b\r\n" + nested +
                                  "\r\nx\r\n--b--\r\nepilogue"),
                        {.skip_headers = true}),
              // The preamble, a part, a nested part and its part, whose content runs on in the
              // nested part's epilogue; the epilogue.
              ElementsAre(HEAD, PART_CONTENT, PART_HEAD, PART_CONTENT, PART_HEAD, PART_CONTENT,
                          PART_HEAD, PART_CONTENT, BODY, HEAD));
  // Ten letters arrive in chunks of 2 with a limit of 4. Once the limit is passed, the remaining
  // chunks are consumed in DROPPING, and the parser then returns to HEAD as after any message.
  EXPECT_THAT(phases_of(rig, OK + CHUNKED + "\r\n" + chunked(noise(10), 2),
                        {.skip_headers = true, .max_body_size = 4}),
              ElementsAre(HEAD, BODY, DROPPING, HEAD));
  // Neither an interim answer nor a message with an empty body leaves HEAD for longer than one
  // byte.
  EXPECT_THAT(phases_of(rig, "HTTP/1.1 100 Continue\r\n\r\n" + NEXT, {}), ElementsAre(HEAD));
}

TEST_F(Parser, CutsABodyThatInflatesToGigabytesAndDropsTheRestAsItComes) {
  constexpr uint64_t KEPT = 64 * 1024;
  // 4096 mebibytes are 4294967296 bytes, one more than the 32-bit limit that
  // RefusesABodyBeyond32Bits tests. No error may come, so dropped bytes must not count towards it.
  const std::string stream = OK + GZIP + sized(gzipped_zeros(4096)) + NEXT;
  const parse_result_t result =
      rig.parse(stream, {4096}, {.skip_headers = true, .max_body_size = KEPT});
  EXPECT_THAT(result.events,
              ElementsAre("200 OK <" + std::string(KEPT, '\0') + "> (cut)", "202 Next"));
}

TEST_F(Parser, GivesNoMessageThatWasCutOff) {
  for (const std::string& stream : {OK + sized("body"), OK + CHUNKED + "\r\n4\r\nbody\r\n0\r\n",
                                    OK + GZIP + sized(gzipped("x"))}) {
    // Stops one byte short of the whole. Any such prefix followed by the close must give neither a
    // message nor an error, since each of these framings shows that something is still to come.
    for (size_t len = 0; len < stream.size(); ++len) {
      EXPECT_THAT(rig.parse(stream.substr(0, len), {ALL}).events, ElementsAre()) << len;
    }
  }
}

TEST_F(Parser, RefusesMalformedStartLines) {
  // Pairs each line with its error, which quotes the line in full, and ends it with an empty line.
  const auto quoting = [](const std::string& error, std::vector<std::string> lines) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const std::string& line : lines) {
      cases.emplace_back(line + "\r\n\r\n", error + line.c_str());
    }
    return cases;
  };
  expect_errors(quoting("Invalid HTTP version in status line: ",
                        {"HTTP/1.2 200 OK", "HTTP/1.0", "HTTP/1.1 ", "\xff\x01not HTTP"}));
  // The code is exactly three digits after one blank, and a blank or the line's end follows it.
  // Signs, leading zeros and further digits are refused and not skipped.
  expect_errors(quoting("Invalid HTTP response code in status line: ",
                        {"HTTP/1.1 65536 OK", "HTTP/1.1 +200", "HTTP/1.1  200", "HTTP/1.1 200OK",
                         "HTTP/1.1 0200 OK", "HTTP/1.1 20 OK", "HTTP/1.1 2000", "HTTP/1.0 00200"}));
  // Requests are held to a narrower form than answers: HTTP/1.1 only, single blanks, and a path
  // that starts with "/" and has no blank or byte beyond ASCII in it.
  expect_errors(quoting("Invalid HTTP request line: ",
                        {"GET / HTTP/1.0", " / HTTP/1.1", "GET HTTP/1.1", "GET * HTTP/1.1",
                         "GET /a b HTTP/1.1", "GET /a\tb HTTP/1.1", "GET  /a HTTP/1.1",
                         "GET /a  HTTP/1.1", "G(T) /a HTTP/1.1", "GET /\x80 HTTP/1.1"}),
                OV_HTTP_MESSAGE_REQUEST);
}

TEST_F(Parser, RefusesMalformedHeaders) {
  const std::string supported = "'; only 'chunked' and 'identity' are supported";
  // Most of these streams stop after the bad line, so the error has to come without waiting for
  // the end of the head. 9223372036854775808 is 2^63, one more than a signed 64-bit number holds.
  expect_errors({
      {OK + ":x\r\n", "HTTP header name cannot be empty"},
      {OK + "Name = x\r\n", "Missing ':' separator after HTTP header name"},
      {OK + "Na\0me: x\r\n"s, "Missing ':' separator after HTTP header name"},
      {OK + "A: b\vc\r\n", "Invalid character (0x0B) in HTTP header value"},
      {OK + "A: b\nC: d\r\n", "Invalid character (0x0A) in HTTP header value"},
      {OK + "Content-Length: 1\0 0\r\n"s, "Invalid character (0x00) in HTTP header value"},
      {OK + "Content-Length:\r\n", "Invalid Content-Length header value: "},
      {OK + "Content-Length: +1\r\n", "Invalid Content-Length header value: +1"},
      {OK + "Content-Length: -1\r\n", "Invalid Content-Length header value: -1"},
      {OK + "Content-Length: 1x\r\n", "Invalid Content-Length header value: 1x"},
      {OK + "Content-Length: 9\r\n" + sized("ab"),
       "Conflicting Content-Length header values: 9 and 2"},
      {OK + "Content-Length: 9223372036854775808\r\n",
       "Invalid Content-Length header value: 9223372036854775808"},
      {OK + GZIP + "Transfer-Encoding: gzip, chunked\r\n",
       "Unsupported Transfer-Encoding header value: 'gzip, chunked" + supported},
      // Lines of one name are one list, and one coding is all that is supported.
      {OK + GZIP + GZIP, "Unsupported Content-Encoding header value: 'gzip, gzip" + supported},
      {OK + "Content-Encoding: deflate\r\n" + GZIP,
       "Unsupported Content-Encoding header value: 'deflate, gzip" + supported},
      {OK + GZIP + "Content-Encoding: identity\r\n",
       "Unsupported Content-Encoding header value: 'gzip, identity" + supported},
      {OK + "Content-Encoding: br\r\n",
       "Unsupported Content-Encoding header value: 'br" + supported},
  });
}

TEST_F(Parser, RefusesMalformedBodiesWithTheirFirstError) {
  const std::string chunks = OK + CHUNKED + "\r\n";
  const std::string truncated = "Error decompressing data: incomplete or truncated stream";
  const std::string bad_data = "zlib decompression error, data error (Z_DATA_ERROR) ";
  const std::string stream = gzipped(noise(100));
  // Lacks just the last byte of the gzip trailer, so all of the data unpacks and only the check
  // for the end of the stream can notice.
  const std::string cut = stream.substr(0, stream.size() - 1);
  const auto corrupted = [](std::string bytes) {
    // A gzip stream ends with four bytes of checksum and four of length, so the sixth byte from
    // the end is the third of the checksum.
    bytes[bytes.size() - 6] ^= 1;  // in the checksum
    return bytes;
  };
  // The size 10000000000000001 is 2^64 + 1 and would wrap to 1, which would fit the "x" after it.
  // In the last case the bad data comes before the bad chunk size, so the data error is the one
  // reported.
  expect_errors({
      {chunks + "1\r\nx\r\n1\0002\r\n"s, "Invalid chunk size"},
      {chunks + "1\r\ntoo long\r\n", "Missing CR LF after chunk data"},
      {chunks + "1\r\nx\r\n7fffffffffffffff\r\n", "Invalid chunk size"},
      {chunks + "10000000000000001\r\nx\r\n", "Invalid chunk size"},
      {OK + GZIP + sized(cut) + NEXT, truncated},
      {OK + GZIP + sized(stream + "x"), truncated},
      {OK + GZIP + CHUNKED + "\r\n" + chunked(cut, 20), truncated},
      {OK + GZIP + CLOSE + "\r\n" + cut, truncated},
      {OK + GZIP + sized("plain"), bad_data + "incorrect header check"},
      {OK + GZIP + sized(corrupted(stream)), bad_data + "incorrect data check"},
      {OK + GZIP + sized(from_hex("78 20 00000001")), "zlib decompression error (2) "},
      {OK + GZIP + CHUNKED + "\r\n2\r\nxx\r\nzz\r\n", bad_data + "incorrect header check"},
  });
}

TEST_F(Parser, GoesOnWithTheNextMessageAfterAnError) {
  // The length matches the shortened data, so the framing is right and the error comes from a
  // decompressor that is in the middle of its work.
  EXPECT_THROW(receive(OK + GZIP + sized(gzipped("lost").substr(0, 15))), ov_error_t);
  // The same connection is used on purpose: nothing of "lost" or of the failed decompressor may
  // show in this message.
  EXPECT_EQ(describe(receive(OK + GZIP + sized(gzipped("kept"))).get()), "200 OK <kept>");
}

TEST_F(Parser, NeedsALineToFitTheBuffer) {
  // "A: " is 3 characters, the noise 59 and the line end 2, which makes exactly 64, the whole
  // small buffer.
  const std::string line = "A: " + noise(SMALL_BUFFER - 5) + "\r\n";
  const auto events = [this](const std::string& stream) {
    return small_rig.parse(stream, {ALL}, {.skip_headers = true}).events;
  };
  EXPECT_THAT(events(OK + line + "\r\n"), ElementsAre("200 OK (closes)"));
  // One character more makes 65, so the line can never be complete in the buffer and the input
  // stays full.
  EXPECT_THAT(events(OK + "A" + line + "\r\n"), ElementsAre("input full"));
  // The same limit holds after decompression. The long line is now a part's header inside the gzip
  // data, and the error tells the user which setting to raise.
  EXPECT_THAT(events(OK + MULTIPART + GZIP + sized(gzipped("--b\r\nA" + line + "--b--"))),
              ElementsAre("error: Decompressed too much HTTP data from " + small_rig.authority() +
                          "; please increase BufferSize"));
}

TEST_F(Parser, LimitsWhatAPeerCanMakeItKeep) {
  const auto headers = [](size_t count) { return OK + repeated("A:\r\n", count) + "\r\n"; };
  EXPECT_THAT(outcome(headers(OV_HTTP_MAX_HEADERS)), StartsWith("200 OK"));
  EXPECT_THAT(outcome(headers(OV_HTTP_MAX_HEADERS + 1)),
              StartsWith("error: Too many HTTP headers"));
  // The limit is on headers that are stored. When they are skipped, the same head is accepted.
  EXPECT_EQ(outcome(headers(OV_HTTP_MAX_HEADERS + 1), {.skip_headers = true}), "200 OK (closes)");

  // The next delimiter follows the header line directly, which gives parts with one header and no
  // content, so only their number is tested.
  const auto parts = [](size_t count) {
    return OK + MULTIPART + sized(repeated("--b\r\nA:\r\n", count) + "--b--");
  };
  EXPECT_THAT(outcome(parts(OV_HTTP_MAX_PARTS)), StartsWith("200 OK"));
  EXPECT_THAT(outcome(parts(OV_HTTP_MAX_PARTS + 1)), StartsWith("error: Too many parts"));

  // The message itself is the first level, so a depth of 3 takes two nested parts. Each level uses
  // the boundary "b", and each of the three closing delimiters ends the innermost level still
  // open.
  const auto nested = [](size_t depth) {
    return OK + MULTIPART +
           sized(repeated("--b\r\n" + MULTIPART + "\r\n", depth - 1) +
                 repeated("--b--\r\n", depth));
  };
  EXPECT_THAT(outcome(nested(OV_HTTP_MAX_NESTING)), StartsWith("200 OK"));
  EXPECT_EQ(outcome(nested(OV_HTTP_MAX_NESTING + 1)),
            "error: Multipart message body is nested too deeply");

  const auto boundary = [](size_t len) {
    return OK + "Content-Type: multipart/x;boundary=" + noise(len) + "\r\n" +
           sized("--" + noise(len) + "--");
  };
  // A longer one is not looked for: the body stays whole.
  const parse_options_t skipped = {.skip_headers = true};
  // The body is just the closing delimiter. If the boundary is recognized, that is a multipart
  // body without parts; if not, the delimiter itself comes back as content.
  EXPECT_EQ(outcome(boundary(OV_HTTP_MAX_BOUNDARY_LENGTH), skipped), "200 OK");
  EXPECT_THAT(outcome(boundary(OV_HTTP_MAX_BOUNDARY_LENGTH + 1), skipped),
              StartsWith("200 OK <--"));
}

TEST_F(Parser, RefusesABodyBeyond32Bits) {
  const auto finish_after = [this](uint64_t stored) {
    // Only the head has arrived, so the parser now waits for the body with its decompressor set
    // up, and the stored size can be changed before the first byte.
    EXPECT_EQ(receive(OK + GZIP + CHUNKED + "\r\n"), nullptr);
    rig.ctx()->msg.body_size = stored;  // in place of four gigabytes
    return error_of([this] { receive(chunked(gzipped("12345"), 99)); });
  };
  // Five bytes on top of UINT32_MAX - 5 reach 4294967295 exactly, which is allowed. With
  // UINT32_MAX - 4 they go one over. An empty string means that nothing was thrown.
  EXPECT_EQ(finish_after(UINT32_MAX - 5), "");
  EXPECT_EQ(finish_after(UINT32_MAX - 4),
            "HTTP message body is too large (more than 4294967295 bytes)");
  EXPECT_EQ(rig.ctx()->current, nullptr);
}

TEST_F(Parser, CopiesABodyOnlyWhenItHasToLeaveTheInput) {
  // The body arrives in two reads, but its bytes are adjacent in the input, so it can stay there
  // without a copy.
  EXPECT_EQ(receive(OK + "Content-Length: 2\r\n\r\n["), nullptr);
  EXPECT_TRUE(lies_in_input(receive("]")));

  const std::string head = OK + CHUNKED + "\r\n";
  // The chunks are separated by a size line, yet the body is one stretch within the input: the
  // pieces are joined in place.
  const ov_http_message_ptr joined = receive(head + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_TRUE(lies_in_input(joined));
  // Has to come before the next read, which reuses the input. The last check of this test shows
  // that the detached body survived it.
  ov_http_message_detach_buffers(joined.get());

  // The first chunk is consumed while the message goes on, so its content has to leave the input
  // to make room for later reads.
  EXPECT_EQ(receive(head + "5\r\nHELLO\r\n"), nullptr);
  const ov_http_message_ptr copied = receive("6\r\n WORLD\r\n0\r\n\r\n");
  EXPECT_FALSE(lies_in_input(copied));
  EXPECT_EQ(body_of(copied.get()), "HELLO WORLD");
  EXPECT_EQ(body_of(joined.get()), "hello world");
}

}  // namespace
