/*
 * Parses the lists of named numbers, ranges and names inside a clause. Each parser pulls tokens
 * and collects entries in a vector; enum and range lists then become read-only behind a shared
 * pointer, which is null for an empty list. Enum and index lists pass over what stands between the
 * entries, such as commas, while a range list goes on only at a bar.
 */
#include "modules/extension/trapdec/mib/lists.h"

#include "modules/extension/trapdec/mib/expect.h"

namespace {

template <class Element>
mib_shared_list_t<Element> share(std::vector<Element> list) {
  return list.empty() ? nullptr : std::make_shared<const std::vector<Element>>(std::move(list));
}

// Reads "label(number)" from the current token on.
bool read_enum(mib_file_t& file, mib_enum_t& item) {
  // Taken first, because the checks below read on and replace the text.
  item.label = file.text;
  if (!mib_expect(file, MIB_TOKEN_OPEN_PAREN, "Expected \"(\"") ||
      !mib_expect(file, MIB_TOKEN_NUMBER, "Expected integer")) {
    return false;
  }
  item.value = mib_token_signed(file);
  return mib_expect(file, MIB_TOKEN_CLOSE_PAREN, MIB_EXPECTED_CLOSE_PAREN);
}

int32_t read_bound(mib_file_t& file) {
  get_token(file);
  // The bit pattern is kept, so a bound above 2147483647 turns negative: 4294967295 comes out as
  // -1.
  return static_cast<int32_t>(mib_token_unsigned(file));
}

}  // namespace

mib_shared_list_t<mib_enum_t> parse_enum_list(mib_file_t& file) {
  std::vector<mib_enum_t> enums;
  while (get_token(file) != MIB_TOKEN_CLOSE_BRACE) {
    if (file.token == MIB_TOKEN_EOF) {
      mib_fail(file, MIB_EXPECTED_CLOSE_BRACE);
      return nullptr;
    }
    const bool is_name = file.token == MIB_TOKEN_LABEL || file.token == MIB_TOKEN_DEPRECATED;
    if (is_name && !read_enum(file, enums.emplace_back())) {
      return nullptr;
    }
  }
  return share(std::move(enums));
}

mib_shared_list_t<mib_range_t> parse_range_list(mib_file_t& file) {
  const bool is_size = get_token(file) == MIB_TOKEN_SIZE;
  if (is_size) {
    mib_expect(file, MIB_TOKEN_OPEN_PAREN, "Expected \"(\" after SIZE");
  } else {
    // This token is already the first bound, so read_bound must get it again.
    file.token_unread = true;
  }
  std::vector<mib_range_t> ranges;
  do {
    const int32_t low = read_bound(file);
    int32_t high = low;
    // "0..9 | 12)" gives {0, 9} and {12, 12}: without a "..", the token read here is already the
    // bar or the parenthesis.
    if (get_token(file) == MIB_TOKEN_RANGE) {
      high = read_bound(file);
      get_token(file);
    }
    ranges.push_back({low, high});
  } while (file.token == MIB_TOKEN_BAR);
  if (is_size) {
    mib_check(file, MIB_TOKEN_CLOSE_PAREN, "Expected \")\" after SIZE");
    get_token(file);
  }
  mib_check(file, MIB_TOKEN_CLOSE_PAREN, MIB_EXPECTED_CLOSE_PAREN);
  return share(std::move(ranges));
}

std::vector<mib_index_t> parse_index_list(mib_file_t& file) {
  std::vector<mib_index_t> indexes;
  if (get_token(file) != MIB_TOKEN_OPEN_BRACE) {
    return indexes;
  }
  bool implied = false;
  while (!mib_is_one_of(get_token(file), {MIB_TOKEN_CLOSE_BRACE, MIB_TOKEN_EOF})) {
    if (file.token == MIB_TOKEN_IMPLIED) {
      implied = true;
    } else if (file.token == MIB_TOKEN_LABEL || mib_is_syntax_type(file.token)) {
      // The exchange limits IMPLIED to the one entry after it: "{ a, IMPLIED b }" gives false for
      // a and true for b.
      indexes.push_back({file.text, std::exchange(implied, false)});
    }
  }
  return indexes;
}

std::vector<mib_object_ref_t> parse_object_list(mib_file_t& file) {
  std::vector<mib_object_ref_t> objects;
  for (mib_index_t& entry : parse_index_list(file)) {
    objects.push_back({std::move(entry.label)});
  }
  return objects;
}
