#include "common/support/utf16.h"

#include <gmock/gmock.h>

namespace {

using namespace std::string_literals;

TEST(Utf16, TakesUtf8AndGivesEachByteOfNoSequenceAReplacement) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      // Bytes that start no sequence, alone and after others.
      {"\x80", u"\uFFFD"},
      {"\xBFz", u"\uFFFDz"},
      {"a\x80\xBF", u"a\uFFFD\uFFFD"},
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
      // Overlong forms and numbers beyond U+10FFFF: the continuation is no sequence either.
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Cut short, at the end or before another character.
      {"\xE6\x97", u"\uFFFD\uFFFD"},
      {"\xE6\x97x", u"\uFFFD\uFFFDx"},
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
      {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},
      // What a lone surrogate from Windows became.
      {"\xED\xB3\xBF", u"\xDCFF"},
      {"\xED\xA0\x80z", u"\xD800z"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(ov_utf16_of(utf8), utf16) << testing::PrintToString(utf8);
  }
  for (int byte = 0x80; byte <= 0xBF; ++byte) {
    EXPECT_EQ(ov_utf16_of(std::string(1, static_cast<char>(byte)) + "\x80"), u"\uFFFD\uFFFD");
  }
}

TEST(Utf16, GivesEveryWindowsNameATextOfItsOwnThatComesBackWhole) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"имя", "\xD0\xB8\xD0\xBC\xD1\x8F"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\xD800", "\xED\xA0\x80"},
      {u"x\xDCFF", "x\xED\xB3\xBF"},
      // Partners in the wrong order are two lone surrogates.
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
      {u"\xD83Dz", "\xED\xA0\xBDz"},
  };
  for (const auto& [utf16, utf8] : cases) {
    EXPECT_EQ(ov_utf8_of(utf16), utf8);
    EXPECT_EQ(ov_utf16_of(ov_utf8_of(utf16)), utf16);
  }
}

TEST(Utf16, KeepsNamesOfAnyBytesDistinctAndGivesThemBack) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"x", u"x"},
      {"x\xFF", u"x\xDCFF"},
      {"x\xFE", u"x\xDCFE"},
      {"x\xEF\xBF\xBD", u"x\uFFFD"},
      {"k\xC3", u"k\xDCC3"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xC0\x80", u"\xDCC0\xDC80"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      // An encoded surrogate is no well-formed UTF-8, so it is not the escape of a byte.
      {"\xED\xB3\xBF", u"\xDCED\xDCB3\xDCBF"},
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
  };
  for (const auto& [bytes, utf16] : cases) {
    EXPECT_EQ(ov_utf16_of_bytes(bytes), utf16) << testing::PrintToString(bytes);
    EXPECT_EQ(ov_bytes_of(utf16), bytes) << testing::PrintToString(bytes);
  }
  for (const std::u16string no_name : {u"\xD800", u"a\xDC7F", u"\xDBFF\xDBFF"}) {
    EXPECT_EQ(ov_bytes_of(no_name), std::nullopt);
  }
}

}  // namespace
