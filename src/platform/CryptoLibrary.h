#pragma once

#include "platform/RuntimeLibrary.h"

#include <openssl/evp.h>

namespace pelmora {

// The functions of libcrypto that content checksums call.
struct CryptoFunctions {
  static constexpr const char* kLabel = "libcrypto";
  static constexpr const char* kFileName = "libcrypto.so.3";

  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_MD_CTX_copy_ex) ctx_copy_ex = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;

  QString bind(LibrarySymbols& symbols);
};

// libcrypto, loaded when the first checksum is worked out: a run that moves no cloud file never loads it.
class CryptoLibrary final : public RuntimeLibrary<CryptoFunctions> {
 public:
  using RuntimeLibrary::RuntimeLibrary;
};

}  // namespace pelmora
