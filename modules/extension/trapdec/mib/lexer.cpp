/*
 * Turns the characters of a MIB file into tokens, one per get_token call. Blanks and comments are
 * skipped first, then the first character decides whether a word, a quoted string, a constant or a
 * symbol follows. The readers share `file.text`, which already holds that first character, and the
 * number functions take their value from it later. Words and symbols end by looking ahead, so a
 * character that does not fit stays for the next token.
 */
#include "modules/extension/trapdec/mib/lexer.h"

#include "common/support/ascii.h"

namespace {

bool at_end(mib_file_t& file) { return file.unread.empty() && !mib_read_more(file); }

std::optional<char> mib_getc(mib_file_t& file) {
  if (at_end(file)) {
    return std::nullopt;
  }
  const char c = file.unread.front();
  file.unread.remove_prefix(1);
  // Lines are counted as their LF is taken, so code that drops bytes from `unread` directly may do
  // so only where they cannot be a LF.
  if (c == '\n' && file.line < INT32_MAX) {
    ++file.line;
  }
  return c;
}

template <class Accept>
bool next_char_is(mib_file_t& file, Accept accept) {
  return !at_end(file) && accept(file.unread.front());
}

bool take_char(mib_file_t& file, char wanted) {
  return next_char_is(file, [wanted](char c) { return c == wanted; }) && mib_getc(file);
}

// SMI allows no underscore, but vendors write labels such as on_line(1) and mean one word.
constexpr bool is_label_char(char c) { return ov_is_alnum(c) || c == '-' || c == '_'; }

void note_underscore(mib_file_t& file) {
  // The insert comes last, so a label met while the file is quiet is not marked as told.
  if (file.text.find('_') != std::string::npos && !file.quiet &&
      file.underscored.insert(file.text).second) {
    mib_syntax_warning("Underscore in a label", file.text, MIB_TOKEN_LABEL);
  }
}

// False when the text is full.
bool store(mib_file_t& file, char c, size_t size) {
  if (file.text.size() + 1 >= size) {
    return false;
  }
  if (c != '\0') {
    file.text += c;
  }
  return true;
}

void skip_space(mib_file_t& file) {
  while (next_char_is(file, ov_is_space)) {
    mib_getc(file);
  }
}

constexpr bool is_dash(char c) { return c == '-'; }

// "--" starts a comment wherever it stands, also inside a word.
bool at_comment(mib_file_t& file) {
  return mib_read_more(file, 2) && file.unread.starts_with("--");
}

// A comment ends with its line, or at the next "--". Where a dash follows that "--", as in a
// separator line of any length, it goes on to the end of the line after all.
void skip_comment(mib_file_t& file) {
  file.unread.remove_prefix(2);
  bool to_line_end = false;
  while (const std::optional<char> c = mib_getc(file)) {
    if (*c == '\n') {
      return;
    }
    // After the opening "--", a row of four dashes closes here and what follows on the line is
    // read as tokens; with a fifth dash the rest of the line is comment.
    if (!to_line_end && *c == '-' && take_char(file, '-')) {
      to_line_end = next_char_is(file, is_dash);
      if (!to_line_end) {
        return;
      }
    }
  }
}

// White space and comments.
void skip_blanks(mib_file_t& file) {
  for (skip_space(file); at_comment(file); skip_space(file)) {
    skip_comment(file);
  }
}

mib_token_t read_quoted_string(mib_file_t& file, size_t size) {
  file.text.clear();
  while (const std::optional<char> c = mib_getc(file)) {
    if (*c == '"') {
      return MIB_TOKEN_QUOTED;
    }
    // A full text does not stop the loop, which must reach the closing quote; otherwise the rest
    // of the string would come out as tokens.
    store(file, *c, size);
  }
  return MIB_TOKEN_EOF;
}

// The base that the letter after a constant's closing quote names, or 0.
int constant_base(char suffix) {
  return ov_to_lower(suffix) == 'b' ? 2 : ov_to_lower(suffix) == 'h' ? 16 : 0;
}

mib_token_t read_constant(mib_file_t& file, size_t size) {
  int highest_digit = 0;
  for (std::optional<char> c = mib_getc(file); c != '\''; c = mib_getc(file)) {
    if (!c) {
      return MIB_TOKEN_LABEL;
    }
    const int digit = ov_hex_value(*c);
    highest_digit = std::max(highest_digit, digit >= 0 ? digit : INT32_MAX);
    // One character less than `size`, so that the closing quote still fits if the constant turns
    // out to be a label.
    store(file, *c, size - 1);
  }
  const std::optional<char> suffix = mib_getc(file);
  if (!suffix) {
    return MIB_TOKEN_EOF;
  }
  const int base = constant_base(*suffix);
  // An unknown suffix has base 0, which even an empty constant fails. '12'B fails too, as 2 is no
  // binary digit, and becomes a label with the text '12'.
  if (highest_digit >= base) {
    store(file, '\'', size);
    return MIB_TOKEN_LABEL;
  }
  uint32_t value = 0;
  // Index 0 is the opening quote. 'FF'H gives 15 * 16 + 15 = 255. Beyond 32 bits the high digits
  // fall out, and the signed cast turns 'FFFFFFFF'H into -1.
  for (size_t i = 1; i < file.text.size(); ++i) {
    value = value * base + static_cast<uint32_t>(ov_hex_value(file.text[i]));
  }
  file.text = std::to_string(static_cast<int32_t>(value));
  return MIB_TOKEN_NUMBER;
}

// Gives the keyword that the text then is, or MIB_TOKEN_LABEL.
mib_token_t read_rest_of_word(mib_file_t& file, size_t size) {
  bool whole = true;
  while (next_char_is(file, is_label_char) && !at_comment(file)) {
    // The last result is enough: the text never shrinks here, so once it is full each later store
    // fails as well.
    whole = store(file, file.unread.front(), size);
    file.unread.remove_prefix(1);
  }
  if (!whole) {
    mib_syntax_error("Warning: token too long", file.text, MIB_TOKEN_CONTINUE);
    return MIB_TOKEN_LABEL;
  }
  return mib_find_keyword(file.text);
}

bool is_number(std::string_view word) {
  ov_take_prefix(word, "-");
  return std::all_of(word.begin(), word.end(), ov_is_digit);
}

mib_token_t read_word(mib_file_t& file, size_t size) {
  mib_token_t token = read_rest_of_word(file, size);
  if (token == MIB_TOKEN_CONTINUE) {  // OCTET STRING and BIT STRING are read as one word
    skip_blanks(file);
    if (at_end(file)) {
      return MIB_TOKEN_EOF;
    }
    // The text is not cleared in between, so the second word is appended without a space and the
    // keyword lookup sees both joined.
    token = next_char_is(file, ov_is_alnum) ? read_rest_of_word(file, size) : MIB_TOKEN_LABEL;
  }
  if (token != MIB_TOKEN_LABEL) {
    return token;
  }
  if (is_number(file.text)) {
    return MIB_TOKEN_NUMBER;
  }
  note_underscore(file);
  return token;
}

mib_token_t read_symbol(mib_file_t& file, std::string_view symbol, mib_token_t token) {
  for (const char c : symbol.substr(1)) {
    // Characters that matched are gone even when the symbol fails: "::x" gives a label with the
    // text ":", and x comes next.
    if (!take_char(file, c)) {
      return MIB_TOKEN_LABEL;
    }
  }
  file.text = symbol;
  return token;
}

struct symbol_t {
  std::string_view text;
  mib_token_t token;
};
constexpr symbol_t SYMBOLS[] = {
    {"{", MIB_TOKEN_OPEN_BRACE},   {"}", MIB_TOKEN_CLOSE_BRACE},   {"::=", MIB_TOKEN_ASSIGN},
    {"(", MIB_TOKEN_OPEN_PAREN},   {")", MIB_TOKEN_CLOSE_PAREN},   {",", MIB_TOKEN_COMMA},
    {"[", MIB_TOKEN_OPEN_BRACKET}, {"]", MIB_TOKEN_CLOSE_BRACKET}, {";", MIB_TOKEN_SEMICOLON},
    {"..", MIB_TOKEN_RANGE},       {"|", MIB_TOKEN_BAR},
};

mib_token_t read_token(mib_file_t& file, size_t size) {
  file.text.clear();
  skip_blanks(file);
  const std::optional<char> first = mib_getc(file);
  if (!first) {
    return MIB_TOKEN_EOF;
  }
  if (*first == '\0') {
    file.text = "\\0";
    return MIB_TOKEN_NUL_BYTE;
  }
  store(file, *first, size);
  if (is_label_char(*first)) {
    return read_word(file, size);
  }
  if (*first == '"') {
    return read_quoted_string(file, size);
  }
  if (*first == '\'') {
    return read_constant(file, size);
  }
  // No two symbols share a first character, so the first match is the only candidate.
  for (const auto& [text, token] : SYMBOLS) {
    if (text.front() == *first) {
      return read_symbol(file, text, token);
    }
  }
  return MIB_TOKEN_LABEL;
}

// Its magnitude is cut to 2^32.
int64_t leading_number(std::string_view text) {
  const bool negative = ov_take_prefix(text, "-");
  int64_t number = 0;
  for (const char digit : ov_take_while(text, ov_is_digit)) {
    // Cutting at each step keeps number * 10 within 64 bits, and 2^32 itself remains as the mark
    // of a value that is too large.
    number = std::min(number * 10 + (digit - '0'), int64_t{1} << 32);
  }
  return negative ? -number : number;
}

}  // namespace

mib_token_t get_token(mib_file_t& file, size_t size) {
  // A token given back is returned as it stands, with its text; `size` has no effect on it.
  if (!std::exchange(file.token_unread, false)) {
    file.token = read_token(file, size);
  }
  return file.token;
}

uint32_t mib_token_unsigned(const mib_file_t& file) {
  const int64_t number = leading_number(file.text);
  // The cast makes "-1" 4294967295; only a magnitude that was cut to 2^32 saturates, whatever its
  // sign.
  return std::abs(number) > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
}

std::optional<uint32_t> mib_token_arc(const mib_file_t& file) {
  const int64_t number = leading_number(file.text);
  if (number < 0 || number > UINT32_MAX) {
    mib_syntax_error("Arc out of range (0 to 4294967295)", file.text, file.token);
    return std::nullopt;
  }
  return static_cast<uint32_t>(number);
}

int32_t mib_token_signed(const mib_file_t& file) {
  return static_cast<int32_t>(std::clamp<int64_t>(leading_number(file.text), INT32_MIN, INT32_MAX));
}
