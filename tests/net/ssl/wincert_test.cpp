// Certificates by thumbprint, from the certificate store of Windows itself.

#include "tests/net/ssl/trust.h"

// After OpenSSL's headers.
#include "common/net/ssl/windows_api.h"

namespace {

// The personal stores exist on any Windows, but not yet in a new Wine prefix.
void create_personal_stores() {
  for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, location, "MY");
    ASSERT_NE(store, nullptr) << GetLastError();
    CertCloseStore(store, 0);
  }
}

// The lab's certificates are made afresh for each run, so no store holds them. Both locations are
// looked in, and what the second one lacks is reported.
TEST(WindowsStore, AThumbprintThatNoStoreHoldsIsReportedWithIt) {
  create_personal_stores();
  trust_lab_t lab;
  const std::string thumbprint = lab.certs.at("client").thumbprint();
  for (const std::string directive : {"CertThumbprint ", "CAThumbprint "}) {
    EXPECT_EQ(lab.outcome_of({"", "good", (directive + thumbprint).c_str(), "", LOOPBACK}),
              "ERROR Thumbprint: '" + thumbprint + "' ; Certificate not found in certificate store")
        << directive;
  }
}

}  // namespace
