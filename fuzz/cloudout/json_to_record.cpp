// Any text is read into a record without an exception, sound text without a complaint, and whatever
// fields come of it are written as valid JSON again.

#include "common/support/string.h"
#include "fuzz/cloudout/strict_json.h"
#include "fuzz/fuzz.h"
#include "modules/output/cloudout/json/json.h"
#include "modules/output/cloudout/json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz_bytes(data, size);
  const bool sound = strict_json_parse(text, JSON_MAX_DEPTH, true).has_value();
  test_host_t& host = fuzz_long_lived<test_host_t>();
  host.clear_log();
  for (const bool options : {false, true}) {
    const ov_record_ptr record(ov_record_new());
    ov_json_parser_ctx_t ctx{.jsondata = record.get(),
                             .unflatten = options,
                             .detect_json = true,
                             .include_hidden = options,
                             .flatten = options,
                             .parse_date = options};
    json_to_record_ctx(ctx, text);
    FUZZ_REQUIRE(!sound || host.log().empty());

    const ov_string_ptr json = record_to_json_ctx(ctx, false);
    FUZZ_REQUIRE(strict_json_parse(ov_string_view(json.get()), JSON_MAX_DEPTH));
  }
  return 0;
}
