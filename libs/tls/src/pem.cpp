#include "tls/pem.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace tls {
namespace {

struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// One section as PEM_read_bio hands it out; everything freed together.
struct Section {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;

  Section() = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  ~Section() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

// Whether the error that ended the reading is the plain end of the text (no further start line).
bool is_end_of_text(unsigned long error) {
  return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

}  // namespace

std::expected<std::vector<Der>, TlsError> pem_certificates(std::string_view pem, std::string_view source) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(TlsError::bad_pem(std::string(source), "text too large"));
  }
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(TlsError::bad_pem(std::string(source), take_openssl_error()));

  std::vector<Der> certificates;
  for (;;) {
    Section section;
    if (PEM_read_bio(bio.get(), &section.name, &section.header, &section.data, &section.length) != 1) {
      const unsigned long error = ERR_peek_last_error();
      if (error == 0 || is_end_of_text(error)) {
        ERR_clear_error();
        break;
      }
      return std::unexpected(TlsError::bad_pem(std::string(source), take_openssl_error()));
    }
    if (std::strcmp(section.name, PEM_STRING_X509) != 0) continue;
    certificates.emplace_back(section.data, section.data + section.length);
  }
  if (certificates.empty()) return std::unexpected(TlsError::no_certificate(std::string(source)));
  return certificates;
}

}  // namespace tls
