// Certificates by thumbprint, from the stand-in certificate store.

#include "tests/net/ssl/trust.h"

namespace {

using testing::HasSubstr;

// Runs a client that names its own certificate and its CA by thumbprint only. The store is a
// directory of PEM files, one subdirectory for each location, which is found through the
// environment.
struct Store : testing::Test {
  // The lab is a member and so is ready before this body runs. The destructor removes the
  // variable, or later tests in the process would still see it.
  Store() { setenv("OV_CERT_STORE_DIR", lab.path("store").c_str(), 1); }
  ~Store() override { unsetenv("OV_CERT_STORE_DIR"); }

  void install(const std::string& location, const std::string& name, bool with_key) {
    const test_cert_t& cert = lab.certs.at(name);
    lab.host.write_file("store/" + location + "/" + name + ".pem",
                        cert.pem() + (with_key ? cert.key_pem() : ""));
  }

  std::string thumbprint(const char* name) const { return lab.certs.at(name).thumbprint(); }

  std::string outcome(const char* server_cert, const std::string& more = "") {
    const std::string directives =
        "CAThumbprint " + thumbprint("ca") + "\nCertThumbprint " + thumbprint("client") + more;
    // The case points into `directives`, which lives until outcome_of has returned.
    return lab.outcome_of({"", server_cert, directives.c_str(), "", LOOPBACK, CLIENT_CERT});
  }

  trust_lab_t lab;
};

TEST_F(Store, GivesTheOwnCertificateAndTheCaFromEitherLocation) {
  for (const auto& [own, ca] :
       {std::pair{"CurrentUser", "LocalMachine"}, {"LocalMachine", "CurrentUser"}}) {
    // Without this, files of the first round could satisfy the second, in which the locations are
    // swapped.
    std::filesystem::remove_all(lab.path("store"));
    install(own, "client", true);
    install(ca, "ca", false);
    // Present in both locations but not asked for, so the search has to go by thumbprint.
    install(own, "selfsigned", true);
    install(ca, "selfsigned", true);
    EXPECT_EQ(outcome("good"), "");
  }
}

TEST_F(Store, ItsCaIsTheOnlyOneTrusted) {
  install("CurrentUser", "client", true);
  install("CurrentUser", "ca", false);
  install("CurrentUser", "selfsigned", false);
  // Neither its place in the store nor the CAFile makes this certificate trusted while the CA is
  // chosen by thumbprint.
  EXPECT_THAT(outcome("selfsigned", "\nCAFile '@/selfsigned.pem'"), HasSubstr("(err: 18)"));
}

TEST_F(Store, WhatIsLackingIsReportedWithItsThumbprint) {
  const std::string about_ca = "ERROR Thumbprint: '" + thumbprint("ca") + "' ; ";
  const std::string about_own = "ERROR Thumbprint: '" + thumbprint("client") + "' ; ";
  // Each step supplies what the step before lacked, so the failure moves on: no store, no own
  // certificate, one without its key. The complete copy then goes to the other location, and the
  // incomplete one must not stand in its way.
  EXPECT_EQ(outcome("good"), about_ca + "Failed to open windows system certificate store");
  install("LocalMachine", "ca", false);
  EXPECT_EQ(outcome("good"), about_own + "Certificate not found in certificate store");
  install("LocalMachine", "client", false);
  EXPECT_THAT(outcome("good"),
              HasSubstr(about_own + "PFXExportCertStoreEx() failed, windows error code is "));
  install("CurrentUser", "client", true);
  EXPECT_EQ(outcome("good"), "");
}

}  // namespace
