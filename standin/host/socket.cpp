/*
 * Wraps APR's connect and the system's inet_pton and inet_ntop, mapping the host's address family
 * to the system's.
 */
#include "host/socket.h"

#define APR_WANT_BYTEFUNC  // the header with inet_pton
#include <apr_want.h>

#include "standin/host/internal.h"

namespace {

int system_family(ov_ip_family_t family) { return family == OV_IP_V6 ? AF_INET6 : AF_INET; }

}  // namespace

// inet_pton gives 0 for malformed text, so only 1 counts as parsed.
bool address_parse(ov_ip_family_t family, const char* text, uint8_t* address) {
  return inet_pton(system_family(family), text, address) == 1;
}

apr_status_t ov_socket_connect(apr_socket_t* socket, apr_sockaddr_t* address) {
  return apr_socket_connect(socket, address);
}

const char* ov_inet_ntop(ov_ip_family_t family, const uint8_t* address, char* buffer, size_t size) {
  return inet_ntop(system_family(family), address, buffer, static_cast<socklen_t>(size));
}

bool ov_inet_pton_validate(ov_ip_family_t family, const char* text) {
  // Large enough for IPv6; IPv4 fills only the first 4 bytes.
  uint8_t address[16];
  return address_parse(family, text, address);
}
