// Certificates from the Windows certificate store, which hands them out as PKCS#12.

#include <openssl/pkcs12.h>

#include <vector>

#include "common/net/ssl/internal.h"
#include "common/net/ssl/windows_api.h"

namespace {

// By force, which also frees the certificates that were found in it.
void close_store(HCERTSTORE store) { CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG); }

using store_ptr = ov_handle_t<void, close_store>;

struct content_t {
  ov_ssl_ptr<EVP_PKEY> key;
  ov_ssl_ptr<X509> cert;
  ov_ssl_ptr<STACK_OF(X509)> ca_certs;
};

PCCERT_CONTEXT find_certificate(HCERTSTORE store, const ov_binary_t& thumbprint) {
  CRYPT_HASH_BLOB cert_thumbprint_blob = {thumbprint.len, thumbprint.data};
  OV_ASSERT(cert_thumbprint_blob.pbData != NULL);
  const PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_SHA1_HASH, &cert_thumbprint_blob, nullptr);
  if (found == nullptr) {
    OV_THROW("Certificate not found in certificate store");
  }
  return found;
}

// Only a whole store can be exported, so the certificate gets one to itself.
std::vector<BYTE> export_certificate(PCCERT_CONTEXT certificate, uint32_t export_flags) {
  const store_ptr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    OV_THROW("Failed to open windows memory certificate store");
  }
  if (CertAddCertificateLinkToStore(store.get(), certificate, CERT_STORE_ADD_USE_EXISTING,
                                    nullptr) == 0) {
    OV_THROW("Certificate could not be added in memory certificate store");
  }
  const auto export_into = [&](std::vector<BYTE>& bytes) {
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(bytes.size()),
                            bytes.empty() ? nullptr : bytes.data()};
    if (PFXExportCertStoreEx(store.get(), &blob, nullptr, nullptr, export_flags) == 0) {
      OV_THROW("PFXExportCertStoreEx() failed, windows error code is %lu",
               static_cast<unsigned long>(GetLastError()));
    }
    bytes.resize(blob.cbData);
  };
  std::vector<BYTE> bytes;
  export_into(bytes);  // learns the size
  if (!bytes.empty()) {
    export_into(bytes);
  }
  return bytes;
}

content_t parse_pkcs12(const std::vector<BYTE>& bytes) {
  ov_ssl_forget_errors();
  const ov_ssl_ptr<BIO> source(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!source) {
    ov_ssl_error(false, "BIO_new_mem_buf() failed");
  }
  const ov_handle_t<PKCS12, PKCS12_free> pkcs12(d2i_PKCS12_bio(source.get(), nullptr));
  if (!pkcs12) {
    ov_ssl_error(false, "d2i_PKCS12_bio() failed");
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca_certs = nullptr;
  const int parsed = PKCS12_parse(pkcs12.get(), nullptr, &key, &cert, &ca_certs);
  content_t content;
  content.key.reset(key);
  content.cert.reset(cert);
  content.ca_certs.reset(ca_certs);
  if (parsed != 1) {
    ov_ssl_error(false, "could not parse certificate");
  }
  return content;
}

content_t fetch(const char* thumbprint_str, uint32_t store_flags, uint32_t export_flags) {
  const ov_value_ptr thumbprint(
      ov_host_call(ov_value_from_string, thumbprint_str, OV_VALUE_TYPE_BINARY));
  const store_ptr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, store_flags, "MY"));
  if (!store) {
    OV_THROW("Failed to open windows system certificate store");
  }
  const std::vector<BYTE> bytes =
      export_certificate(find_certificate(store.get(), thumbprint->binary), export_flags);
  return bytes.empty() ? content_t() : parse_pkcs12(bytes);
}

template <class T>
void hand_over(ov_ssl_ptr<T>& object, T** receiver) {
  if (receiver != nullptr) {
    *receiver = object.release();
  }
}

}  // namespace

void get_wincert(const char* thumbprint_str, uint32_t store_flags, uint32_t export_flags,
                 EVP_PKEY** key, X509** cert, STACK_OF(X509) * *ca_certs) {
  OV_ASSERT(thumbprint_str != NULL);
  try {
    content_t content = fetch(thumbprint_str, store_flags, export_flags);
    hand_over(content.key, key);
    hand_over(content.cert, cert);
    hand_over(content.ca_certs, ca_certs);
  } catch (const ov_error_t& error) {
    OV_THROW("Thumbprint: '%s' ; %s", thumbprint_str, error.what());
  }
}
