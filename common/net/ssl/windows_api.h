// The Windows calls that the TLS code makes. Include it after OpenSSL's headers: <wincrypt.h>
// takes some of their type names, such as X509_NAME, for macros.
#pragma once

#include "host/api.h"

#ifdef _WIN32
#include <wincrypt.h>
#else
#include "standin/windows/certstore/certstore.h"
#endif
