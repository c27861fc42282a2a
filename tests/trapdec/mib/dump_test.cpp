#include "modules/extension/trapdec/mib/dump.h"

#include "tests/trapdec/mib/fixture.h"

namespace {

class MibDump : public mib_fixture_t {
 protected:
  // After a line feed, so that an expected text can begin on a line of its own.
  std::string printed(const std::function<void(std::FILE*)>& print) {
    const std::string path = host.write_file("dump", "");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    print(out);
    std::fclose(out);
    return '\n' + file_content(path);
  }
};

using MibSearch = mib_fixture_t;

TEST_F(MibDump, ListsChildrenBeforeItDescends) {
  load_pump();
  load("M", "IMPORTS pumpObjects FROM PUMP-MIB; pumpExtra ::= { pumpObjects 2 }");
  EXPECT_EQ(printed([](std::FILE* out) { dump_subtree(out, node("pumpObjects"), 1); }), R"(
  Children of pumpObjects(1):
    PUMP-MIB:pumpAlarms(3) type=12
    PUMP-MIB:pumpExtra(2) type=0 modules: M
    PUMP-MIB:pumpTable(1) type=0
    Children of pumpTable(1):
      PUMP-MIB:pumpEntry(1) type=0
      Children of pumpEntry(1):
        PUMP-MIB:pumpFlow(3) type=15 units=l/h
        PUMP-MIB:pumpState(2) type=3 tc=2
        PUMP-MIB:pumpName(1) type=2 tc=1 hint=32a
)");
  EXPECT_EQ(printed([](std::FILE* out) { dump_oid_assignments(out, node("pumpTable")); }), R"(
pumpEntry OBJECT IDENTIFIER ::= { pumpTable 1 }
pumpFlow OBJECT IDENTIFIER ::= { pumpEntry 3 }
pumpState OBJECT IDENTIFIER ::= { pumpEntry 2 }
pumpName OBJECT IDENTIFIER ::= { pumpEntry 1 }
)");
}

TEST_F(MibDump, DrawsTheTreeByArcAndWrapsLists) {
  load_pump();
  const std::string text =
      printed([](std::FILE* out) { print_tree_text(out, node("pumpObjects"), 38); });
  EXPECT_EQ(text, R"(
+--pumpObjects(1)
   |
   +--pumpTable(1)
   |  |
   |  +--pumpEntry(1)
   |     |  Index: pumpFlow, )"
                  R"(
   |     |         pumpName
   |     |
   |     +-- CR-- String    pumpName(1)
   |     |        Textual Convention: PumpName
   |     |        Size: 0..32 | 64
   |     |
   |     +-- -RW- EnumVal   pumpState(2)
   |     |        Textual Convention: PumpState
   |     |        Values: off(0), )"
                  R"(
   |     |                on(1), )"
                  R"(
   |     |                deprecated(-1)
   |     |
   |     +-- -R-- Unsigned  pumpFlow(3)
   |              Range: 1..4294967295
   |
   +--pumpExtra(2)
   |
   +-- ---N BitString pumpAlarms(3)
            Values: dry(0), hot(1)
)");
}

TEST_F(MibDump, DrawsTheDeepestTree) {
  const std::string arcs = repeated(" 1", 31) + " } ";
  load("M", "a ::= { iso" + arcs + "b ::= { a" + arcs + "c ::= { b" + arcs + "d ::= { c" + arcs +
                "e OBJECT-TYPE SYNTAX INTEGER (-5..5) ACCESS write-only STATUS current" +
                " ::= { d 1 1 1 }");
  const std::string indent(3 * 127, ' ');
  EXPECT_THAT(printed([](std::FILE* out) { print_tree_text(out, node("iso"), 80); }),
              testing::EndsWith('\n' + indent + "+-- --W- INTEGER   e(1)\n" + indent +
                                "         Range: -5..5\n"));
}

TEST_F(MibSearch, ScoresAPatternByItsFirstPiece) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"in*oct", 2},          {"*Octets", 4},           {"IF**s*", 0},
      {"foo*", MIB_NO_MATCH}, {"oct*in", MIB_NO_MATCH}, {"ifi*in", MIB_NO_MATCH},
      {"**", MIB_NO_MATCH}};
  for (const auto& [pattern, score] : cases) {
    EXPECT_EQ(wildcard_score("ifInOctets", pattern), score) << pattern;
  }
}

TEST_F(MibSearch, FindsTheBestNodeAfreshEachTime) {
  add("B", "xFan ::= { iso 2 }");  // loaded after A
  load("A", "xxFan ::= { iso 1 } xFan ::= { xxFan 1 } lamp ::= { ccitt 1 }");
  const mib_tree_node_t* fan = find_node_in_module("xFan", "A");
  ASSERT_NE(fan, nullptr);
  uint32_t score = 0;
  EXPECT_EQ(search_best_node("fan", nullptr, &score), fan);
  EXPECT_EQ(score, 1);
  EXPECT_EQ(search_best_node("LAMP", nullptr, nullptr), &node("lamp"));
  EXPECT_EQ(search_best_node("lamp", &node("xxFan"), &score), nullptr);
  EXPECT_EQ(score, MIB_NO_MATCH);
  EXPECT_EQ(search_best_node("", nullptr, nullptr), nullptr);

  // The newest node of a label stays the first while the table of labels grows.
  load("MANY", repeated("a ::= { ccitt 4 } b ::= { ccitt 4 } ", 100));
  EXPECT_EQ(find_node_by_label("xFan")->subid, 2);
  EXPECT_EQ(find_node_in_module("lamp", "B"), nullptr);
  EXPECT_EQ(find_node_in_module("lamp", "C"), nullptr);
  EXPECT_EQ(find_node_in_module("lamp", nullptr), nullptr);
}

}  // namespace
