/*
 * Computes SHA-256 through OpenSSL's EVP digest interface. The constructor creates and initialises
 * a context, update feeds bytes into it in any number of pieces, and hex finishes that context
 * once and spells the digest as lower-case hexadecimal. Any OpenSSL failure throws
 * std::runtime_error.
 */
#include "updater/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tarmel::updater {
namespace {

[[noreturn]] void failed() {
  throw std::runtime_error("SHA-256 computation failed");
}

}  // namespace

void Sha256::Free::operator()(void* ctx) const {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_.get()), EVP_sha256(), nullptr) != 1)
    failed();
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_.get()), bytes.data(), bytes.size()) != 1)
    failed();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_.get()), digest, &length) != 1 ||
      length != 32) {
    failed();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA7 gives 'a' then '7'.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace tarmel::updater
