// Configuration, and the life of the MIB tree that instances share.

#include "modules/extension/trapdec/conf.h"
#include "tests/trapdec/reader_fixture.h"

namespace {

// An empty expected string means the configuration is accepted. The host puts two lines of its own
// ahead of the directives, so the first directive is reported as test.conf:3 and EncryptPassword,
// third in its text, as test.conf:5. Checks that need a whole section, such as a missing auth
// password, are reported at the line that opens the section.
TEST(TrapdecConfig, ErrorsNameTheirDirective) {
  test_host_t host;
  // The accepted cases fix some rules too: directive names ignore case, a user needs no password,
  // users a and A are distinct, and a MIBDIR that does not exist is no error. On the other hand 'a
  // b' counts as a repeat of ab, and a quoted 'aes' is refused because protocol names keep their
  // quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"BufferSize 100\nMIBDIR /no/such/directory\nAllowAuthenticatedOnly FALSE", ""},
      {"AllowAuthenticatedOnly TRUE\n<user a>\nauthpasswd x\nENCRYPTPROTO aes\n</user>\n<User "
       "A>\n</User>",
       ""},
      {"<User a>\nAuthPasswd x\nEncryptPassword y\n</User>",
       "test.conf:5: invalid keyword: EncryptPassword"},
      {"<User a>\nColour red\n</User>", "test.conf:4: invalid keyword: Colour"},
      {"Colour red", "test.conf:3: invalid keyword: Colour"},
      {"AllowAuthenticatedOnly maybe",
       "test.conf:3: 'AllowAuthenticatedOnly' must be TRUE or FALSE"},
      {"AllowAuthenticatedOnly TRUE\nAllowAuthenticatedOnly TRUE",
       "test.conf:4: AllowAuthenticatedOnly directive expects <User> section"},
      {"<User>\n</User>", "test.conf:3: User name missing"},
      {"<User ab>\n</User>\n<User a b>\n</User>", "test.conf:5: User 'a b' already defined"},
      {"<User a>\nEncryptPasswd x\n</User>", "test.conf:3: Auth password cannot be empty"},
      {"<User a>\nAuthProto sha-1\n</User>", "test.conf:3: Unknown auth proto: sha-1"},
      {"<User a>\nEncryptProto 'aes'\n</User>", "test.conf:3: Unknown encryption proto: 'aes'"},
  };
  for (const auto& [directives, error] : cases) {
    EXPECT_EQ(host.config_error(ov_trapdec_module, directives), error);
  }
}

// The auth protocol stretches both passwords, so the same password gives the same 20 octets in
// both keys. One password is quoted and the other is not, which shows that the quotes are dropped
// before hashing.
TEST(TrapdecConfig, AUserKeepsTheKeysOfItsPasswordsAndNotThePasswords) {
  test_host_t host;
  const ov_module_t* module = host.configure(
      ov_trapdec_module,
      "<User maple>\nAuthPasswd maplesyrup\nAuthProto SHA1\nEncryptPasswd 'maplesyrup'\n</User>");
  const auto& conf = *static_cast<const trapdec_conf_t*>(module->config);
  const ov_snmp_octets_t name = {.start = nullptr, .data = octets_of("maple").data(), .len = 5};
  const ov_snmp_user_t* user = ov_snmp_user_lookup(&conf, &name, &name);
  ASSERT_NE(user, nullptr);
  // RFC 3414, A.3.2: what the mebibyte of the password digests to, before any engine ID.
  const std::string stretched = from_hex("9fb5cc03 81497b37 93528939 ff788d5d 79145211");
  EXPECT_EQ(asn_text(user->auth_key.octets()), stretched);
  EXPECT_EQ(asn_text(user->priv_key.octets()), stretched);
}

// The reason is the system's text, which differs between systems.
TEST(TrapdecConfig, AMibdirThatCannotBeOpenedIsAWarningWithTheReason) {
  test_host_t host;
  const std::string missing = (host.directory() / "none").string();
  // A plain file exists but is no directory, so it fails in another way than the missing path. The
  // space in its name checks that mibdir takes the rest of its line as one path.
  const std::string file = host.write_file("a file", "");
  host.configure(ov_trapdec_module, "mibdir " + missing + "\nmibdir " + file + "\n");
  for (const std::string& dir : {missing, file}) {
    const std::string prefix = "WARNING parse-mibs; cannot open MIB directory " + dir + "; ";
    // The text must run more than three characters past the prefix, so a warning with an empty
    // reason fails without the test naming the system's wording.
    EXPECT_THAT(host.log(),
                testing::Contains(testing::AllOf(testing::StartsWith(prefix),
                                                 testing::SizeIs(testing::Gt(prefix.size() + 3)))));
  }
}

// Reads the state of the shared tree from the name an instance gives 1.3.9: TEST-MIB::old.9 while
// a module that labels 1.3 is loaded, iso.3.9 from a tree without one, and OID.1.3.9 from an
// instance that has no tree to use.
class TrapdecInstances : public reader_fixture_t {
 protected:
  // A directory with a module that gives 1.3 that label.
  std::string mibdir(const std::string& label) {
    host.write_file(label + "/mib.txt", "TEST-MIB DEFINITIONS ::= BEGIN\n" + label +
                                            " OBJECT IDENTIFIER ::= { iso 3 }\nEND\n");
    return "mibdir " + (host.directory() / label).string() + "\n";
  }

  ov_module_t* start(const std::string& name, const std::string& directives = "") {
    ov_module_t* module = configure(directives, name);
    host.start(module);
    return module;
  }

  // What that reader calls 1.3.9.
  std::string name_from(const char* reader) {
    // The value is cut off at the equals sign. If the datagram gives no record, the reason usually
    // has no such sign and comes back whole, so a failed comparison shows it.
    const std::string field = outcome(trap_v2c(binding("1.3.9", ber_integer(1))), reader);
    return field.substr(0, field.find('='));
  }

  // A new instance without a mibdir has names only when the tree was kept.
  bool tree_is_kept() {
    // Each probe needs a new name, because a stopped instance leaves its reader registered. The
    // probe is stopped again before the result is returned, so that it does not itself keep the
    // tree.
    const std::string name = "probe" + std::to_string(++probes);
    ov_module_t* probe = start(name);
    const bool kept = name_from(name.c_str()) != "iso.3.9";
    host.stop(probe);
    return kept;
  }

  int probes = 0;
};

TEST_F(TrapdecInstances, TheTreeGoesWithTheLastToStopHoweverOftenOneStops) {
  ov_module_t* first = start("first");
  ov_module_t* second = start("second", mibdir("old"));
  EXPECT_EQ(name_from("first"), "TEST-MIB::old.9");

  // If each stop gave up a hold and a start took none, these calls would bring two holds down to
  // zero and the first instance would lose its names while still running.
  host.stop(second);
  host.start(second);
  host.stop(second);
  EXPECT_EQ(name_from("first"), "TEST-MIB::old.9");

  host.stop(first);
  EXPECT_FALSE(tree_is_kept());
  start("third", mibdir("fresh"));
  EXPECT_EQ(name_from("third"), "TEST-MIB::fresh.9");
}

TEST_F(TrapdecInstances, AStoppedInstanceLeavesOidsAsNumbers) {
  host.stop(start("snmp", mibdir("old")));
  const std::string bindings = binding("1.3.9", ber_oid("1.3.8"));
  const ov_record_ptr record = read(trap_v1(bindings));
  EXPECT_EQ(record_text(*record, "SNMP.TrapName"), "(absent)");
  EXPECT_EQ(record_text(*record, "OID.1.3.9"), "OID.1.3.8");
  // This user is not configured, which does not matter: flags of 4 leave the authentication bit
  // clear, so the name is not looked up.
  const ov_snmp_user_t user = make_user("anyone", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_DES);
  EXPECT_EQ(outcome(encode_v3({user, scoped_pdu(trap_v2_pdu(bindings)), "\x04"})),
            "OID.1.3.9=OID.1.3.8");
}

TEST_F(TrapdecInstances, OneThatNeverStartsHoldsTheTreeUntilItIsDestroyed) {
  // Configuring is enough to take hold of the tree. The stop of another instance therefore must
  // not release it, although this one was never started.
  configure(mibdir("old"), "idle");
  host.stop(start("other"));
  EXPECT_EQ(name_from("idle"), "TEST-MIB::old.9");

  host.restart();
  // The restart does away with the modules, the fixture's input among them, so a new input is
  // needed before the next datagram is read.
  input = host.plain_module(OV_MODULE_TYPE_INPUT);
  EXPECT_FALSE(tree_is_kept());
}

TEST_F(TrapdecInstances, OneThatFailsToConfigureNeitherHoldsNorReleasesTheTree) {
  ov_module_t* sound = start("sound", mibdir("old"));
  EXPECT_NE(error_of([&] { configure("Colour red", "broken"); }), "");
  // Checked in two steps: with the sound instance running, the failure must not have released the
  // tree, and once that instance stops, the failure must not be holding it.
  EXPECT_TRUE(tree_is_kept());
  host.stop(sound);
  EXPECT_FALSE(tree_is_kept());
  EXPECT_EQ(name_from("broken"), "OID.1.3.9");
}

TEST_F(TrapdecInstances, AReaderNameThatIsTakenIsNotFatal) {
  const auto earlier = [](ov_input_t*, void*) -> ov_record_t* { return nullptr; };
  ov_module_input_func_register(nullptr, "snmp", earlier, nullptr, nullptr);
  configure(mibdir("old"));
  EXPECT_EQ(host.logged("ERROR couldn't register InputType 'snmp' as it already exists"), 1U);
  // The null data is that of the earlier registration, so the refused one has not replaced it. The
  // instance still counts as a holder of the tree.
  EXPECT_EQ(ov_module_input_func_lookup("snmp")->data, nullptr);
  EXPECT_TRUE(tree_is_kept());
}

}  // namespace
