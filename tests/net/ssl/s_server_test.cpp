// The table of trust cases against "openssl s_server".

#include <apr_thread_proc.h>

#include <cstring>

#include "tests/net/ssl/trust.h"

namespace {

// "-accept" takes an address with a port, an IPv6 one in brackets.
std::string accept_at(const char* hostname) {
  const std::string address = listening_address(hostname);
  return (address.find(':') == std::string::npos ? address : "[" + address + "]") + ":0";
}

std::vector<std::string> command_for(const trust_lab_t& lab, const trust_case_t& each) {
  const std::string cert = lab.path(each.server_cert);
  // -rev answers each line with its mirror image.
  std::vector<std::string> words = {
      "openssl",     "s_server", "-accept",    accept_at(each.hostname), "-rev", "-cert",
      cert + ".pem", "-key",     cert + ".key"};
  if (each.demand == CLIENT_CERT) {
    // "-Verify" demands a certificate from the client. Without "-verify_return_error" s_server
    // would only print a failed check and go on with the connection.
    words.insert(words.end(),
                 {"-Verify", "1", "-verify_return_error", "-CAfile", lab.path("ca.pem")});
  } else if (each.demand == TLS_1_2_WITH_AES128) {
    words.insert(words.end(), {"-tls1_2", "-cipher", AES128_CIPHER});
  } else if (each.demand == TLS_1_3_WITH_AES128) {
    words.insert(words.end(), {"-tls1_3", "-ciphersuites", AES128_SUITE});
  }
  return words;
}

// Gives its port. The server runs until `pool` is destroyed.
uint16_t start_server(const std::vector<std::string>& words, apr_pool_t* pool) {
  // These point into `words`, which must stay unchanged until the process is made. The null
  // pointer marks the end of the list.
  std::vector<const char*> args;
  for (const std::string& word : words) {
    args.push_back(word.c_str());
  }
  args.push_back(nullptr);
  apr_procattr_t* attributes = nullptr;
  OV_CHECK_APR(apr_procattr_create(&attributes, pool));
  // Has the program looked up in PATH, since args[0] is a bare name.
  OV_CHECK_APR(apr_procattr_cmdtype_set(attributes, APR_PROGRAM_PATH));
  // Blocking pipes, so that reading the output below waits for the server.
  OV_CHECK_APR(apr_procattr_io_set(attributes, APR_FULL_BLOCK, APR_FULL_BLOCK, APR_FULL_BLOCK));
  auto* process = ov_pool_new<apr_proc_t>(pool);
  OV_CHECK_APR(apr_proc_create(process, args[0], args.data(), nullptr, attributes, pool));
  apr_pool_note_subprocess(pool, process, APR_KILL_ALWAYS);

  char line[256] = "";
  // Lines before the wanted one are skipped. A server that ends early closes its output, so the
  // read fails instead of waiting.
  while (!std::string_view(line).starts_with("ACCEPT")) {
    OV_CHECK_APR_MSG(apr_file_gets(line, sizeof line, process->out), "s_server did not start");
  }
  // The last colon is the one before the port, as an IPv6 address has colons of its own: "ACCEPT
  // [::1]:40000" is parsed from the 4 on.
  return ov_tcp_parse_port(std::strrchr(line, ':') + 1);
}

using SServer = testing::TestWithParam<trust_case_t>;

TEST_P(SServer, TrustHolds) {
  trust_lab_t lab;
  const trust_case_t& each = GetParam();
  // The lab has to exist by now, because its constructor writes the certificate files that the
  // command names.
  lab.start(each.directives, each.hostname,
            start_server(command_for(lab, each), ov_pool_create_child(ov_ctx_get()->pool)));
  // The server is a process of its own and answers by itself, so there is nothing to do for it
  // while waiting.
  EXPECT_THAT(lab.outcome([] {}), is_outcome(each.error));
}

// As large front ends do: without the name, the server presents a certificate for others.
TEST(SServerByName, IsReachedWithTheNameOfTheHost) {
  trust_lab_t lab;
  const std::string other = lab.path("elsewhere");
  const std::string named = lab.path("good");
  // The server shows "good" to a client that asks for "localhost" and "elsewhere" to others. The
  // latter is not valid for this host, so success proves that the client sent the name.
  const std::vector<std::string> words = {
      "openssl",      "s_server", "-accept",      accept_at("localhost"), "-rev",      "-cert",
      other + ".pem", "-key",     other + ".key", "-servername",          "localhost", "-cert2",
      named + ".pem", "-key2",    named + ".key"};
  lab.start("CAFile '@/ca.pem'", "localhost",
            start_server(words, ov_pool_create_child(ov_ctx_get()->pool)));
  EXPECT_EQ(lab.outcome([] {}), "");
}

INSTANTIATE_TEST_SUITE_P(, SServer, testing::ValuesIn(trust_cases().begin(), trust_cases().end()),
                         trust_case_name);

}  // namespace
