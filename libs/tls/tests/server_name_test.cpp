#include "tls/server_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(SplitHostPort, TakesTheHostPart) {
  struct Case {
    std::string_view address;
    std::string_view host;
  };
  const Case cases[] = {
      {"127.0.0.1:7777", "127.0.0.1"},
      {"[::1]:7777", "::1"},
      {"::1", "::1"},
      {"[::1", "::1"},
      {"  game:7777 \t", "game"},
      {"game", "game"},
      {"a:b:c", "a:b:c"},
      {"", ""},
      {"[]:1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tls::split_host_port(c.address), c.host) << c.address;
  }
}

TEST(SplitHostPort, ReturnsAViewIntoTheText) {
  const std::string_view address = " game.example:7777";
  const std::string_view host = tls::split_host_port(address);
  EXPECT_EQ(host.data(), address.data() + 1);
}

TEST(ParseServerName, AcceptsAddressesAndDnsNames) {
  using Kind = tls::ServerName::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {"[::1]", Kind::Ipv6, "::1"},
      {"::1", Kind::Ipv6, "::1"},
      {"[0:0:0:0:0:0:0:1]", Kind::Ipv6, "::1"},
      {" 127.0.0.1 ", Kind::Ipv4, "127.0.0.1"},
      {"localhost", Kind::Dns, "localhost"},
      {"game-1.tesmir.example.", Kind::Dns, "game-1.tesmir.example."},
      {"_srv.example", Kind::Dns, "_srv.example"},
      {"1.2.example", Kind::Dns, "1.2.example"},
  };
  for (const auto& c : cases) {
    auto name = tls::parse_server_name(c.text);
    ASSERT_TRUE(name.has_value()) << c.text;
    EXPECT_EQ(name->kind(), c.kind) << c.text;
    EXPECT_EQ(name->text(), c.name) << c.text;
  }
}

TEST(ParseServerName, RefusesOtherTextsNamingThemAsGiven) {
  const std::string_view cases[] = {
      "[",
      "",
      "   ",
      " bad name ",
      "-game.example",
      "game-.example",
      "a..b",
      ".game",
      "1.2.3",
      "256.1.1.1",
      "host:7777",
      "gämé.example",
      std::string_view("a\0b", 3),
      "[::1",
      "a*.example",
  };
  for (const auto text : cases) {
    auto name = tls::parse_server_name(text);
    ASSERT_FALSE(name.has_value()) << text;
    EXPECT_EQ(name.error().kind(), tls::TlsError::Kind::ServerName);
    EXPECT_EQ(name.error().message(), std::string(text) + " is not a valid server name (DNS name or IP address)");
  }
}

TEST(ParseServerName, BoundsLabelAndNameLengths) {
  const std::string label63(63, 'a');
  EXPECT_TRUE(tls::parse_server_name(label63 + ".example").has_value());
  EXPECT_FALSE(tls::parse_server_name(label63 + "a.example").has_value());
  std::string name253;
  while (name253.size() < 252) name253 += "a.";
  name253.resize(253, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(tls::parse_server_name(name253).has_value());
  EXPECT_FALSE(tls::parse_server_name(name253 + "c").has_value());
}

}  // namespace
