// The parser against node's own HTTP parser, run strictly, on generated and mutated streams of
// requests and answers: both must agree on whether each stream is accepted, and on the start line,
// headers, body and end of every message, except where a choice listed below says otherwise.

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "common/support/ascii.h"
#include "tests/net/http/http_rig.h"

namespace {

// All the streams are held in memory together, because node reads them in one run before this
// library reads any.
constexpr size_t CASES = 20000;
// A fixed seed repeats the same streams on each run with one standard library. The output of
// mt19937 is laid down by the C++ standard, but that of uniform_int_distribution and shuffle is
// not, so another library may produce other streams.
constexpr uint32_t SEED = 20261230;

// How one reader took one stream.
struct reading_t {
  std::vector<std::string> messages;  // as describe() gives them
  // Runs parallel to messages: ends[i] is the offset in the stream just past messages[i].
  std::vector<size_t> ends;
  enum outcome_t { COMPLETE, INCOMPLETE, REFUSED } outcome = COMPLETE;
  // Filled for a refusal. It can outlast one: end_at_close() may turn the outcome into COMPLETE
  // and leave this text in place.
  std::string error;

  // Nothing after an answer that ends the connection is read: the peer sends no more, and each
  // reader treats what follows in its own way.
  void end_at_close() {
    // Relies on describe() putting "(closes)" after the body, which it wraps in angle brackets, so
    // body text is not taken for the marker. The first such message becomes the last, and a
    // refusal or leftover bytes after it no longer count.
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].ends_with("(closes)")) {
        messages.resize(i + 1);
        ends.resize(i + 1);
        outcome = COMPLETE;
        return;
      }
    }
  }

  // The error texts are left out, since each reader words them in its own way. Comparing ends
  // catches readers that report the same message but stop at different bytes, which would shift
  // everything that follows.
  bool agrees_with(const reading_t& other) const {
    return messages == other.messages && ends == other.ends && outcome == other.outcome;
  }
};

const char* outcome_name(reading_t::outcome_t outcome) {
  switch (outcome) {
    case reading_t::COMPLETE:
      return "complete";
    case reading_t::INCOMPLETE:
      return "incomplete";
    case reading_t::REFUSED:
      return "refused";
  }
  return "?";
}

std::string printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      // Doubled, so that a backslash in the stream cannot be mistaken for the start of an escape
      // made here.
      text += "\\\\";
    } else if (c >= ' ' && c < 0x7f) {
      text += c;
    } else {
      char hex[8];
      // Without the cast a byte such as 0x80 would, where char is signed, widen to a negative int
      // and print as ffffff80 instead of 80.
      std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<uint8_t>(c));
      text += hex;
    }
  }
  return text;
}

std::string describe_reading(const reading_t& reading) {
  std::string text = outcome_name(reading.outcome);
  if (!reading.error.empty()) {
    text += " (" + reading.error + ")";
  }
  for (size_t i = 0; i < reading.messages.size(); ++i) {
    text += "\n    " + std::to_string(reading.ends[i]) + ": " + printable(reading.messages[i]);
  }
  return text;
}

// A stream to read, and what the readers made of it.
struct case_t {
  bool is_request = false;
  std::string stream;
  std::vector<size_t> reads;  // the sizes of the reads that deliver it to this library
  reading_t ours;
  reading_t theirs;
  // Comes from node's result line. The test leaves such streams out of the comparison.
  bool is_upgrade = false;  // after which the stream speaks another protocol
};

// The stream from the first message on which the readers disagree.
std::string_view disputed(const case_t& test) {
  // If both readers end their first two messages at 40 and 90, and the third at 120 and 130, the
  // result starts at 90. If one reader merely has fewer messages, it starts after the last one
  // they share. The view points into test.stream and must not outlive it.
  size_t from = 0;
  for (size_t i = 0; i < test.ours.messages.size() && i < test.theirs.messages.size(); ++i) {
    if (test.ours.messages[i] != test.theirs.messages[i] ||
        test.ours.ends[i] != test.theirs.ends[i]) {
      break;
    }
    from = test.ours.ends[i];
  }
  return std::string_view(test.stream).substr(from);
}

// A way in which this library reads differently, and the rule of the HTTP standard behind it.
struct choice_t {
  // Also the key under which the test counts how many streams the choice explained, so it has to
  // differ from choice to choice.
  const char* what;
  const char* rule;
  // Called just for streams on which the readings differ; rest is what disputed() returns. A plain
  // function pointer is enough because the lambdas capture nothing.
  bool (*explains)(const case_t& test, std::string_view rest);
};

// Searches rather than matching the whole text, so a pattern must anchor itself with ^ or $ where
// the position counts. Case is ignored throughout: [0-9a-f] also takes "1F".
bool matches(std::string_view text, const char* pattern) {
  return std::regex_search(std::string(text), std::regex(pattern, std::regex::icase));
}

// The order counts: the test takes the first choice that explains a stream, so one that fits two
// is counted under the earlier. A pattern that is too wide would hide real differences, which is
// why most entries also check an error or outcome.
const std::vector<choice_t>& choices() {
  static const std::vector<choice_t> listed = {
      {"An empty chunk-size line is taken as the last chunk; node refuses it",
       "kept from the design: no reader can split the stream elsewhere, since node refuses it",
       [](const case_t& test, std::string_view rest) {
         // An empty chunk-size line shows up as CR LF CR LF: the line end after a chunk's data,
         // then the empty line itself.
         return test.theirs.error == "HPE_INVALID_CHUNK_SIZE" && matches(rest, "\r\n\r\n");
       }},
      {"A close right after the last chunk ends the message; node wants the empty line",
       "RFC 9112 8: a message whose end is not seen is incomplete, but the close leaves only "
       "trailer fields unread, which are dropped anyway",
       [](const case_t& test, std::string_view rest) {
         // Fits a last-chunk line such as "000;a": zeros at the start of a line, then anything up
         // to its CR LF.
         return test.theirs.outcome == reading_t::INCOMPLETE && matches(rest, "\r\n0+[^\r]*\r\n");
       }},
      {"Blanks before a chunk extension's semicolon, and around its '=', are accepted",
       "RFC 9112 7.1.1 puts BWS there, and RFC 9110 5.6.3 says a recipient must accept BWS",
       [](const case_t& test, std::string_view rest) {
         // Fits "5; a = 1": hex digits that open a line, a semicolon, and a blank later on that
         // line.
         return (test.theirs.error == "HPE_INVALID_CHUNK_SIZE" ||
                 test.theirs.error == "HPE_STRICT") &&
                matches(rest, "\r\n[0-9a-f]+[ \t]*;[^\r]*[ \t]");
       }},
      {"Transfer codings other than chunked are refused, also where node reads to the close",
       "RFC 9112 6.1: a recipient that cannot decode a transfer coding cannot read the body; "
       "RFC 9112 6.3 rule 4",
       [](const case_t& test, std::string_view rest) {
         return test.ours.error.starts_with("Unsupported Transfer-Encoding") &&
                matches(rest, "transfer-encoding:");
       }},
      {"Transfer-Encoding in an HTTP/1.0 answer is refused",
       "RFC 9112 6.1: such framing is faulty, even with a Content-Length",
       [](const case_t& test, std::string_view rest) {
         return test.ours.error == "Transfer-Encoding header in an HTTP/1.0 response" &&
                matches(rest, "HTTP/1\\.0 ");
       }},
      {"A line is judged once it ends; node refuses a bad one at its first bad byte",
       "the same bytes are refused; a peer that closes in mid-line has sent no message",
       [](const case_t& test, std::string_view rest) {
         // With "HTTP/1.1 200 OK" CR LF "X-A" as the rest, last is "X-A", a line that never ended.
         // If the rest finishes with CR LF, last is empty and the choice does not apply; without
         // any CR LF, the whole rest is the unfinished line. Equal messages ensure that the
         // readers differ on this tail alone.
         const size_t line_end = rest.rfind("\r\n");
         const std::string_view last = rest.substr(line_end == rest.npos ? 0 : line_end + 2);
         return test.ours.outcome == reading_t::INCOMPLETE &&
                test.theirs.outcome == reading_t::REFUSED &&
                test.ours.messages == test.theirs.messages && !last.empty();
       }},
      {"Connection: close wins over keep-alive in HTTP/1.0",
       "RFC 9112 9.3 and 9.6: with the close option the connection does not persist",
       [](const case_t& /*test*/, std::string_view rest) {
         // Looks for an HTTP/1.0 status line, skips whole header lines, and then wants both
         // options in one Connection line, in either order, such as "Keep-Alive, close".
         return matches(rest,
                        "(^|\n)HTTP/1\\.0 [^\n]*\n([^\r]*\r\n)*connection:[^\r]*"
                        "(keep-alive[^\r]*close|close[^\r]*keep-alive)");
       }},
      {"Equal Content-Length lines are one length; node refuses the second line",
       "RFC 9110 8.6: a recipient may replace equal duplicate values with one",
       [](const case_t& test, std::string_view /*rest*/) {
         return test.theirs.error == "HPE_UNEXPECTED_CONTENT_LENGTH";
       }},
      {"An interim answer is no answer: its headers, Connection among them, count for nothing, and "
       "a stream that ends after it is incomplete",
       "RFC 9110 15.2: a client reads past 1xx answers to the final one",
       [](const case_t& test, std::string_view rest) {
         // Node's error here means bytes after a message that announced the close. An interim
         // answer with "Connection: close" causes it, because this library reads on to the answer
         // behind it.
         return (test.theirs.error == "HPE_CLOSED_CONNECTION" ||
                 test.ours.outcome == reading_t::INCOMPLETE) &&
                matches(rest, "^HTTP/1\\.[01] 1[0-9][0-9]|\nHTTP/1\\.[01] 1[0-9][0-9]");
       }},
      {"Only HTTP/1.1 requests are read",
       "kept from the design: the requests that this library reads come from its own peers",
       [](const case_t& test, std::string_view rest) {
         // The first line is cut before its LF, so it still ends in CR, which the pattern expects
         // ahead of $. "GET / HTTP/1.1" is thus excluded. Without an LF, find() gives npos and the
         // whole rest is taken.
         return test.is_request && test.ours.error.starts_with("Invalid HTTP request line") &&
                !matches(rest.substr(0, rest.find('\n')), " HTTP/1\\.1\r$");
       }},
      {"Any token is a method",
       "RFC 9110 9.1: the method is a token; an unknown one is for the server to answer, not a "
       "parse error",
       [](const case_t& test, std::string_view /*rest*/) {
         return test.is_request && test.theirs.error == "HPE_INVALID_METHOD";
       }},
      {"A chunk extension without a name, or with '=' and no value or one that is neither a token "
       "nor a quoted string, is refused; node takes it",
       "RFC 9112 7.1.1: an extension's name is a token, and its value a token or a quoted "
       "string, never empty",
       [](const case_t& test, std::string_view rest) {
         // The alternatives in turn: "=" with no value, ";;" and a final ";" with no name, ";="
         // with no name before the sign, and a token that runs into a quote, as in a=b".
         return test.ours.error == "Invalid chunk size" &&
                matches(rest, "=(\r|;)|;;|;\r|;[ \t]*=|=[!#$%&'*+.^_`|~0-9a-z-]+\"");
       }},
      {"Only CR LF ends a line, also the empty lines before a start line",
       "RFC 9112 2.2: a recipient may take a lone LF for a line end, and need not",
       [](const case_t& test, std::string_view /*rest*/) {
         // The first pattern fits an error that quotes a line beginning with a stray CR or LF, the
         // second an error that names one of these two bytes inside a request line.
         return matches(test.ours.error, "(status|request) line: [\r\n]") ||
                matches(test.ours.error, "^Invalid character \\(0x0[ad]\\) in HTTP request line$");
       }},
      {"Trailing tabs are no part of a value; node keeps them in Connection, Content-Length and "
       "Transfer-Encoding",
       "RFC 9110 5.5: the blanks (OWS) around a field's value are no part of it",
       [](const case_t& /*test*/, std::string_view rest) {
         // Fits "Content-Length: 5" followed by a tab: a tab with nothing but blanks between it
         // and the CR.
         return matches(rest, "(connection|content-length|transfer-encoding):[^\r]*\t[ \t]*\r");
       }},
      {"A control byte in the status text is refused; node takes it",
       "RFC 9112 4: the reason phrase holds blanks, visible bytes and obs-text only",
       [](const case_t& test, std::string_view /*rest*/) {
         // The byte's hex value stands between the two parts compared, so any control byte fits.
         return test.ours.error.starts_with("Invalid character (0x") &&
                test.ours.error.ends_with(") in HTTP status line");
       }},
      {"One space separates the parts of a request line; node takes more",
       "RFC 9112 3: request-line = method SP request-target SP HTTP-version",
       [](const case_t& test, std::string_view /*rest*/) {
         // Two spaces in a row, either after the method, as in "GET  /", or after the target, as
         // in "GET /  HTTP/1.1".
         return test.is_request &&
                matches(test.ours.error, "^Invalid HTTP request line: [^ ]*( [^ ]+)?  ");
       }},
      {"A tab may separate the status code from its text; node refuses it",
       "kept from the design: it changes no framing, and node refuses it",
       [](const case_t& test, std::string_view rest) {
         return test.theirs.error == "HPE_INVALID_STATUS" &&
                matches(rest, "(^|\n)HTTP/1\\.[01] [0-9]{3}\t");
       }},
      {"A length past 2^63 - 1 is refused",
       "RFC 9110 8.6: a recipient must keep a large length from overflowing",
       [](const case_t& test, std::string_view /*rest*/) {
         // 2^63 - 1 is 9223372036854775807, which has 19 digits, so a number with fewer cannot be
         // past it.
         return matches(test.ours.error, "^Invalid Content-Length header value: [0-9]{19,}$");
       }},
  };
  return listed;
}

// This library's reading of a stream, in the given reads, ending with the peer's close.
reading_t read_ours(http_rig_t& rig, const case_t& test) {
  // parse() delivers the close by itself, after the last byte, and returns one event for each
  // message, then the error if there was one.
  const parse_result_t result =
      rig.parse(test.stream, test.reads,
                {.type = test.is_request ? OV_HTTP_MESSAGE_REQUEST : OV_HTTP_MESSAGE_RESPONSE});
  reading_t reading;
  for (const std::string& event : result.events) {
    if (event.starts_with("error: ")) {
      reading.outcome = reading_t::REFUSED;
      // Drops the seven characters of "error: ", leaving the text that the choices compare.
      reading.error = event.substr(7);
    } else {
      // parse() gives up at this event without reaching the close, so the reading would cover just
      // part of the stream.
      EXPECT_NE(event, "input full");
      reading.messages.push_back(event);
    }
  }
  reading.ends = result.ends;
  // A stream that stops in mid-message raises no error, so it shows only by the bytes left after
  // the last end. With an end of 90 in a stream of 92 bytes, a final CR LF leaves the reading
  // complete, while "HT" makes it incomplete.
  if (reading.outcome != reading_t::REFUSED) {
    // Empty lines before a start line are skipped.
    const size_t end = reading.ends.empty() ? 0 : reading.ends.back();
    const std::string_view rest = std::string_view(test.stream).substr(end);
    if (rest.find_first_not_of("\r\n") != std::string_view::npos) {
      reading.outcome = reading_t::INCOMPLETE;
    }
  }
  // Must come last: it may replace an outcome that the steps above have set.
  reading.end_at_close();
  return reading;
}

// Two digits make a byte: "0d" is 0 * 16 + 13, a CR. A single digit left at the end is ignored.
std::string from_hex_text(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(ov_hex_value(hex[i]) * 16 + ov_hex_value(hex[i + 1]));
  }
  return bytes;
}

// A line holds the error or "-", the upgrade flag and the number of messages, then an end and a
// hex text for each, all separated by blanks.
reading_t parse_theirs(const std::string& line, bool* is_upgrade) {
  std::istringstream fields(line);
  std::string error;
  int upgrade = 0;
  size_t count = 0;
  fields >> error >> upgrade >> count;
  reading_t reading;
  *is_upgrade = upgrade != 0;
  for (size_t i = 0; i < count; ++i) {
    size_t end = 0;
    std::string hex;
    fields >> end >> hex;
    reading.ends.push_back(end);
    // One character stands ahead of the hex digits and is dropped here. Thanks to it, even a
    // message without digits fills a field that >> can read.
    reading.messages.push_back(from_hex_text(std::string_view(hex).substr(1)));
  }
  // The parser reports this when the stream ends inside a message, which is no refusal of any
  // byte. The error stays empty, as it does for an incomplete reading of ours.
  if (error == "HPE_INVALID_EOF_STATE") {
    reading.outcome = reading_t::INCOMPLETE;
  } else if (error != "-") {
    reading.outcome = reading_t::REFUSED;
    reading.error = error;
  }
  reading.end_at_close();
  return reading;
}

// Streams of requests and answers, framed in every way that a peer might try.
class generator_t {
 public:
  // Each draw moves random_ on, so one pick() more or less in any method changes all the streams
  // after it, even with the same seed.
  explicit generator_t(uint32_t seed) : random_(seed) {}

  case_t next() {
    case_t test;
    // One stream in four holds requests, the others answers; the two are never mixed, as a parser
    // reads one kind per connection.
    test.is_request = pick(4) == 0;
    const size_t count = 1 + pick(3);
    for (size_t i = 0; i < count; ++i) {
      // Only the last message may have a body that runs to the close: earlier on, it would swallow
      // the messages behind it.
      const bool is_last = i + 1 == count;
      test.stream += test.is_request ? request(is_last) : answer(is_last);
    }
    // Two streams in three stay as generated. The others get one to three changes of a single
    // byte.
    for (size_t mutations = pick(3) == 0 ? 1 + pick(3) : 0; mutations > 0; --mutations) {
      mutate(test.stream);
    }
    // Sizes from 1 to 40 split messages at arbitrary points. They add up to one more than the
    // stream's length, so the list has an entry even for an empty stream; parse() takes a
    // remainder by its size.
    for (size_t left = test.stream.size() + 1; left > 0;) {
      const size_t size = 1 + pick(std::min<size_t>(left, 40));
      test.reads.push_back(size);
      left -= std::min(left, size);
    }
    return test;
  }

 private:
  // Gives 0 to count - 1. The count must be at least 1, since 0 - 1 would wrap round to the
  // largest size_t.
  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  // An entry listed twice is drawn twice as often. The reference points into items, so when the
  // list is a temporary the result must be copied within the same expression, as the callers do.
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }

  bool chance(size_t one_in) { return pick(one_in) == 0; }

  // Half the time the text stays as it is; otherwise each letter changes case with even odds. In
  // ASCII the two cases lie 32 apart.
  std::string in_any_case(std::string text) {
    if (chance(2)) {
      return text;
    }
    for (char& c : text) {
      if (chance(2)) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
      }
    }
    return text;
  }

  std::string body_text(size_t size) {
    // Line ends, digits and separators are included so that a reader that loses its place in a
    // body finds bytes that look like framing. The last two are outside ASCII.
    static constexpr std::string_view BYTES = "abcxyz0123\r\n;: -\t\"\x80\xff";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
      text += BYTES[pick(BYTES.size())];
    }
    return text;
  }

  // A size of 12 becomes "c" or "C", and one time in four gets one to three leading zeros, as in
  // "000c".
  std::string hex(size_t size) {
    char digits[32];
    std::snprintf(digits, sizeof(digits), chance(2) ? "%zx" : "%zX", size);
    return std::string(chance(4) ? 1 + pick(3) : 0, '0') + digits;
  }

  // Two times in three there is none. Well-formed and malformed ones are mixed without a label, as
  // the readers are to judge them. Joining two makes further cases: ";a=" and ";" give ";a=;".
  std::string extensions() {
    static const std::vector<std::string> ALL = {
        ";a",
        ";a=b",
        ";name=\"quoted; \\\"text\\\"\"",
        " ;a",
        "; a = 1",
        ";a;b=c",
        ";",
        ";a=",
        ";a b",
        ";a=\"open",
        ";a=b c",
        "\t;x=y",
        ";a=\"\\\x01\"",
        ";(a)",
        ";a=b,c",
    };
    std::string text;
    for (size_t count = chance(3) ? 1 + pick(2) : 0; count > 0; --count) {
      text += one_of(ALL);
    }
    return text;
  }

  // Cuts the data into chunks of 1 to 12 bytes. The loop never writes a chunk of size zero, which
  // would end the body early; empty data gives just the last chunk.
  std::string chunked_body(std::string_view data) {
    std::string text;
    while (!data.empty()) {
      const size_t size = std::min(data.size(), 1 + pick(12));
      text += hex(size) + extensions() + "\r\n" + std::string(data.substr(0, size)) + "\r\n";
      data.remove_prefix(size);
    }
    // The last chunk: usually "0", at times "00" or "000", which mean the same.
    text += std::string(chance(4) ? 1 + pick(3) : 1, '0') + extensions() + "\r\n";
    if (chance(4)) {
      // The third trailer has no colon and so is no valid field line.
      text += one_of<std::string>({"X-Trailer: 1\r\n", "A: b\r\nC: d\r\n", "Bad trailer\r\n"});
    }
    return text + "\r\n";
  }

  struct framing_t {
    std::vector<std::string> lines;
    // How message() writes the body, which need not be what the header lines claim.
    enum { LENGTH, CHUNKED, TO_THE_CLOSE } body = TO_THE_CLOSE;
  };

  framing_t framing(size_t body_size, bool may_close) {
    framing_t result;
    const std::string length = std::to_string(body_size);
    if (chance(2)) {
      result.body = framing_t::LENGTH;
      for (size_t count = chance(5) ? 2 : 1; count > 0; --count) {
        // Three of the entries are the plain length; the rest are variants or errors. With a body
        // of 5 bytes, length + "0" claims 50, so a reader that believes it takes the following
        // bytes for body.
        result.lines.push_back(
            in_any_case("Content-Length") + ":" + one_of<std::string>({" ", "", "  ", "\t"}) +
            one_of<std::string>({length, length, length, "0" + length, length + " ",
                                 length + ", " + length, length + ",", "+" + length, "-1",
                                 length + "0", "", "x", "99999999999999999999"}));
      }
    }
    if (chance(2)) {
      // When both kinds of header are present, the body is chunked one time in four and plain
      // otherwise, so that neither header can be relied on to tell the truth.
      if (result.body != framing_t::LENGTH || chance(4)) {
        result.body = framing_t::CHUNKED;
      }
      for (size_t count = chance(6) ? 2 : 1; count > 0; --count) {
        result.lines.push_back(
            in_any_case("Transfer-Encoding") + ": " +
            one_of<std::string>({"chunked", "chunked", "CHUNKED", "identity", "gzip, chunked",
                                 "chunked, gzip", ",chunked", "chunked,", "chunked , ",
                                 "chunked, chunked", "chunked;q=1", "x"}));
      }
    }
    if (chance(3)) {
      result.lines.push_back(in_any_case("Connection") + ": " +
                             one_of<std::string>({"close", "keep-alive", "Keep-Alive, close",
                                                  "upgrade-not", "te", ""}));
    }
    if (chance(3)) {
      result.lines.push_back(one_of<std::string>(
          {"X-A: v", "Server: s ", "Date:\tMon", "X-Empty:", "Cache-Control: no-cache, private"}));
    }
    std::shuffle(result.lines.begin(), result.lines.end(), random_);
    // A message with no framing that is not the last gets its true length. This follows the
    // shuffle, so the line added here stands at the end of the headers.
    if (result.body == framing_t::TO_THE_CLOSE && !may_close) {
      result.lines.push_back("Content-Length: " + length);
      result.body = framing_t::LENGTH;
    }
    return result;
  }

  // start may hold header lines after the start line, as request() uses it for Host. The framing
  // is given the size of the plain data, so a Content-Length beside a chunked body counts the data
  // and not the chunks.
  std::string message(const std::string& start, bool may_close) {
    const std::string data = body_text(chance(4) ? 0 : pick(40));
    const framing_t frame = framing(data.size(), may_close);
    std::string text = start + "\r\n";
    for (const std::string& line : frame.lines) {
      text += line + "\r\n";
    }
    text += "\r\n";
    return text + (frame.body == framing_t::CHUNKED ? chunked_body(data) : data);
  }

  std::string answer(bool is_last) {
    const std::string version = chance(5) ? "HTTP/1.0 " : "HTTP/1.1 ";
    const std::string code =
        one_of<std::string>({"200", "200", "201", "204", "304", "404", "500", "100", "103", "299"});
    std::string text =
        message(version + code + one_of<std::string>({" OK", " A b", " ", ""}), is_last);
    return text;
  }

  // A last request may come without any framing. It then has no body by the standard, and the data
  // behind its headers is read as the next request.
  std::string request(bool is_last) {
    const std::string method = one_of<std::string>({"POST", "PUT", "GET", "DELETE"});
    const std::string target = one_of<std::string>({"/", "/api/logs?api-version=1", "/a/b%20c"});
    return message(method + " " + target + " HTTP/1.1\r\nHost: h", is_last);
  }

  void mutate(std::string& stream) {
    static constexpr std::string_view BYTES = " \t\r\n0a;:,\"\x80-";
    // The stream must not be empty, as pick() needs at least one position.
    const size_t at = pick(stream.size());
    // NUL is drawn separately because a view made from a string literal stops at the first NUL.
    const char byte = chance(5) ? '\0' : BYTES[pick(BYTES.size())];
    switch (pick(3)) {
      case 0:
        stream[at] = byte;
        break;
      case 1:
        stream.insert(at, 1, byte);
        break;
      default:
        stream.erase(at, 1);
    }
  }

  std::mt19937 random_;
};

// The listed choices are written against the strict parser of node 20 and later. Older ones, such
// as Debian 12's node 18, read many malformed streams leniently, which no choice can stand for.
constexpr int OLDEST_NODE = 20;

// The major version of the node on the PATH, or 0 when there is none.
int node_major_version() {
  // The shell's complaint about a missing command goes to /dev/null. Nothing is then printed,
  // fscanf() finds no number, and the result is 0.
  FILE* pipe = popen("node -p \"process.versions.node.split('.')[0]\" 2>/dev/null", "r");
  if (pipe == nullptr) {
    return 0;
  }
  int major = 0;
  if (std::fscanf(pipe, "%d", &major) != 1) {
    major = 0;
  }
  pclose(pipe);
  return major;
}

std::string node_command(const std::string& input, const std::string& output) {
  return std::string("node ") + OV_NODE_PARSER_SCRIPT + " " + input + " " + output;
}

// Files that go when the test ends, however it ends.
struct removed_at_exit_t {
  std::vector<std::string> paths;
  // A path whose file was never created does no harm: remove() fails and its result is ignored.
  ~removed_at_exit_t() {
    for (const std::string& path : paths) {
      std::remove(path.c_str());
    }
  }
};

// Works in three passes: write all the streams to a file, let one node process read them all, then
// read each with this library and compare. Starting node for each stream would be far slower.
TEST(Differential, AgreesWithNodesParserOnEveryStreamButTheListedChoices) {
  const int node = node_major_version();
  if (node == 0) {
    GTEST_SKIP() << "node is not installed";
  }
  if (node < OLDEST_NODE) {
    GTEST_SKIP() << "node " << node << "'s parser is more lenient than the one these choices are "
                 << "written against; the comparison needs node " << OLDEST_NODE << " or later";
  }
  generator_t generator(SEED);
  std::vector<case_t> cases;
  // Named for the process: another run of this test may share the folder.
  const std::string stem = testing::TempDir() + "differential_" + std::to_string(getpid());
  const std::string input = stem + "_cases.txt";
  const std::string output = stem + "_results.txt";
  // Declared before the results stream, so it is destroyed after that stream has closed the file.
  // A failed ASSERT returns from the function and also runs it.
  const removed_at_exit_t files{{input, output}};
  {
    // The block around this stream closes and flushes it before node opens the file.
    std::ofstream file(input, std::ios::binary);
    for (size_t i = 0; i < CASES; ++i) {
      cases.push_back(generator.next());
      // Hex keeps each stream on one line, whatever line ends it contains.
      file << (cases.back().is_request ? "req " : "res ") << ov_to_hex(cases.back().stream) << "\n";
    }
  }
  // Stops the test if the script fails, before any of its output is taken for results.
  ASSERT_EQ(std::system(node_command(input, output).c_str()), 0);
  std::ifstream results(output, std::ios::binary);

  test_host_t host;
  // One rig serves all the streams, since parse() empties the input after each.
  http_rig_t rig(host);
  std::map<std::string, size_t> explained;
  size_t compared = 0;
  size_t agreed = 0;
  for (case_t& test : cases) {
    std::string line;
    // The results have to come one line per stream and in the order written, since nothing in a
    // line says which stream it belongs to.
    ASSERT_TRUE(std::getline(results, line));
    test.theirs = parse_theirs(line, &test.is_upgrade);
    test.ours = read_ours(rig, test);
    if (test.is_upgrade) {
      continue;
    }
    ++compared;
    if (test.ours.agrees_with(test.theirs)) {
      ++agreed;
      continue;
    }
    const std::string_view rest = disputed(test);
    const auto choice = std::find_if(choices().begin(), choices().end(),
                                     [&](const choice_t& c) { return c.explains(test, rest); });
    if (choice != choices().end()) {
      ++explained[choice->what];
      continue;
    }
    // Does not stop the loop, so one run shows every stream that no choice explains.
    ADD_FAILURE() << (test.is_request ? "requests" : "answers") << " \"" << printable(test.stream)
                  << "\"\n  this library: " << describe_reading(test.ours)
                  << "\n  node:         " << describe_reading(test.theirs);
  }
  // Streams with an upgrade are in neither number.
  std::cout << compared << " streams compared, " << agreed << " read alike\n";
  for (const auto& [what, count] : explained) {
    std::cout << "  " << count << ": " << what << "\n";
  }
  // The streams must exercise both acceptance and refusal.
  EXPECT_GT(agreed, compared / 2);
}

}  // namespace
