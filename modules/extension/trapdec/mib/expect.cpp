#include "modules/extension/trapdec/mib/expect.h"

bool mib_fail(const mib_file_t& file, const char* message) {
  mib_syntax_error(message, file.text, file.token);
  return false;
}

bool mib_check(const mib_file_t& file, mib_token_t token, const char* message) {
  return file.token == token || mib_fail(file, message);
}

bool mib_expect(mib_file_t& file, mib_token_t token, const char* message, size_t size) {
  return get_token(file, size) == token || mib_fail(file, message);
}

bool mib_expect_one_of(mib_file_t& file, mib_tokens_t tokens, const char* message) {
  return mib_is_one_of(get_token(file), tokens) || mib_fail(file, message);
}

bool mib_expect_text(mib_file_t& file, std::optional<std::string>& text, const char* message,
                     size_t size) {
  if (!mib_expect(file, MIB_TOKEN_QUOTED, message, size)) {
    return false;
  }
  text = file.text;
  return true;
}

bool mib_check_description(mib_file_t& file, size_t size) {
  return mib_check(file, MIB_TOKEN_DESCRIPTION, "Expected DESCRIPTION") &&
         mib_expect(file, MIB_TOKEN_QUOTED, "Bad DESCRIPTION", size);
}

bool mib_skip_to(mib_file_t& file, mib_token_t token, size_t size) {
  while (file.token != token && file.token != MIB_TOKEN_EOF) {
    get_token(file, size);
  }
  return file.token == token;
}
