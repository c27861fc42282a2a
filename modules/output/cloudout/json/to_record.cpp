// JSON text to record fields.

#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/scope.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "host/date.h"
#include "modules/output/cloudout/json/json.h"
#include "modules/output/cloudout/json/reader.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

static_assert(JSON_MAX_DEPTH <= JSON_KEYSTACK_SIZE, "every open object has a name on the stack");

using ctx_t = ov_json_parser_ctx_t;

// A nested value is not a field of its own, but part of the text in `tmpstr`.
bool is_nested(const ctx_t& ctx) { return ctx.in_array > 0 || (ctx.in_map > 1 && !ctx.flatten); }

const char* current_name(const ctx_t& ctx) {
  return (ctx.flatten ? ctx.flat_key : ctx.cur_key).c_str();
}

// A value outside any object has no name, and is not stored.
void store(ctx_t& ctx, ov_value_ptr value) {
  if (std::exchange(ctx.key_pending, false)) {
    ov_record_set_field_value(ctx.jsondata, current_name(ctx), value.release());
  }
}

void store_unless_raw_event(ctx_t& ctx, ov_value_ptr value) {
  if (current_name(ctx) == std::string_view("raw_event")) {
    ctx.key_pending = false;
  }
  store(ctx, std::move(value));
}

// NULL unless the whole text is a date and time.
ov_value_ptr datetime_of(const ov_string_t* string) {
  const char* text = string->buf;
  const bool starts_with_year = (text[0] == '1' || text[0] == '2') && ov_is_digit(text[1]) &&
                                ov_is_digit(text[2]) && ov_is_digit(text[3]) && text[4] == '-';
  apr_time_t time = 0;
  const char* end = nullptr;
  if (!starts_with_year || ov_date_parse_iso(&time, text, &end, 0) != APR_SUCCESS ||
      end != text + string->len) {
    return nullptr;
  }
  ov_value_ptr value(ov_value_new(OV_VALUE_TYPE_DATETIME));
  value->datetime = time;
  return value;
}

void yajl_parse_null_cb(ctx_t& ctx) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, "null");
  } else {
    store(ctx, ov_value_make_undefined(OV_VALUE_TYPE_STRING));
  }
}

void yajl_parse_boolean_cb(ctx_t& ctx, bool boolean) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, boolean ? "true" : "false");
  } else {
    ov_value_ptr value(ov_value_new(OV_VALUE_TYPE_BOOLEAN));
    value->boolean = boolean;
    store(ctx, std::move(value));
  }
}

void yajl_parse_number_cb(ctx_t& ctx, std::string_view text) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, text);
  } else if (const auto integer = ov_parse_number<int64_t>(text)) {
    store(ctx, ov_value_ptr(ov_value_new_integer(*integer)));
  } else {
    store(ctx, ov_value_make_string(ov_string_make(text)));
  }
}

void yajl_parse_integer_cb(ctx_t& ctx, int64_t integer) {
  yajl_parse_number_cb(ctx, std::to_string(integer));
}

void yajl_parse_double_cb(ctx_t& ctx, double real) {
  const std::string text = std::to_string(real);
  yajl_parse_number_cb(ctx, is_nested(ctx) ? text : text.substr(0, text.find('.')));
}

void yajl_parse_string_cb(ctx_t& ctx, std::string_view text) {
  if (is_nested(ctx)) {
    json_text_add_string(ctx.tmpstr, text);
    return;
  }
  ov_string_ptr string = ov_string_make(text);
  ov_value_ptr datetime = ctx.parse_date ? datetime_of(string.get()) : nullptr;
  store_unless_raw_event(ctx,
                         datetime ? std::move(datetime) : ov_value_make_string(std::move(string)));
}

void yajl_parse_start_map_cb(ctx_t& ctx) {
  if (ctx.in_array > 0 || (ctx.in_map > 0 && !ctx.flatten)) {
    json_text_open(ctx.tmpstr, '{', ctx.in_map);
  } else {
    ++ctx.in_map;
  }
}

// The key stack holds the names of the objects around this member, and after it has been stored,
// the name of the member before it.
void enter_flat_name(ctx_t& ctx, std::string_view name) {
  if (!ctx.key_pending) {
    keystack_pop(ctx);
  }
  ctx.flat_key.clear();
  for (const std::string& outer : ctx.keystack) {
    ctx.flat_key.append(outer).append(".");
  }
  ctx.flat_key += name;
  keystack_push(ctx, name);
}

void yajl_parse_map_key_cb(ctx_t& ctx, std::string_view name) {
  if (is_nested(ctx)) {
    json_text_add_name(ctx.tmpstr, name);
    return;
  }
  if (ctx.flatten) {
    enter_flat_name(ctx, name);
  }
  ctx.cur_key = name.substr(0, JSON_MAX_KEY_LENGTH);
  ctx.key_pending = true;
}

void yajl_parse_end_map_cb(ctx_t& ctx) {
  if (!is_nested(ctx)) {
    --ctx.in_map;
    keystack_pop(ctx);
    return;
  }
  json_text_close(ctx.tmpstr, '}', ctx.in_map);
  if (!is_nested(ctx)) {
    store(ctx, ov_value_make_string(json_text_take(ctx.tmpstr)));
  }
}

void yajl_parse_start_array_cb(ctx_t& ctx) { json_text_open(ctx.tmpstr, '[', ctx.in_array); }

void yajl_parse_end_array_cb(ctx_t& ctx) {
  json_text_close(ctx.tmpstr, ']', ctx.in_array);
  if (!is_nested(ctx)) {
    store_unless_raw_event(ctx, ov_value_make_string(json_text_take(ctx.tmpstr)));
  }
}

constexpr json_callbacks_t<ctx_t> CALLBACKS = {
    .null = yajl_parse_null_cb,
    .boolean = yajl_parse_boolean_cb,
    .integer = yajl_parse_integer_cb,
    .real = yajl_parse_double_cb,
    .number = yajl_parse_number_cb,
    .string = yajl_parse_string_cb,
    .start_map = yajl_parse_start_map_cb,
    .map_key = yajl_parse_map_key_cb,
    .end_map = yajl_parse_end_map_cb,
    .start_array = yajl_parse_start_array_cb,
    .end_array = yajl_parse_end_array_cb,
};

}  // namespace

void json_to_record_ctx(ov_json_parser_ctx_t& ctx, std::string_view text) {
  OV_ASSERT(ctx.jsondata != NULL);
  // A text that breaks off must leave nothing behind for the next one.
  const ov_on_exit_t reset([&ctx] {
    ctx.tmpstr.reset();
    ctx.in_array = ctx.in_map = 0;
    ctx.key_pending = false;
  });
  keystack_reset(ctx);
  if (const json_outcome_t outcome = json_read(CALLBACKS, ctx, text); !outcome.error.empty()) {
    json_log_failure(outcome, text);
  }
}
