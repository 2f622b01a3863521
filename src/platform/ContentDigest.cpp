#include "ContentDigest.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kDropboxBlock = 4 << 20;

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context fresh(const EVP_MD* md) {
  Context context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), md, nullptr);
  return context;
}

// The digest a copy of `context` ends with; `context` itself goes on.
QByteArray finalCopy(const EVP_MD_CTX* context) {
  Context copy(EVP_MD_CTX_new());
  EVP_MD_CTX_copy_ex(copy.get(), context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy.get(), digest, &length);
  return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

}  // namespace

struct ContentDigest::State {
  Context running;          // the whole content (MD5), or the block being filled
  qint64 blockFill = 0;     // bytes in the block being filled
  QByteArray blockDigests;  // of the blocks filled so far
};

ContentDigest::ContentDigest(Kind kind) : kind_(kind) { restart(); }

ContentDigest::~ContentDigest() = default;

void ContentDigest::restart() {
  state_ = std::make_unique<State>();
  state_->running = fresh(kind_ == Kind::Md5 ? EVP_md5() : EVP_sha256());
  covered_ = 0;
}

void ContentDigest::add(qint64 position, const char* data, qint64 size) {
  const qint64 end = position + size;
  if (size <= 0 || position > covered_ || end <= covered_) return;
  const qint64 skip = covered_ - position;
  feed(data + skip, size - skip);
  covered_ = end;
}

void ContentDigest::feed(const char* data, qint64 size) {
  if (kind_ == Kind::Md5) {
    EVP_DigestUpdate(state_->running.get(), data, size_t(size));
    return;
  }
  while (size > 0) {
    const qint64 take = std::min(size, kDropboxBlock - state_->blockFill);
    EVP_DigestUpdate(state_->running.get(), data, size_t(take));
    state_->blockFill += take;
    data += take;
    size -= take;
    if (state_->blockFill == kDropboxBlock) {
      state_->blockDigests += finalCopy(state_->running.get());
      state_->running = fresh(EVP_sha256());
      state_->blockFill = 0;
    }
  }
}

QString ContentDigest::hex() const {
  if (kind_ == Kind::Md5) return QString::fromLatin1(finalCopy(state_->running.get()).toHex());
  QByteArray blocks = state_->blockDigests;
  if (state_->blockFill > 0) blocks += finalCopy(state_->running.get());
  const Context outer = fresh(EVP_sha256());
  EVP_DigestUpdate(outer.get(), blocks.constData(), size_t(blocks.size()));
  return QString::fromLatin1(finalCopy(outer.get()).toHex());
}

QString ContentDigest::of(Kind kind, const QByteArray& content) {
  ContentDigest digest(kind);
  digest.add(0, content.constData(), content.size());
  return digest.hex();
}

std::optional<CloudError> damagedUnlessMatching(const ContentDigest& digest, qint64 size, const QString& expected,
                                                const QString& keptIn) {
  const QString got = digest.hex();
  if (digest.covered() == size && got.compare(expected, Qt::CaseInsensitive) == 0) return std::nullopt;
  CloudError error = CloudError::network(
      u"The file arrived damaged: %1 of %2 bytes were checked, with checksum %3 where the service gave %4"_s
          .arg(digest.covered())
          .arg(size)
          .arg(got, expected));
  error.readable = keptIn.isEmpty() ? u"The file arrived damaged"_s
                                    : u"The file arrived damaged in %1, which keeps the damaged copy"_s.arg(keptIn);
  return error;
}

}  // namespace pelmora
