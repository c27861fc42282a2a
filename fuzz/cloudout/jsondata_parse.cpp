// Any text is read without a crash, a leak or an undocumented exception, and the tree of a sound
// object has all of its members, at every level.

#include "fuzz/cloudout/strict_json.h"
#include "fuzz/fuzz.h"
#include "modules/output/cloudout/json/jsondata_parser.h"

namespace {

void require_same_shape(const strict_json_t& object, const ov_jsondata_t& members) {
  FUZZ_REQUIRE(object.items.size() == 2 * members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const strict_json_t& item = object.items[2 * i + 1];
    if (item.text[0] == '{') {
      FUZZ_REQUIRE(members[i].value->type == OV_JSON_VALUE_TYPE_OBJECT);
      require_same_shape(item, members[i].value->object->jsondata);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz_bytes(data, size);
  fuzz_long_lived<test_host_t>().clear_log();
  ov_jsondata_parser_ctx_t ctx;
  const std::string error = error_of([&] { ov_jsondata_parse(ctx, text); });
  FUZZ_REQUIRE(error.empty() || error == "map key name not found" ||
               error == "unexpected in_array");
  if (const auto object = strict_json_parse(text, 64, true); object && error.empty()) {
    require_same_shape(*object, ctx.jsondata);
  }
  return 0;
}
