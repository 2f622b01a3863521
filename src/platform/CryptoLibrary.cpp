#include "CryptoLibrary.h"

namespace pelmora {

QString CryptoFunctions::bind(LibrarySymbols& symbols) {
  symbols(md5, "EVP_md5");
  symbols(sha256, "EVP_sha256");
  symbols(ctx_new, "EVP_MD_CTX_new");
  symbols(ctx_free, "EVP_MD_CTX_free");
  symbols(ctx_copy_ex, "EVP_MD_CTX_copy_ex");
  symbols(digest_init_ex, "EVP_DigestInit_ex");
  symbols(digest_update, "EVP_DigestUpdate");
  symbols(digest_final_ex, "EVP_DigestFinal_ex");
  return {};
}

}  // namespace pelmora
