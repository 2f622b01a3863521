#pragma once

#include "platform/SharedLibrary.h"

#include <openssl/evp.h>

namespace pelmora {

// The functions of libcrypto that content checksums call.
struct CryptoFunctions {
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_MD_CTX_copy_ex) ctx_copy_ex = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;
};

// libcrypto, loaded when the first checksum is worked out: a run that moves no cloud file never loads it.
class CryptoLibrary final : public SharedLibrary {
 public:
  // `fileName` as dlopen takes it; tests name one that does not exist.
  explicit CryptoLibrary(QByteArray fileName = "libcrypto.so.3");

  // The functions, loading the library on the first call; null when it could not be (failure() says why).
  const CryptoFunctions* functions();

  // The one the program's checksums use.
  static CryptoLibrary& system();

 protected:
  QString bind() override;

 private:
  CryptoFunctions functions_;
};

}  // namespace pelmora
