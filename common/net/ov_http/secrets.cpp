#include "common/net/ov_http/secrets.h"

#include "common/support/ascii.h"

namespace {

constexpr const char* HIDDEN = "<hidden>";

// Looked for anywhere in a name or line, which also finds Proxy-Authorization and Set-Cookie, and
// a header whose colon or whose preceding line end is what the parser missed.
constexpr std::string_view SECRET_NAMES[] = {"Authorization", "Cookie"};

// The position after the first secret name in `text`.
std::optional<size_t> end_of_secret_name(std::string_view text) {
  for (size_t position = 0; position < text.size(); ++position) {
    for (const std::string_view name : SECRET_NAMES) {
      if (ov_istarts_with(text.substr(position), name)) {
        return position + name.size();
      }
    }
  }
  return std::nullopt;
}

}  // namespace

const char* ov_http_loggable_value(std::string_view name, const char* value) {
  return end_of_secret_name(name) ? HIDDEN : value;
}

std::string ov_http_loggable_input(std::string_view bytes, bool begins_message) {
  std::string text;
  bool in_secret = !begins_message;
  for (bool is_first = true; !bytes.empty(); is_first = false) {
    const std::string_view line = ov_take_while(bytes, [](char c) { return c != '\n'; });
    const bool continues = is_first || line.starts_with(' ') || line.starts_with('\t');
    if (in_secret && continues) {
      text += HIDDEN;
    } else if (const std::optional<size_t> name_end = end_of_secret_name(line)) {
      text.append(line.substr(0, *name_end)).append(": ").append(HIDDEN);
      in_secret = true;
    } else {
      text += line;
      in_secret = false;
    }
    if (ov_take_prefix(bytes, "\n")) {
      text += '\n';
    }
  }
  return text;
}
