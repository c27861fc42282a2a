/*
 * Builds headers, requests and message bodies in memory, with no connection, and checks what the
 * functions that change them leave behind. Most checks compare the whole list or message as text,
 * through header_lines() or describe(), so order, spelling and leftovers are covered at once.
 * Header lists can share their entries, so several tests change one list and then look at another.
 * A refused header is reported by an exception, whose text error_of() gives.
 */
#include <gmock/gmock.h>

#include <set>

#include "common/net/http/random.h"
#include "common/support/string.h"
#include "tests/net/http/http_rig.h"

namespace {

using testing::ElementsAre;

// No test names the host; it is here to exist for as long as a test runs.
class Messages : public testing::Test {
 protected:
  test_host_t host;
};

// Takes the route of a received line: parse it, then set the result. It returns false when the
// list already holds a header of that name with an equal value, even if others of the name are
// removed on the way.
bool set_header(ov_http_headers_t* headers, std::string_view line) {
  ov_http_parsed_header_t parsed;
  ov_http_parse_header(line, &parsed);
  return ov_http_set_header_parsed(headers, &parsed);
}

TEST_F(Messages, SettingAHeaderLeavesOneOfItsNameAndKeepsAnEqualOneInPlace) {
  ov_http_headers_t headers;
  add_header(&headers, "NAME", "a");
  add_header(&headers, "name", "b");
  add_header(&headers, "Names", "c");
  add_header(&headers, "NAME", "a");
  // Copied before any change, so it shows which changes to the original reach entries that both
  // lists share.
  ov_http_headers_t sharing;
  ov_http_headers_copy_shared(&sharing, &headers, false);

  // Names compare without case, values exactly. The first "a" keeps its place and takes the new
  // spelling; "b" and the second "a" go. "Names" is another name and stays.
  EXPECT_FALSE(set_header(&headers, "Name: a"));
  EXPECT_THAT(header_lines(headers), ElementsAre("Name: a", "Names: c"));
  // "A" is not equal to "a", so the old header is removed and the new one goes to the end.
  EXPECT_TRUE(set_header(&headers, "Name: A"));
  EXPECT_THAT(header_lines(headers), ElementsAre("Names: c", "Name: A"));

  // Removing entries from the original left the copy with all four. The new spelling of the first
  // does show here, because that entry is shared.
  EXPECT_THAT(header_lines(sharing), ElementsAre("Name: a", "name: b", "Names: c", "NAME: a"));
  EXPECT_EQ(ov_http_get_header(&sharing, "nAME", false), sharing.first);
  EXPECT_EQ(ov_http_get_header(&sharing, "nAME", true), sharing.last);
  // "Nam" is a prefix of names in the list, so a comparison that stopped at its length would find
  // one.
  EXPECT_EQ(ov_http_headers_get_value(&sharing, "Nam"), nullptr);
  EXPECT_FALSE(ov_http_delete_header(&sharing, "Nam"));
  EXPECT_TRUE(ov_http_delete_header(&sharing, "name"));
  EXPECT_THAT(header_lines(sharing), ElementsAre("Names: c"));
}

TEST_F(Messages, NoSetterTakesAHeaderThatFramesTheMessageOrIsMalformed) {
  ov_http_headers_t headers;
  add_header(&headers, "A", "1");
  // Any string object can serve as the method, so the name of the header above is used.
  const ov_http_message_ptr request =
      ov_http_message_new_request(headers.first->shared->name.get(), nullptr, nullptr);
  // Three ways to set a header are tried, as each has to refuse these names by itself. The mixed
  // case shows that the check ignores case, while the error quotes the name as given.
  for (const std::string name : {"Content-Length", "transfer-encoding", "HOST"}) {
    const std::string refused =
        "HTTP header '" + name + "' cannot be set: the writer alone writes it";
    EXPECT_EQ(error_of([&] { add_header(&headers, name, "5"); }), refused);
    EXPECT_EQ(error_of([&] { set_header(&headers, name + ": 5"); }), refused);
    EXPECT_EQ(error_of([&] {
                ov_http_message_set_header(request.get(), ov_string_make(name),
                                           ov_string_make("5"));
              }),
              refused);
  }
  // Nor one that is another header to some readers, or that ends a line for some of them.
  const std::pair<std::pair<std::string, std::string>, std::string> malformed[] = {
      {{"Content-Length ", "3"}, "Invalid character (0x20) in HTTP header name"},
      {{"X(a)", "1"}, "Invalid character (0x28) in HTTP header name"},
      {{"X/Y", "1"}, "Invalid character (0x2F) in HTTP header name"},
      {{"X,Y", "1"}, "Invalid character (0x2C) in HTTP header name"},
      {{"X@Y", "1"}, "Invalid character (0x40) in HTTP header name"},
      {{"", "1"}, "HTTP header name cannot be empty"},
      {{"A", "1\v2"}, "Invalid character (0x0B) in HTTP header value"},
      {{"A", "\x1b[0m"}, "Invalid character (0x1B) in HTTP header value"},
      {{"A", "1\r\nB: 2"}, "Invalid character (0x0D) in HTTP header value"},
  };
  for (const auto& [header, error] : malformed) {
    const auto& [name, value] = header;
    EXPECT_EQ(error_of([&] { add_header(&headers, name, value); }), error) << name;
    EXPECT_EQ(error_of([&] {
                ov_http_message_set_header(request.get(), ov_string_make(name),
                                           ov_string_make(value));
              }),
              error)
        << name;
  }
  // A refusal leaves nothing half done: the list still has its one header and the request has
  // none.
  EXPECT_THAT(header_lines(headers), ElementsAre("A: 1"));
  EXPECT_THAT(header_lines(request->headers), ElementsAre());
  EXPECT_FALSE(set_header(&headers, "A: 1"));
  // Only the full name is reserved; one that merely begins with it is allowed.
  EXPECT_TRUE(set_header(&headers, "Content-Lengths: 1"));
  EXPECT_TRUE(set_header(&headers, "B: tab\tand \x80 obs-text"));
}

TEST_F(Messages, CopiedAndMovedHeadersReplaceAllOfTheirNameOnRequest) {
  ov_http_headers_t src;
  add_header(&src, "A", "1");
  add_header(&src, "A", "2");
  ov_http_headers_t dst;
  add_header(&dst, "a", "old");
  add_header(&dst, "B", "kept");

  // The flag removes what dst held under a name in src, here "a: old" despite its case. The two
  // "A" headers of src do not replace each other.
  ov_http_headers_copy_shared(&dst, &src, true);
  EXPECT_THAT(header_lines(dst), ElementsAre("B: kept", "A: 1", "A: 2"));
  // The result is the same because the copies from the step before are replaced, not added to. A
  // move also empties src.
  ov_http_headers_move_shared(&dst, &src, true);
  EXPECT_THAT(header_lines(dst), ElementsAre("B: kept", "A: 1", "A: 2"));
  EXPECT_THAT(header_lines(src), ElementsAre());
}

TEST_F(Messages, ARequestKeepsThePathAndHeadersThatItWasMadeWith) {
  ov_string_t method;
  ov_string_init_const(&method, "POST");
  ov_http_headers_t headers;
  add_header(&headers, "A", "1");
  ov_http_path_t* path = nullptr;
  // The result says whether the path changed: null to null does not, and "logs" becomes "/logs",
  // so setting "/logs" next changes nothing either.
  EXPECT_FALSE(ov_http_set_path(&path, nullptr));
  EXPECT_TRUE(ov_http_set_path(&path, ov_string_make("logs")));
  EXPECT_FALSE(ov_http_set_path(&path, ov_string_make("/logs")));
  ov_http_messages_t queue;
  ov_http_message_push(&queue, ov_http_message_new_request(&method, path, &headers));

  // An empty path becomes "/". Neither this nor clearing the headers may reach the request that is
  // already queued.
  EXPECT_TRUE(ov_http_set_path(&path, ov_string_make("")));
  ov_http_headers_clear(&headers);
  ov_http_message_push(&queue, ov_http_message_new_request(&method, path, &headers));
  EXPECT_TRUE(ov_http_set_path(&path, nullptr));

  const ov_http_message_ptr first = ov_http_message_pop(&queue);
  EXPECT_STREQ(ov_http_message_get_path(first.get())->buf, "/logs");
  EXPECT_STREQ(ov_http_message_get_header_value(first.get(), "a")->buf, "1");
  EXPECT_STREQ(ov_http_message_get_path(ov_http_message_pop(&queue).get())->buf, "/");
  EXPECT_EQ(ov_http_message_pop(&queue), nullptr);
}

TEST_F(Messages, ABodyReleasesWhatItWasHandedOnce) {
  int released = 0;
  const auto count = [](void* counter) { ++*static_cast<int*>(counter); };
  const ov_http_message_ptr message = ov_http_message_new(OV_HTTP_MESSAGE_BODY_PART);
  // An empty buffer is not stored, so its release function runs at once: the count is 1 while the
  // message still lives.
  ov_http_message_append_buffer_ex(message.get(), "", 0, &released, count);
  ov_http_message_append_string(message.get(), ov_string_make("").release(), false);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(ov_http_message_get_body(message.get(), nullptr), 0U);

  // From here the body gets one piece of each kind of ownership: shared, taken over, freed with
  // free(), released by a callback, and a nested part. Replacing the body must end each in its own
  // way, once.
  const ov_string_ptr shared = ov_string_make("shared");
  ov_http_message_append_string(message.get(), shared.get(), true);
  ov_http_message_append_string(message.get(), ov_string_make("taken").release(), false);
  ov_http_message_append_buffer(message.get(), static_cast<char*>(std::calloc(1, 1)), 1);
  ov_http_message_append_buffer_ex(message.get(), "owned", 5, &released, count);
  ov_http_message_append_body_part(message.get(), ov_http_message_new(OV_HTTP_MESSAGE_BODY_PART));
  ov_http_message_set_body_shared(message.get(), "new", 3);
  EXPECT_EQ(released, 2);
  // Setting a body replaces the content but keeps the part; the null body below removes the part
  // too.
  EXPECT_EQ(describe(message.get()), "<new> []");

  ov_http_message_set_body_shared(message.get(), nullptr, 0);
  EXPECT_EQ(describe(message.get()), "");
}

TEST_F(Messages, HeaderParametersAreFoundByName) {
  // Blanks around a name and its value are dropped; a semicolon inside quotes does not separate;
  // backslashes stay in the value; an unclosed quote runs to the end; the last of two equal names
  // wins.
  const std::pair<const char*, const char*> cases[] = {
      {"text/x; A = one ;b=two", "one |two"},
      {"a=\"q;\\\"b=x\" junk;; b=\"open\\", "q;\\\"b=x|open\\"},
      {"a=first; a=second; b=", "second|(none)"},
      {"a; xb=1", "(none)|(untouched)"},
      {"b=above the maximum", "(untouched)|above the maximum"},
  };
  for (const auto& [value, expected] : cases) {
    // The preset value stays when a name does not occur, as for "b" in "a; xb=1". A name without a
    // value gives null instead. The value of 17 characters comes back whole although "b" has 5 as
    // its third field.
    ov_http_header_param_t params[] = {{"a", 1, 0, "(untouched)", 11},
                                       {"b", 1, 5, "(untouched)", 11}};
    ov_http_parse_header_params(value, -1, params, 2);
    const auto text = [](const ov_http_header_param_t& param) {
      return param.value != nullptr ? std::string(param.value, param.value_len) : "(none)";
    };
    EXPECT_EQ(text(params[0]) + "|" + text(params[1]), expected);
  }
}

TEST_F(Messages, RandomTextUsesTheWholeAlphabetAndLeavesTheProcessGeneratorAlone) {
  // After the same seed rand() must give the same number again, which it would not if the calls in
  // between had drawn from it.
  std::srand(1);
  const int expected = std::rand();
  std::srand(1);
  // One character more than is asked for, so that a write past the end, even of a terminating
  // null, would change the last "!".
  std::string first(5001, '!');
  std::string second = first;
  EXPECT_EQ(ov_http_random_string(first.data(), 5000), 5000U);
  ov_http_random_string(second.data(), 5000);

  EXPECT_EQ(std::rand(), expected);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.back(), '!');
  // With 5000 even draws from 62 characters, the chance of missing one is about 62 * (61/62)^5000,
  // less than 10^-30, so this does not fail by luck.
  const std::set<char> used(first.begin(), first.end() - 1);
  EXPECT_EQ(std::string(used.begin(), used.end()),
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
