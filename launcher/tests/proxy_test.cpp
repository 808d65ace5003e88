#include "engine/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace launcher::proxy {
namespace {

using Variables = std::map<std::string, std::string>;

Environment environment_of(const Variables& variables) {
  return [&variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ProxyFor, TheVariableOfTheSchemeThenAllProxy) {
  struct Case {
    const char* url;
    Variables variables;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://h/x", {}, std::nullopt},
      {"http://h/x", {{"http_proxy", "p:1"}}, "p:1"},
      {"http://h/x", {{"HTTP_PROXY", "p:1"}}, std::nullopt},  // as libcurl: never the upper-case http one
      {"http://h/x", {{"https_proxy", "p:1"}}, std::nullopt},
      {"https://h/x", {{"HTTPS_PROXY", "p:2"}}, "p:2"},
      {"HTTPS://h/x", {{"https_proxy", "p:1"}, {"HTTPS_PROXY", "p:2"}}, "p:1"},
      {"https://h/x", {{"http_proxy", "p:1"}}, std::nullopt},
      {"http://h/x", {{"all_proxy", "a:1"}, {"ALL_PROXY", "a:2"}}, "a:1"},
      {"https://h/x", {{"ALL_PROXY", "a:2"}}, "a:2"},
      {"http://h/x", {{"http_proxy", "p:1"}, {"all_proxy", "a:1"}}, "p:1"},
      {"http://h/x", {{"http_proxy", ""}, {"all_proxy", "a:1"}}, std::nullopt},  // set but empty: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(proxy_for(c.url, environment_of(c.variables)), c.expected);
  }
}

TEST(ProxyFor, NoProxyNamesHostsAddressesAndRanges) {
  struct Case {
    const char* no_proxy;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"*", "http://anything/x", true},
      {" \t* ", "http://anything/x", true},
      {"*.example.com", "http://www.example.com/", false},  // no wildcards but "*" alone
      {"example.com", "http://example.com/", true},
      {"example.com", "http://www.example.com:8080/x", true},
      {"example.com", "http://badexample.com/", false},
      {".example.com", "http://www.example.com/", true},
      {"example.com.", "http://EXAMPLE.com/", true},
      {"other, example.com", "http://user:secret@www.Example.COM:80/x?y#z", true},
      {"other\texample.com", "http://example.com/", true},
      {"other", "http://example.com/", false},
      {"10.0.0.0/8", "http://10.1.2.3:8088/", true},
      {"10.0.0.0/+8", "http://10.1.2.3/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"10.0.0.0/33", "http://10.0.0.1/", false},
      {"0.0.0.0/0", "http://192.168.1.1/", true},
      {"10.0.0.0/8", "http://ten.example/", false},
      {"127.0.0.1", "http://127.0.0.1:8088/", true},
      {"[::1]", "http://[::1]:8088/", true},
      {"::1", "http://[::1]/", true},
      {".", "http://example.com/", false},
      {"", "http://example.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.url);
    const Variables variables{{"http_proxy", "p:1"}, {"no_proxy", c.no_proxy}};
    EXPECT_EQ(proxy_for(c.url, environment_of(variables)), c.direct ? std::nullopt : std::optional<std::string>("p:1"));
  }
}

TEST(ProxyFor, LowerCaseNoProxyComesFirst) {
  const Variables upper{{"http_proxy", "p:1"}, {"NO_PROXY", "h"}};
  EXPECT_EQ(proxy_for("http://h/", environment_of(upper)), std::nullopt);
  const Variables both{{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "h"}};
  EXPECT_EQ(proxy_for("http://h/", environment_of(both)), "p:1");
}

}  // namespace
}  // namespace launcher::proxy
