#include "modules/extension/trapdec/mib/lexer.h"

#include "tests/trapdec/mib/fixture.h"

namespace {

using testing::ElementsAre;

class MibLexer : public mib_fixture_t {
 protected:
  // Each token as "code:text", and then "@" and the line at which the file ends.
  std::string tokens(std::string_view text, size_t size = MIB_WORD_SIZE) {
    const auto file = mib_open_file(host.write_file("text", text), "%s");
    std::string result;
    while (get_token(*file, size) != MIB_TOKEN_EOF) {
      result += std::to_string(file->token) + ':' + file->text + ' ';
    }
    EXPECT_EQ(get_token(*file), MIB_TOKEN_EOF);
    return result + '@' + std::to_string(file->line);
  }
};

TEST_F(MibLexer, CutsTextIntoTokensAndCountsLines) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"a --b-- c ---- d -- e\r\nf -- g", "1:a 1:c 1:d 1:f @2"},
      {"a-b -5 - -x 5a", "1:a-b 29:-5 29:- 1:-x 1:5a @1"},
      {"{}(),;[]|", "30:{ 31:} 32:( 33:) 34:, 60:; 95:[ 96:] 68:| @1"},
      {"1..2 . ::= :x ::y", "29:1 69:.. 29:2 1:. 28:::= 1:: 1:x 1:: 1:y @1"},
      {"Integer32 integer32 MAX-ACCESS ACCESS",
       "233:Integer32 1:integer32 17:MAX-ACCESS 17:ACCESS @1"},
      {"OCTET \n STRING BIT STRING OCTET( BIT", "133:OCTETSTRING 169:BITSTRING 1:OCTET 32:( @2"},
      {"'FF'H '1010'b 'FFFFFFFF'h '100000002'H ''H", "29:255 29:10 29:-1 29:2 29:0 @1"},
      {"'12'B 'ZZ'H '1'xy 'a\nb'H 'open", "1:'12' 1:'ZZ' 1:'1' 1:y 1:'a\nb' 1:'open @2"},
      {"'1'", "@1"},
      {"\"a -- b\r\nc\"\"\" \"open\n", "36:a -- b\nc 36: @3"},
      {{"\xe9z \0a{\0", 7}, "1:\xe9 1:z 127:\\0 1:a 30:{ 127:\\0 @1"},
      // A comment ends with its line, at the next "--", or, where a dash follows that, with its
      // line after all. "--" ends a word.
      {"a ----- b\nc --- d\ne ---- f --x--- g\nh", "1:a 1:c 1:e 1:f 1:h @4"},
      {"OCTET -- x\n STRING BIT--y\nSTRING", "133:OCTETSTRING 169:BITSTRING @3"},
      {"OBJECT--x\nIDENTIFIER a-b--c-- d -e--\ne-",
       "91:OBJECT 92:IDENTIFIER 1:a-b 1:d 1:-e 1:e- @3"},
      // A CR ends a line as a LF does, and a CR LF is one line end.
      {"a\rb\r\nc\n\rd -- e\rf\r\r\ng", "1:a 1:b 1:c 1:d 1:f 1:g @8"},
      {"\"x\ry\r\nz\n\r\" OCTET\r\nSTRING", "36:x\ny\nz\n\n 133:OCTETSTRING @6"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tokens(text), expected);
  }
  for (size_t dashes = 2; dashes <= 80; ++dashes) {
    EXPECT_EQ(tokens("a\n" + std::string(dashes, '-') + "\nb"), "1:a 1:b @3") << dashes;
  }
  EXPECT_THAT(take_log(), ElementsAre());
}

// Vendors write labels such as on_line and mean one word; each such label is told once a file.
TEST_F(MibLexer, ReadsAnUnderscoreAsPartOfALabelWithAWarning) {
  EXPECT_EQ(tokens("my_label\n-x_1 my_label 1_ _\nOCTET_STRING a--_b"),
            "1:my_label 1:-x_1 1:my_label 1:1_ 1:_ 1:OCTET_STRING 1:a @3");
  EXPECT_THAT(take_log(),
              ElementsAre("WARNING Underscore in a label (my_label): At line 1 in text",
                          "WARNING Underscore in a label (-x_1): At line 2 in text",
                          "WARNING Underscore in a label (1_): At line 2 in text",
                          "WARNING Underscore in a label (_): At line 2 in text",
                          "WARNING Underscore in a label (OCTET_STRING): At line 3 in text"));
  EXPECT_EQ(tokens("my_label"), "1:my_label @1");  // another file
  EXPECT_THAT(take_log(),
              ElementsAre("WARNING Underscore in a label (my_label): At line 1 in text"));
}

TEST_F(MibLexer, CutsLongTokensAndReportsOnlyWords) {
  const std::string kept(127, 'w');
  const uint32_t errors = mib_error_count();
  EXPECT_EQ(tokens(kept + "\n" + kept + "www x"), "1:" + kept + " 1:" + kept + " 1:x @2");
  EXPECT_EQ(tokens('"' + repeated("123\n", 5000) + "\" x", MIB_QUOTED_SIZE),
            "36:" + repeated("123\n", 1023) + "123 1:x @5001");
  EXPECT_EQ(tokens('\'' + std::string(200, 'w') + "'H"), "1:'" + kept.substr(2) + "' @1");
  EXPECT_THAT(take_log(),
              ElementsAre("ERROR Warning: token too long (" + kept + "): At line 2 in text"));
  EXPECT_EQ(mib_error_count(), errors + 1);
}

// Five bytes a line also put every part of a comment at the edge of the read buffer.
TEST_F(MibLexer, PassesAnyNumberOfComments) {
  EXPECT_EQ(tokens(repeated("--x-\n", 500000) + "last"), "1:last @500001");
  // Seven bytes a line put each of them at the edge of the buffer in turn.
  EXPECT_EQ(tokens(repeated("ab--x\r\n", 20000)), repeated("1:ab ", 20000) + "@20001");
  EXPECT_EQ(tokens(repeated("a-b\r-\r\n", 20000)), repeated("1:a-b 29:- ", 20000) + "@40001");
}

}  // namespace
