#include "modules/output/cloudout/json/reader.h"

#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/scope.h"
#include "common/support/string.h"
#include "common/support/utf8.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

std::string verbose_error(yajl_handle parser, std::string_view text) {
  unsigned char* error = yajl_get_error(parser, 1, json_bytes(text), text.size());
  if (error == nullptr) {
    throw std::bad_alloc();
  }
  const ov_on_exit_t release([&] { yajl_free_error(parser, error); });
  return reinterpret_cast<const char*>(error);
}

ov_string_t* existing(const ov_string_ptr& tmpstr) {
  if (!tmpstr) {
    OV_THROW("tmpstr missing");
  }
  return tmpstr.get();
}

void add_quoted(ov_string_t* json, std::string_view text, std::string_view ending) {
  const ov_string_ptr escaped = ov_string_make(text);
  ov_string_checked(ov_string_escape_json(escaped.get()));
  ov_string_add(json, "\"");
  ov_string_add(json, ov_string_view(escaped.get()));
  ov_string_add(json, ending);
}

void remove_trailing_comma(ov_string_t* json) {
  if (ov_string_view(json).ends_with(',')) {
    ov_string_truncate(json, json->len - 1);
  }
}

}  // namespace

bool json_has_only_json_characters(std::string_view text) {
  while (true) {
    ov_take_while(text, [](char c) {
      return static_cast<int8_t>(c) >= ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    if (text.empty()) {
      return true;
    }
    const size_t length = ov_utf8_sequence_length(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
}

json_parser_ptr json_parser_new(const yajl_callbacks& callbacks, void* data,
                                json_comments_t comments) {
  json_parser_ptr parser(yajl_alloc(&callbacks, nullptr, data));
  if (!parser) {
    throw std::bad_alloc();
  }
  yajl_config(parser.get(), yajl_allow_comments, comments == JSON_WITH_COMMENTS ? 1 : 0);
  return parser;
}

json_outcome_t json_parse_all(const yajl_callbacks& callbacks, void* data, std::string_view text) {
  const json_parser_ptr parser = json_parser_new(callbacks, data, JSON_WITH_COMMENTS);
  yajl_status status = yajl_parse(parser.get(), json_bytes(text), text.size());
  if (status == yajl_status_ok) {
    status = yajl_complete_parse(parser.get());
  }
  if (status == yajl_status_client_canceled) {
    return {.error = "nested too deeply", .too_deep = true};
  }
  if (status != yajl_status_ok) {
    return {.error = verbose_error(parser.get(), text), .too_deep = false};
  }
  if (!json_has_only_json_characters(text)) {
    return {.error = "a byte that JSON does not allow, or that is not part of UTF-8",
            .too_deep = false};
  }
  return {.error = "", .too_deep = false};
}

void json_log_failure(const json_outcome_t& outcome, std::string_view text) {
  OV_LOG_ERROR("failed to parse json string, %s [%.*s]", outcome.error.c_str(), OV_FMT_VIEW(text));
}

void json_text_open(ov_string_ptr& tmpstr, char bracket, int32_t& depth) {
  ++depth;
  if (!tmpstr) {
    tmpstr = ov_string_make();
  }
  ov_string_add(tmpstr.get(), {&bracket, 1});
}

void json_text_add_name(ov_string_ptr& tmpstr, std::string_view name) {
  add_quoted(existing(tmpstr), name, "\":");
}

void json_text_add_string(ov_string_ptr& tmpstr, std::string_view text) {
  add_quoted(existing(tmpstr), text, "\",");
}

void json_text_add_literal(ov_string_ptr& tmpstr, std::string_view json) {
  ov_string_add(existing(tmpstr), json);
  ov_string_add(tmpstr.get(), ",");
}

void json_text_close(ov_string_ptr& tmpstr, char bracket, int32_t& depth) {
  if (--depth < 0) {
    OV_THROW("%s", bracket == '}' ? "in_map is negative" : "in_array expected");
  }
  remove_trailing_comma(existing(tmpstr));
  json_text_add_literal(tmpstr, {&bracket, 1});
}

ov_string_ptr json_text_take(ov_string_ptr& tmpstr) {
  remove_trailing_comma(existing(tmpstr));
  return std::move(tmpstr);
}
