// The second HTTP layer reads a connection the same whole and split, and reads back the entries
// that it writes. The input is a byte for the size of the first read, one for the size of the
// others, and the connection's bytes.
#include "common/net/ov_http/writer.h"
#include "common/support/string.h"
#include "fuzz/fuzz.h"
#include "tests/net/ov_http/transcript.h"

namespace {

// Of a message with two faults, the split decides which is met first.
std::vector<std::string> outcome(int type, reads_t reads) {
  std::vector<std::string> transcript = http_transcript(type, std::move(reads));
  if (!transcript.empty() && transcript.back().starts_with("Bad boundary param")) {
    transcript.back() = "failed";
  }
  return transcript;
}

void check_round_trip(int type, const reads_t& entries) {
  const ov_http_request_ptr sent =
      type == OV_HTTP_PARSER_REQUESTS ? ov_http_request_new(HTTP_POST) : ov_http_new_response(200);
  for (const std::vector<char>& entry : entries) {
    ov_http_payload_add_str(sent.get(), {entry.data(), entry.size()}, nullptr);
  }
  const ov_string_ptr text = ov_http_generate(sent.get());

  const ov_http_parser_ptr parser = ov_http_parser_new(type);
  ov_http_request_ptr received;
  size_t consumed = 0;
  FUZZ_REQUIRE(ov_http_parser_execute(parser.get(), &received, ov_string_view(text.get()),
                                      &consumed) == OV_HTTP_PARSER_COMPLETE);
  FUZZ_REQUIRE(consumed == text->len);
  FUZZ_REQUIRE(entries_of(received.get()) == entries_of(sent.get()));
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  static test_host_t host;
  host.restart();
  host.clear_log();

  const std::string_view bytes = fuzz_bytes(data, size).substr(2);
  const int type = bytes.starts_with("HT") ? OV_HTTP_PARSER_RESPONSES : OV_HTTP_PARSER_REQUESTS;
  FUZZ_REQUIRE(outcome(type, split(bytes, data[0], data[1] % 16 + 1)) ==
               outcome(type, split(bytes)));
  check_round_trip(type, split(bytes, data[0], data[1] + 16));
  return 0;
}
