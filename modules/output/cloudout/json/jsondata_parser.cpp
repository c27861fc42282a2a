#include "modules/output/cloudout/json/jsondata_parser.h"

#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "modules/output/cloudout/json/reader.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

using ctx_t = ov_jsondata_parser_ctx_t;

// A nested value is not a member of its own, but part of the text in `tmpstr`.
bool is_nested(const ctx_t& ctx) { return ctx.in_array > 0 || ctx.in_map > 0; }

const std::string& pending_key(const ctx_t& ctx) {
  if (!ctx.key) {
    OV_THROW("map key name not found");
  }
  return *ctx.key;
}

void require_outside_array(const ctx_t& ctx) {
  if (ctx.in_array > 0) {
    OV_THROW("unexpected in_array");
  }
}

// Adds a member under the pending name; the caller fills in its payload.
ov_json_value_t& store(ctx_t& ctx, ov_json_value_type_t type) {
  ov_jsondata_set_field_value(ctx.jsondata, pending_key(ctx), ov_json_value_new(type));
  ctx.key.reset();
  return *ctx.jsondata.back().value;
}

void store_string(ctx_t& ctx, ov_string_ptr string) {
  ov_json_value_t& value = store(ctx, OV_JSON_VALUE_TYPE_STRING);
  value.string = string.release();
}

void close_nested(ctx_t& ctx, char bracket, int32_t& depth) {
  json_text_close(ctx.tmpstr, bracket, depth);
  if (!is_nested(ctx)) {
    store_string(ctx, json_text_take(ctx.tmpstr));
  }
}

void yajl_parse_json_null_cb(ctx_t& ctx) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, "null");
  } else {
    store_string(ctx, nullptr);
  }
}

void yajl_parse_json_boolean_cb(ctx_t& ctx, bool boolean) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, boolean ? "true" : "false");
  } else {
    store(ctx, OV_JSON_VALUE_TYPE_BOOLEAN).boolean = boolean;
  }
}

void yajl_parse_json_integer_cb(ctx_t& ctx, int64_t integer) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, std::to_string(integer));
  } else {
    store(ctx, OV_JSON_VALUE_TYPE_INTEGER).integer = integer;
  }
}

void yajl_parse_json_double_cb(ctx_t& ctx, double real) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, std::to_string(real));
  } else {
    store(ctx, OV_JSON_VALUE_TYPE_DOUBLE).real = real;
  }
}

void yajl_parse_json_number_cb(ctx_t& ctx, std::string_view text) {
  if (is_nested(ctx)) {
    json_text_add_literal(ctx.tmpstr, text);
  } else if (const auto integer = ov_parse_number<int64_t>(text)) {
    yajl_parse_json_integer_cb(ctx, *integer);
  } else {
    store_string(ctx, ov_string_make(text));
  }
}

void yajl_parse_json_string_cb(ctx_t& ctx, std::string_view text) {
  if (is_nested(ctx)) {
    json_text_add_string(ctx.tmpstr, text);
  } else {
    store_string(ctx, ov_string_make(text));
  }
}

// Only the top-level object begins and ends without a pending name.
void yajl_parse_json_start_map_cb(ctx_t& ctx) {
  require_outside_array(ctx);
  if (ctx.key) {
    json_text_open(ctx.tmpstr, '{', ctx.in_map);
  }
}

void yajl_parse_json_map_key_cb(ctx_t& ctx, std::string_view name) {
  if (is_nested(ctx)) {
    json_text_add_name(ctx.tmpstr, name);
  } else if (ctx.key) {
    OV_THROW("already got map key");
  } else {
    ctx.key = name;
  }
}

void yajl_parse_json_end_map_cb(ctx_t& ctx) {
  require_outside_array(ctx);
  if (ctx.key) {
    close_nested(ctx, '}', ctx.in_map);
  }
}

void yajl_parse_start_array_cb(ctx_t& ctx) {
  pending_key(ctx);
  json_text_open(ctx.tmpstr, '[', ctx.in_array);
}

void yajl_parse_end_array_cb(ctx_t& ctx) { close_nested(ctx, ']', ctx.in_array); }

constexpr json_callbacks_t<ctx_t> CALLBACKS = {
    .null = yajl_parse_json_null_cb,
    .boolean = yajl_parse_json_boolean_cb,
    .integer = yajl_parse_json_integer_cb,
    .real = yajl_parse_json_double_cb,
    .number = yajl_parse_json_number_cb,
    .string = yajl_parse_json_string_cb,
    .start_map = yajl_parse_json_start_map_cb,
    .map_key = yajl_parse_json_map_key_cb,
    .end_map = yajl_parse_json_end_map_cb,
    .start_array = yajl_parse_start_array_cb,
    .end_array = yajl_parse_end_array_cb,
};

void read_members(ctx_t& ctx, std::string_view text, int depth) {
  const json_outcome_t outcome = json_read(CALLBACKS, ctx, text, depth);
  if (!outcome.error.empty()) {
    json_log_failure(outcome, text);
  }
}

// `depth` counts the objects around the members, those that came from strings too. It bounds the
// recursion, since nothing is read beyond JSON_MAX_DEPTH.
void expand_objects(ctx_t& ctx, int depth) {
  for (const ov_jsondata_field_t& field : ctx.jsondata) {
    ov_json_value_t& value = *field.value;
    if (value.type != OV_JSON_VALUE_TYPE_STRING || value.string == nullptr ||
        value.string->buf[0] != '{') {
      continue;
    }
    ov_string_ptr text(std::exchange(value.string, nullptr));
    value.object = new ctx_t();
    value.type = OV_JSON_VALUE_TYPE_OBJECT;
    read_members(*value.object, ov_string_view(text.get()), depth);
    text.reset();  // or every level would keep its copy of the levels below
    expand_objects(*value.object, depth + 1);
  }
}

}  // namespace

ov_json_value_ptr ov_json_value_new(ov_json_value_type_t type) {
  return ov_json_value_ptr(new ov_json_value_t{.type = type, .integer = 0});
}

void ov_json_value_kill(ov_json_value_t* value) {
  OV_ASSERT(value != NULL);
  switch (value->type) {
    case OV_JSON_VALUE_TYPE_BOOLEAN:
    case OV_JSON_VALUE_TYPE_INTEGER:
    case OV_JSON_VALUE_TYPE_DOUBLE:
      break;
    case OV_JSON_VALUE_TYPE_STRING:
      ov_string_free(std::exchange(value->string, nullptr));
      break;
    case OV_JSON_VALUE_TYPE_OBJECT:
      ov_jsondata_parser_ctx_free(std::exchange(value->object, nullptr));
      break;
    default:
      OV_PANIC("invalid value type: %d", value->type);
  }
}

void ov_json_value_free(ov_json_value_t* value) {
  ov_json_value_kill(value);
  delete value;
}

void ov_jsondata_set_field_value(ov_jsondata_t& jsondata, std::string_view name,
                                 ov_json_value_ptr value) {
  OV_ASSERT(value != NULL);
  jsondata.push_back({.name = std::string(name), .value = std::move(value)});
}

void ov_jsondata_parser_ctx_free(ov_jsondata_parser_ctx_t* ctx) { delete ctx; }

void ov_jsondata_parse(ov_jsondata_parser_ctx_t& ctx, std::string_view text) {
  read_members(ctx, text, 0);
  expand_objects(ctx, 1);
}
