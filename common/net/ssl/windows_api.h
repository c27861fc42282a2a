// The Windows calls that the TLS code makes. Include it before OpenSSL, which removes those of
// <wincrypt.h>'s macros that clash with its own names.
#pragma once

#include "host/api.h"

#ifdef _WIN32
#include <wincrypt.h>
#else
#include "standin/windows/certstore/certstore.h"
#endif
