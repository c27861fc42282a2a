/*
 * Runs each row of trust_cases() in a fresh trust_lab_t, whose client connects to a server in this
 * process, and compares the first error logged, or its absence, with the row's. The other tests
 * use the same lab for server names, IPv6 addresses, CRLs and client keys. outcome_of does a whole
 * round; a test with its own server calls start first.
 */
#include "tests/net/ssl/trust.h"

#include <openssl/ui.h>

namespace {

using Trust = testing::TestWithParam<trust_case_t>;

TEST_P(Trust, Holds) {
  trust_lab_t lab;
  EXPECT_THAT(lab.outcome_of(GetParam()), is_outcome(GetParam().error));
  // A case that fails must have scheduled one reconnect, and one that passes none.
  EXPECT_EQ(lab.host.logged("INFO reconnecting in "), *GetParam().error != '\0' ? 1 : 0);
  EXPECT_EQ(lab.host.logged("sesame"), 0);
}

INSTANTIATE_TEST_SUITE_P(, Trust, testing::ValuesIn(trust_cases().begin(), trust_cases().end()),
                         trust_case_name);

TEST(ServerName, IsTheHostsNameUnlessConfiguredAndNeverAnAddress) {
  trust_lab_t lab;
  // Rows without a hostname connect to LOOPBACK, an address, so no name is sent unless SNI gives
  // one.
  const std::pair<trust_case_t, const char*> cases[] = {
      {{"", "good", "CAFile '@/ca.pem'", "", "localhost"}, "localhost"},
      {{"", "good", "CAFile '@/ca.pem'\nAllowUntrusted TRUE", "", "localhost"}, "localhost"},
      {{"", "good", "CAFile '@/ca.pem'", ""}, ""},
      {{"", "good", "CAFile '@/ca.pem'\nSNI localhost", ""}, "localhost"},
      {{"", "elsewhere", "CAFile '@/ca.pem'\nSNI logs.example.test", "", "localhost"},
       "logs.example.test"},
  };
  for (const auto& [each, sent] : cases) {
    ASSERT_EQ(lab.outcome_of(each), "") << each.hostname;
    EXPECT_EQ(lab.server_name, sent) << each.hostname;
  }
}

TEST(ServerName, MayBeAnIpv6Address) {
  trust_lab_t lab;
  if (!has_ipv6()) {
    GTEST_SKIP() << "the machine has no IPv6";
  }
  for (const auto& [alt_name, error] : {std::pair{"IP:::1", ""}, {"IP:::2", "(err: 64)"}}) {
    test_server_t server("::1");
    lab.start("CAFile '@/ca.pem'", "::1", server.port());
    test_peer_t peer = server.accept();
    peer.start_tls(lab.certs.at("ca").issue("six", alt_name).context().get(), true);
    // The peer answers only once it has received something; until then it sends nothing.
    EXPECT_THAT(lab.outcome([&] { peer.try_send(peer.try_receive().empty() ? "" : "gnip\n"); }),
                is_outcome(error));
  }
}

TEST(Crl, ThatIsMissingOnlyWarns) {
  trust_lab_t lab;
  // This CRL is from an authority made here, not the one in ca.pem, so it says nothing about the
  // server's certificate.
  lab.host.write_file("other.crl", test_cert_t::authority("Other").crl_pem({}));
  EXPECT_EQ(lab.outcome_of({"", "revoked", "CAFile '@/ca.pem'\nCRLFile '@/other.crl'", ""}), "");
  EXPECT_GT(lab.host.logged("WARNING CRL verification requested but no CRLs found"), 0);
}

TEST(Credentials, AMissingPassphraseIsNotAskedFor) {
  // Static, so that the lambda can count without a capture and still convert to a C function
  // pointer.
  static int prompts;
  prompts = 0;
  UI_METHOD* terminal = UI_create_method("terminal");
  UI_method_set_opener(terminal, [](UI*) { return ++prompts; });
  const UI_METHOD* usual = UI_get_default_method();
  UI_set_default_method(terminal);

  EXPECT_THAT(trust_lab_t().outcome_of(
                  {"", "good", "CertFile '@/client.pem'\nCertKeyFile '@/locked.key'", ""}),
              is_outcome("invalid certificate key passphrase"));
  EXPECT_EQ(prompts, 0);
  // The default is process-wide, so it is put back before the method it points to is destroyed.
  UI_set_default_method(usual);
  UI_destroy_method(terminal);
}

// The certificate is read before the key fails, so each attempt also has something to leak.
TEST(Credentials, AreLoadedAgainUntilTheyWork) {
  trust_lab_t lab;
  const test_server_t server;
  lab.host.write_file("late.key", "not yet");
  lab.start("CertFile '@/client.pem'\nCertKeyFile '@/late.key'", LOOPBACK, server.port());
  EXPECT_EQ(lab.client->conn(), nullptr);

  lab.host.write_file("late.key", lab.certs.at("client").key_pem());
  // The back-off starts at one second, so this run retries and reads the key file again.
  lab.host.advance(apr_time_from_sec(1));
  lab.host.run();
  EXPECT_NE(lab.client->conn(), nullptr);
}

}  // namespace
