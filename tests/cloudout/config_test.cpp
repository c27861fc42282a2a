#include <gmock/gmock.h>

#include "common/net/tcp/tcp.h"
#include "modules/output/cloudout/cloudout.h"
#include "tests/fixture/test_host.h"

namespace {

const std::string URL = "Url http://127.0.0.1/api/logs\n";
const std::string ACCOUNT = "WorkspaceID ws\nSharedKey c2VjcmV0\n";
const std::string TABLE = "TableName 'Events'\n";
const std::string COMPLETE = URL + ACCOUNT + TABLE;  // lines 3 to 6

TEST(CloudoutConfig, EachErrorIsReportedAtItsLine) {
  const std::pair<std::string, const char*> cases[] = {
      {ACCOUNT, "2: Mandatory 'URL' parameter missing"},
      {URL, "2: Mandatory 'WorkspaceID' parameter missing"},
      {URL + "WorkspaceID ws", "2: Mandatory 'SharedKey' parameter missing"},
      {URL + ACCOUNT, "2: Mandatory 'TableName' parameter missing"},
      {COMPLETE + "workspaceid x", "7: 'WorkspaceID' is already defined"},
      {COMPLETE + "SHAREDKEY c2VjcmV0", "7: 'SharedKey' is already defined"},
      {COMPLETE + TABLE, "7: 'TableName' is already defined"},
      {COMPLETE + "Proxy a\nProxy b", "8: 'Proxy' is already defined"},
      {COMPLETE + "LocalPort 1\nLocalPort 2", "8: 'LocalPort' is already defined"},
      {COMPLETE + "Reconnect 1\nReconnect 2", "8: Reconnect is already defined"},
      {COMPLETE + "reconnect 5s", "7: Integer argument required for 'reconnect'"},
      {COMPLETE + "Reconnect", "7: Integer argument required for 'Reconnect'"},
      {COMPLETE + "Reconnect -", "7: Integer argument required for 'Reconnect'"},
      {URL + "WorkspaceID ws\nSharedKey\n" + TABLE, "5: 'SharedKey' is not valid Base64"},
      {URL + "WorkspaceID\n", "4: Argument required for 'WorkspaceID'"},
      {URL + "WorkspaceID ws\nSharedKey c2VjcmV0=\n", "5: 'SharedKey' is not valid Base64"},
      {URL + "WorkspaceID ws\nSharedKey c2Vj*mV0\n", "5: 'SharedKey' is not valid Base64"},
      {URL + "WorkspaceID ws\nSharedKey 'c2VjcmV0'\n", "5: 'SharedKey' is not valid Base64"},
      {URL + "WorkspaceID ws\nSharedKey c2V=cmV0\n", "5: 'SharedKey' is not valid Base64"},
      {"Url http://a:0/x\n" + ACCOUNT + TABLE, "3: Port 0 is not allowed in 'Url'"},
      {"Url http://u:p@[::1]:00\n" + ACCOUNT + TABLE, "3: Port 0 is not allowed in 'Url'"},
      {COMPLETE + "Proxy a:0", "7: Port 0 is not allowed in 'Proxy'"},
      {COMPLETE + "Proxy [::1]:0", "7: Port 0 is not allowed in 'Proxy'"},
      {"Url https://a/\n" + COMPLETE + "HTTPSCAFile", "8: Argument required for 'HTTPSCAFile'"},
      {"Url https://a/\n" + COMPLETE + "SNI", "8: Argument required for 'SNI'"},
      {COMPLETE + "AddHeader A: b\nColour red", "8: Invalid keyword: 'Colour'"},
      {"TableName '1st'", "3: 'TableName' contains invalid characters"},
      {"TableName ''", "3: 'TableName' contains invalid characters"},
      {"TableName 'a-b'", "3: 'TableName' contains invalid characters"},
      {"TableName \"a\\x00b\"", "3: 'TableName' contains invalid characters"},
      {"TableName 5", "3: Invalid expression in 'TableName', string type required"},
      {"TableName", "3: Invalid expression in 'TableName', string type required"},
      {"TableName Events", "3: Invalid expression in 'TableName', string type required"},
      {"Url https://a/\n" + COMPLETE, "2: SSL must be configured!"},
      {COMPLETE + "HTTPSAllowUntrusted TRUE", "2: SSL is configured but not enabled!"},
  };
  test_host_t host;
  for (const auto& [directives, error] : cases) {
    EXPECT_EQ(host.config_error(ov_cloudout_module, directives), std::string("test.conf:") + error);
  }
  EXPECT_EQ(host.logged("String type required in expression, found 'integer'"), 1U);
  EXPECT_EQ(host.logged("Couldn't parse ''"), 1U);
  EXPECT_EQ(host.logged("c2V"), 0U);
}

TEST(CloudoutConfig, APortThatIsNotZeroAndAKeyInBase64AreTaken) {
  test_host_t host;
  for (const std::string& directives :
       {"Url http://a:8080/x?y=:0\n" + ACCOUNT + TABLE + "Proxy a:10",
        "Url http://[::1]/\n" + ACCOUNT + TABLE + "Proxy [::1]",
        URL + "WorkspaceID ws\nSharedKey c2VjcmV0Lg==\n" + TABLE,
        URL + "WorkspaceID ws\nSharedKey c2VjcmV0LC4=\n" + TABLE}) {
    EXPECT_EQ(host.config_error(ov_cloudout_module, directives), "") << directives;
  }
}

TEST(CloudoutConfig, AddHeaderRefusesWhatTheWriterFramesWhatTheSignatureCoversAndWhatIsNoHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"AddHeader content-length: 2",
       "HTTP header 'content-length' cannot be set: the writer alone writes it"},
      {"AddHeader Transfer-Encoding:",
       "HTTP header 'Transfer-Encoding' cannot be set: the writer alone writes it"},
      {"AddHeader HOST: elsewhere", "HTTP header 'HOST' cannot be set: the writer alone writes it"},
      {"AddHeader Content-Type: application/json; charset=utf-8",
       "HTTP header 'Content-Type' cannot be set: the signature covers or carries it"},
      {"AddHeader X-MS-Date: Mon, 01 Jan 2024 00:00:00 GMT",
       "HTTP header 'X-MS-Date' cannot be set: the signature covers or carries it"},
      {"AddHeader authorization: SharedKey a:b",
       "HTTP header 'authorization' cannot be set: the signature covers or carries it"},
      {"AddHeader X(a): 1", "Invalid character (0x28) in HTTP header name"},
      {"AddHeader X/Y: 1", "Invalid character (0x2F) in HTTP header name"},
      {"AddHeader X,Y: 1", "Invalid character (0x2C) in HTTP header name"},
      {"AddHeader X@Y:", "Invalid character (0x40) in HTTP header name"},
  };
  test_host_t host;
  for (const auto& [line, error] : cases) {
    EXPECT_EQ(host.config_error(ov_cloudout_module, COMPLETE + line),
              std::string("test.conf:7: ") + error);
  }
  EXPECT_EQ(host.config_error(ov_cloudout_module, COMPLETE + "AddHeader X-Tab: a\tb"), "");
}

TEST(CloudoutConfig, AUrlMustHaveAPath) {
  test_host_t host;
  for (const char* url : {"Url http://a", "Url https://a:8443"}) {
    EXPECT_EQ(host.config_error(ov_cloudout_module, url + ("\n" + ACCOUNT + TABLE)),
              "test.conf:3: 'Url' requires a path, such as /api/logs?api-version=2016-04-01")
        << url;
  }
}

TEST(CloudoutConfig, AZeroMayBeOverriddenAndOtherOwnersKeepTheirDirectives) {
  test_host_t host;
  const ov_module_t* module = host.configure(
      ov_cloudout_module, COMPLETE +
                              "LocalPort 0\nLocalPort 4000\nReconnect 0\nReconnect -7\n"
                              "QueueLimit 5\nAllowIp 10.0.0.0/8");
  EXPECT_EQ(cloudout_conf(module).local_port, 4000);
  EXPECT_EQ(ov_tcp_get_reconnect_interval(module->tcp), -7);
}

}  // namespace
