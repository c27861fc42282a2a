// Expressions: 'text', "text", integers and field("Name").
//
// Errors never quote the text, which may be a password.

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "standin/host/internal.h"

namespace {

// Quoted text is read through here one character at a time, so a text that ends early, even in the
// middle of an escape, throws instead of being read past its end.
char take_char(std::string_view& text) {
  if (text.empty()) {
    OV_THROW("the closing quote is missing");
  }
  const char c = text.front();
  text.remove_prefix(1);
  return c;
}

// What follows a backslash.
char take_escape(std::string_view& text) {
  // The two lists pair up by position: n is at index 3 of NAMES, and index 3 of NAMED is a
  // newline.
  constexpr std::string_view NAMES = "\\\"'nrt";
  constexpr std::string_view NAMED = "\\\"'\n\r\t";
  const char name = take_char(text);
  if (const size_t index = NAMES.find(name); index != std::string_view::npos) {
    return NAMED[index];
  }
  // Takes two hex digits, so \x41 gives 4 * 16 + 1 = 65, the letter A. If either is no hex digit,
  // control falls through to the throw below.
  if (name == 'x') {
    const int high = ov_hex_value(take_char(text));
    const int low = ov_hex_value(take_char(text));
    if (high >= 0 && low >= 0) {
      return static_cast<char>(high * 16 + low);
    }
  }
  OV_THROW("unknown backslash escape; single quotes take a text as it is written");
}

bool starts_with_quote(std::string_view text) {
  return text.starts_with('"') || text.starts_with('\'');
}

ov_value_t take_string(std::string_view& text, apr_pool_t* pool) {
  const std::string content = take_quoted_text(text);
  ov_string_t* string = ov_string_pooled_new(pool);
  ov_string_assign(string, content);
  return {.type = OV_VALUE_TYPE_STRING, .defined = true, .string = string};
}

ov_value_t take_integer(std::string_view& text) {
  const auto integer = ov_parse_number<int64_t>(
      ov_take_while(text, [](char c) { return ov_is_digit(c) || c == '-'; }));
  if (!integer) {
    OV_THROW("a quoted text, an integer or field(\"Name\") was expected");
  }
  return {.type = OV_VALUE_TYPE_INTEGER, .defined = true, .integer = *integer};
}

// What follows `field(`.
ov_value_t take_field_name(std::string_view& text, apr_pool_t* pool) {
  text = ov_trim_front(text);
  if (starts_with_quote(text)) {
    const ov_value_t name = take_string(text, pool);
    text = ov_trim_front(text);
    if (ov_take_prefix(text, ")")) {
      return name;
    }
  }
  // Reached both when no quote follows the parenthesis and when the closing parenthesis is missing
  // after the name.
  OV_THROW("field() takes one quoted name");
}

}  // namespace

// Whatever character comes first becomes the closing quote, so the caller must have checked that
// it is one. On return, `text` starts just after the closing quote.
std::string take_quoted_text(std::string_view& text) {
  const char quote = take_char(text);
  std::string content;
  for (char c = take_char(text); c != quote; c = take_char(text)) {
    // A backslash is special only within double quotes; within single quotes \n stays two
    // characters. What an escape yields is added without being compared to the quote, so \" does
    // not end the text.
    content += c == '\\' && quote == '"' ? take_escape(text) : c;
  }
  return content;
}

ov_expr_t* take_expression(std::string_view& text, apr_pool_t* pool) {
  text = ov_trim_front(text);
  auto* expr = ov_pool_new<ov_expr_t>(pool);
  if (ov_take_prefix(text, "field(")) {
    expr->kind = OV_EXPR_KIND_FIELD;
    expr->value = take_field_name(text, pool);
    // The type of a field is known only once there is a record to look in, unlike that of a
    // literal.
    expr->type = OV_VALUE_TYPE_UNKNOWN;
  } else {
    expr->kind = OV_EXPR_KIND_LITERAL;
    expr->value = starts_with_quote(text) ? take_string(text, pool) : take_integer(text);
    expr->type = expr->value.type;
  }
  // Blanks after the expression go too, so that a caller can tell by an empty rest that nothing
  // follows.
  text = ov_trim_front(text);
  return expr;
}

ov_expr_t* ov_expr_parse(ov_module_t* /*module*/, const char* text, apr_pool_t* pool,
                         const char* /*filename*/, int /*line*/, int column) {
  return ov_at_border([&]() -> ov_expr_t* {
    const std::string_view whole = text != nullptr ? text : "";
    std::string_view rest = ov_trim_front(whole);
    // A null or blank text is no error: it gives a null expression.
    if (rest.empty()) {
      return nullptr;
    }
    ov_expr_t* expr = take_expression(rest, pool);
    if (!rest.empty()) {
      // What was consumed is the difference of the sizes. For the text "12 x" at column 5, the
      // rest is "x", so the column told is 5 + 4 - 1 = 8.
      OV_THROW("unexpected text after the expression, in column %d",
               column + static_cast<int>(whole.size() - rest.size()));
    }
    return expr;
  });
}

void ov_expr_eval_ctx_init(ov_expr_eval_ctx_t* eval_ctx, ov_record_t* record, ov_module_t* module,
                           void* data) {
  *eval_ctx = {.record = record, .module = module, .data = data};
}

void ov_expr_evaluate(ov_expr_eval_ctx_t* eval_ctx, ov_value_t* value, const ov_expr_t* expr) {
  *value = {.type = OV_VALUE_TYPE_UNKNOWN, .defined = false, .binary = {}};
  // The value is already undefined here, and it stays so when the record lacks the field or when
  // the evaluation throws.
  ov_at_border([&] {
    if (expr->kind == OV_EXPR_KIND_LITERAL) {
      *value = value_copy(expr->value);
      return;
    }
    const char* name = expr->value.string->buf;
    // Checked only for fields, since a literal can be evaluated without a record.
    if (eval_ctx->record == nullptr) {
      OV_THROW("field(\"%s\") is evaluated without a record", name);
    }
    if (const ov_field_t* field = record_find_field(*eval_ctx->record, name)) {
      *value = value_copy(*field->value);
    }
  });
}
