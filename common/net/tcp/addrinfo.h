// The system's getaddrinfo, whose header is another on each system.
#pragma once

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif
