#include <cstdio>

#include "tests/cloudout/delivery.h"
#include "tests/net/http/http_rig.h"

namespace {

using CloudoutResponse = delivery_test_t;

// Far more than the wire takes before it stalls.
const std::string LARGE_OBJECT = "{" + std::string(8 << 20, ' ') + "}";

std::string response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST_F(CloudoutResponse, EachAcknowledgementRemovesTheRecordsOfItsRequest) {
  start("TableName field('T')");
  // The runs do not end where the host's batches do.
  for (const char* table : {"A", "B", "C"}) {
    for (int i = 0; i < 70; ++i) {
      queue("{}", table);
    }
  }
  receive(), receive(), receive();
  send(response("201 Created", "") + response("202 Accepted", "[]") + "HTTP/1.1 200 OK\r\nContent");
  wait_for_queue(70);
  send("-Length: 0\r\n\r\n");
  wait_for_queue(0);
  EXPECT_EQ(host.logged("ERROR"), 0U);
}

TEST_F(CloudoutResponse, AnyOtherAnswerIsLoggedAndTheRequestSentAgain) {
  const std::pair<std::string, const char*> cases[] = {
      {response("400 Bad Request", R"({"Error":"%s"})") + "<!DOCTYPE html>",
       R"(Azure error response: \[400 Bad Request\] \{"Error":"%s"\})"},
      {response("403 Forbidden", "x<!doctype HTML><h3>No</h3><p>Go</p><p>away</p>"),
       R"(Azure error response: \[403 Forbidden\] No Go away)"},
      {response("502 Bad", "<!DOCTYPE html><h1>x</h1>"), R"(Azure error response: \[502 Bad\] )"},
      {response("500 Oops", ""), "Invalid HTTP response from 127.0.0.1:.*: '500 Oops'"},
      {response("204 No Content", ""), "Invalid HTTP response from .*: '204 No Content'"},
      {"SSH-2.0\r\n",
       "Invalid HTTP response from .*: Invalid HTTP version in status line: SSH-2.0"},
  };
  start();
  queue("{}");
  for (const auto& [bytes, logged] : cases) {
    EXPECT_EQ(receive().body, "[{}]");
    host.clear_log();
    send(bytes);
    reconnect();
    EXPECT_THAT(host.log().front(), testing::MatchesRegex(std::string("ERROR ") + logged));
  }
  EXPECT_EQ(queued(), 1U);
}

TEST_F(CloudoutResponse, ARefusalKeepsOnlyItsOwnRequestAndTheLaterOnesAreNeverSentAgain) {
  start("TableName field('T')");
  for (const char* table : {"Refused", "B", "C"}) {
    queue("{}", table);
    queue("{}", table);
  }
  const request_t refused = receive();
  receive(), receive();
  send(response("400 Bad Request", R"({"Error":"InvalidLogType"})") + OK_RESPONSE + OK_RESPONSE);
  wait_for_queue(2);
  // Only it is sent again, for as long as it is refused.
  for (const char* answer : {"400 Bad Request", "200 OK"}) {
    reconnect(apr_time_from_sec(60));
    EXPECT_EQ(receive(), refused);
    send(response(answer, "{}"));
  }
  wait_for_queue(0);
  queue("{}", "D");
  EXPECT_EQ(take(), "D [{}]");
  EXPECT_EQ(
      host.logged(R"(ERROR Azure error response: [400 Bad Request] {"Error":"InvalidLogType"})"),
      1U);
}

TEST_F(CloudoutResponse, AStatusCodeOfOtherThanThreeDigitsAcknowledgesNothing) {
  start();
  queue("{}");
  receive();
  send("HTTP/1.1 0200 OK\r\nContent-Length: 0\r\n\r\n");
  reconnect();
  EXPECT_EQ(queued(), 1U);
  EXPECT_EQ(host.logged("ERROR Invalid HTTP response from 127.0.0.1:"), 1U);
}

TEST_F(CloudoutResponse, InterimAndHttp10AnswersAcknowledgeTheirRequestOnce) {
  const std::string ok = OK_RESPONSE;
  const std::string old = "HTTP/1.0 200 OK\r\n";
  struct case_t {
    std::string answer;
    bool peer_closes;
    bool stays_connected;
  };
  const case_t cases[] = {
      {"HTTP/1.1 100 Continue\r\n\r\n" + ok, false, true},
      {"HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok, false, true},
      {old + "\r\n", true, false},
      {old + "Content-Length: 0\r\n\r\n", false, false},
      {old + "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n", false, true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false, false},
  };
  start();
  int number = 0;
  for (const auto& [answer, peer_closes, stays_connected] : cases) {
    const std::string text = std::to_string(++number);
    queue(text);
    EXPECT_EQ(receive().body, R"([{"raw_event": ")" + text + "\"}]") << answer;
    send(answer);
    if (peer_closes) {
      close();
    }
    wait_for_queue(0);
    host.run();
    EXPECT_EQ(connected(), stays_connected) << answer;
    if (!connected()) {
      reconnect(apr_time_from_sec(1));
    }
  }
  EXPECT_EQ(host.logged("ERROR"), 0U);
}

TEST_F(CloudoutResponse, OfABodyOnlyTheStartOfAnErrorPageIsKept) {
  start();
  queue("{}");
  receive();
  const std::string gzip = gzipped_zeros((4 << 10) + 1);
  send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
       std::to_string(gzip.size()) + "\r\n\r\n" + gzip);
  wait_for_queue(0);
  EXPECT_EQ(host.logged("ERROR"), 0U);

  // The signature that the page quotes is cut where the page is.
  queue("{}");
  const std::string authorization = receive().header("Authorization");
  const std::string signature = authorization.substr(authorization.find(':') + 1);
  const std::string page = std::string(65536 - 10, 'x') + signature + std::string(100000, 'y');
  host.clear_log();
  send(response("403 Forbidden", page));
  reconnect();
  const std::string& line = host.log().front();
  EXPECT_EQ(line,
            "ERROR Azure error response: [403 Forbidden] " + page.substr(0, 65536 - 10) + "***");
}

TEST_F(CloudoutResponse, SecretsThatThePeerEchoesAreNotLogged) {
  host.configure_globals("LogLevel debug");
  start();
  queue("{}");
  for (const bool malformed : {false, true}) {
    const std::string authorization = receive().header("Authorization");
    const std::string echo = authorization + " " + SHARED_KEY;
    send(malformed ? echo + "\r\n" : response("403 " + echo, echo + echo));
    reconnect();
    EXPECT_EQ(host.logged(authorization.substr(authorization.find(':'))), 0U);
  }
  EXPECT_EQ(host.logged(SHARED_KEY), 0U);
  EXPECT_EQ(host.logged("SharedKey ws:*** ***"), 2U);
}

TEST_F(CloudoutResponse, SecretsAreNotLoggedInTheFormsThatJsonWritersGiveThem) {
  const std::string key = "c2Vj/mV0";
  start("TableName 'Events'", key.c_str());
  queue("{}");
  const std::string authorization = receive().header("Authorization");
  const std::string signature = authorization.substr(authorization.find(':') + 1);
  const auto slashes = [](std::string text) {
    for (size_t at = 0; (at = text.find('/', at)) != std::string::npos; at += 2) {
      text.insert(at, "\\");
    }
    return text;
  };
  const auto unicode = [](std::string_view text, const char* format) {
    std::string escaped;
    for (const char c : text) {
      char each[7];
      std::snprintf(each, sizeof each, format, c);
      escaped += each;
    }
    return escaped;
  };
  const std::string page = R"({"key":")" + slashes(key) + R"(","signature":")" +
                           slashes(signature) + R"(","upper":")" + unicode(signature, "\\u%04X") +
                           R"(","lower":")" + unicode(key, "\\u%04x") + R"("})";
  host.clear_log();
  send(response("403 Forbidden", page));
  reconnect();
  EXPECT_EQ(host.log().front(),
            R"(ERROR Azure error response: [403 Forbidden] {"key":"***","signature":"***",)"
            R"("upper":"***","lower":"***"})");
}

TEST_F(CloudoutResponse, BytesThatNoRequestAskedForDropTheConnection) {
  start();
  send(OK_RESPONSE);
  reconnect();
  queue("{}");
  receive();
  send(OK_RESPONSE + std::string("x"));
  reconnect();
  EXPECT_EQ(host.logged("ERROR unexpected data received from 127.0.0.1:"), 2U);
  EXPECT_EQ(queued(), 0U);
}

TEST_F(CloudoutResponse, TheCloseCompletesAnAnswerWithoutALengthButNotACutOne) {
  start();
  queue("{}");
  receive();
  send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[");
  close();
  reconnect();
  receive();
  send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  close();
  wait_for_queue(0);
}

TEST_F(CloudoutResponse, AnEarlyAcknowledgementCountsOnlyOnceTheRequestHasBeenSent) {
  start("TableName field('T')");
  wire().stall_at = 1 << 20;
  queue("{}", "Small");
  queue(LARGE_OBJECT, "Large");
  receive();
  send(std::string(OK_RESPONSE) + OK_RESPONSE);
  close();
  wait_until([&] { return !connected(); });
  wire().stall_at = UINT64_MAX;
  reconnect();
  EXPECT_EQ(queued(), 1U);

  host.run();
  send(OK_RESPONSE);
  EXPECT_EQ(receive().body.size(), LARGE_OBJECT.size() + 2);
  wait_for_queue(0);
  EXPECT_EQ(host.logged("ERROR"), 0U);
}

// The answer and the request end, or break, at every offset; then both go a byte at a time.
TEST_F(CloudoutResponse, NoCutOrResetAtAnyOffsetLosesARecordOrAcknowledgesOne) {
  start();
  queue("{}");
  const request_t request = receive();
  const std::string ok = OK_RESPONSE;
  wire().answer_step = 1;
  for (size_t at = 0; at < ok.size(); ++at) {
    for (const bool is_reset : {false, true}) {
      send(ok.substr(0, at));
      is_reset ? wire().reset() : close();
      reconnect();
      EXPECT_EQ(queued(), 1U) << at;
      EXPECT_EQ(receive().body, request.body) << at;
    }
  }
  const size_t length = request.head.size() + 2 + request.body.size();
  for (size_t at = 0; at < length; ++at) {
    wire().reset_at = at;
    close();
    reconnect();
    EXPECT_EQ(queued(), 1U) << at;
  }
  wire().reset_at = UINT64_MAX;
  wire().send_step = 1;
  close();
  reconnect();
  EXPECT_EQ(receive().body, request.body);
  send(ok);
  wait_for_queue(0);
  EXPECT_EQ(host.logged("ERROR send failed"), length);
}

TEST_F(CloudoutResponse, ARefusalIsNoticedWhileTheRequestIsStillBeingSent) {
  start();
  wire().stall_at = 1 << 20;
  queue(LARGE_OBJECT);
  host.run();
  send(response("413 Too Large", ""));
  reconnect();
  EXPECT_EQ(host.logged("'413 Too Large'"), 1U);
}

TEST_F(CloudoutResponse, AcknowledgementsThatWaitAreReadBeforeTheConnectionIsDropped) {
  start();
  queue("{}");
  receive();
  // Unannounced, so that only the disconnect can lead to a read.
  send(OK_RESPONSE, true);
  host.call(module, "azure->reconnect()");
  host.run();
  EXPECT_FALSE(connected());
  EXPECT_EQ(queued(), 0U);
}

TEST(CloudoutHtml, HeadingsComeFirstAndThenTheParagraphsAfterThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"<p>lost</p><h3>a</h3><p>lost</p><h3>b</h3><p>c</p><P>x</P><p><b>d</b></p>",
       "a b c <b>d</b>"},
      {"</p><p>a</p>", "a"},
      {"<h3>open<p>a</p><p>open", "a"},
      {"<p></p><p>a</p>", " a"},
  };
  const test_host_t host;
  for (const auto& [page, text] : cases) {
    EXPECT_STREQ(cloudout_parse_html_response(page)->buf, text);
  }
}

}  // namespace
