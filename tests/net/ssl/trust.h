// Whom a client trusts: a table of cases, and what it takes to try them against any server.
#pragma once

#include <gmock/gmock.h>

#include <map>
#include <span>

#include "tests/net/fixture/certificates.h"
#include "tests/net/fixture/transport.h"

// What a server insists on.
enum demand_t { NOTHING, CLIENT_CERT, TLS_1_2_WITH_AES128, TLS_1_3_WITH_AES128 };

constexpr char AES128_CIPHER[] = "ECDHE-ECDSA-AES128-GCM-SHA256";
constexpr char AES128_SUITE[] = "TLS_AES_128_GCM_SHA256";

struct trust_case_t {
  const char* name;
  const char* server_cert;  // a key of trust_lab_t::certs
  const char* directives;   // "@" stands for the directory with the lab's files
  const char* error;        // part of the error that is logged; empty when data must pass
  const char* hostname = LOOPBACK;
  demand_t demand = NOTHING;
};

std::span<const trust_case_t> trust_cases();

// Where a server for clients of `hostname` listens: for "localhost", the first of its addresses,
// which is ::1 or 127.0.0.1 as the machine's hosts file has it; otherwise `hostname`, an address.
std::string listening_address(const char* hostname);
std::string trust_case_name(const testing::TestParamInfo<trust_case_t>& info);

// A host whose directory holds NAME.pem and NAME.key for each certificate, and a few more files.
struct trust_lab_t {
  trust_lab_t();

  std::string path(const std::string& name) const { return (host.directory() / name).string(); }

  // Starts `client`, with one host, and lets it connect: where the name has several addresses, the
  // servers listen on the first, but the client may try another first and fail over.
  void start(const std::string& directives, const char* hostname, uint16_t port);
  // Has it send "ping\n" and runs, calling `serve` at each turn. Gives the first error that is
  // logged, or "" when the answer "gnip\n" comes first.
  std::string outcome(const std::function<void()>& serve);

  // The same against a server in this process, which is gone afterwards.
  std::string outcome_of(const trust_case_t& each);

  test_host_t host;
  std::map<std::string, test_cert_t> certs;
  std::optional<test_module_t> client;
  std::string server_name;  // that the server in this process was asked for
  int clients = 0;
};

// Matches what `outcome` gives when `error` is expected.
testing::Matcher<std::string> is_outcome(const std::string& error);
