#include "tls/client_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tls_server/test_pki.hpp"

namespace {

TEST(ClientConfig, BuildsFromTheBuiltInRoot) {
  auto config = tls::builtin_client_config();
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_NE(*config, nullptr);
  EXPECT_TRUE(tls::builtin_root_pem().starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(ClientConfig, BuildsFromSeveralCertificates) {
  auto ca = tls_server::make_ca("other");
  ASSERT_TRUE(ca);
  const std::string pem = std::string(tls_server::dev_root_pem()) + ca->certificate_pem();
  auto config = tls::client_config(pem);
  ASSERT_TRUE(config.has_value()) << config.error().message();
}

TEST(ClientConfig, ReportsWhyItCannotBeBuilt) {
  auto ca = tls_server::make_ca("ca");
  ASSERT_TRUE(ca);
  // A well-formed PEM section whose content is not a certificate.
  const std::string not_der = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";

  auto key_only = tls::client_config(ca->private_key_pem());
  ASSERT_FALSE(key_only.has_value());
  EXPECT_EQ(key_only.error(), tls::TlsError::no_certificate("trusted CA"));

  auto bad_pem = tls::client_config("-----BEGIN CERTIFICATE-----\nAAAA\n");
  ASSERT_FALSE(bad_pem.has_value());
  EXPECT_EQ(bad_pem.error().kind(), tls::TlsError::Kind::BadPem);

  auto bad_certificate = tls::client_config(ca->certificate_pem() + not_der);
  ASSERT_FALSE(bad_certificate.has_value());
  EXPECT_EQ(bad_certificate.error().kind(), tls::TlsError::Kind::Tls);
  EXPECT_EQ(bad_certificate.error().subject(), "trusted CA");
  EXPECT_TRUE(bad_certificate.error().message().starts_with("trusted CA: "));
  EXPECT_GT(bad_certificate.error().message().size(), std::string("trusted CA: ").size());
}

TEST(ClientConfig, MakesConnectionsForDnsNamesAndAddresses) {
  auto config = tls::builtin_client_config();
  ASSERT_TRUE(config.has_value());
  for (const char* text : {"localhost", "127.0.0.1", "::1"}) {
    auto name = tls::parse_server_name(text);
    ASSERT_TRUE(name.has_value());
    auto connection = (*config)->new_connection(*name);
    EXPECT_TRUE(connection.has_value()) << text;
  }
}

}  // namespace
