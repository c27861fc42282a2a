// A multipart body gives the same callbacks whole and split. The input is a byte for the size of
// the first read, one for the size of the others, and the body, whose first line is the delimiter.
#include "fuzz/fuzz.h"
#include "tests/net/ov_http/transcript.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::string_view body = fuzz_bytes(data, size).substr(2);
  const std::string_view delimiter = body.substr(0, body.find_first_of("\r\n", 1));
  FUZZ_REQUIRE(multipart_transcript(delimiter, split(body, data[0], data[1] % 16 + 1)) ==
               multipart_transcript(delimiter, split(body)));
  return 0;
}
