/*
 * Looks up libcrypto's digest functions by name at run time and keeps their addresses in one
 * table. functions() is the way in: it calls load() first and hands out the table only when that
 * succeeded, so callers must test for null.
 */
#include "CryptoLibrary.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

CryptoLibrary::CryptoLibrary(QByteArray fileName) : SharedLibrary(u"libcrypto"_s, std::move(fileName)) {}

const CryptoFunctions* CryptoLibrary::functions() { return load() ? &functions_ : nullptr; }

CryptoLibrary& CryptoLibrary::system() {
  // The library stays loaded for the whole run, as a linked one would.
  static CryptoLibrary library;
  return library;
}

QString CryptoLibrary::bind() {
  CryptoFunctions& f = functions_;
  resolve(f.md5, "EVP_md5");
  resolve(f.sha256, "EVP_sha256");
  resolve(f.ctx_new, "EVP_MD_CTX_new");
  resolve(f.ctx_free, "EVP_MD_CTX_free");
  resolve(f.ctx_copy_ex, "EVP_MD_CTX_copy_ex");
  resolve(f.digest_init_ex, "EVP_DigestInit_ex");
  resolve(f.digest_update, "EVP_DigestUpdate");
  resolve(f.digest_final_ex, "EVP_DigestFinal_ex");
  return {};
}

}  // namespace pelmora
