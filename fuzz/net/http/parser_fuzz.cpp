// An input is a byte of flags, four bytes that give the sizes of the reads, and the stream. It must
// parse the same in those reads as in reads that fill the buffer.

#include "fuzz/fuzz.h"
#include "tests/net/http/http_rig.h"

namespace {

enum flag_t : uint8_t {
  AS_REQUEST = 1,
  SKIP_HEADERS = 2,
  SKIP_BODY = 4,
  SMALL_BUFFER = 8,
  // The stream is a multipart body, to be sent in every coding: mutation alone rarely gets one past
  // zlib's checks.
  AS_BODY = 16,
  // Bodies are cut at the size of the third read.
  CUT = 32,
};

constexpr size_t PREFIX_SIZE = 5;
constexpr size_t ALL = SIZE_MAX;
constexpr int32_t LARGE_BUFFER_SIZE = 2048;
constexpr int32_t SMALL_BUFFER_SIZE = 48;

// Connecting takes far longer than parsing an input, so the connections are kept.
struct rigs_t {
  rigs_t() {
    // Makes now what a connection keeps from one message to the next.
    for (http_rig_t* rig : {&large_rig, &small_rig}) {
      rig->parse("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", {ALL});
      rig->ctx()->borrowers.reserve(OV_HTTP_MAX_PARTS);
    }
  }

  test_host_t host;
  http_rig_t large_rig{host, LARGE_BUFFER_SIZE};
  http_rig_t small_rig{host, SMALL_BUFFER_SIZE};
};

void check_codings(http_rig_t& rig, std::string_view body, const std::vector<size_t>& sizes,
                   const parse_options_t& options) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/x;boundary=b\r\nConnection: close\r\n";
  const std::string until_close = "\r\n";
  const std::string chunks = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string gzip = "Content-Encoding: gzip\r\n";
  const std::string packed = gzipped(body);
  const parse_result_t plain = rig.parse(head + until_close + std::string(body), {ALL}, options);
  for (const std::string& coded : {chunks + chunked(body, sizes[0]), gzip + until_close + packed,
                                   gzip + chunks + chunked(packed, sizes[1])}) {
    const parse_result_t result = rig.parse(head + coded, sizes, options);
    FUZZ_REQUIRE(result == rig.parse(head + coded, {ALL}, options));
    // Where a line outgrows a buffer, it depends on the coding which buffer that is.
    if (body.size() < static_cast<size_t>(rig.input()->bufsize) / 2) {
      FUZZ_REQUIRE(result.events == plain.events);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < PREFIX_SIZE) {
    return 0;
  }
  const auto has = [data](flag_t flag) { return (data[0] & flag) != 0; };
  std::vector<size_t> sizes;
  for (size_t i = 1; i < PREFIX_SIZE; ++i) {
    sizes.push_back(data[i] + 1U);
  }
  const std::string_view stream = fuzz_bytes(data, size).substr(PREFIX_SIZE);

  rigs_t& rigs = fuzz_long_lived<rigs_t>();
  http_rig_t& rig = has(SMALL_BUFFER) ? rigs.small_rig : rigs.large_rig;
  const uint64_t limit = has(CUT) ? sizes[2] : OV_HTTP_MAX_BODY_SIZE;
  if (has(AS_BODY)) {
    check_codings(rig, stream, sizes, {.skip_headers = true, .max_body_size = limit});
    return 0;
  }
  const parse_options_t options = {
      .type = has(AS_REQUEST) ? OV_HTTP_MESSAGE_REQUEST : OV_HTTP_MESSAGE_RESPONSE,
      .skip_headers = has(SKIP_HEADERS),
      .skip_body = has(SKIP_BODY),
      .max_body_size = limit};
  FUZZ_REQUIRE(rig.parse(stream, sizes, options) == rig.parse(stream, {ALL}, options));
  return 0;
}
