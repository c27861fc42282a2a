// What the JSON readers share: running yajl, and putting the text of a nested value together again.
#pragma once

#include <yajl/yajl_parse.h>

#include <string>
#include <string_view>

#include "common/support/error.h"
#include "common/support/handles.h"

// The readers refuse text with more levels of objects and arrays.
constexpr int JSON_MAX_DEPTH = 1000;

inline const unsigned char* json_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

inline void json_parser_free(yajl_handle parser) { yajl_free(parser); }
using json_parser_ptr = ov_handle_t<yajl_handle_t, json_parser_free>;

// yajl lets through what RFC 8259 refuses: overlong UTF-8, surrogates, and form feeds and vertical
// tabs as blanks. This refuses those, and any other control character but the four blanks.
bool json_has_only_json_characters(std::string_view text);

enum json_comments_t : bool { JSON_STRICT = false, JSON_WITH_COMMENTS = true };

// `callbacks` must outlive the parser.
json_parser_ptr json_parser_new(const yajl_callbacks& callbacks, void* data,
                                json_comments_t comments);

// yajl's callback table, for functions that may throw. Since there is a `number`, yajl calls
// neither `integer` nor `real`.
template <class Ctx>
struct json_callbacks_t {
  void (*null)(Ctx&);
  void (*boolean)(Ctx&, bool);
  void (*integer)(Ctx&, int64_t);
  void (*real)(Ctx&, double);
  void (*number)(Ctx&, std::string_view);
  void (*string)(Ctx&, std::string_view);
  void (*start_map)(Ctx&);
  void (*map_key)(Ctx&, std::string_view);
  void (*end_map)(Ctx&);
  void (*start_array)(Ctx&);
  void (*end_array)(Ctx&);
};

struct json_outcome_t {
  std::string error;  // empty when the whole text was read
  bool too_deep;
};

// Runs the parser, which allows comments, over the whole text, which is found to be nested too
// deeply if a callback stops. The text must be JSON in the strict sense of
// json_has_only_json_characters.
json_outcome_t json_parse_all(const yajl_callbacks& callbacks, void* data, std::string_view text);

void json_log_failure(const json_outcome_t& outcome, std::string_view text);

// One run of yajl over a text, and the C functions through which it reaches a reader's callbacks.
template <class Ctx>
struct json_run_t {
  const json_callbacks_t<Ctx>& callbacks;
  Ctx& ctx;
  int depth;
  ov_deferred_error_t error{};

  template <auto Callback, class... Args>
  static int value(void* data, Args... args) {
    auto& run = *static_cast<json_run_t*>(data);
    return run.error.run([&] { (run.callbacks.*Callback)(run.ctx, args...); }) ? 1 : 0;
  }

  template <auto Callback, class Char>
  static int text(void* data, const Char* bytes, size_t length) {
    return value<Callback>(data, std::string_view(reinterpret_cast<const char*>(bytes), length));
  }

  template <auto Callback, int Step>
  static int bracket(void* data) {
    int& depth = static_cast<json_run_t*>(data)->depth;
    depth += Step;
    return depth <= JSON_MAX_DEPTH ? value<Callback>(data) : 0;
  }
};

// Hands what `text` holds to the callbacks, and passes on what they throw. `depth` is the number of
// levels that are open around the text.
template <class Ctx>
json_outcome_t json_read(const json_callbacks_t<Ctx>& callbacks, Ctx& ctx, std::string_view text,
                         int depth = 0) {
  using run_t = json_run_t<Ctx>;
  using table_t = json_callbacks_t<Ctx>;
  static constexpr yajl_callbacks FORWARDERS = {
      .yajl_null = run_t::template value<&table_t::null>,
      .yajl_boolean = run_t::template value<&table_t::boolean, int>,
      .yajl_integer = run_t::template value<&table_t::integer, long long>,
      .yajl_double = run_t::template value<&table_t::real, double>,
      .yajl_number = run_t::template text<&table_t::number>,
      .yajl_string = run_t::template text<&table_t::string>,
      .yajl_start_map = run_t::template bracket<&table_t::start_map, 1>,
      .yajl_map_key = run_t::template text<&table_t::map_key>,
      .yajl_end_map = run_t::template bracket<&table_t::end_map, -1>,
      .yajl_start_array = run_t::template bracket<&table_t::start_array, 1>,
      .yajl_end_array = run_t::template bracket<&table_t::end_array, -1>,
  };
  run_t run{.callbacks = callbacks, .ctx = ctx, .depth = depth};
  json_outcome_t outcome = json_parse_all(FORWARDERS, &run, text);
  run.error.rethrow();
  return outcome;
}

// The compact text of a nested value is collected in `tmpstr`, which json_text_open creates. Every
// value is followed by a comma, and closing takes the last one back. `depth` is the reader's count
// of open objects, or of open arrays, according to the bracket.

void json_text_open(ov_string_ptr& tmpstr, char bracket, int32_t& depth);
void json_text_add_name(ov_string_ptr& tmpstr, std::string_view name);
void json_text_add_string(ov_string_ptr& tmpstr, std::string_view text);
// `json` is a number or a keyword.
void json_text_add_literal(ov_string_ptr& tmpstr, std::string_view json);
void json_text_close(ov_string_ptr& tmpstr, char bracket, int32_t& depth);
// The text of the value that has just been closed; leaves `tmpstr` empty.
ov_string_ptr json_text_take(ov_string_ptr& tmpstr);
