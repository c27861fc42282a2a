// The steps from which the clause parsers are built. Those that take a message report it with the
// current token when they give false. None of them reads beyond the token that it judges.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "modules/extension/trapdec/mib/lexer.h"

using mib_tokens_t = std::initializer_list<mib_token_t>;

constexpr const char* MIB_EXPECTED_OPEN_BRACE = "Expected \"{\"";
constexpr const char* MIB_EXPECTED_CLOSE_BRACE = "Expected \"}\"";
constexpr const char* MIB_EXPECTED_CLOSE_PAREN = "Expected \")\"";
constexpr const char* MIB_EXPECTED_ASSIGN = "Expected \"::=\"";

inline bool mib_is_one_of(mib_token_t token, mib_tokens_t tokens) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Always false.
bool mib_fail(const mib_file_t& file, const char* message);

// The current token must be `token`.
bool mib_check(const mib_file_t& file, mib_token_t token, const char* message);

// The next token must be `token`, or one of `tokens`.
bool mib_expect(mib_file_t& file, mib_token_t token, const char* message,
                size_t size = MIB_WORD_SIZE);
bool mib_expect_one_of(mib_file_t& file, mib_tokens_t tokens, const char* message);

// The next token must be a quoted string, which is kept in `text`.
bool mib_expect_text(mib_file_t& file, std::optional<std::string>& text, const char* message,
                     size_t size = MIB_QUOTED_SIZE);

// The current token must be DESCRIPTION, and the next a quoted string.
bool mib_check_description(mib_file_t& file, size_t size);

// Reads on until the current token is `token`; false when the file ends first.
bool mib_skip_to(mib_file_t& file, mib_token_t token, size_t size = MIB_WORD_SIZE);

// Reads on to the brace that closes the current one, and calls `visit` at each token in between.
// False when the file ends first.
template <class Visit>
bool mib_read_braces(mib_file_t& file, Visit visit) {
  for (size_t level = 1; get_token(file) != MIB_TOKEN_EOF; visit()) {
    if (file.token == MIB_TOKEN_OPEN_BRACE) {
      ++level;
    } else if (file.token == MIB_TOKEN_CLOSE_BRACE && --level == 0) {
      return true;
    }
  }
  return false;
}

inline bool mib_skip_braces(mib_file_t& file) {
  return mib_read_braces(file, [] {});
}

// Reads "{ label, ... }" and calls `visit` at each label.
template <class Visit>
bool mib_expect_labels(mib_file_t& file, const char* bad_label, const char* bad_end, Visit visit) {
  if (!mib_expect(file, MIB_TOKEN_OPEN_BRACE, MIB_EXPECTED_OPEN_BRACE)) {
    return false;
  }
  do {
    if (!mib_expect(file, MIB_TOKEN_LABEL, bad_label)) {
      return false;
    }
    visit();
  } while (get_token(file) == MIB_TOKEN_COMMA);
  return mib_check(file, MIB_TOKEN_CLOSE_BRACE, bad_end);
}
