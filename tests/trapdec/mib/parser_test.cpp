#include "modules/extension/trapdec/mib/conventions.h"
#include "modules/extension/trapdec/mib/oid_value.h"
#include "tests/trapdec/mib/fixture.h"

namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::Pointee;

using MibParser = mib_fixture_t;

const std::string AFTER = "\nafter OBJECT IDENTIFIER ::= { iso 9 }";

TEST_F(MibParser, KeepsWhatEachClauseSays) {
  add_sample("VALVE-MIB", "legacy.mib");
  load_pump();
  // The samples have to parse without a single warning, so a clause added to them that the parser
  // reports fails here first.
  EXPECT_THAT(take_log(), ElementsAre());

  // The types stand here as plain numbers, so the table fails when the constants behind them are
  // renumbered. The label "valve#" has the form that the parser gives to arc 0 below a trap's
  // enterprise; ATrapsEnterpriseMayBeAnOidValue shows how it comes about.
  const std::pair<const char*, int> types[] = {
      {"pump", 24},           {"pumpObjects", 27}, {"pumpTable", 0},   {"pumpName", 2},
      {"pumpState", 3},       {"pumpFlow", 15},    {"pumpAlarms", 12}, {"pumpStopped", 21},
      {"pumpCompliance", 26}, {"pumpGroup", 22},   {"pumpEvents", 23}, {"agent", 25},
      {"valveTurns", 6},      {"valve", 0},        {"valve#", 20},     {"enterprises", 0}};
  for (const auto& [label, type] : types) {
    EXPECT_EQ(node(label).type, type) << label;
  }
  // The return type is deduced without a reference, so each call hands out a copy of the
  // attributes that lives until the end of the statement using it.
  const auto of = [](const char* label) { return node(label).attributes; };
  EXPECT_STREQ(tc_descriptor(of("pumpName").tc_index), "PumpName");
  EXPECT_EQ(of("pumpName").hint, "32a");
  // A range holds both of its ends, so one that allows a single value has them equal, as 64 and 64
  // here.
  EXPECT_THAT(of("pumpName").ranges, Pointee(ElementsAre(FieldsAre(0, 32), FieldsAre(64, 64))));
  // The raw string contains the backslashes themselves: a quoted default keeps its quotes, each
  // with a backslash in front.
  EXPECT_EQ(of("pumpName").default_value, R"(\"main\")");
  // Access is held as the parser's token number; tree_test.cpp compares the same field with
  // MIB_TOKEN_READ_ONLY.
  EXPECT_EQ(of("pumpName").access, 48);
  EXPECT_EQ(of("pumpName").status, 57);
  EXPECT_THAT(of("pumpState").enums, Pointee(ElementsAre(FieldsAre(0, "off"), FieldsAre(1, "on"),
                                                         FieldsAre(-1, "deprecated"))));
  EXPECT_EQ(of("pumpFlow").units, "l/h");
  EXPECT_EQ(of("pumpAlarms").default_value, "{ dry , hot }");
  EXPECT_THAT(of("pumpEntry").indexes,
              ElementsAre(FieldsAre("pumpFlow", false), FieldsAre("pumpName", true)));
  EXPECT_EQ(of("pumpExtra").augments, "pumpEntry");
  EXPECT_THAT(of("pumpStopped").objects,
              ElementsAre(FieldsAre("pumpName"), FieldsAre("pumpState")));
  EXPECT_THAT(of("valveStuck").objects, ElementsAre(FieldsAre("valveTurns")));
  // Only the presence of a reference is checked here, not its text.
  for (const char* label : {"pumpFlow", "pumpObjects", "pumpStopped", "pumpCompliance", "agent"}) {
    EXPECT_TRUE(of(label).reference) << label;
  }
}

// The definitions around it are kept, as the names of the two objects show.
TEST_F(MibParser, AFatalErrorDropsOnlyItsDefinitionAndSaysWhere) {
  // Each prefix is valid as far as it goes and leads the parser up to one clause, so that the
  // words a case adds are the first thing it can object to.
  const std::string syntax = "x OBJECT-TYPE SYNTAX ";
  const std::string object = syntax + "INTEGER ACCESS read-only STATUS current ";
  const std::string oid = "x OBJECT IDENTIFIER ::= ";
  // The part in parentheses is the token at which the parser gave up. Texts with a NUL byte pass
  // their length, 10 and 3, because a string built from a plain literal would end at the NUL. Two
  // cases sit one past a limit: 32 arcs of 1 fit between the braces, so the 33rd part, 2, is named
  // as too long, and 4294967296 is one more than 32 bits hold.
  const std::pair<std::string, std::string> cases[] = {
      {"x y", "Bad operator (y)"},
      {"N DEFINITIONS ::= BEGIN", "Error, nested MIBS"},
      {"x OBJECT y", "Expected IDENTIFIER (y)"},
      {"x OBJECT IDENTIFIER {", "Expected \"::=\" ({)"},
      {oid + "iso", "Expected \"{\" (iso)"},
      {oid + "{ }", "Bad object identifier"},
      {oid + "{ 1 }", "Attempt to define a root oid (x)"},
      {oid + "{ 5 3 }", "Bad parse of OBJECT IDENTIFIER"},
      {oid + "{ iso a(b) }", "Expected a number (b)"},
      {oid + "{ iso a(1 }", "Expected a closing parenthesis (})"},
      {oid + "{ iso, 1 }", "Expected label or number (,)"},
      {oid + std::string("{ iso\0 5 }", 10), "Expected label or number (\\0)"},
      {std::string("\0 x", 3), "Unexpected NUL byte (\\0)"},
      {oid + "{" + repeated(" 1", 32) + " 2 }", "Too long OID (2)"},
      {"x OBJECT-TYPE ACCESS", "Bad format for OBJECT-TYPE (ACCESS)"},
      {syntax + "ObjectName ACCESS", "Bad syntax (ObjectName)"},
      {syntax + "OCTET STRING (0..9)", "Bad SIZE syntax (OCTETSTRING)"},
      {syntax + "INTEGER { a 1 }", "Expected \"(\" (1)"},
      {syntax + "INTEGER { a(b) }", "Expected integer (b)"},
      {syntax + "INTEGER UNITS s", "Bad UNITS (s)"},
      {syntax + "TimeTicks (0..9)", "Should be ACCESS (()"},
      {syntax + "INTEGER ACCESS never", "Bad ACCESS type (never)"},
      {syntax + "INTEGER ACCESS read-only current", "Should be STATUS (current)"},
      {syntax + "INTEGER ACCESS read-only STATUS new", "Bad STATUS (new)"},
      {object + "DESCRIPTION none", "Bad DESCRIPTION (none)"},
      {object + "INDEX { }", "Bad INDEX list (})"},
      {object + "AUGMENTS a", "Bad AUGMENTS list (a)"},
      {object + "INDEX { a } AUGMENTS { b }", "Cannot have both INDEX and AUGMENTS (AUGMENTS)"},
      {object + "AUGMENTS { b } INDEX { a }", "Cannot have both INDEX and AUGMENTS (INDEX)"},
      {object + "DEFVAL 1", "Bad DEFAULTVALUE (1)"},
      {object + "NUM-ENTRIES 1", "Bad Object Identifier (1)"},
      {object + "NUM-ENTRIES { { 1 } } UNITS", "Bad format of optional clauses (UNITS)"},
      {"x NOTIFICATION-TYPE OBJECTS { }", "Bad OBJECTS list (})"},
      {"x NOTIFICATION-TYPE REFERENCE 1", "Bad REFERENCE (1)"},
      {"x TRAP-TYPE ::= 1", "Bad parse of TRAP-TYPE"},
      {"x TRAP-TYPE ENTERPRISE { 1 }", "Attempt to define a root oid (x)"},
      {"x TRAP-TYPE ENTERPRISE { iso 1 2 ::= 1", "Expected label or number (::=)"},
      {oid + "{ iso 4294967296 }", "Arc out of range (0 to 4294967295) (4294967296)"},
      {oid + "{ iso -1 }", "Arc out of range (0 to 4294967295) (-1)"},
      {"x TRAP-TYPE ENTERPRISE iso ::= 4294967296",
       "Arc out of range (0 to 4294967295) (4294967296)"},
      {"x TRAP-TYPE ENTERPRISE iso ::= y", "Expected a Number (y)"},
      {"x OBJECT-IDENTITY STATUS current DESCRIPTION none", "Bad DESCRIPTION (none)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    reset();
    load("M", "before OBJECT IDENTIFIER ::= { iso 8 } " + text + AFTER);
    const std::vector<std::string> log = take_log();
    // An empty log would make front() below undefined, so this has to be an ASSERT. It ends the
    // whole test, not just the case.
    ASSERT_GE(log.size(), 1);
    // One slip can set off further messages while the parser recovers; the first is the one that
    // names the cause.
    EXPECT_EQ(log.front(), "ERROR " + message + ": At line 2 in M.mib");
    // The nested header turns what follows into module N, so "after" belongs to N. This case
    // leaves the loop before the check of the closing message.
    if (text.find("DEFINITIONS") != std::string::npos) {  // M ends where N begins
      EXPECT_EQ(name("1.8") + ' ' + name("1.9"), "M::before N::after");
      continue;
    }
    // A fatal error is followed by this summary for the module. The lesser errors of
    // ALesserErrorCostsOnlyItsReport go without it, and that is how the two kinds are told apart.
    EXPECT_THAT(log.back(), testing::HasSubstr("Error in parsing MIB module(s):  M ! Unable"));
    EXPECT_EQ(name("1.8") + ' ' + name("1.9"), "M::before M::after");
  }
}

// Vendors' slips: an underscore in a label, and a comment that a second "--" ends before the end
// of its line, so that the rest of the line is read as words. The module keeps every definition
// that it can tell apart.
TEST_F(MibParser, AVendorsSlipCostsNoDefinition) {
  load("SLIP-MIB",
       "slip OBJECT IDENTIFIER ::= { iso 5 }\n"
       "-- The objects -- see the manual\n"
       "first OBJECT-TYPE SYNTAX INTEGER { on_line(1), off_line(2) } MAX-ACCESS read-only\n"
       "    STATUS current DESCRIPTION \"\" ::= { slip 1 }\n"
       "u2_temp OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n"
       "    DESCRIPTION \"on_line\" ::= { slip 2 }\n"
       "last OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n"
       "    DESCRIPTION \"\" ::= { slip 3 }\n"
       "broken OBJECT-TYPE SYNTAX Integer32 ACCESS read-only STATUS current ::= { slip x( }\n"
       "afterwards OBJECT IDENTIFIER ::= { slip 5 }");
  // "broken" would have been slip 4. Its OID cannot be read, so 1.5.4 has no label and is named
  // after its parent, while the definition behind it is kept.
  EXPECT_EQ(
      name("1.5.1") + ' ' + name("1.5.2") + ' ' + name("1.5.3") + ' ' + name("1.5.4") + ' ' +
          name("1.5.5"),
      "SLIP-MIB::first SLIP-MIB::u2_temp SLIP-MIB::last SLIP-MIB::slip.4 SLIP-MIB::afterwards");
  // The underscore is only warned of; the label stays as the module wrote it.
  EXPECT_THAT(node("first").attributes.enums,
              Pointee(ElementsAre(FieldsAre(1, "on_line"), FieldsAre(2, "off_line"))));
  EXPECT_THAT(take_log(),
              ElementsAre("ERROR Bad operator (the): At line 3 in SLIP-MIB.mib",
                          "WARNING Underscore in a label (on_line): At line 4 in SLIP-MIB.mib",
                          "WARNING Underscore in a label (off_line): At line 4 in SLIP-MIB.mib",
                          "WARNING Underscore in a label (u2_temp): At line 6 in SLIP-MIB.mib",
                          "ERROR Expected a number (}): At line 10 in SLIP-MIB.mib",
                          "ERROR Bad object identifier: At line 10 in SLIP-MIB.mib",
                          "ERROR Bad parse of OBJECT-TYPE: At line 10 in SLIP-MIB.mib",
                          HasSubstr("Error in parsing MIB module(s):  SLIP-MIB ! Unable")));
}

TEST_F(MibParser, ALesserErrorCostsOnlyItsReport) {
  // These pieces make up definitions that are complete but for the spot under test. The spaces at
  // their ends matter, since the pieces are joined without any.
  const std::string about = R"( STATUS current DESCRIPTION "" )";
  const std::string identity = "x MODULE-IDENTITY LAST-UPDATED ";
  const std::string owner = R"( ORGANIZATION "" CONTACT-INFO "" DESCRIPTION "")";
  const std::string module = "x MODULE-COMPLIANCE" + about + "MODULE ";
  const std::string agent = R"(x AGENT-CAPABILITIES PRODUCT-RELEASE "")" + about;
  const std::string variation = agent + "SUPPORTS B INCLUDES { b } VARIATION ";
  // A text about something other than x ends in a bare x, which takes the value that the loop
  // appends. A timestamp has 11 or 13 characters with its closing Z, in either case: 9901012360Z
  // has the right length and fails on minute 60, 199901001200z on day 00. With OBJECTS { after, b,
  // a } only a is reported, because b is imported and "after" may be defined further down. A name
  // looked up in the module itself is called undefined, one looked up in another module unknown or
  // not found.
  const std::pair<std::string, std::string> cases[] = {
      {"NULL y x", "NULL (is a reserved word)"},
      {"T ::= INTEGER (1 2 x", "Expected \")\" (2)"},
      {"T ::= [1] INTEGER (0..MAX) x", "Expected NUMBER (MAX)"},
      {"T ::= Unknown { a(1) } x", "Textual convention doesn't map to real type (Unknown)"},
      {"T ::= TEXTUAL-CONVENTION" + about + "SYNTAX Unknown (SIZE (0..9)) x",
       "Textual convention doesn't map to real type (Unknown)"},
      {"T ::= TEXTUAL-CONVENTION DISPLAY-HINT SYNTAX INTEGER x",
       "DISPLAY-HINT must be string (SYNTAX)"},
      {"y ::= { iso z } x", "Warning: This entry is pretty silly (y)"},
      {"x OBJECT-IDENTITY", "Expected STATUS (::=)"},
      {"x OBJECT-GROUP OBJECTS { 1 }", "Bad identifier (1)"},
      {"x OBJECT-GROUP OBJECTS { after x }", "Expected \"}\" after list (x)"},
      {"x OBJECT-GROUP STATUS mandatory", "Bad STATUS value (mandatory)"},
      {"x OBJECT-GROUP" + about + "more", "Expected \"::=\" (more)"},
      {"IMPORTS b FROM B; x OBJECT-GROUP OBJECTS { after, b, a }" + about,
       "WARNING Undefined OBJECT (a)"},
      {"x NOTIFICATION-GROUP NOTIFICATIONS { n }" + about, "WARNING Undefined NOTIFICATION (n)"},
      {identity + R"("199901011")" + owner, "Timestamp should end with Z (199901011)"},
      {identity + R"("1999Z")" + owner, "Bad timestamp format (11 or 13 characters) (1999Z)"},
      {identity + R"("99x1011200Z")" + owner, "Bad timestamp format (99x1011200Z)"},
      {identity + R"("9913011200Z")" + owner, "Bad month in timestamp (9913011200Z)"},
      {identity + R"("199901001200z")" + owner, "Bad day in timestamp (199901001200z)"},
      {identity + R"("9901012400Z")" + owner, "Bad hour in timestamp (9901012400Z)"},
      {identity + R"("9901012360Z")" + owner, "Bad minute in timestamp (9901012360Z)"},
      {identity + R"("9901011200Z")" + owner + " REVISION 1", "Bad REVISION (1)"},
      {"x MODULE-COMPLIANCE" + about, "Expected MODULE (::=)"},
      {module + "MANDATORY-GROUPS { g } MODULE B", "WARNING Undefined OBJECT-GROUP (g)"},
      {module + R"(M GROUP g DESCRIPTION "")", "WARNING Undefined OBJECT-GROUP (g)"},
      {module + R"(M OBJECT o DESCRIPTION "")", "WARNING Undefined OBJECT (o)"},
      {module + R"(OBJECT after SYNTAX INTEGER DESCRIPTION "" GROUP b DESCRIPTION "")",
       "WARNING Undefined OBJECT-GROUP (b)"},
      {module + "B MANDATORY-GROUPS { b, g }", "WARNING Unknown group (g)"},
      {module + R"(B OBJECT b DESCRIPTION "" OBJECT o DESCRIPTION "")",
       "WARNING Object not found in module (o)"},
      {module + "C MANDATORY-GROUPS { g }", "Unknown module (C)"},
      {module + "OBJECT after MIN-ACCESS not-implemented", "Bad MIN-ACCESS spec (not-implemented)"},
      {agent + "SUPPORTS C", "Module not found (C)"},
      {agent + "SUPPORTS B INCLUDES { g }", "WARNING Group not found in module (g)"},
      {variation + R"(o DESCRIPTION "")", "WARNING Object not found in module (o)"},
      {variation + "b ACCESS not-accessible", "Bad ACCESS (not-accessible)"},
      {variation + "b CREATION-REQUIRES { 1 }", "Bad object name in list (1)"},
      {variation + "b DEFVAL 1", "Expected \"{\" after DEFVAL (1)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    reset();
    // B only stands by here and is read along with M; the cases that import from it or name it in
    // a conformance clause need it. C is left unregistered on purpose for the unknown module
    // cases.
    add("B", "b OBJECT IDENTIFIER ::= { iso 7 }");
    load("M", text + " ::= { iso 8 }" + AFTER);
    std::vector<std::string> log = take_log();
    // Some errors leave the parser in front of the appended "::=", which then gets a report of its
    // own. That one is dropped, so the check below can ask for exactly one message.
    std::erase(log, "ERROR ::= (is a reserved word): At line 2 in M.mib");
    // A message that carries its own level is used as it is. The comparison minds upper and lower
    // case, so "Warning: This entry is pretty silly (y)" still gets "ERROR " in front.
    const std::string level = message.starts_with("WARNING ") ? "" : "ERROR ";
    EXPECT_THAT(log, ElementsAre(level + message + ": At line 2 in M.mib"));
    // Unlike after a fatal error, x itself must be in the tree.
    EXPECT_EQ(name("1.8") + ' ' + name("1.9"), "M::x M::after");
  }
}

// Each OID of the tree with its labels, made-up ones aside.
void collect_labels(const mib_tree_node_t* first, const std::string& above,
                    std::set<std::pair<std::string, std::string>>& labels) {
  // Siblings are walked in a loop and children by recursion. An OID starts with a dot here, as in
  // ".1.5", and an OID with two labels gives two entries, since the set holds pairs.
  for (const mib_tree_node_t* node = first; node != nullptr; node = node->next_sibling) {
    const std::string oid = above + '.' + std::to_string(node->subid);
    // A made-up label depends on what else was loaded and would differ between a whole file and a
    // cut one. The children of such a node are still visited below.
    if (!mib_is_anonymous(node->label)) {
      labels.emplace(oid, node->label);
    }
    collect_labels(node->first_child, oid, labels);
  }
}

// A module without its END, as a file cut short has it, keeps what came before the cut.
// What a module's own AGENT-CAPABILITIES or MODULE-COMPLIANCE names may be defined further down,
// so it is looked for at the END, where a name that the module lacks is warned of at its line.
TEST_F(MibParser, AModuleChecksWhatItsOwnConformanceNamesAtItsEnd) {
  const std::string about = R"(STATUS current DESCRIPTION "")";
  load("M", R"(agent AGENT-CAPABILITIES PRODUCT-RELEASE "" )" + about +
                "\nSUPPORTS M INCLUDES { group,\n missingGroup }\n"
                R"(VARIATION object DESCRIPTION "" VARIATION)" +
                "\nmissingObject DESCRIPTION \"\"\n"
                "::= { iso 8 }\n"
                "compliance MODULE-COMPLIANCE " +
                about +
                " MODULE\n"
                "MANDATORY-GROUPS { group } OBJECT object DESCRIPTION \"\"\n"
                "OBJECT absent DESCRIPTION \"\" ::= { iso 9 }\n"
                "group OBJECT-GROUP OBJECTS { object } " +
                about +
                " ::= { iso 10 }\n"
                "object OBJECT-TYPE SYNTAX INTEGER ACCESS read-only " +
                about + " ::= { iso 11 }");
  EXPECT_THAT(take_log(), ElementsAre("WARNING Undefined OBJECT (absent): At line 10 in M.mib",
                                      "WARNING Group not found in module (missingGroup): At line 4 "
                                      "in M.mib",
                                      "WARNING Object not found in module (missingObject): At line "
                                      "6 in M.mib"));
  EXPECT_EQ(name("1.8") + ' ' + name("1.11"), "M::agent M::object");
}

// Each of these gives two bindings one field name, or an OID a name that another line of the
// module contradicts.
TEST_F(MibParser, AModuleThatGivesALabelTwoOidsOrAnOidTwoLabelsIsWarnedOf) {
  // Only contradictions count. "again" has the same OID both times and passes, and so do the two
  // traps t and u, though both hang below arc 0 of one enterprise.
  load("M",
       "base ::= { iso 5 }\n"
       "first ::= { base 12 }\n"
       "second ::= { base 12 }\n"
       "twice ::= { base 13 }\n"
       "twice ::= { base 14 }\n"
       "again ::= { base 15 } again ::= { base 15 }\n"
       "t TRAP-TYPE ENTERPRISE base ::= 1 u TRAP-TYPE ENTERPRISE base ::= 2");
  EXPECT_THAT(
      take_log(),
      ElementsAre("WARNING M gives one OID two labels, first at line 3 and second at line 4 "
                  "of M.mib",
                  "WARNING M defines twice twice, at line 5 and at line 6 of M.mib"));
  // Of two labels for one OID in one module, the first one written gives the name.
  EXPECT_EQ(name("1.5.12") + ' ' + name("1.5.0.2"), "M::first M::u");
}

TEST_F(MibParser, AFileThatIsCutAnywhereIsReportedAndKeepsWhatCameBefore) {
  for (const char* sample : {"base.mib", "pump.mib", "legacy.mib"}) {
    const std::string text = file_content(std::string("tests/trapdec/mib/modules/") + sample);
    // The cuts begin in the last module of the sample, so this word must not turn up again further
    // down, not even in a comment.
    const size_t last_module = text.rfind("DEFINITIONS");
    const std::string_view before = std::string_view(text).substr(0, text.find(" DEFINITIONS"));
    // The module's name is the word between the last line break and the first header. If the
    // header is on the first line, rfind gives npos, and adding 1 wraps it to 0, the start of the
    // text.
    const std::string module(before.substr(before.rfind('\n') + 1));
    // Each call starts afresh and registers the same modules in the same order, so two results can
    // differ only by what the cut took away.
    const auto load_cut = [&](size_t cut) {
      reset();
      add_sample("SNMPv2-SMI", "base.mib");
      add_sample("PUMP-MIB", "pump.mib");
      register_mib_module(module, host.write_file("cut", text.substr(0, cut)));
      read_all_mibs();
      std::set<std::pair<std::string, std::string>> labels;
      collect_labels(mib_tree_head(), "", labels);
      return labels;
    };
    const auto whole = load_cut(text.size());
    // A cut falls at each space, inside comments and quoted texts as well. A space after the last
    // END would make a cut that loses nothing, and the check for a message would then fail, so the
    // samples must not have one.
    for (size_t cut = text.find(' ', last_module); cut != std::string::npos;
         cut = text.find(' ', cut + 1)) {
      SCOPED_TRACE(text.substr(last_module, cut - last_module));
      const auto kept = load_cut(cut);
      ASSERT_THAT(take_log(), testing::Contains(testing::EndsWith(" in cut")));
      // std::includes needs sorted ranges, which sets are. As an entry pairs an OID with its
      // label, a cut may lose entries, but a label that is new or has moved to another OID fails.
      ASSERT_TRUE(std::includes(whole.begin(), whole.end(), kept.begin(), kept.end()));
    }
    // Without the last END alone, all definitions are there and none may be lost.
    EXPECT_EQ(load_cut(text.rfind("END")), whole);
  }
}

// Vendors draw separator lines of any length, and their files come with any kind of line end.
TEST_F(MibParser, NoCommentAndNoLineEndCostsAModule) {
  std::string body;
  // Two dashes are the shortest run that opens a comment. In longer runs the pairs open and close
  // by turns, and an odd one leaves a dash over: 5 is a pair that opens, a pair that closes and a
  // single dash, which must not be read as a word.
  for (int dashes = 2; dashes <= 80; ++dashes) {
    const std::string arc = std::to_string(dashes);
    const std::string line(dashes, '-');
    // Each length gives three lines: the run alone, a comment that touches the word before it and
    // ends with its line, and a run behind an opening "--". IDENTIFIER has to join OBJECT across
    // the second line end.
    body += line + "\nobj" + arc + " OBJECT--" + arc + "\nIDENTIFIER ::= { iso " + arc + " } -- " +
            line + "\n";
  }
  for (const std::string_view line_end : {"\n", "\r", "\r\n"}) {
    for (const bool broken : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(line_end) + (broken ? " broken" : ""));
      reset();
      std::string text = "M DEFINITIONS ::= BEGIN\n" + body + (broken ? "x y\n" : "") + "END\n";
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        text.replace(at, 1, line_end);
        // This moves to the last character of the new line end. Otherwise the "\n" within "\r\n"
        // would be found again and replaced without end.
        at += line_end.size() - 1;
      }
      // The text is registered with its own header and END, as load would add lines whose ends the
      // loop has not changed.
      register_mib_module("M", host.write_file("M.mib", text));
      read_all_mibs();
      for (int arc = 2; arc <= 80; ++arc) {
        ASSERT_EQ(name("1." + std::to_string(arc)), "M::obj" + std::to_string(arc));
      }
      const std::vector<std::string> log = take_log();
      if (broken) {
        ASSERT_EQ(log.size(), 2);
        // The header, 79 lengths of three lines each and then the bad line make 1 + 237 + 1 = 239.
        // The number is the same for all line ends, so "\r\n" has to count as one.
        EXPECT_EQ(log.front(), "ERROR Bad operator (y): At line 239 in M.mib");
        EXPECT_THAT(log.back(), testing::HasSubstr("Error in parsing MIB module(s):  M ! Unable"));
      } else {
        EXPECT_THAT(log, ElementsAre());
      }
    }
  }
}

// An arc is any number that fits 32 bits, the largest one too, wherever a module writes it.
TEST_F(MibParser, TakesEveryArcThatFits32Bits) {
  // 4294967295 has the same 32 bits as -1, which the log prints for an arc that is not given, so
  // the two must not be mixed up. The value big(4294967295) also names the arc in the middle.
  load("M",
       "a ::= { iso 4294967295 } b ::= { a big(4294967295) 7 }\n"
       "t TRAP-TYPE ENTERPRISE a ::= 4294967295");
  EXPECT_THAT(take_log(), ElementsAre());
  EXPECT_EQ(name("1.4294967295"), "M::a");
  EXPECT_EQ(name("1.4294967295.4294967295.7"), "M::b");
  EXPECT_EQ(name("1.4294967295.4294967295"), "M::big");
  EXPECT_EQ(name("1.4294967295.0.4294967295"), "M::t");
}

// ENTERPRISE takes an OID value as SMIv1 has it; the trap goes below the OID that the value gives.
TEST_F(MibParser, ATrapsEnterpriseMayBeAnOidValue) {
  load("M",
       "ent ::= { iso 4 }\n"
       "t TRAP-TYPE ENTERPRISE { ent 8701 } ::= 3\n"
       "u TRAP-TYPE ENTERPRISE { ent } ::= 4\n"
       "v TRAP-TYPE ENTERPRISE { iso 5 6 } ::= 5");
  EXPECT_THAT(take_log(), ElementsAre());
  const std::pair<const char*, const char*> names[] = {
      {"1.4.8701.0.3", "M::t"}, {"1.4.8701.0", "M::ent.8701.0"}, {"1.4.0.3", "M::ent#.3"},
      {"1.4.0.4", "M::u"},      {"1.5.6.0.5", "M::v"},           {"1.5.6", "iso.5.6"}};
  for (const auto& [oid, expected] : names) {
    EXPECT_EQ(name(oid), expected) << oid;
  }
  // A later module names arc 8701. The trap keeps its own name, and a trap that nobody defined is
  // now named after acme.
  load("N", "acme ::= { ent 8701 }");
  EXPECT_EQ(name("1.4.8701.0.3") + ' ' + name("1.4.8701.0.9"), "M::t N::acme.0.9");
}

TEST_F(MibParser, ModulesBeforeAnErrorStayLinked) {
  load("M", "a ::= { iso 1 } END\n N DEFINITIONS ::= BEGIN b ::= { iso 2 } END\n END");
  EXPECT_EQ(take_log().front(), "ERROR Error, END before start of MIB: At line 4 in M.mib");
  EXPECT_EQ(name("1.1") + ' ' + name("1.2"), "M::a N::b");
}

TEST_F(MibParser, AConventionComesFromTheModuleThatItIsImportedFrom) {
  // x gets its type through U and then T. A also has a T, an INTEGER, so a search by name alone
  // could give the wrong type. M redefines Counter32 and Gauge as well, and y between them shows
  // that each such line takes up no more than its own words.
  add("M",
      "IMPORTS T FROM B; U ::= T x OBJECT-TYPE SYNTAX U ACCESS read-only STATUS current "
      "::= { iso 1 } Counter32 ::= INTEGER y ::= { iso 2 } Gauge ::= INTEGER");
  add("B", "T ::= IpAddress");
  load("A", "T ::= INTEGER");
  EXPECT_EQ(node("x").type, MIB_TYPE_IP_ADDRESS);
  EXPECT_EQ(node("y").type, MIB_TYPE_OTHER);
  EXPECT_THAT(take_log(), ElementsAre());
}

TEST_F(MibParser, HoldsItsLimits) {
  add("B", "b ::= { iso 1 }");
  // All of this is just within the limits: 256 imports, where a repeated name counts each time,
  // and an OID of 32 parts, b and 31 arcs.
  load("FITS", "IMPORTS" + repeated(" b", 256) + " FROM B; x OBJECT-TYPE SYNTAX INTEGER " +
                   "ACCESS read-only STATUS current DEFVAL {" + repeated(" abc", 200) +
                   " } ::= { b" + repeated(" 1", 31) + " }");
  // The 200 words need 800 characters with their spaces; what goes beyond 510 is cut off without a
  // message, and the OID behind it is still read.
  EXPECT_EQ(node("x").attributes.default_value->size(), 510);
  EXPECT_THAT(take_log(), ElementsAre());

  // The 257th import is one too many. It is reported once and the rest of the module is kept.
  load("M", "IMPORTS" + repeated(" b", 256) + " c FROM B; y ::= { iso 2 }");
  EXPECT_THAT(take_log(), ElementsAre("ERROR Too many imported symbols (c): At line 2 in M.mib"));
  EXPECT_EQ(name("1.2"), "M::y");

  // Each repeated T takes a place of its own and the table is full when U comes. The last place
  // has index 16383; one past it and -1 both give null.
  load("T", repeated("T ::= INTEGER ", MIB_MAX_CONVENTIONS) + "U ::= Gauge");
  EXPECT_EQ(take_log().front(), "ERROR Too many textual conventions (Gauge): At line 2 in T.mib");
  EXPECT_STREQ(tc_descriptor(16383), "T");
  EXPECT_EQ(tc_descriptor(16384), nullptr);
  EXPECT_EQ(tc_descriptor(-1), nullptr);
}

}  // namespace
