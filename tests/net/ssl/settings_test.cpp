/*
 * Checks how directives become the TLS settings of a transport: the two forms of their names,
 * repetition, quotes, lists of ciphers and protocols, thumbprints, and which settings may or must
 * stand together. The two descriptors differ only in the kind given to configure_transport, which
 * decides whether the names begin with HTTPS. In the fixture, module and settings restart the host
 * and give the result of a configuration, while error gives the text of a refused one. As error
 * does not restart the host, tests do so themselves when a module was configured just before.
 */
#include <gmock/gmock.h>
#include <openssl/err.h>

#include "tests/net/fixture/transport.h"

namespace {

// A template argument, because ov_entry takes the function as one too and leaves no other way to
// pass the kind.
template <int KIND>
void configure(ov_module_t* module) {
  configure_transport(module, KIND);
}

constexpr ov_module_descriptor_t PLAIN_NAMES = {.config = ov_entry<configure<0>>};
constexpr ov_module_descriptor_t PREFIXED = {.config = ov_entry<configure<OV_TCP_KIND_HTTPS>>};

const std::string THUMBPRINT = "00112233445566778899aabbccddeeffAABBCCDD";

// Cuts off the place in front: "test.conf:4: text" becomes "text". An error without a space stays
// whole, since npos + 1 is 0.
std::string without_place(const std::string& error) {
  return error.empty() ? "" : error.substr(error.find(' ') + 1);
}

struct Settings : testing::Test {
  std::string error(const std::string& directives) {
    return without_place(host.config_error(PREFIXED, directives));
  }

  ov_module_t* module(const std::string& directives,
                      const ov_module_descriptor_t& descriptor = PREFIXED) {
    host.restart();
    return host.configure(descriptor, directives);
  }

  ov_ssl_ctx_t& settings(const std::string& directives) {
    return *module(directives)->tcp->ssl_conf;
  }

  test_host_t host;
};

TEST_F(Settings, EachDirectiveHasTwoNamesAndIsGivenOnce) {
  struct case_t {
    std::string name, value, repeated;
  };
  // Both wordings are expected as they are: the paths and the passphrase have the "is", the others
  // do not.
  const std::string IS = " is already defined";
  const std::string SHORT = " already defined";
  const case_t cases[] = {
      {"CertFile", "x", IS},
      {"CertKeyFile", "x", IS},
      {"KeyPass", "x", IS},
      {"CAFile", "x", IS},
      {"CADir", "x", IS},
      {"CRLFile", "x", IS},
      {"CRLdir", "x", IS},
      {"RequireCert", "FALSE", SHORT},
      {"AllowUntrusted", "FALSE", SHORT},
      {"AllowExpired", "FALSE", SHORT},
      {"SSLCompression", "FALSE", SHORT},
      {"SSLCipher", "HIGH", SHORT},
      {"SSLCiphersuites", "TLS_AES_128_GCM_SHA256", SHORT},
      {"CertThumbprint", THUMBPRINT, SHORT},
      {"CAThumbprint", THUMBPRINT, SHORT},
  };
  // A plain module knows the bare name. A prefixed one takes the prefix in small letters but
  // reports the name in its usual spelling, and does not know the bare name. Given twice, the
  // directive is refused with the spelling of its second line.
  for (const auto& [name, value, repeated] : cases) {
    const std::string line = name + " " + value + "\n";
    char found[OV_SSL_NAME_SIZE] = "";
    EXPECT_TRUE(ov_ssl_conf_is_set(module(line, PLAIN_NAMES)->tcp->ssl_conf, found));
    EXPECT_EQ(found, name);
    EXPECT_TRUE(ov_ssl_conf_is_set(&settings("https" + line), found));
    EXPECT_EQ(found, "HTTPS" + name);
    host.restart();
    EXPECT_EQ(error(line), "unknown directive");
    EXPECT_EQ(error("HTTPS" + line + "https" + line), "https" + name + repeated);
  }
}

TEST_F(Settings, SniAndProtocolAreTheExceptions) {
  EXPECT_EQ(error("SNI a\nSNI b"), "SNI already defined");
  EXPECT_EQ(error("HTTPSSNI a"), "unknown directive");
  EXPECT_EQ(error("sslprotocol TLSv1.2"),
            "SSLProtocol is deprecated, use HTTPSSSLProtocol instead");
  EXPECT_EQ(error("HTTPSSSLProtocol TLSv2"), "Invalid parameter for HTTPSSSLProtocol: TLSv2");
  // Protocol lines may be repeated, and the last one replaces those before: this is the value of
  // TLSv1.2 alone, while both together would give 0x16000000.
  EXPECT_EQ(settings("HTTPSSSLProtocol TLSv1.3\nHTTPSSSLProtocol TLSv1.2").options, 0x36000000);
}

TEST_F(Settings, PathsAndAPassphraseLoseTheirQuotes) {
  const ov_ssl_ctx_t& conf = settings("HTTPSCertFile 'my cert.pem'\nHTTPSKeyPass 'secret'");
  EXPECT_STREQ(conf.certfile, "my cert.pem");
  EXPECT_STREQ(conf.keypass, "secret");
  // Without a protocol directive the value is that of TLSv1.2 and TLSv1.3 together.
  EXPECT_EQ(conf.options, 0x16000000);
  // Written without quotes around it, a passphrase is taken as it stands.
  const std::pair<std::string, std::string> passphrases[] = {
      {R"("the key's passphrase")", "the key's passphrase"},
      {R"("say \"when\"")", R"(say "when")"},
      {R"('"quoted"')", R"("quoted")"},
      {R"("")", ""},
      {"open sesame", "open sesame"},
      {"it's", "it's"},
      {R"('half)", R"('half)"},
      {R"("one" "two")", "test.conf:3: invalid 'HTTPSKeyPass': one quoted text"},
      {R"(C:\key\"pass")", R"(C:\key\"pass")"},
  };
  for (const auto& [written, taken] : passphrases) {
    const std::string line = "HTTPSKeyPass " + written;
    if (taken.starts_with("test.conf:")) {
      host.restart();
      EXPECT_THAT(host.config_error(PREFIXED, line), testing::StartsWith(taken));
    } else {
      EXPECT_STREQ(settings(line).keypass, taken.c_str()) << written;
    }
  }
}

// OpenSSL takes a list when it knows one of its entries.
TEST_F(Settings, ACipherListThatOpenSslRefusesIsRefusedAtItsLine) {
  EXPECT_EQ(host.config_error(PREFIXED, "HTTPSCAFile ca.pem\nHTTPSSSLCipher ROT13"),
            "test.conf:4: SSLCipher option 'ROT13' does not contain any valid cipher");
  EXPECT_EQ(host.config_error(PREFIXED, "HTTPSSSLCiphersuites TLS_ROT13"),
            "test.conf:3: SSLCiphersuites option 'TLS_ROT13' does not contain any valid "
            "ciphersuite");
  // OpenSSL keeps the TLS 1.3 suites apart from the cipher list, so a valid suite is no valid
  // cipher.
  EXPECT_EQ(error("HTTPSSSLCipher TLS_AES_128_GCM_SHA256"),
            "SSLCipher option 'TLS_AES_128_GCM_SHA256' does not contain any valid cipher");
  const ov_ssl_ctx_t& conf =
      settings("HTTPSSSLCipher ROT13:HIGH:!aNULL\nHTTPSSSLCiphersuites TLS_AES_256_GCM_SHA384");
  EXPECT_STREQ(conf.cipher, "ROT13:HIGH:!aNULL");
  EXPECT_STREQ(conf.ciphersuites, "TLS_AES_256_GCM_SHA384");
  // Trying out a list must leave nothing in OpenSSL's queue, where a later and unrelated error
  // would pick it up.
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(Settings, APathANameOrACipherListMustNotBeEmpty) {
  for (const std::string name :
       {"HTTPSCertFile", "HTTPSCertKeyFile", "HTTPSCAFile", "HTTPSCADir", "HTTPSCRLFile",
        "HTTPSCRLdir", "HTTPSSSLCipher", "HTTPSSSLCiphersuites", "SNI"}) {
    EXPECT_EQ(error(name), "Argument required for '" + name + "'");
  }
  // A pair of quotes with nothing in it counts as no argument. For the passphrase below, nothing
  // is a value like any other.
  EXPECT_EQ(error("HTTPSCAFile ''"), "Argument required for 'HTTPSCAFile'");
  EXPECT_STREQ(settings("HTTPSKeyPass").keypass, "");
}

TEST_F(Settings, ProtocolListsTurnOnWhatTheyName) {
  // The options are bits that turn protocols off, as OpenSSL's SSL_OP_NO flags do. All five bits
  // would be 0x3e000000, and each name clears its own: TLSv1.2 takes away 0x08000000, which leaves
  // 0x36000000, and TLSv1.3 beside it takes away 0x20000000, which leaves 0x16000000. Case does
  // not matter, and spaces, commas and semicolons separate the names.
  const std::pair<const char*, uint32_t> cases[] = {
      {"TLSv1.2", 0x36000000},
      {",TLSv1.2, ;", 0x36000000},
      {"SSLv2 TLSv1.2", 0x36000000},
      {"tlsv1.3;TLSV1.2", 0x16000000},
      {"SSLv3", 0x3c000000},
      {"TLSv1", 0x3a000000},
      {"TLSv1.1", 0x2e000000},
      {"", OV_SSL_INVALID_PROTOCOLS},
      {" ,;", OV_SSL_INVALID_PROTOCOLS},
      {"SSLv2", OV_SSL_INVALID_PROTOCOLS},
      {"TLSv1.2 TLSv1.22222222222222222222", OV_SSL_INVALID_PROTOCOLS},
  };
  // SSLv2 is passed over, so on its own it turns nothing on and is as invalid as an empty list. An
  // unknown name spoils the whole list, even after a good one.
  for (const auto& [text, options] : cases) {
    EXPECT_EQ(ov_ssl_parse_protocols(text), options) << text;
  }
}

TEST_F(Settings, AThumbprintIsFortyDigitsWhateverStandsBetweenThem) {
  // Two digits less make 38, which are the 19 bytes in the message.
  const std::string shorter = THUMBPRINT.substr(2);
  EXPECT_EQ(error("HTTPSCAThumbprint " + shorter),
            "Thumbprint length must be 20 bytes long, parsed binary string was: '" + shorter +
                "', 19 bytes; invalid HTTPSCAThumbprint: '" + shorter + "'");
  // A byte too many, half a byte too many, and a text that is no thumbprint.
  for (const std::string& bad : {THUMBPRINT + "00", THUMBPRINT + "0", std::string("nothing")}) {
    EXPECT_THAT(error("HTTPSCAThumbprint " + bad),
                testing::EndsWith("; invalid HTTPSCAThumbprint: '" + bad + "'"));
  }
  // Starts with an invisible left-to-right mark in UTF-8. The literal is cut after it, because the
  // hex escape would otherwise take in the zeros that follow. "00 11:" stands for the first four
  // digits, hence the substr(4).
  EXPECT_EQ(settings("HTTPSCAThumbprint \xe2\x80\x8e"
                     "00 11:" +
                     THUMBPRINT.substr(4))
                .ca_thumbprint,
            THUMBPRINT);
}

TEST_F(Settings, ARequiredCertificateHasExactlyOneSource) {
  // A thumbprint takes the place of files: the own one excludes both the certificate file and its
  // key file, that of the CA excludes the CA's file and directory.
  const std::string own = "HTTPSCertThumbprint " + THUMBPRINT + "\n";
  const std::string both = own + "HTTPSCAThumbprint " + THUMBPRINT + "\n";
  const std::string exclusive = "' directives are mutually exclusive";
  const std::pair<std::string, std::string> cases[] = {
      {both, ""},
      {"HTTPSCertFile x\nHTTPSCertKeyFile x", ""},
      {"HTTPSRequireCert FALSE", ""},
      {"SNI x", "'HTTPSCertFile' or 'HTTPSCertThumbprint' is required for SSL"},
      {"HTTPSCertFile x", "'HTTPSCertKeyFile' or 'HTTPSCertThumbprint' is required for SSL"},
      {own + "HTTPSCertFile x", "'HTTPSCertThumbprint' and 'HTTPSCertFile" + exclusive},
      {own + "HTTPSCertKeyFile x", "'HTTPSCertThumbprint' and 'HTTPSCertKeyFile" + exclusive},
      {both + "HTTPSCAFile x", "'HTTPSCAThumbprint' and 'HTTPSCAFile" + exclusive},
      {both + "HTTPSCADir x", "'HTTPSCAThumbprint' and 'HTTPSCADir" + exclusive},
  };
  for (const auto& [directives, expected] : cases) {
    // Configuring does not find these mistakes. The check passes each row when its second argument
    // is false, and applies the rules only when it is true.
    ov_module_t* checked = module(directives);
    EXPECT_TRUE(ov_tcp_config_check(checked, false, OV_TCP_SSL_REQUIRED));
    EXPECT_EQ(
        without_place(error_of([&] { ov_tcp_config_check(checked, true, OV_TCP_SSL_REQUIRED); })),
        expected);
  }
}

TEST_F(Settings, TheModeDecidesWhatIsChecked) {
  const ov_directive_t directive = {"CAFile", "x", 0, nullptr, nullptr, "test.conf", 1};
  // The false gives names without the prefix, as the messages below show.
  ov_ssl_ctx_t* conf = ov_ssl_conf_init_ex(ov_ctx_get()->pool, false);
  const auto check = [&](ov_ssl_mode_t mode) {
    return without_place(error_of([&] { ov_ssl_conf_check(&directive, conf, mode, true); }));
  };
  const std::string required = "'CertFile' or 'CertThumbprint' is required for SSL";
  // With nothing set, only the required mode complains. Once CAFile is set, the unused mode
  // refuses it, and the optional mode asks for a complete configuration just as the required one
  // does.
  EXPECT_EQ(check(OV_SSL_MODE_REQUIRED), required);
  EXPECT_EQ(check(OV_SSL_MODE_UNUSED), "");
  EXPECT_EQ(check(OV_SSL_MODE_OPTIONAL), "");

  ASSERT_TRUE(ov_ssl_conf_process(&directive, conf));
  EXPECT_EQ(check(OV_SSL_MODE_UNUSED), "CAFile is only valid in SSL mode");
  EXPECT_EQ(check(OV_SSL_MODE_OPTIONAL), required);
}

}  // namespace
