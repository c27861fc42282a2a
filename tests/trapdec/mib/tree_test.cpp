/*
 * Loads small modules and asks which name an OID gets and what the node tree looks like
 * afterwards. Names are read with name, nodes with node and find_node_by_label, and both depend on
 * what was loaded before and in which order: modules that were added are read when load or
 * read_all_mibs is called, the last one registered first. Tests that compare orders therefore
 * register their modules backwards, and reset parts one arrangement from the next. The later tests
 * unload modules, leave parents undefined or build chains that are too deep.
 */
#include "modules/extension/trapdec/mib/loader.h"
#include "tests/trapdec/mib/fixture.h"

namespace {

using testing::ElementsAre;

using MibNaming = mib_fixture_t;
using MibTree = mib_fixture_t;

TEST_F(MibNaming, TheDeepestKnownNodeNamesAnOid) {
  EXPECT_EQ(name("1.3.6.1.2.1.1.3.0"), "iso.3.6.1.2.1.1.3.0");
  EXPECT_EQ(name("0.0"), "ccitt.0");
  load("M", "a ::= { iso 3 } b ::= { a 4294967294 } zero ::= { a 0 } null ::= { 0 0 }");
  // With the root in front these 31 arcs make 32, the most that a name can be given for. One more
  // arc, and the OID comes back as it was with a "?" before it.
  const std::string longest = repeated(".4294967295", 31);
  // Arcs are read as C numbers and cut to 32 bits, and empty ones are skipped. In
  // 0x1.03.-2.010.4294967297 the -2 becomes 4294967294, the arc of b, 010 is octal for 8, and
  // 4294967297 leaves 1, which gives M::b.8.1.
  const std::pair<std::string, std::string> cases[] = {
      {"2", "joint-iso-ccitt"},
      {"1.3", "M::a"},
      {"1.3.4294967294.7.0", "M::b.7.0"},
      {"1.3.0", "M::a.0"},
      {"1.3.0.0", "M::zero.0"},
      {"0.0", "M::null"},
      {".1..3.", "M::a"},
      {"0x1.03.-2.010.4294967297", "M::b.8.1"},
      {"1" + longest, "iso" + longest},
      {"1" + longest + ".0", "?1" + longest + ".0"},
      {"3.1", "?3.1"},
      {"", "?"},
  };
  for (const auto& [oid, expected] : cases) {
    EXPECT_EQ(name(oid), expected);
  }
  EXPECT_EQ(error_of([] { name("1.3x.6"); }), "Bad OID: 3x (must be number)");
  // The leading 0 makes this octal, where 8 is no digit.
  EXPECT_EQ(error_of([] { name("1.08"); }), "Bad OID: 08 (must be number)");
  // The roots go as well, so not even iso is left to name the OID.
  free_all_mibs();
  EXPECT_EQ(name("1.3"), "?1.3");
}

TEST_F(MibNaming, TheLongestNamesFit) {
  const std::string module(127, 'M');
  const std::string label(127, 'l');
  // The trap gives arc 0 the label with "#", so 1.1.0 and 29 arcs make the full 32. The name is
  // 127 + 2 + 128 + 319 = 576 characters long, and none may be lost.
  const std::string rest = repeated(".4294967295", 29);
  load(module, label + " ::= { iso 1 } t TRAP-TYPE ENTERPRISE " + label + " ::= 1");
  EXPECT_EQ(name("1.1.0" + rest), module + "::" + label + '#' + rest);
}

TEST_F(MibNaming, ASecondNameForAnOidHidesNothingBelowIt) {
  load("A", "a ::= { iso 3 } twin ::= { iso 3 } underA ::= { a 1 }");
  EXPECT_EQ(name("1.3"), "A::a");
  take_log();
  reset();  // the module registered last is loaded first
  // B is read after A, so its label is the one shown for 1.3.
  add("B", "b ::= { iso 3 } underB ::= { b 2 }");
  load("A", "a ::= { iso 3 } twin ::= { iso 3 } underA ::= { a 1 }");
  EXPECT_EQ(name("1.3.9"), "B::b.9");
  reset();
  // c is a value without an arc of its own and therefore stands for the same OID as a. The
  // children defined under a, b and c must all be found, whichever of the labels is shown.
  add("C", "IMPORTS a FROM A; c ::= { a } underC ::= { c 3 }");
  add("B", "b ::= { iso 3 } underB ::= { b 2 }");
  load("A", "a ::= { iso 3 } twin ::= { iso 3 } underA ::= { a 1 }");
  EXPECT_EQ(name("1.3"), "C::c");
  EXPECT_EQ(name("1.3.1") + ' ' + name("1.3.2") + ' ' + name("1.3.3.0"),
            "A::underA B::underB C::underC.0");
  // Only the two labels within A are a contradiction; b and c come from other modules.
  EXPECT_THAT(take_log(),
              ElementsAre("WARNING A gives one OID two labels, a at line 2 and twin at line 2 of "
                          "A.mib"));
}

// An arc gets the label that was loaded last, after the first module that loaded that label there,
// whatever else was loaded in between.
TEST_F(MibNaming, WhichModuleNamesAnArcDoesNotHangOnTheOthers) {
  struct case_t {
    std::vector<std::pair<const char*, const char*>> modules;  // in the order of loading
    const char* expected;
  };
  // In the last case foo is the label loaded last, and FIRST-MIB was the first to load it, so bar
  // in between changes nothing.
  const case_t cases[] = {
      {{{"FIRST-MIB", "foo"}, {"LAST-MIB", "foo"}}, "FIRST-MIB::foo"},
      {{{"FIRST-MIB", "foo"}, {"UNRELATED-MIB", "bar"}, {"LAST-MIB", "foo"}}, "FIRST-MIB::foo"},
      {{{"FIRST-MIB", "foo"}, {"LAST-MIB", "bar"}}, "LAST-MIB::bar"},
      {{{"FIRST-MIB", "foo"}, {"OTHER-MIB", "bar"}, {"LAST-MIB", "foo"}, {"MORE-MIB", "foo"}},
       "FIRST-MIB::foo"},
  };
  for (const auto& [modules, expected] : cases) {
    reset();
    // The list is in the order of loading, so it is registered from its end.
    for (auto module = modules.rbegin(); module != modules.rend(); ++module) {
      add(module->first,
          std::string(module->second) + " ::= { iso 5 } below ::= { " + module->second + " 1 }");
    }
    read_all_mibs();
    // 1.5.2 is unknown, which shows that the rest of an OID hangs on the same choice of module.
    EXPECT_EQ(name("1.5") + ' ' + name("1.5.2"), std::string(expected) + ' ' + expected + ".2");
  }
}

// Which made-up label an arc gets depends on all that was loaded before, so no name may show one.
TEST_F(MibNaming, AnArcWithoutANameIsNamedAfterItsNearestNamedAncestor) {
  const std::string traps =
      "traps ::= { iso 3 1 }\n"
      "t1 NOTIFICATION-TYPE STATUS current DESCRIPTION \"\" ::= { traps 0 1 }\n"
      "vendor ::= { traps 2 7 }\n";
  const std::pair<std::string, std::string> cases[] = {
      {"1.3", "iso.3"},
      {"1.3.1.0", "M::traps.0"},
      {"1.3.1.0.1", "M::t1"},
      {"1.3.1.0.99", "M::traps.0.99"},
      {"1.3.1.0.99.0", "M::traps.0.99.0"},
      {"1.3.1.2.7.5", "M::vendor.5"},
      {"1.3.1.2.8", "M::traps.2.8"},
  };
  // The second round loads a module with unnamed arcs first, which shifts the made-up labels. The
  // names must come out the same.
  for (const std::string_view before : {"", "u ::= { iso 3 2 5 } w ::= { iso 4 5 6 7 }"}) {
    reset();
    if (!before.empty()) {
      load("UNRELATED", std::string(before));
    }
    load("M", traps);
    for (const auto& [oid, expected] : cases) {
      EXPECT_EQ(name(oid), expected) << before;
    }
    EXPECT_EQ(name("1.4.5.6.99"), "iso.4.5.6.99");
  }
}

TEST_F(MibTree, AnAnonymousNodeTakesTheNameThatItGetsLater) {
  // Arcs 3 and 6 get nodes without a name of their own, since only the last arc is called leaf.
  load("A", "leaf ::= { iso 3 6 1 }");
  EXPECT_EQ(name("1.3"), "iso.3");
  load("B", "org OBJECT-TYPE SYNTAX INTEGER ACCESS read-only STATUS current ::= { iso 3 }");
  load("C", "other ::= { iso 3 6 2 }");
  EXPECT_EQ(name("1.3") + ' ' + name("1.3.6.1") + ' ' + name("1.3.6.2"), "B::org A::leaf C::other");
  EXPECT_EQ(node("org").attributes.access, MIB_TOKEN_READ_ONLY);
  EXPECT_EQ(node("iso").children.size(), 1);
  EXPECT_EQ(node("org").children.size(), 1);
}

TEST_F(MibTree, ASharedNodeLastsUntilItsLastModuleIsUnloaded) {
  add("C", "IMPORTS n FROM B; c ::= { n 2 }");  // loaded last
  add("B", "n OBJECT-TYPE SYNTAX Gauge UNITS \"m\" ACCESS read-only STATUS current ::= { iso 3 }");
  load("A", "n ::= { iso 3 } a ::= { n 1 } lost ::= { later 1 }");
  // A was first to load the label n and gives the name, while the units come from B's fuller
  // definition of the same node.
  EXPECT_EQ(name("1.3"), "A::n");
  EXPECT_EQ(node("n").attributes.units, "m");

  EXPECT_TRUE(unload_mib("A"));
  EXPECT_EQ(name("1.3.1"), "B::n.1");
  EXPECT_TRUE(unload_mib("B"));
  // No loaded module defines n any more, so it is shown without one and has lost its attributes.
  // The node itself has to stay, because c hangs below it.
  EXPECT_EQ(name("1.3") + ' ' + name("1.3.2"), "n C::c");
  EXPECT_FALSE(node("n").attributes.units);
  EXPECT_TRUE(unload_mib("C"));
  EXPECT_EQ(node("iso").first_child, nullptr);
  EXPECT_EQ(find_node_by_label("n"), nullptr);
  EXPECT_FALSE(unload_mib("D"));

  // C::c is back because a load also reads modules that were unloaded but are still registered.
  // "lost" finds its parent at last, and a single module id shows that it was not linked twice.
  load("D", "later ::= { iso 4 }");
  EXPECT_EQ(name("1.3.2") + ' ' + name("1.4.1"), "C::c A::lost");
  EXPECT_EQ(node("lost").module_ids.size(), 1);
}

TEST_F(MibTree, OrphansWaitForTheirParentUntilTheTreeIsFreed) {
  const std::string orphans = "top ::= { later 1 }\nbelow ::= { top 2 }";
  load("A", orphans);
  // Only top has an unknown parent. below is left out along with it, as its own parent never got
  // into the tree.
  EXPECT_THAT(take_log(), ElementsAre("WARNING Unlinked OID in A: top ::= { later 1 }",
                                      "WARNING Undefined identifier: later near line 2 of A.mib",
                                      "WARNING Cannot adopt OID in A: top ::= { later 1 }",
                                      "WARNING Cannot adopt OID in A: below ::= { top 2 }"));
  load("B", "later ::= { iso 5 }");
  EXPECT_EQ(name("1.5.1.2"), "A::below");

  reset();
  load("A", orphans);
  // The reset also drops the waiting orphans, so loading their parent afterwards brings neither of
  // them back.
  reset();
  load("B", "later ::= { iso 5 }");
  EXPECT_EQ(name("1.5.1.2"), "B::later.1.2");
}

TEST_F(MibTree, CyclesAndNamesForRootsAreLeftOut) {
  // x would give the root iso a second label and is dropped. a and b wait for each other and self
  // for itself, so none of them reaches the tree. The log prints -1 where a value has no arc.
  load("M", "x ::= { iso }\na ::= { b 1 } b ::= { a } self ::= { self 1 } fine ::= { iso 1 }");
  EXPECT_THAT(take_log(),
              ElementsAre("WARNING Dropped OID in M: x ::= { iso -1 } renames a root near line 2 "
                          "of M.mib",
                          "WARNING Cannot adopt OID in M: b ::= { a -1 }",
                          "WARNING Cannot adopt OID in M: a ::= { b 1 }",
                          "WARNING Cannot adopt OID in M: self ::= { self 1 }"));
  EXPECT_EQ(name("1") + ' ' + name("1.1"), "iso M::fine");
}

TEST_F(MibTree, AnEndlessChainOfChildrenOrNamesIsCutOff) {
  // The first form makes each name a child of the one before, the second makes it one more label
  // for the same OID. Both chains need the limit, though only the first gets deeper.
  for (const char* arc : {" 1 }\n", " }\n"}) {
    reset();
    std::string text = "n2 ::= { iso 1 }\n";
    for (int i = 3; i < 30000; ++i) {
      text += 'n' + std::to_string(i) + " ::= { n" + std::to_string(i - 1) + arc;
    }
    load("M", text);
    EXPECT_EQ(host.logged("is nested too deeply near line 129 of"), 1);
    EXPECT_NE(find_node_by_label("n128"), nullptr);
    EXPECT_EQ(find_node_by_label("n129"), nullptr);
  }
}

TEST_F(MibTree, ModulesCannotDeepenTheTreeStepByStep) {
  load("M0", "n0 ::= { iso 1 }");
  for (int i = 1; i <= 5; ++i) {
    const std::string step = std::to_string(i);
    // Each module alone is harmless in depth, so the arcs already in the tree have to be counted.
    // n0 has 2 arcs and each step adds 31: n4 has 126 and fits within 128, n5 would have 157.
    load('M' + step, 'n' + step + " ::= { n" + std::to_string(i - 1) + repeated(" 1", 31) + " }");
  }
  EXPECT_NE(find_node_by_label("n4"), nullptr);
  EXPECT_EQ(find_node_by_label("n5"), nullptr);
}

}  // namespace
