// Tests whether a text can be put into other JSON text as it is.

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "modules/output/cloudout/json/json.h"
#include "modules/output/cloudout/json/reader.h"

namespace {

// A result of 0 stops the parser.
int enter(void* depth) { return ++*static_cast<int*>(depth) <= JSON_MAX_EMBEDDED_DEPTH ? 1 : 0; }
int leave(void* depth) { return --*static_cast<int*>(depth) > 0 ? 1 : 0; }

constexpr yajl_callbacks DEPTH_CALLBACKS = [] {
  yajl_callbacks callbacks{};
  callbacks.yajl_start_map = callbacks.yajl_start_array = enter;
  callbacks.yajl_end_map = callbacks.yajl_end_array = leave;
  return callbacks;
}();

// Without comments, since the text goes out as it is and the service reads strict JSON. yajl
// overlooks an unfinished string behind the value, which would swallow whatever comes next. So it
// is stopped where the value ends, and that must be the end of the text.
bool is_one_container(std::string_view text, char opening, char closing) {
  if (!text.starts_with(opening) || !text.ends_with(closing)) {
    return false;
  }
  int depth = 0;
  const json_parser_ptr parser = json_parser_new(DEPTH_CALLBACKS, &depth, JSON_STRICT);
  return yajl_parse(parser.get(), json_bytes(text), text.size()) == yajl_status_client_canceled &&
         depth == 0 && yajl_get_bytes_consumed(parser.get()) == text.size();
}

std::string_view trimmed(const ov_string_t* string) {
  return string != nullptr ? ov_trim(ov_string_view(string)) : std::string_view();
}

}  // namespace

bool json_is_object_text(std::string_view text) {
  return is_one_container(text, '{', '}') && json_has_only_json_characters(text);
}

bool json_is_array_text(std::string_view text) {
  return is_one_container(ov_trim(text), '[', ']') && json_has_only_json_characters(text);
}

const char* json_first_nonspace(const ov_string_t* string) {
  const std::string_view text = trimmed(string);
  return text.empty() ? nullptr : &text.front();
}

const char* json_last_nonspace(const ov_string_t* string) {
  const std::string_view text = trimmed(string);
  return text.empty() ? nullptr : &text.back();
}
