// Whatever the records hold, their request is a strict JSON array with one object for each, and its
// signature covers the true length.

#include "common/support/module.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "fuzz/cloudout/strict_json.h"
#include "fuzz/fuzz.h"
#include "host/azure.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr std::string_view LAST = R"({"last":"*/"})";

struct output_t {
  test_host_t host;
  ov_module_t* module = host.configure(
      ov_cloudout_module, "Url http://a/\nWorkspaceID ws\nSharedKey a2V5\nTableName 'T'");
};

void queue_text(ov_module_t* module, std::string_view text) {
  ov_record_t* record = ov_record_new();
  ov_string_assign(record->raw_event, text);
  ov_standin_queue_record(module, record);
}

void queue_field(ov_module_t* module, std::string_view text) {
  ov_record_t* record = ov_record_new();
  // The text is both name and value. As a C string the name ends at the first zero byte, while the
  // value is made from the whole view.
  ov_record_set_field_value(record, std::string(text).c_str(),
                            ov_value_make_string(ov_string_make(text)).release());
  ov_standin_queue_record(module, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz_bytes(data, size);
  ov_module_t* module = fuzz_long_lived<output_t>().module;
  // Twice, so that the second may close what the first leaves open.
  queue_text(module, text);
  queue_text(module, text);
  queue_field(module, text);
  queue_text(module, LAST);
  cloudout_next_batch(module);
  // The module outlives this input, so records left in its queue could turn up in the next batch
  // and upset its count of items.
  while (ov_record_t* record = ov_module_logqueue_peek_batch_record(module, nullptr)) {
    ov_queue_remove(module, record);
  }

  cloudout_flight_t& flight = cloudout_conf(module).flight;
  FUZZ_REQUIRE(flight.requests.size() == 1);
  // Taken out before the flight is cleared, since its body and headers are read below.
  const ov_http_message_ptr request = std::move(flight.requests.front().message);
  cloudout_flight_clear(flight);
  std::string body;
  for (const ov_http_buffer_t* buffer : request->body) {
    body.append(buffer->data, buffer->len);
  }
  const auto array = strict_json_parse(body);
  FUZZ_REQUIRE(array && array->text[0] == '[' && array->items.size() == 4);
  for (const strict_json_t& item : array->items) {
    FUZZ_REQUIRE(item.text[0] == '{');
  }
  FUZZ_REQUIRE(array->items.back().text == LAST);

  // A text goes out unchanged exactly when it is one object of strict JSON.
  const auto alone = strict_json_parse(text, 63);
  // The array around the items uses one of the 64 levels, which leaves 63 for an object alone.
  // Comparing the texts rules out blanks around it: {} with a space in front is no match.
  const bool is_object = alone && alone->text == text && text[0] == '{';
  FUZZ_REQUIRE(is_object == (array->items.front().text == text));

  // Signed anew with the date that the request carries and the size summed from its buffers.
  const ov_string_ptr authorization(
      ov_host_call(ov_azure_generate_sentinel_key, "ws", "a2V5", body.size(),
                   ov_http_message_get_header_value(request.get(), "x-ms-date")->buf));
  FUZZ_REQUIRE(ov_string_view(authorization.get()) ==
               ov_string_view(ov_http_message_get_header_value(request.get(), "Authorization")));
  return 0;
}
