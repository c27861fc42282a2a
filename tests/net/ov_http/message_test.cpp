/*
 * Exercises the message object of the second HTTP layer: its header setters, its content type, its
 * payload entries and the directive that adds a header. Message headers and part headers are
 * separate lists, and most checks compare the text that describe makes of the message. Setters
 * that refuse a text throw, and the tests then look for traces left in the message. The fixture
 * owns one request and feeds hand-made directives to it, while the test host collects the log.
 */
#include "common/net/ov_http/message.h"

#include <gmock/gmock.h>

#include "common/support/string.h"
#include "tests/fixture/test_host.h"
#include "tests/net/ov_http/transcript.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class SecondLayerMessage : public testing::Test {
 protected:
  // The file name and line number are fixed because they turn up in the warning that one test
  // compares word for word.
  void apply_directive(const char* args) {
    ov_directive_t directive{};
    directive.keyword = "AddHeader";
    directive.args = args;
    directive.filename = "a.conf";
    directive.line = 7;
    ov_http_header_set_from_directive(http, &directive);
  }

  test_host_t host;
  const ov_http_request_ptr owner = ov_http_request_new(HTTP_POST);
  // Has to follow owner, from which it is initialized, and is valid as long as owner lives.
  ov_http_request_t* const http = owner.get();
};

TEST_F(SecondLayerMessage, SettingAHeaderChangesOnlyTheFirstFieldOfThatName) {
  EXPECT_TRUE(ov_http_header_set(http, "Name", "1"));
  EXPECT_TRUE(ov_http_header_setf(http, "Other", "%s-%d", "x", 12));
  // With true the call adds a second field instead of replacing the first one. The later "NAME"
  // then matches without regard to case and changes the first field to 3, which keeps its spelling
  // "Name", while "name" stays at 2.
  EXPECT_TRUE(ov_http_header_set_ex(http, true, "name", "2", false));
  EXPECT_TRUE(ov_http_part_header_set(http, "Name", "part"));
  EXPECT_TRUE(ov_http_header_set(http, "NAME", "3"));
  EXPECT_EQ(describe(*http), "0 Name=3;Other=x-12;name=2;");

  // An empty or null value removes the first field of that name, so "name=2" becomes the one that
  // a lookup finds. The result tells whether anything was changed: removing a missing field,
  // adding an empty one or giving no name returns false.
  EXPECT_TRUE(ov_http_header_set(http, "NAME", ""));
  EXPECT_TRUE(ov_http_header_set(http, "other", nullptr));
  EXPECT_FALSE(ov_http_header_set(http, "Missing", ""));
  EXPECT_FALSE(ov_http_header_set_ex(http, true, "name", "", false));
  EXPECT_FALSE(ov_http_header_set(http, "", "1"));
  EXPECT_FALSE(ov_http_header_set(http, nullptr, "1"));
  EXPECT_EQ(describe(*http), "0 name=2;");

  EXPECT_STREQ(ov_http_header_get(http, "NAME"), "2");
  // The same name in the part headers is a field of its own, untouched by the sets and the removal
  // above.
  EXPECT_STREQ(ov_http_part_header_get(http, "NAME"), "part");
  EXPECT_EQ(ov_http_header_get(http, "Other"), nullptr);
  EXPECT_EQ(ov_http_header_get(http, nullptr), nullptr);
}

TEST_F(SecondLayerMessage, NoSetterTakesATransferCoding) {
  const std::string refused =
      "HTTP header 'transfer-ENCODING' cannot be set: the writer frames the body with its length";
  EXPECT_EQ(error_of([&] { ov_http_header_set(http, "transfer-ENCODING", "chunked"); }), refused);
  EXPECT_EQ(error_of([&] { ov_http_part_header_set(http, "transfer-ENCODING", "chunked"); }),
            refused);
  EXPECT_EQ(error_of([&] { ov_http_header_setf(http, "transfer-ENCODING", "%s", "chunked"); }),
            refused);
  EXPECT_EQ(error_of([&] { apply_directive("transfer-ENCODING: chunked"); }), refused);
  EXPECT_EQ(describe(*http), "0 ");
  // ov_http_header_store does not share the refusal. Messages that were read from a stream do
  // carry this field, as the parser tests expect.
  EXPECT_TRUE(ov_http_header_store(http, "Transfer-Encoding", "chunked"));
}

TEST_F(SecondLayerMessage, NoSetterTakesANameThatIsNoTokenOrAControlByteInAValue) {
  // The error gives the first bad byte as two hex digits. For "1\r\nB: 2" that is 0D, the carriage
  // return, and the 0A behind it is not reached.
  const auto invalid = [](const char* byte, const char* place) {
    return "Invalid character (0x" + std::string(byte) + ") in HTTP header " + place;
  };
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"Content-Length ", "3"}, invalid("20", "name")},
      {{"X(a)", "1"}, invalid("28", "name")},
      {{"X/Y", "1"}, invalid("2F", "name")},
      {{"X,Y", "1"}, invalid("2C", "name")},
      {{"X@Y", "1"}, invalid("40", "name")},
      {{"X\tY", "1"}, invalid("09", "name")},
      {{"A", "1\v2"}, invalid("0B", "value")},
      {{"A", "\x1b[0m"}, invalid("1B", "value")},
      {{"A", "1\r\nB: 2"}, invalid("0D", "value")},
      {{"A", "\x7f"}, invalid("7F", "value")},
  };
  for (const auto& [header, error] : cases) {
    const auto& [name, value] = header;
    EXPECT_EQ(error_of([&] { ov_http_header_set(http, name, value); }), error) << name;
    EXPECT_EQ(error_of([&] { ov_http_part_header_set(http, name, value); }), error) << name;
  }
  EXPECT_EQ(error_of([&] { apply_directive("X(a): 1"); }), invalid("28", "name"));
  EXPECT_EQ(describe(*http), "0 ");
  // A tab and the byte 0x80 are taken in a value, although the tab was refused in a name above.
  EXPECT_TRUE(ov_http_header_set(http, "X-A", "tab\tand \x80 obs-text"));
}

TEST_F(SecondLayerMessage, TheContentTypeAndItsHeaderChangeTogether) {
  ov_http_header_set(http, "Content-Type", "application/octet-stream");
  // The argument points into the header that the call replaces, and on the next line into the
  // stored content type itself. The setter must not drop the old string before it has used the new
  // one.
  ov_http_header_set_content_type(http, ov_http_header_get(http, "Content-Type"));
  ov_http_header_set_content_type(http, http->content_type->c_str());
  EXPECT_EQ(http->content_type, "application/octet-stream");
  EXPECT_EQ(describe(*http), "0 Content-Type=application/octet-stream;");

  ov_http_header_set_content_type(http, nullptr);
  EXPECT_EQ(http->content_type, std::nullopt);
  EXPECT_THAT(http->headers, IsEmpty());

  // Here just the header was set, not the content type, and clearing the type still has to remove
  // the header.
  ov_http_header_set(http, "Content-Type", "text/plain");
  ov_http_header_set_content_type(http, nullptr);
  EXPECT_THAT(http->headers, IsEmpty());
}

TEST_F(SecondLayerMessage, RefusesTextThatWouldInjectALine) {
  for (const char* text : {"a\r\nEvil: 1", "a\nb", "a\r"}) {
    EXPECT_THROW(ov_http_header_set(http, text, "1"), ov_error_t);
    EXPECT_THROW(ov_http_header_set(http, "A", text), ov_error_t);
    EXPECT_THROW(ov_http_part_header_set(http, "A", text), ov_error_t);
    EXPECT_THROW(ov_http_header_set_content_type(http, text), ov_error_t);
    EXPECT_THROW(ov_http_request_set_uri(http, text), ov_error_t);
  }
  // A blank ends the URI in a request line, so this text would supply a version of its own. That
  // is why a URI may not hold a space, while a header value may.
  EXPECT_THROW(ov_http_request_set_uri(http, "/ HTTP/1.0"), ov_error_t);
  EXPECT_THAT(http->headers, IsEmpty());
  EXPECT_THAT(http->part_headers, IsEmpty());
  EXPECT_EQ(http->content_type, std::nullopt);
  EXPECT_EQ(http->uri, "");
}

TEST_F(SecondLayerMessage, DebugLinesHideCredentialsAndCookies) {
  // The debug level must be on, or the absence of "s3cret" from the log would prove nothing.
  host.configure_globals("LogLevel debug");
  for (const char* name : {"authorization", "Proxy-Authorization", "COOKIE", "Set-Cookie"}) {
    ov_http_header_set(http, name, "s3cret");
    EXPECT_STREQ(ov_http_header_get(http, name), "s3cret");
  }
  ov_http_header_set(http, "Accept", "*/*");
  EXPECT_EQ(host.logged("s3cret"), 0U);
  EXPECT_EQ(host.logged("set header 'COOKIE': '<hidden>'"), 1U);
  EXPECT_EQ(host.logged("set header 'Accept': '*/*'"), 1U);
}

TEST_F(SecondLayerMessage, TakesAHeaderFromADirective) {
  // The field is split at its first colon and the blanks around that colon are dropped, so the
  // later colons of the URL stay in the value.
  apply_directive("Referer : http://example.com:80/");
  EXPECT_THAT(host.log(), IsEmpty());
  // An empty value means removal, and with no such field to remove the setter changes nothing,
  // which is what the warning reports.
  apply_directive("Missing:");
  EXPECT_THAT(host.log(),
              ElementsAre("WARNING AddHeader: operation has no effect in file 'a.conf' at line 7"));
  EXPECT_THAT(error_of([&] { apply_directive("Name"); }),
              HasSubstr("AddHeader: Missing ':' from header field definition"));
  EXPECT_THAT(error_of([&] { apply_directive(": 1"); }), HasSubstr("AddHeader:  empty field name"));
  EXPECT_EQ(describe(*http), "0 Referer=http://example.com:80/;");
}

TEST_F(SecondLayerMessage, LinesExtendTheLastEntry) {
  // The length is given because the line holds a zero byte, at which a plain C string would end.
  const ov_string_ptr line = ov_string_make({"a\0b", 3});
  EXPECT_EQ(ov_http_payload_next(http), nullptr);
  // With no entry yet, the line starts one. After "first" it is joined to that entry with a line
  // break instead, which makes 5 + 2 + 3 = 10 bytes.
  ov_http_payload_add_line(http, line.get());
  ov_http_payload_add_simple(http, "first");
  ov_http_payload_add_line(http, line.get());
  EXPECT_THAT(entries_of(http),
              ElementsAre(std::string("a\0b", 3), std::string("first\r\na\0b", 10)));
  EXPECT_EQ(ov_http_payload_next(http), nullptr);

  // Begins a reading and then clears the payload under it. Entries added afterwards are not handed
  // out by ov_http_payload_next, so the old reading does not continue into them.
  ov_http_payload_begin(http);
  ov_http_payload_clear(http);
  EXPECT_FALSE(ov_http_payload_exists(http));
  ov_http_payload_add_line(http, line.get());
  // An empty text still makes an entry of its own.
  ov_http_payload_add_simple(http, "");
  EXPECT_EQ(ov_http_payload_next(http), nullptr);
  EXPECT_THAT(entries_of(http), ElementsAre(std::string("a\0b", 3), ""));

  ov_http_payload_free(http);
  EXPECT_THAT(entries_of(http), IsEmpty());
}

TEST_F(SecondLayerMessage, ResetLeavesOnlyAZeroLength) {
  ov_http_header_set(http, "A", "1");
  ov_http_part_header_set(http, "B", "2");
  ov_http_payload_add_simple(http, "x");
  ov_http_reset(http);
  // The zero length is part of the reset state, so a message object that is used again shows
  // Content-Length=0 unless its new headers replace it.
  EXPECT_EQ(describe(*http), "0 Content-Length=0;");
  EXPECT_THAT(http->part_headers, IsEmpty());
}

}  // namespace
