/*
 * Checks how one URL is split into its parts and how configured URLs and proxies turn into a list
 * of active hosts. The helpers url_parts and active_hosts flatten their results into strings, so
 * that the tests compare plain text. active_hosts builds a fresh test host and module for each
 * call, so one order of configuration leaves nothing behind for the next.
 */
#include <gmock/gmock.h>

#include "tests/net/http/http_rig.h"

namespace {

using testing::ElementsAre;

// "scheme user password host port path", or the error.
std::string url_parts(const char* text) {
  ov_http_url_t url;
  const std::string error = error_of([&] { ov_http_parse_url(text, &url); });
  if (!error.empty()) {
    return error;
  }
  // A part is a pointer with a length. Null prints as "-", which tells a missing path from "/" and
  // keeps the columns in place.
  const auto part = [](const char* data, int32_t len) {
    return " " + (data != nullptr ? std::string(data, static_cast<size_t>(len)) : "-");
  };
  return (url.https ? "https" : "http") + part(url.user, url.user_len) +
         part(url.password, url.password_len) + part(url.host, url.host_len) + " " +
         std::to_string(url.port) + part(url.path, url.path_len);
}

TEST(Urls, AreSplitIntoTheirParts) {
  test_host_t host;
  // The first '/' after the scheme ends the authority. So the '@' in "/a@b:c?d" belongs to the
  // path, while "user:se/cret@host" is read as host "user" with port "se" and fails on the port. A
  // password runs on past further colons, as "se:cret" does.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://host", "http - - host 80 -"},
      {"https://host/a@b:c?d", "https - - host 443 /a@b:c?d"},
      {"http://user@host:81/", "http user - host 81 /"},
      {"https://user:se:cret@[::1]:8443", "https user se:cret ::1 8443 -"},
      {"ftp://host", "Invalid URL scheme (must be either 'http' or 'https')"},
      {"http://:secret@host", "Username cannot be empty"},
      {"http://user:@host", "Password cannot be empty"},
      {"http://user:se/cret@host", "Invalid port number"},
      {"http:///path", "Hostname/ip cannot be empty"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(url_parts(text), expected);
  }
}

// The active hosts, each as "name:port Host path", after adding URLs and, for other texts, proxies.
std::vector<std::string> active_hosts(const std::vector<std::string>& additions) {
  test_host_t host;
  ov_tcp_t* tcp = http_module(host, "")->tcp;
  for (const std::string& text : additions) {
    if (text.starts_with("http")) {
      ov_http_url_t url;
      ov_http_parse_url(text.c_str(), &url);
      ov_http_add_url_parsed(tcp, &url);
    } else {
      // A proxy added with port -1 ends up on port 80, as the expected "p:80" entries show.
      ov_http_add_proxy(tcp, text.c_str(), -1, 0);
    }
  }
  std::vector<std::string> hosts;
  const int list = ov_tcp_get_active_hostlist(tcp);
  // A null entry asks for the first host, and each later call passes the previous one until null
  // ends the list.
  for (const ov_tcp_host_t* entry = ov_tcp_get_next_host(tcp, list, nullptr); entry != nullptr;
       entry = ov_tcp_get_next_host(tcp, list, entry)) {
    const ov_http_url_info_t* info = ov_http_get_url_info(tcp, entry);
    hosts.push_back(std::string(entry->hostname) + ":" + std::to_string(entry->port) + " " +
                    info->host->buf + " " + info->path->buf + (entry->ssl_off ? " plain" : ""));
  }
  return hosts;
}

TEST(Targets, CarryTheirHostTextAndPath) {
  // Default ports are written out, a missing path becomes "/", and the credentials show up in
  // neither text. The host name loses its brackets, while the Host text keeps them.
  EXPECT_THAT(active_hosts({"http://a", "https://user:secret@[::1]/x?y"}),
              ElementsAre("a:80 a:80 / plain", "::1:443 [::1]:443 /x?y"));
}

TEST(Targets, GetOneEntryWithEachProxyInAnyOrderOfConfiguration) {
  const std::string a = "http://a/x";
  const std::string b = "https://[::1]:8443";
  for (const auto& order : std::vector<std::vector<std::string>>{
           {a, b, "p", "q"}, {"p", "q", a, b}, {a, "p", "q", b}, {"p", a, b, "q"}}) {
    EXPECT_THAT(
        active_hosts(order),
        ElementsAre("p:80 a:80 http://a:80/x plain", "p:80 [::1]:8443 https://[::1]:8443/",
                    "q:80 a:80 http://a:80/x plain", "q:80 [::1]:8443 https://[::1]:8443/"));
  }
  // Each URL keeps its own scheme, also behind the other.
  EXPECT_THAT(active_hosts({"p", b, a}),
              ElementsAre("p:80 [::1]:8443 https://[::1]:8443/", "p:80 a:80 http://a:80/x plain"));
}

}  // namespace
