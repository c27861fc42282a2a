// The certificate store where there is no Windows: as much of its calls as the TLS code needs.
//
// The personal store of a location is the directory CurrentUser or LocalMachine under
// OV_CERT_STORE_DIR. Each PEM file there holds one certificate, and perhaps its unencrypted key.
// A call that fails gives NULL or 0, and GetLastError then says why.
#pragma once

#include "standin/windows/types.h"

using HCERTSTORE = void*;
using PCCERT_CONTEXT = const struct CERT_CONTEXT*;  // lives until its store is closed

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;

enum cert_store_provider_t { CERT_STORE_PROV_MEMORY, CERT_STORE_PROV_SYSTEM_A };

constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x10000;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 1;

constexpr DWORD REPORT_NO_PRIVATE_KEY = 1;
constexpr DWORD REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY = 2;
constexpr DWORD EXPORT_PRIVATE_KEYS = 4;

// An empty store in memory, or the system store `name`, which must be "MY", at the location that
// `flags` name.
HCERTSTORE CertOpenStore(cert_store_provider_t provider, DWORD encoding, uintptr_t crypt_provider,
                         DWORD flags, const void* name);
int CertCloseStore(HCERTSTORE store, DWORD flags);

// Only by CERT_FIND_SHA1_HASH, for which `hash` is a CRYPT_HASH_BLOB.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD flags,
                                          DWORD find_type, const void* hash,
                                          PCCERT_CONTEXT previous);

int CertAddCertificateLinkToStore(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                  PCCERT_CONTEXT* added);

// Writes a store of one certificate as PKCS#12 without a password; for a blob without data, only
// its size.
int PFXExportCertStoreEx(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, const wchar_t* password,
                         void* reserved, DWORD flags);

DWORD GetLastError();
DWORD GetCurrentThreadId();
