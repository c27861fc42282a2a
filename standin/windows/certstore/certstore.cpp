#include "standin/windows/certstore/certstore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "common/support/ascii.h"
#include "common/support/handles.h"

struct CERT_CONTEXT {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;  // may be NULL
};

namespace {

namespace fs = std::filesystem;

using store_t = std::vector<std::unique_ptr<CERT_CONTEXT>>;

// The codes that Windows has for these.
enum failure_t : DWORD {
  NO_SUCH_STORE = 2,
  INVALID_PARAMETER = 87,
  BUFFER_TOO_SMALL = 234,
  NOT_FOUND = 0x80092004,
};

thread_local DWORD last_error = 0;

template <class Result>
Result fail(failure_t failure) {
  last_error = failure;
  return {};
}

store_t& store_of(HCERTSTORE handle) { return *static_cast<store_t*>(handle); }

template <class T>
T* read_pem(const fs::path& path, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
  const ov_handle_t<BIO, BIO_free> file(BIO_new_file(path.c_str(), "rb"));
  const auto no_passphrase = [](char*, int, int, void*) { return -1; };
  T* object = file ? read(file.get(), nullptr, no_passphrase, nullptr) : nullptr;
  ERR_clear_error();
  return object;
}

HCERTSTORE open_directory(const fs::path& directory) {
  std::error_code error;
  const fs::directory_iterator files(directory, error);
  if (error) {
    return fail<HCERTSTORE>(NO_SUCH_STORE);
  }
  auto store = std::make_unique<store_t>();
  for (const fs::directory_entry& file : files) {
    if (X509* cert = read_pem(file, PEM_read_bio_X509)) {
      store->push_back(std::make_unique<CERT_CONTEXT>());
      store->back()->cert.reset(cert, X509_free);
      store->back()->key.reset(read_pem(file, PEM_read_bio_PrivateKey), EVP_PKEY_free);
    }
  }
  return store.release();
}

bool has_thumbprint(const X509* cert, const CRYPT_HASH_BLOB& thumbprint) {
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  return X509_digest(cert, EVP_sha1(), digest, &len) == 1 &&
         std::equal(digest, digest + len, thumbprint.pbData, thumbprint.pbData + thumbprint.cbData);
}

}  // namespace

HCERTSTORE CertOpenStore(cert_store_provider_t provider, DWORD /*encoding*/,
                         uintptr_t /*crypt_provider*/, DWORD flags, const void* name) {
  if (provider == CERT_STORE_PROV_MEMORY) {
    return new store_t;
  }
  const char* root = std::getenv("OV_CERT_STORE_DIR");
  if (root == nullptr || !ov_iequals(static_cast<const char*>(name), "MY")) {
    return fail<HCERTSTORE>(NO_SUCH_STORE);
  }
  const bool of_machine = (flags & CERT_SYSTEM_STORE_LOCAL_MACHINE) != 0;
  return open_directory(fs::path(root) / (of_machine ? "LocalMachine" : "CurrentUser"));
}

int CertCloseStore(HCERTSTORE store, DWORD /*flags*/) {
  delete &store_of(store);
  return 1;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encoding*/, DWORD /*flags*/,
                                          DWORD find_type, const void* hash,
                                          PCCERT_CONTEXT previous) {
  if (find_type != CERT_FIND_SHA1_HASH || previous != nullptr) {
    return fail<PCCERT_CONTEXT>(INVALID_PARAMETER);
  }
  for (const auto& entry : store_of(store)) {
    if (has_thumbprint(entry->cert.get(), *static_cast<const CRYPT_HASH_BLOB*>(hash))) {
      return entry.get();
    }
  }
  return fail<PCCERT_CONTEXT>(NOT_FOUND);
}

int CertAddCertificateLinkToStore(HCERTSTORE store, PCCERT_CONTEXT certificate,
                                  DWORD /*disposition*/, PCCERT_CONTEXT* added) {
  const auto& link = store_of(store).emplace_back(std::make_unique<CERT_CONTEXT>(*certificate));
  if (added != nullptr) {
    *added = link.get();
  }
  return 1;
}

int PFXExportCertStoreEx(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, const wchar_t* password,
                         void* /*reserved*/, DWORD flags) {
  if (store_of(store).size() != 1 || password != nullptr) {
    return fail<int>(INVALID_PARAMETER);
  }
  const CERT_CONTEXT& entry = *store_of(store).front();
  const bool with_key = (flags & EXPORT_PRIVATE_KEYS) != 0;
  if (with_key && !entry.key && (flags & REPORT_NO_PRIVATE_KEY) != 0) {
    return fail<int>(NOT_FOUND);
  }
  constexpr int UNENCRYPTED = -1;
  const ov_handle_t<PKCS12, PKCS12_free> pkcs12(
      PKCS12_create(nullptr, nullptr, with_key ? entry.key.get() : nullptr, entry.cert.get(),
                    nullptr, UNENCRYPTED, UNENCRYPTED, 0, 1, 0));
  if (!pkcs12) {
    return fail<int>(INVALID_PARAMETER);
  }
  const auto size = static_cast<DWORD>(i2d_PKCS12(pkcs12.get(), nullptr));
  const DWORD room = std::exchange(pfx->cbData, size);
  if (BYTE* end = pfx->pbData) {
    if (room < size) {
      return fail<int>(BUFFER_TOO_SMALL);
    }
    i2d_PKCS12(pkcs12.get(), &end);
  }
  return 1;
}

DWORD GetLastError() { return last_error; }

DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> threads = 0;
  thread_local const DWORD id = ++threads;
  return id;
}
