#include "modules/extension/trapdec/mib/loader.h"

#include "tests/trapdec/mib/fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class MibLoader : public mib_fixture_t {
 protected:
  int32_t scan(const char* dir) { return scan_mib_dir((host.directory() / dir).string()); }

  // Every OID of the tree, with its name.
  static void name_all(const mib_tree_node_t* first, const std::string& above,
                       std::map<std::string, std::string>& names) {
    for (const mib_tree_node_t* node = first; node != nullptr; node = node->next_sibling) {
      const std::string oid = above + '.' + std::to_string(node->subid);
      names[oid] = name(oid);
      name_all(node->first_child, oid, names);
    }
  }
};

std::string module_text(const std::string& module, const std::string& label) {
  return module + " DEFINITIONS ::= BEGIN " + label + " ::= { iso 1 } END";
}

TEST_F(MibLoader, ScansOnlyMibFilesAndListsThemInTheIndex) {
  for (const char* file : {"A.txt", ".hidden", "#x", "y~", "z#", "sub/B.txt"}) {
    host.write_file(std::string("mibs/") + file, module_text("ALPHA", "a"));
  }
  host.write_file("mibs/.index", repeated("stale\n", 9));
  host.write_file("mibs/empty", "");
  host.write_file("mibs/notes", "Read me");
  host.write_file("mibs/number", "1 DEFINITIONS ::= BEGIN END");
  host.write_file("mibs/quoted", "\"ALPHA\" DEFINITIONS ::= BEGIN END");
  host.write_file("mibs/under_score", "UNDER_SCORE DEFINITIONS ::= BEGIN END");
  EXPECT_EQ(scan("mibs"), 2);
  EXPECT_EQ(scan("none"), -1);
  EXPECT_EQ(file_content(host.directory() / "mibs/.index"),
            "ALPHA A.txt\nUNDER_SCORE under_score\n");
  EXPECT_THAT(
      take_log(),
      ElementsAre("WARNING not a MIB: mibs/empty", "WARNING not a MIB: mibs/notes",
                  "WARNING not a MIB: mibs/number", "WARNING not a MIB: mibs/quoted",
                  testing::StartsWith("WARNING parse-mibs; cannot open MIB directory none; ")));
}

TEST_F(MibLoader, TheFileScannedLastIsLoadedEvenWhereNoIndexCanBeWritten) {
  host.write_file("old/a", module_text("ALPHA", "old"));
  host.write_file("new/a", module_text("ALPHA", "new"));
  host.write_file("new/.index/in the way", "");
  EXPECT_EQ(scan("old") + scan("new"), 2);
  read_all_mibs();
  EXPECT_EQ(name("1.1"), "ALPHA::new");
  EXPECT_THAT(take_log(), ElementsAre("INFO MIB module ALPHA is read from new/a, not from old/a"));
}

// The tree is shared, and a later instance's directory counts as a later directory of the same one.
TEST_F(MibLoader, TheLaterFileOfAModuleHoldsAcrossInstances) {
  host.write_file("old/a", "ALPHA DEFINITIONS ::= BEGIN x ::= { iso 7 } old ::= { x 1 } END");
  host.write_file("old/user", "USER DEFINITIONS ::= BEGIN IMPORTS x FROM ALPHA; u ::= { x 2 } END");
  host.write_file("new/a", "ALPHA DEFINITIONS ::= BEGIN x ::= { iso 7 } new ::= { x 3 } END");
  const mib_tree_node_t* head = (scan("old"), read_all_mibs());  // the first instance
  EXPECT_EQ(name("1.7.1"), "ALPHA::old");
  EXPECT_EQ((scan("new"), read_all_mibs()), head);  // the second one
  EXPECT_EQ(name("1.7.1") + ' ' + name("1.7.2") + ' ' + name("1.7.3"),
            "ALPHA::x.1 USER::u ALPHA::new");
  EXPECT_THAT(take_log(), ElementsAre("INFO MIB module ALPHA is read from new/a, not from old/a"));
}

// However the directories are spread over instances, in the order of the configuration, the names
// are those that one instance with all of them gives, and no line is logged twice.
TEST_F(MibLoader, TheOrderOfTheDirectoriesHoldsAcrossInstances) {
  const std::pair<const char*, std::string> files[] = {
      {"one/a", "A-MIB DEFINITIONS ::= BEGIN acme ::= { iso 5 } END"},
      {"two/b", "B-MIB DEFINITIONS ::= BEGIN acme ::= { iso 5 } END"},
      {"base/smi", file_content("tests/trapdec/mib/modules/base.mib")},
      {"old/smi",
       "RFC1155-SMI DEFINITIONS ::= BEGIN internet ::= { iso org(3) dod(6) 1 }\n"
       "private ::= { internet 4 } enterprises ::= { private 1 } END"},
      {"examples/smi", file_content("examples/mibs/SNMPv2-SMI.txt")},
      {"examples/mib", file_content("examples/mibs/SNMPv2-MIB.txt")},
      {"examples/example", file_content("examples/mibs/EXAMPLE-MIB.txt")},
      {"vendor/pump", file_content("tests/trapdec/mib/modules/pump.mib")},
      {"vendor/legacy", file_content("tests/trapdec/mib/modules/legacy.mib")},
      {"hen/hen", file_content("tests/trapdec/mib/modules/hen.mib")},
      {"egg/egg", file_content("tests/trapdec/mib/modules/egg.mib")},
  };
  std::vector<std::string> dir_names;
  for (const auto& [file, text] : files) {
    host.write_file(file, text);
    const std::string dir = std::string(file).substr(0, std::string(file).find('/'));
    if (dir_names.empty() || dir_names.back() != dir) {
      dir_names.push_back(dir);
    }
  }
  const auto load_split = [&](size_t split) {
    free_all_mibs();
    init_mib_parser();
    for (size_t i = 0; i < dir_names.size(); ++i) {
      if (i == split) {
        read_all_mibs();  // the first instance
      }
      scan(dir_names[i].c_str());
    }
    read_all_mibs();
    std::map<std::string, std::string> names;
    name_all(mib_tree_head(), "", names);
    return names;
  };
  const std::map<std::string, std::string> one = load_split(0);
  EXPECT_EQ(one.at(".1.5"), "B-MIB::acme");
  EXPECT_EQ(one.at(".1.3.6.1.4.1"), "SNMPv2-SMI::enterprises");
  take_log();
  for (size_t split = 1; split < dir_names.size(); ++split) {
    SCOPED_TRACE(dir_names[split]);
    EXPECT_EQ(load_split(split), one);
    std::vector<std::string> log = take_log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(std::adjacent_find(log.begin(), log.end()), log.end()) << testing::PrintToString(log);
  }
}

TEST_F(MibLoader, NamesDoNotDependOnTheOrderOfTheFiles) {
  std::pair<std::string, std::string> files[] = {{"EGG-MIB", "egg.mib"},
                                                 {"HEN-MIB", "hen.mib"},
                                                 {"PUMP-MIB", "pump.mib"},
                                                 {"SNMPv2-SMI", "base.mib"},
                                                 {"VALVE-MIB", "legacy.mib"}};
  const std::pair<std::string, std::string> names[] = {
      {"", "PUMP-MIB::pump"},
      {".1.1.1.3.7", "PUMP-MIB::pumpFlow.7"},
      {".0.1", "PUMP-MIB::pumpStopped"},
      {".10.1.0", "VALVE-MIB::valveTurns.0"},
      {".10.0.7", "VALVE-MIB::valveStuck"},
      {".10.0.8", "VALVE-MIB::valveLeaks"},
      {".10.0.9", "VALVE-MIB::valve#.9"},
      {".11", "AGENT-MIB::agent"},
      {".20.1.1", "HEN-MIB::chick"},
      {".10.30", "EGG-MIB::stray"},
      {".40.1", "EGG-MIB::hermit"},
  };
  do {
    reset();
    for (const auto& [module, file] : files) {
      add_sample(module, file);
    }
    read_all_mibs();
    for (const auto& [below, expected] : names) {
      ASSERT_EQ(name("1.3.6.1.4.1.32473" + below), expected) << testing::PrintToString(files);
    }
    ASSERT_EQ(host.logged("ERROR") + host.logged("Cannot adopt"), 0);
  } while (std::next_permutation(std::begin(files), std::end(files)));
}

// The module that names an OID follows from the names of the files alone: modules are loaded in
// the reverse of the order in which they are found, and of two files for one module the one found
// last is used.
TEST_F(MibLoader, TheFilesOfADirectoryAreTakenInTheOrderOfTheirNames) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"old", "OLD DEFINITIONS ::= BEGIN x ::= { iso 7 } y ::= { iso 8 } END"},
      {"new", "NEW DEFINITIONS ::= BEGIN x ::= { iso 7 } z ::= { iso 8 } END"},
      {"Z9", module_text("CASE", "upper")},
      {"a0", module_text("CASE", "lower")},
  };
  for (int module = 1; module <= 8; ++module) {
    const std::string id = std::to_string(module);
    for (const char* file : {"1", "2"}) {
      files.emplace_back('M' + id + '.' + file, "M" + id + " DEFINITIONS ::= BEGIN file" + file +
                                                    " ::= { iso 2 " + id + " } END");
    }
  }
  std::map<std::string, std::string> index;  // by file
  for (const auto& [file, text] : files) {
    index[file] = text.substr(0, text.find(' ')) + ' ' + file + '\n';
  }
  std::string expected_index;
  for (const auto& [file, line] : index) {
    expected_index += line;
  }
  std::map<std::string, std::string> first_names;
  for (const char* dir : {"forwards", "backwards"}) {
    reset();
    for (const auto& [file, text] : files) {
      host.write_file(std::string(dir) + '/' + file, text);
    }
    std::reverse(files.begin(), files.end());
    EXPECT_EQ(scan(dir), static_cast<int32_t>(files.size()));
    read_all_mibs();
    EXPECT_EQ(name("1.7") + ' ' + name("1.8") + ' ' + name("1.1"), "OLD::x NEW::z CASE::lower");
    for (int module = 1; module <= 8; ++module) {
      EXPECT_EQ(name("1.2." + std::to_string(module)), 'M' + std::to_string(module) + "::file2");
    }
    EXPECT_EQ(file_content(host.directory() / dir / ".index"), expected_index);
    std::map<std::string, std::string> names;
    name_all(mib_tree_head(), "", names);
    if (first_names.empty()) {
      first_names = names;
    }
    EXPECT_EQ(names, first_names);
  }
}

TEST_F(MibLoader, EveryModuleOfAFileIsFound) {
  host.write_file("mibs/pair",
                  "PAIR-A DEFINITIONS ::= BEGIN a ::= { iso 1 } END\n"
                  "-- PAIR-C DEFINITIONS\n"
                  "PAIR-B DEFINITIONS ::= BEGIN IMPORTS a FROM PAIR-A; b ::= { a 2 }\n"
                  "c OBJECT-IDENTITY\n"
                  "STATUS current DESCRIPTION \"PAIR-D DEFINITIONS\" ::= { b 3 } END\n");
  host.write_file("mibs/user",
                  "USER DEFINITIONS ::= BEGIN IMPORTS b FROM PAIR-B; u ::= { b 1 } END");
  EXPECT_EQ(scan("mibs"), 2);
  EXPECT_EQ(file_content(host.directory() / "mibs/.index"),
            "PAIR-A pair\nPAIR-B pair\nUSER user\n");
  read_all_mibs();
  EXPECT_EQ(name("1.1.2.1") + ' ' + name("1.1.2.3"), "USER::u PAIR-B::c");
  EXPECT_THAT(take_log(), ElementsAre());
}

// A module's objects go below the node of the module that it imports their parent from, or stay
// unnamed, whatever other module defines a node of that label.
TEST_F(MibLoader, AnImportIsTakenFromItsOwnModuleOrNone) {
  const std::string router =
      "IMPORTS products FROM ALPHA-SMI; alphaSwitch ::= { products 1 }\n"
      "alphaPort ::= { alphaSwitch 2 } alphaFan ::= { products 3 }";
  const std::string beta =
      "beta ::= { iso 9901 } products ::= { beta 1 } betaSwitch ::= { products 1 }";
  struct case_t {
    std::optional<std::string> alpha;  // ALPHA-SMI
    const char* because;
  };
  const case_t cases[] = {
      {std::nullopt, "ALPHA-SMI is missing"},
      {"products ::= { iso a(b) }", "ALPHA-SMI has a syntax error"},
      {"alpha ::= { iso 9902 }", "ALPHA-SMI does not define it"},
      {"IMPORTS alphaPort FROM ALPHA-ROUTER-MIB; alpha ::= { iso 9902 } products ::= { alpha 1 }\n"
       "alphaExtra ::= { alphaPort 9 }",
       nullptr},
  };
  for (const auto& [alpha, because] : cases) {
    SCOPED_TRACE(alpha.value_or("missing"));
    reset();
    if (alpha) {
      add("ALPHA-SMI", *alpha);
    }
    add("ALPHA-ROUTER-MIB", router);
    add("BETA-SMI", beta);
    read_all_mibs();
    EXPECT_EQ(name("1.9901.1.1") + ' ' + name("1.9901.1.1.2") + ' ' + name("1.9901.1.3"),
              "BETA-SMI::betaSwitch BETA-SMI::betaSwitch.2 BETA-SMI::products.3");
    const std::string unresolved =
        "WARNING Cannot resolve the import of products from ALPHA-SMI in ALPHA-ROUTER-MIB: ";
    if (because != nullptr) {
      const std::vector<std::string> log = take_log();
      EXPECT_THAT(log, testing::Contains(unresolved + because).Times(1));
      EXPECT_THAT(log, testing::Not(testing::Contains(HasSubstr("Cannot adopt"))));
    } else {
      EXPECT_EQ(name("1.9902.1.1.2") + ' ' + name("1.9902.1.3") + ' ' + name("1.9902.1.1.2.9"),
                "ALPHA-ROUTER-MIB::alphaPort ALPHA-ROUTER-MIB::alphaFan ALPHA-SMI::alphaExtra");
      EXPECT_THAT(take_log(), testing::Not(testing::Contains(StartsWith(unresolved))));
    }
  }

  reset();  // the module comes with a later instance's directory
  load("ALPHA-ROUTER-MIB", router);
  load("ALPHA-SMI", "alpha ::= { iso 9902 } products ::= { alpha 1 }");
  EXPECT_EQ(name("1.9902.1.1.2"), "ALPHA-ROUTER-MIB::alphaPort");

  reset();  // through a chain of replaced modules
  add("SNMPv2-SMI", "enterprises ::= { iso 4 }");
  load("M", "IMPORTS enterprises FROM RFC1065-SMI; acme ::= { enterprises 5 }");
  EXPECT_EQ(name("1.4.5"), "M::acme");
}

TEST_F(MibLoader, ASecondLoadReadsNoFileAgain) {
  load("A", "a ::= { iso 1 } END SECOND DEFINITIONS ::= BEGIN s ::= { iso 2 }");
  const mib_tree_node_t* head = mib_tree_head();
  init_mib_parser();
  add("B", "IMPORTS a FROM A s FROM SECOND; b ::= { s 1 }");
  EXPECT_EQ(read_all_mibs(), head);
  EXPECT_EQ(name("1.2.1"), "B::b");
  EXPECT_EQ(node("a").module_ids.size(), 1);
}

TEST_F(MibLoader, OnlyAModuleWithAnErrorIsNamedAsFailedAndItKeepsTheRest) {
  add("BROKEN", "x y");
  add("MACROS", "x ::= { iso 2 } M MACRO ::=");
  add("SLIPS", "z ::= { iso 3 } x y");
  load("SOUND", "IMPORTS x FROM BROKEN; s ::= { iso 1 }");
  EXPECT_EQ(name("1.1") + ' ' + name("1.2") + ' ' + name("1.3"), "SOUND::s MACROS::x SLIPS::z");
  EXPECT_EQ(take_log().back(),
            "ERROR read_all_mibs; Error in parsing MIB module(s):  BROKEN SLIPS MACROS ! Unable to "
            "load corresponding MIB(s)");
  read_all_mibs();
  EXPECT_THAT(take_log(), ElementsAre());

  reset();
  for (char letter = 'A'; letter < 'M'; ++letter) {
    add(std::string(100, letter), "x y");
  }
  read_all_mibs();
  EXPECT_THAT(take_log().back(), testing::AllOf(HasSubstr("(s):  LLL"),
                                                HasSubstr("CCC " + std::string(12, 'B') + " !")));
}

TEST_F(MibLoader, AMissingModuleIsReportedOnceInARow) {
  register_mib_module("GONE", (host.directory() / "gone").string());
  load("M", "IMPORTS a FROM X b FROM X\nc FROM Y;");
  EXPECT_THAT(take_log(), ElementsAre("ERROR Cannot find module (X): At line 2 in M.mib",
                                      "ERROR Cannot find module (Y): At line 3 in M.mib",
                                      "WARNING Did not find 'a' in module X (M.mib)",
                                      "WARNING Did not find 'b' in module X (M.mib)",
                                      "WARNING Did not find 'c' in module Y (M.mib)",
                                      StartsWith("ERROR couldn't load file gone; "),
                                      "ERROR Cannot find module (GONE): At line 0 in (none)"));
}

TEST_F(MibLoader, AnImportFromAReplacedModuleLoadsItsSuccessor) {
  const std::pair<std::string, std::string> cases[] = {
      {"ifIndex FROM RFC1213-MIB", "IF-MIB"},
      {"sysDescr FROM RFC1213-MIB", "SNMPv2-MIB"},
      {"icmpInMsgs FROM RFC1213-MIB", "IP-MIB"},
      {"mib-2 FROM RFC1213-MIB", "SNMPv2-SMI"},
      {"egp FROM RFC1213-MIB", "SNMPv2-SMI"},
      {"mgmt FROM RFC1065-SMI", "SNMPv2-SMI"},
      {"ifAdded FROM RFC1213-MIB", "ADDED-MIB"},
      {"ifAddedNot FROM RFC1213-MIB", "IF-MIB"},
      {"DisplayString FROM RFC1213-MIB", "SNMPv2-TC"},
      {"PhysAddress FROM RFC1213-MIB", "SNMPv2-TC"},
      {"MacAddress FROM RFC1286-MIB", "SNMPv2-TC"}};
  for (const auto& [imported, expected] : cases) {
    reset();
    if (imported.starts_with("ifAdded")) {
      add_module_alias("RFC1213-MIB", "ADDED-MIB", "ifAdded", 0);
    }
    add("M", "IMPORTS " + imported + ';');
    const char* successors[] = {"IF-MIB",     "IP-MIB",    "SNMPv2-MIB",
                                "SNMPv2-SMI", "SNMPv2-TC", "ADDED-MIB"};
    for (const char* successor : successors) {
      add(successor, "");
    }
    load_mib("M");
    for (const char* successor : successors) {
      EXPECT_EQ(mib_find_module(successor)->loaded, successor == expected) << imported;
    }
  }
}

// The conventions of the old modules are taken from the module that defines them now, which also
// gives the objects of that syntax their type.
TEST_F(MibLoader, AConventionOfAReplacedModuleComesFromItsSuccessor) {
  add("SNMPv2-SMI", "enterprises ::= { iso 4 }");
  add("SNMPv2-TC", "DisplayString ::= OCTET STRING (SIZE (0..255))");
  load("M",
       "IMPORTS enterprises FROM RFC1155-SMI DisplayString FROM RFC1213-MIB;\n"
       "name OBJECT-TYPE SYNTAX DisplayString ACCESS read-only STATUS mandatory\n"
       "::= { enterprises 1 }");
  EXPECT_THAT(take_log(), ElementsAre());
  EXPECT_EQ(node("name").type, MIB_TYPE_OCTET_STRING);
  EXPECT_EQ(name("1.4.1"), "M::name");
}

TEST_F(MibLoader, ACycleOfAliasesEnds) {
  add_module_alias("A", "B", std::nullopt, 0);
  add_module_alias("B", "A", std::nullopt, 0);
  load_mib("A");
  EXPECT_THAT(take_log(), ElementsAre(StartsWith("ERROR Modules nested too deeply")));
}

TEST_F(MibLoader, AVeryLongChainOfImportsStillLoads) {
  add("M0", "n0 ::= { iso 0 }");
  for (int i = 1; i < 350; ++i) {
    const std::string own = std::to_string(i);
    const std::string next = std::to_string(i - 1);
    add('M' + own, "IMPORTS n" + next + " FROM M" + next + "; n" + own + " ::= { iso " + own +
                       " } under" + next + " ::= { n" + next + " 1 }");
  }
  read_all_mibs();
  EXPECT_EQ(host.logged("Modules nested too deeply"), 3);
  for (int i = 0; i < 349; ++i) {
    ASSERT_EQ(name("1." + std::to_string(i) + ".1"),
              'M' + std::to_string(i + 1) + "::under" + std::to_string(i));
  }
}

TEST_F(MibLoader, ReadsASingleFile) {
  const mib_tree_node_t* head = read_mib_file(host.write_file("a", module_text("ALPHA", "a")));
  EXPECT_EQ(head, &node("iso"));
  EXPECT_EQ(name("1.1"), "ALPHA::a");
  EXPECT_EQ(read_mib_file(host.write_file("b", "{")), nullptr);
  EXPECT_EQ(read_mib_file((host.directory() / "c").string()), nullptr);
  EXPECT_THAT(take_log(), ElementsAre("ERROR Failed to parse MIB file b",
                                      StartsWith("ERROR couldn't open file c; ")));
  mib_module_name_t buffer;
  EXPECT_STREQ(get_module_name(1, buffer), "#1");
}

TEST_F(MibLoader, TheExampleModulesLoadWithoutAMessage) {
  for (const char* module : {"SNMPv2-SMI", "SNMPv2-MIB", "EXAMPLE-MIB"}) {
    register_mib_module(module, std::string("examples/mibs/") + module + ".txt");
  }
  read_all_mibs();
  EXPECT_THAT(take_log(), ElementsAre());
  EXPECT_EQ(name("1.3.6.1.2.1.1.3.0"), "SNMPv2-MIB::sysUpTime.0");
  EXPECT_EQ(name("1.3.6.1.6.3.1.1.4.1.0"), "SNMPv2-MIB::snmpTrapOID.0");
  EXPECT_EQ(name("1.3.6.1.4.1.32473.0.2"), "EXAMPLE-MIB::exampleDoorOpened");
}

}  // namespace
