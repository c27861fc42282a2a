/*
 * Feeds multipart bodies to the callback parser and checks which callbacks run, with which bytes
 * and where parsing stops. Most bodies go through multipart_transcript, which turns the callbacks
 * into one string, and they are cut at each position because a delimiter may be spread over two
 * reads. The other tests call the parser directly, to see which memory the data lies in and what
 * happens when a callback refuses.
 */
#include "common/net/ov_http/multipart.h"

#include <gmock/gmock.h>

#include "tests/net/ov_http/transcript.h"

namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;

TEST(Multipart, GivesTheSameCallbacksHoweverTheBodyIsSplit) {
  // In the expected text "<" begins a part, "=" and ";" follow a header's name and value, "|" ends
  // the headers, ">" ends the part and "." the body. "!14" is the offset of the byte that was
  // refused: in "--b\r\n\r\nx\r\n--b x" the second delimiter ends at 12, the blank is 13 and the x
  // is 14.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"--b\r\nA: 1\r\n\r\nxy\r\n--b--", "<A=1;|xy>."},
      {"--b\r\n\r\n\r\n--b\r\nA-b:  1 2 \r\nC:\r\n\r\nz\r\n--b--", "<|><A-b=1 2 ;C=;|z>."},
      {"--b\r\n\r\nx\r\n--b--\r\n--b\r\n\xff", "<|x>."},
      // Data that only looks like the beginning of a delimiter.
      {"--b\r\n\r\n\r\r\n\r\n-\r\n--\r\n--c\n--b\0\r\r\n--b--"sv,
       "<|\r\r\n\r\n-\r\n--\r\n--c\n--b\0\r>."sv},
      // A delimiter begins a line, also the data of a part; before the first is a preamble.
      {"pre--b\r\n\r\n--b\r\n\r\nx--b\r\n--b--", "<|x--b>."},
      {"--b\r\n\r\n--b\r\n\r\n-x\r\n--b--epilogue", "<|><|-x>."},
      {"--b--\r\n--c\r\n--b\r\r--bx\r\n--b\r\n\r\n--b--", "<|>."},
      // Transport padding: blanks between a delimiter and its line end.
      {"--b \t\r\n\r\nx\r\n--b  \r\n\r\ny\r\n--b--", "<|x><|y>."},
      {"--b\r\n\r\nx\r\n--b x\r\n", "<|x>!14"},
      // Cut short.
      {"--b\r\n\r\nxy", "<|xy"},
      {"--b\r\n\r\nxy\r\n--", "<|xy"},
      // Malformed.
      {"preamble\r\n--b\r\n", "<"},
      {"--c\r\n--b", ""},
      {"--b\r\nA1: 1\r\n", "<!6"},
      {"--b\r\nA: 1\rx", "<A=1;!10"},
      {"--b\r\n\rx", "<!6"},
      {"--b\r\n\r\nx\r\n--bx", "<|x>!13"},
      {"--b\r\n\r\nx\r\n--b\rx", "<|x>!14"},
      {"--b\r\n\r\nx\r\n--b-x", "<|x>!14"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(multipart_transcript("--b", split(body, 1, 1)), expected);
    for (size_t position = 0; position < body.size(); ++position) {
      EXPECT_EQ(multipart_transcript("--b", split(body, position)), expected) << position;
    }
  }
}

TEST(Multipart, HandsOnDataInPlaceAndWhatItHeldBackSeparately) {
  std::vector<std::string_view> pieces;
  // The other callbacks stay null, and the parser has to pass over them.
  const ov_multipart_callbacks_t callbacks = {
      .on_part_data = [](ov_multipart_parser_t* parser, std::string_view bytes) {
        static_cast<decltype(pieces)*>(ov_multipart_parser_get_data(parser))->push_back(bytes);
        return 0;
      }};
  const ov_multipart_parser_ptr parser = ov_multipart_parser_new("--b", &callbacks);
  ov_multipart_parser_set_data(parser.get(), &pieces);
  const std::string_view body = "--b\r\nA: 1\r\n\r\none\r\n-two\r\n--b--";

  EXPECT_EQ(ov_multipart_parser_execute(parser.get(), body), body.size());
  // "\r\n-" could be the start of "\r\n--b", so it is held back until the "t" rules that out. It
  // then comes as a piece of its own, while "one" still points into the body.
  ASSERT_THAT(pieces, ElementsAre("one", "\r\n-", "two"));
  EXPECT_EQ(pieces[0].data(), body.data() + body.find("one"));
}

TEST(Multipart, StopsAtTheByteThatACallbackRefusesAndStaysThere) {
  const auto refuse = [](auto...) { return 1; };
  const std::string_view body = "--b\r\nA: 1\r\n\r\nxy\r\n--b--";
  // Each number is the offset of the byte at which the callback runs: a name is complete at its
  // colon (6), a value at its carriage return (9), data at the line break that may start a
  // delimiter (15) and the body at its last dash (21).
  const std::pair<ov_multipart_callbacks_t, size_t> cases[] = {
      {{.on_part_begin = refuse}, 4},   {{.on_header_name = refuse}, 6},
      {{.on_header_value = refuse}, 9}, {{.on_part_headers_end = refuse}, 13},
      {{.on_part_data = refuse}, 15},   {{.on_part_end = refuse}, 19},
      {{.on_body_end = refuse}, 21},
  };
  for (const auto& [callbacks, position] : cases) {
    const ov_multipart_parser_ptr parser = ov_multipart_parser_new("--b", &callbacks);
    EXPECT_EQ(ov_multipart_parser_execute(parser.get(), body), position);
    // The parser remembers the refusal, so going on from the refused byte consumes nothing.
    EXPECT_EQ(ov_multipart_parser_execute(parser.get(), body.substr(position)), 0U) << position;
  }
}

}  // namespace
