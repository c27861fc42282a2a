/*
 * Feeds directives to small modules and compares the configuration error, where an empty string
 * means that they were accepted. Such a module has only a config step: configure_transport reads
 * the directives, then ov_tcp_config_check judges them by the SSL mode in the template argument.
 * Two tests call ov_tcp_config_keyword and ov_tcp_parse_host_and_port directly instead.
 */
#include "tests/net/tcp/conversation.h"

namespace {

using testing::EndsWith;

template <int SSL_MODE>
void configure(ov_module_t* module) {
  configure_transport(module, OV_TCP_KIND_HTTPS);
  ov_tcp_config_check(module, false, SSL_MODE);
}

// ov_entry takes the function as a template argument, so the mode has to be fixed at compile time
// and each mode gets its own descriptor.
template <int SSL_MODE>
constexpr ov_module_descriptor_t MODULE = {.config = ov_entry<configure<SSL_MODE>>};

TEST(TransportConfig, TlsMustBeConfiguredExactlyWhenItIsUsed) {
  test_host_t host;
  const char* tls = "HTTPSCAFile ca.pem";
  EXPECT_EQ(host.config_error(MODULE<OV_TCP_SSL_REQUIRED>, tls), "");
  EXPECT_EQ(host.config_error(MODULE<OV_TCP_SSL_REQUIRED>, ""),
            "test.conf:2: SSL must be configured!");
  EXPECT_EQ(host.config_error(MODULE<OV_TCP_SSL_FORBIDDEN>, ""), "");
  EXPECT_EQ(host.config_error(MODULE<OV_TCP_SSL_FORBIDDEN>, tls),
            "test.conf:2: SSL is configured but not enabled!");
  // Under mode 2 TLS is optional: the check passes with and without it.
  EXPECT_EQ(host.config_error(MODULE<2>, ""), "");
  EXPECT_EQ(host.config_error(MODULE<2>, tls), "");
}

TEST(TransportConfig, LeavesTlsDirectivesAloneWhereTheyAreNotAllowed) {
  test_host_t host;
  ov_module_t* module = host.configure(MODULE<2>, "");
  const ov_directive_t directive = {"HTTPSCAFile", "ca.pem", 0, nullptr, nullptr, "test.conf", 1};
  // With false as the last argument the TLS directive must be left unclaimed, and no ssl_conf may
  // appear as a side effect.
  EXPECT_FALSE(ov_tcp_config_keyword(module, &directive, false));
  EXPECT_EQ(module->tcp->ssl_conf, nullptr);
}

TEST(TransportConfig, AllowIpTakesAddressesAndSubnetsOnly) {
  test_host_t host;
  EXPECT_EQ(host.config_error(MODULE<2>,
                              "AllowIp 192.168.1.0/24\nallowip 10.0.0.5\nAllowIp fe80::/10\n"
                              "AllowIp 10.0.0.0/255.0.0.0\nAllowIp 10.0.0.1/"),
            "");
  // Names are not resolved, and /33 is longer than the 32 bits of an IPv4 address.
  for (const std::string bad : {"10.0.0.x", "", "/", "/8", "10.0.0.0/33", "example.test"}) {
    EXPECT_THAT(host.config_error(MODULE<2>, "AllowIp " + bad),
                EndsWith(":3: Invalid parameter for AllowIp: 'Bad AllowIp format '" + bad +
                         "', cannot determine IP address or IP subnet. IP[/SUBNET] expected'"));
  }
}

TEST(TransportConfig, SplitsHostAndPort) {
  const test_host_t host;
  // The second string is the name and port with a space between, or else the whole error. A port
  // that is left out gives 0, while a written 0 is an error. 18446744073709551696 is 2^64 + 80,
  // which would pass as port 80 if the digits overflowed unnoticed.
  const std::pair<const char*, const char*> cases[] = {
      {"name:8080", "name 8080"},
      {"name", "name 0"},
      {"name : +80 ", "name 80"},
      {"name:65535", "name 65535"},
      {"[::1]:514", "::1 514"},
      {"[::1]", "::1 0"},
      {"name:", "Invalid port number"},
      {"name:0", "Invalid port number"},
      {"name:-1", "Invalid port number"},
      {"name:65536", "Invalid port number"},
      {"name:18446744073709551696", "Invalid port number"},
      {"name:80x", "Invalid port number"},
      {"name:80 x", "Unexpected characters after port number"},
      {"[::1", "Missing ']' for IPv6 address"},
      {"[::1 ]", "Invalid IPv6 address"},
      {"[1.2.3.4]", "Invalid IPv6 address"},
      {"[]", "Invalid IPv6 address"},
      {"", "Hostname/ip cannot be empty"},
      {":80", "Hostname/ip cannot be empty"},
      {"name x", "Unexpected characters after hostname/ip"},
      {"[::1]x", "Unexpected characters after hostname/ip"},
  };
  for (const auto& each : cases) {
    std::string parts;
    // On failure the assignment to parts is not reached, so parts + error is the error alone; on
    // success the error is empty.
    const std::string error = error_of([&] {
      const char* name = nullptr;
      int32_t len = 0;
      const uint16_t port = ov_tcp_parse_host_and_port(each.first, &name, &len);
      parts = std::string(name, len) + " " + std::to_string(port);
    });
    EXPECT_EQ(parts + error, each.second) << each.first;
  }
}

}  // namespace
