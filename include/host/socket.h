// Connecting, and the text of IP addresses.
#pragma once

#include <apr_network_io.h>

#include "host/api.h"

enum ov_ip_family_t : int {
  OV_IP_V4 = 0,
  OV_IP_V6 = 1,
};

// Blocks for at most the socket's timeout.
OV_API apr_status_t ov_socket_connect(apr_socket_t* socket, apr_sockaddr_t* address);

// Writes the text of the 4 or 16 bytes at `address`. Gives `buffer`, or NULL when it is too small.
OV_API const char* ov_inet_ntop(ov_ip_family_t family, const uint8_t* address, char* buffer,
                                size_t size);

// True when `text` is an address of that family.
OV_API bool ov_inet_pton_validate(ov_ip_family_t family, const char* text);
