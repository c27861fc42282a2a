/*
 * Connects a client to a TLS server with a chosen certificate and tells the result as one string:
 * empty if a line was answered, otherwise the first ERROR line of the log or a note that no answer
 * came. The table of cases is shared through trust_cases, so that different servers can be held to
 * the same results. A lab makes all certificates and files; start then configures and connects the
 * client, and outcome, which must come after it, sends "ping\n" and waits for "gnip\n". outcome_of
 * does the whole run with a server inside the test.
 */
#include "tests/net/ssl/trust.h"

namespace {

// Macros, because the table joins them with the literals next to them. Each ends its line, so
// further directives can follow; start puts the lab's directory in place of the '@'.
#define CA "CAFile '@/ca.pem'\n"
#define OWN "CertFile '@/client.pem'\n"

constexpr char OK[] = "";
constexpr char UNKNOWN_ISSUER[] =
    "SSL certificate verification failed: unable to get local issuer certificate (err: 20)";
constexpr char EXPIRED[] = "SSL certificate verification failed: certificate has expired (err: 10)";
constexpr char REVOKED[] = "SSL certificate verification failed: certificate revoked (err: 23)";
constexpr char WRONG_IP[] = "SSL certificate verification failed: IP address mismatch (err: 64)";
// The texts are looked for as parts of the error. The first letter is left out here, and the word
// before "signed" below, because OpenSSL's releases spell them differently.
constexpr char WRONG_NAME[] = "ostname mismatch (err: 62)";
constexpr char SELF_SIGNED[] = "signed certificate (err: 18)";
constexpr char BAD_PASSPHRASE[] = "SSL error, invalid certificate key passphrase";

// A row has the test's name, the server's certificate, the client's directives and the expected
// error, then the host to connect to and the server's demand if they are not the defaults.
// RequireCert FALSE or AllowUntrusted TRUE does not make an unknown issuer acceptable while a CA
// is configured; only both without a CA do. The switches for expired and for untrusted
// certificates are independent, so old_selfsigned needs both. A wildcard covers a single label:
// *.example.test fits logs.example.test but not a.logs.example.test.
constexpr trust_case_t CASES[] = {
    {"Trusted", "good", CA, OK},
    {"TrustedByName", "good", CA, OK, "localhost"},
    {"TrustedThroughADirectory", "good", "CADir '@/hashed'", OK},
    {"NoCaIsTrustedUnlessConfigured", "good", "RequireCert TRUE", UNKNOWN_ISSUER},
    {"UnknownCa", "foreign", CA, UNKNOWN_ISSUER},
    {"IssuerTrustedWithoutItsRoot", "intermediated", "CAFile '@/intermediate.pem'", OK},
    {"IssuerNeitherSentNorTrusted", "intermediated", CA, UNKNOWN_ISSUER},
    {"UnknownCaWithoutRequireCert", "foreign", CA "RequireCert FALSE", UNKNOWN_ISSUER},
    {"UnknownCaDespiteAllowUntrusted", "foreign", CA "AllowUntrusted TRUE", UNKNOWN_ISSUER},
    {"NothingIsVerified", "foreign", "AllowUntrusted TRUE\nRequireCert FALSE", OK},
    {"MissingCaFile", "good", "CAFile nowhere.pem", "failed to load ca cert from 'nowhere.pem'"},

    {"WrongAddress", "elsewhere", CA, WRONG_IP},
    {"WrongName", "elsewhere", CA, WRONG_NAME, "localhost"},
    {"WrongNameWithoutRequireCert", "elsewhere", CA "RequireCert FALSE", WRONG_IP},
    {"WrongNameAllowed", "elsewhere", CA "AllowUntrusted TRUE", OK},
    {"AddressAsAName", "numeric", CA, WRONG_IP},
    {"SniReplacesTheHost", "elsewhere", CA "SNI logs.example.test", OK},
    {"SniAsAnAbsoluteName", "elsewhere", CA "SNI logs.example.test.", OK},
    {"SniBeyondTheWildcard", "elsewhere", CA "SNI a.logs.example.test", WRONG_NAME},
    {"WrongSni", "good", CA "SNI logs.example.test", WRONG_NAME},

    {"Expired", "expired", CA, EXPIRED},
    {"ExpiredAllowed", "expired", CA "AllowExpired TRUE", OK},
    {"ExpiredAllowedButWrongName", "expired", CA "AllowExpired TRUE\nSNI other", WRONG_NAME},
    {"SelfSigned", "selfsigned", CA, SELF_SIGNED},
    {"SelfSignedAllowed", "selfsigned", "AllowUntrusted TRUE", OK},
    {"SelfSignedAndPinned", "selfsigned", "CAFile '@/selfsigned.pem'", OK},
    {"OnlySelfSignedAllowed", "old_selfsigned", "AllowUntrusted TRUE", EXPIRED},
    {"OnlyExpiredAllowed", "old_selfsigned", "AllowExpired TRUE", SELF_SIGNED},
    {"BothAllowed", "old_selfsigned", "AllowExpired TRUE\nAllowUntrusted TRUE", OK},

    {"Revoked", "revoked", CA "CRLFile '@/ca.crl'", REVOKED},
    {"RevokedThroughADirectory", "revoked", CA "CRLdir '@/hashed'", REVOKED},
    {"RevokedDespiteTheSwitches", "revoked",
     CA "CRLFile '@/ca.crl'\nAllowExpired TRUE\nAllowUntrusted TRUE", REVOKED},
    {"NotRevoked", "good", CA "CRLFile '@/ca.crl'", OK},
    {"MissingCrlFile", "good", CA "CRLFile nowhere.crl", "failed to load crl from 'nowhere.crl'"},

    {"ClientCert", "good", CA OWN "CertKeyFile '@/client.key'", OK, LOOPBACK, CLIENT_CERT},
    {"ClientCertWithPassphrase", "good", CA OWN "CertKeyFile '@/locked.key'\nKeyPass open sesame",
     OK, LOOPBACK, CLIENT_CERT},
    {"ClientCertWithoutKey", "good", CA OWN "SSLProtocol TLSv1.2", "alert handshake failure",
     LOOPBACK, CLIENT_CERT},
    {"ClientCertWithQuotedPassphrase", "good",
     CA OWN "CertKeyFile '@/locked.key'\nKeyPass \"open sesame\"", OK, LOOPBACK, CLIENT_CERT},
    {"WrongPassphrase", "good", CA OWN "CertKeyFile '@/locked.key'\nKeyPass sesame",
     BAD_PASSPHRASE},
    {"KeyOfAnotherCert", "good", CA OWN "CertKeyFile '@/good.key'", "use_PrivateKey() failed"},
    {"MissingKeyFile", "good", CA OWN "CertKeyFile nowhere", "Failed to open certkey: nowhere"},
    {"NoCertInCertFile", "good", CA "CertFile '@/ca.crl'\nCertKeyFile '@/client.key'",
     "SSL error, couldn't read cert, reason: no start line"},

    {"Tls12ByDefault", "good", CA, OK, LOOPBACK, TLS_1_2_WITH_AES128},
    {"Tls13ByDefault", "good", CA, OK, LOOPBACK, TLS_1_3_WITH_AES128},
    {"Tls12TurnedOff", "good", CA "SSLProtocol TLSv1.3", "alert protocol version", LOOPBACK,
     TLS_1_2_WITH_AES128},
    {"Tls13TurnedOff", "good", CA "SSLProtocol TLSv1.2", "alert protocol version", LOOPBACK,
     TLS_1_3_WITH_AES128},
    {"CommonCipher", "good", CA "SSLCipher AES128", OK, LOOPBACK, TLS_1_2_WITH_AES128},
    {"NoCommonCipher", "good", CA "SSLCipher AES256", "alert handshake failure", LOOPBACK,
     TLS_1_2_WITH_AES128},
    {"NoCommonSuite", "good", CA "SSLCiphersuites TLS_AES_256_GCM_SHA384",
     "alert handshake failure", LOOPBACK, TLS_1_3_WITH_AES128},
};

// Gives the test's own server the same demands that a case makes of any other server. The CA is
// handed over only where the client has to show a certificate.
test_tls_context_ptr server_context(const trust_lab_t& lab, const trust_case_t& each) {
  test_tls_context_ptr context =
      lab.certs.at(each.server_cert)
          .context(each.demand == CLIENT_CERT ? &lab.certs.at("ca") : nullptr);
  if (each.demand == TLS_1_2_WITH_AES128) {
    // The limit from above here and the one from below for TLS 1.3 leave the client no other
    // version to agree on. OpenSSL has separate calls for the ciphers of the two, and neither
    // affects the other.
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context.get(), AES128_CIPHER);
  } else if (each.demand == TLS_1_3_WITH_AES128) {
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context.get(), AES128_SUITE);
  }
  return context;
}

}  // namespace

// The table has static storage, so the span stays valid throughout the run.
std::span<const trust_case_t> trust_cases() { return CASES; }

std::string trust_case_name(const testing::TestParamInfo<trust_case_t>& info) {
  // Becomes part of the test's name, so the names in the table must be unique and made of letters,
  // digits and underscores.
  return info.param.name;
}

trust_lab_t::trust_lab_t() {
  const std::string here = "DNS:localhost,IP:127.0.0.1";
  const test_cert_t ca = test_cert_t::authority("CA");
  const test_cert_t intermediate = ca.issue_authority("Intermediate CA");
  // Two certificates hold the right text in the wrong place: "elsewhere" is issued as "localhost"
  // but has other alternative names, and "numeric" has the address as a DNS name. The authority
  // behind "foreign" is not kept, so no file can make it trusted. A final true makes a certificate
  // that has expired.
  certs = {
      {"ca", ca},
      {"intermediate", intermediate},
      {"intermediated", intermediate.issue("intermediated", here)},
      {"client", ca.issue("client", "")},
      {"good", ca.issue("good", here)},
      {"elsewhere", ca.issue("localhost", "DNS:*.example.test,IP:192.0.2.1")},
      {"numeric", ca.issue(LOOPBACK, "DNS:127.0.0.1")},
      {"expired", ca.issue("expired", here, true)},
      {"revoked", ca.issue("revoked", here)},
      {"foreign", test_cert_t::authority("Other CA").issue("foreign", here)},
      {"selfsigned", test_cert_t::self_signed("selfsigned", here)},
      {"old_selfsigned", test_cert_t::self_signed("old", here, true)},
  };
  for (const auto& [name, cert] : certs) {
    host.write_file(name + ".pem", cert.pem());
    host.write_file(name + ".key", cert.key_pem());
  }
  const std::string crl = ca.crl_pem({certs.at("revoked")});
  host.write_file("ca.crl", crl);
  // OpenSSL finds entries of such a directory by file name: the hash of the subject with .0 for a
  // certificate and .r0 for a revocation list. Under other names the lookup would not see them.
  host.write_file("hashed/" + ca.subject_hash() + ".r0", crl);
  host.write_file("hashed/" + ca.subject_hash() + ".0", ca.pem());
  // The key of "client" once more, this time with a passphrase.
  host.write_file("locked.key", certs.at("client").key_pem("open sesame"));
}

void trust_lab_t::start(const std::string& directives, const char* hostname, uint16_t port) {
  std::string text;
  for (const char c : directives) {
    // This holds for every '@', so directives cannot contain one that stands for itself.
    text += c == '@' ? host.directory().string() : std::string(1, c);
  }
  // Replaces the client of an earlier start; the counter gives each its own name.
  client.emplace(host, test_module_t::CLIENT, text, "client" + std::to_string(++clients));
  client->add_host(hostname, port);
  // Has to come before the start, so that the log then holds only errors of this connection.
  host.clear_log();
  client->start();
  // The connect goes on while the host runs. A refusal is the failover to the next address, and
  // only that; any other error stays in the log for `outcome`.
  const std::string refused = std::string("ERROR couldn't connect to ") + hostname + "([";
  // A round ends when the connect is over or an error is logged. If that was a refusal, it is
  // cleared, since outcome would take it for the result, and a second passes before the next
  // round. So when "localhost" has two addresses and the server listens on one, the other costs
  // one round. There are at most four.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::ignore = host.run_until([&] {
      const ov_tcp_conn_t* conn = client->conn();
      return (conn != nullptr && !conn->connecting) || host.logged(refused) > 0 ||
             host.logged("ERROR") > 0;
    });
    if (host.logged(refused) == 0) {
      return;
    }
    host.clear_log();
    host.advance(apr_time_from_sec(1));
  }
}

std::string listening_address(const char* hostname) {
  // An address is used as it stands. For "localhost" it is the first one that the lookup gives,
  // because a server can listen on only one of them here.
  if (std::string_view(hostname) != "localhost") {
    return hostname;
  }
  const ov_pool_ptr pool(ov_pool_create_child(ov_ctx_get()->pool));
  apr_sockaddr_t* first = nullptr;
  OV_CHECK_APR(apr_sockaddr_info_get(&first, hostname, APR_UNSPEC, 0, 0, pool.get()));
  char* address = nullptr;
  OV_CHECK_APR(apr_sockaddr_ip_get(&address, first));
  // The text belongs to the pool, but the returned string is built from it before the pool is
  // destroyed.
  return address;
}

std::string trust_lab_t::outcome(const std::function<void()>& serve) {
  // There may be no connection any more if the handshake failed during start; the log then has the
  // reason.
  if (client->conn() != nullptr) {
    client->send("ping\n");
  }
  std::ignore = host.run_until([&] {
    // Runs again and again while the client is waiting, so it must not block.
    serve();
    return client->received == "gnip\n" || client->conn() == nullptr;
  });
  // Comes before the look at the answer, so a logged error counts even if the answer arrived.
  for (const std::string& line : host.log()) {
    if (line.starts_with("ERROR")) {
      return line;
    }
  }
  return client->received == "gnip\n" ? "" : "no answer, and no error";
}

std::string trust_lab_t::outcome_of(const trust_case_t& each) {
  // The server has to be there first, since start needs its port and connects at once.
  test_server_t server(listening_address(each.hostname).c_str());
  start(each.directives, each.hostname, server.port());
  test_peer_t peer = server.accept();
  peer.start_tls(server_context(*this, each).get(), true);
  return outcome([&] {
    // Most calls find nothing yet, as the handshake and the client's line take several turns of
    // the loop. The line is answered when it has come in.
    if (!peer.ended() && peer.try_receive() == "ping\n") {
      const char* name = SSL_get_servername(peer.ssl(), TLSEXT_NAMETYPE_host_name);
      // Without a name from the client OpenSSL gives null, from which no string may be made.
      server_name = name != nullptr ? name : "";
      peer.try_send("gnip\n");
    }
  });
}

testing::Matcher<std::string> is_outcome(const std::string& error) {
  // An empty text is part of every string, so HasSubstr would accept a failure where success is
  // expected.
  if (error.empty()) {
    return testing::IsEmpty();
  }
  return testing::HasSubstr(error);
}
