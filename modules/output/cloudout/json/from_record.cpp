// Record fields to JSON text.

#include "common/support/ascii.h"
#include "common/support/dlist.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/utf8.h"
#include "common/support/value.h"
#include "host/date.h"
#include "modules/output/cloudout/json/json.h"
#include "modules/output/cloudout/json/reader.h"
#include "modules/output/cloudout/json/unflatten.h"

#define CHECK_YAJL(call) OV_ASSERT_AS((call) == yajl_gen_status_ok, #call)

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr size_t DATE_BUFFER_SIZE = 50;

void generator_free(yajl_gen gen) { yajl_gen_free(gen); }
using generator_ptr = ov_handle_t<yajl_gen_t, generator_free>;

void gen_string(yajl_gen gen, std::string_view text) {
  CHECK_YAJL(yajl_gen_string(gen, json_bytes(text), text.size()));
}

bool holds_json(const ov_string_t* string) {
  const char* first = json_first_nonspace(string);
  if (first == json_last_nonspace(string)) {
    return false;
  }
  const std::string_view text = ov_string_view(string);
  return *first == '{' ? json_is_object_text(text) : json_is_array_text(text);
}

void gen_string_value(const ov_json_parser_ctx_t& ctx, yajl_gen gen, const ov_string_t* string) {
  if (ctx.detect_json && holds_json(string)) {
    // This is the one call that writes a text as it is.
    CHECK_YAJL(yajl_gen_number(gen, string->buf, string->len));
  } else {
    gen_string(gen, ov_string_view(string));
  }
}

void gen_datetime(const ov_json_parser_ctx_t& ctx, yajl_gen gen, apr_time_t time) {
  char text[DATE_BUFFER_SIZE];
  size_t length = 0;
  if (ov_date_to_string(text, sizeof text, ctx.date_format, &length, time) == APR_SUCCESS) {
    gen_string(gen, {text, length});
  } else {
    CHECK_YAJL(yajl_gen_null(gen));
  }
}

void create_json(const ov_json_parser_ctx_t& ctx, const json_tree_t& list, yajl_gen gen) {
  for (const json_tree_node_t& node : list) {
    gen_string(gen, node.name);
    if (node.field != nullptr) {
      gen_json_from_field(ctx, gen, *node.field);
    } else {
      CHECK_YAJL(yajl_gen_map_open(gen));
      create_json(ctx, node.children, gen);
      CHECK_YAJL(yajl_gen_map_close(gen));
    }
  }
}

bool is_written(const ov_json_parser_ctx_t& ctx, std::string_view name) {
  const bool hidden = name.starts_with('.') || name.starts_with('_');
  return !ov_iequals(name, "raw_event") && (ctx.include_hidden || !hidden);
}

void gen_members(ov_json_parser_ctx_t& ctx, yajl_gen gen) {
  std::vector<const ov_field_t*> to_nest;
  for (const ov_field_t* field : ctx.jsondata->fields) {
    if (!is_written(ctx, field->key)) {
      continue;
    }
    if (ctx.unflatten) {
      to_nest.push_back(field);
    } else {
      gen_string(gen, field->key);
      gen_json_from_field(ctx, gen, *field);
    }
  }
  create_json(ctx, json_unflatten(ctx, to_nest), gen);
}

// The generator copies bytes above 127 unseen, and a receiver may refuse a whole text for a single
// stray one. They can only stand inside strings, where an escape can take their place.
void add_as_utf8(ov_string_t* result, std::string_view json) {
  size_t length = 0;
  while (length < json.size()) {
    const auto byte = static_cast<uint8_t>(json[length]);
    const size_t step = byte < 0x80 ? 1 : ov_utf8_sequence_length(json.substr(length));
    length += step;
    if (step == 0) {
      ov_string_add(result, json.substr(0, length));
      ov_string_checked(ov_string_sprintf_append(result, "\\u%04X", byte));
      json.remove_prefix(std::exchange(length, 0) + 1);
    }
  }
  ov_string_add(result, json);
}

// `result` is an empty string, from the heap or from a pool.
void _ov_record_to_json(ov_string_t* result, ov_json_parser_ctx_t& ctx, bool pretty) {
  OV_ASSERT(ctx.jsondata != NULL);
  const generator_ptr generator(yajl_gen_alloc(nullptr));
  yajl_gen gen = generator.get();
  if (gen == nullptr) {
    throw std::bad_alloc();
  }
  yajl_gen_config(gen, yajl_gen_beautify, pretty ? 1 : 0);
  CHECK_YAJL(yajl_gen_map_open(gen));
  gen_members(ctx, gen);
  CHECK_YAJL(yajl_gen_map_close(gen));

  const unsigned char* json = nullptr;
  size_t length = 0;
  CHECK_YAJL(yajl_gen_get_buf(gen, &json, &length));
  add_as_utf8(result, {reinterpret_cast<const char*>(json), length});
  if (pretty) {
    ov_string_strip_crlf(result);
  }
}

}  // namespace

void gen_json_from_field(const ov_json_parser_ctx_t& ctx, yajl_gen gen, const ov_field_t& field) {
  const ov_value_t& value = *field.value;
  if (!value.defined) {
    CHECK_YAJL(yajl_gen_null(gen));
    return;
  }
  switch (value.type) {
    case OV_VALUE_TYPE_INTEGER:
      CHECK_YAJL(yajl_gen_integer(gen, value.integer));
      break;
    case OV_VALUE_TYPE_STRING:
      gen_string_value(ctx, gen, value.string);
      break;
    case OV_VALUE_TYPE_DATETIME:
      gen_datetime(ctx, gen, value.datetime);
      break;
    case OV_VALUE_TYPE_BOOLEAN:
      CHECK_YAJL(yajl_gen_bool(gen, value.boolean ? 1 : 0));
      break;
    default:
      gen_string(gen, ov_text_ptr(ov_value_to_string(&value)).get());
  }
}

ov_string_ptr record_to_json_ctx(ov_json_parser_ctx_t& ctx, bool pretty) {
  ov_string_ptr result = ov_string_make();
  _ov_record_to_json(result.get(), ctx, pretty);
  return result;
}

ov_string_t* record_to_json_ctx_pooled(apr_pool_t* pool, ov_json_parser_ctx_t& ctx, bool pretty) {
  ov_string_t* result = ov_host_call(ov_string_pooled_create_throw, pool, "", 0);
  _ov_record_to_json(result, ctx, pretty);
  return result;
}

ov_string_ptr ov_record_to_json_string_ex(ov_record_t* record) {
  ov_json_parser_ctx_t ctx{.jsondata = record};
  return record_to_json_ctx(ctx, false);
}

ov_string_t* ov_record_to_json_pooled_string_ex(apr_pool_t* pool, ov_record_t* record) {
  ov_json_parser_ctx_t ctx{.jsondata = record};
  return record_to_json_ctx_pooled(pool, ctx, false);
}

void ov_record_to_json_ex(ov_record_t* record) {
  ov_value_ptr json = ov_value_make_string(ov_record_to_json_string_ex(record));
  ov_record_set_field_value(record, "raw_event", json.release());
}
