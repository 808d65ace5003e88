#include "tls/pem.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>

#include "tls/client_config.hpp"
#include "tls_server/test_pki.hpp"

namespace {

TEST(PemCertificates, ReturnsEveryCertificateInOrderAndSkipsOtherSections) {
  auto first = tls_server::make_ca("first");
  auto second = tls_server::make_ca("second");
  ASSERT_TRUE(first && second);
  const std::string pem =
      "leading text\n" + first->certificate_pem() + first->private_key_pem() + "between\n" + second->certificate_pem();

  auto certificates = tls::pem_certificates(pem, "trusted CA");
  ASSERT_TRUE(certificates.has_value()) << certificates.error().message();
  ASSERT_EQ(certificates->size(), 2u);

  unsigned char* der = nullptr;
  for (int i = 0; i < 2; ++i) {
    const auto& credential = i == 0 ? *first : *second;
    const int size = i2d_X509(credential.certificate.get(), &der);
    ASSERT_GT(size, 0);
    EXPECT_EQ((*certificates)[static_cast<std::size_t>(i)], tls::Der(der, der + size));
    OPENSSL_free(der);
    der = nullptr;
  }
}

TEST(PemCertificates, NamesTheSourceInItsErrors) {
  auto ca = tls_server::make_ca("ca");
  ASSERT_TRUE(ca);
  const std::string certificate = ca->certificate_pem();
  const std::string unterminated = certificate.substr(0, certificate.find("-----END"));
  std::string bad_base64 = certificate;
  bad_base64.replace(bad_base64.find('\n') + 5, 3, "!!!");

  struct Case {
    std::string pem;
    tls::TlsError::Kind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {"", tls::TlsError::Kind::NoCertificate, "trusted CA: no PEM certificate in it"},
      {"no sections at all\n", tls::TlsError::Kind::NoCertificate, "trusted CA: no PEM certificate in it"},
      {ca->private_key_pem(), tls::TlsError::Kind::NoCertificate, "trusted CA: no PEM certificate in it"},
      {unterminated, tls::TlsError::Kind::BadPem, "trusted CA: bad PEM: "},
      {bad_base64, tls::TlsError::Kind::BadPem, "trusted CA: bad PEM: "},
  };
  for (const auto& c : cases) {
    auto certificates = tls::pem_certificates(c.pem, "trusted CA");
    ASSERT_FALSE(certificates.has_value()) << c.pem;
    EXPECT_EQ(certificates.error().kind(), c.kind) << c.pem;
    EXPECT_TRUE(certificates.error().message().starts_with(c.message_start)) << certificates.error().message();
    if (c.kind == tls::TlsError::Kind::BadPem) {
      EXPECT_FALSE(certificates.error().detail().empty());
    }
  }
}

TEST(TlsError, DisplaysEveryVariant) {
  EXPECT_EQ(tls::TlsError::read("trusted CA", "No such file").message(), "cannot read trusted CA: No such file");
  EXPECT_EQ(tls::TlsError::no_private_key("key").message(), "key: no PEM private key in it");
  EXPECT_EQ(tls::TlsError::tls("client configuration", "no protocols").message(), "client configuration: no protocols");
}

}  // namespace
