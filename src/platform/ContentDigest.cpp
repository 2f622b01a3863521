#include "ContentDigest.h"

#include "platform/CryptoLibrary.h"

#include <QByteArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kDropboxBlock = 4 << 20;

struct ContextFree {
  const CryptoFunctions* evp;
  void operator()(EVP_MD_CTX* context) const { evp->ctx_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context fresh(const CryptoFunctions& evp, const EVP_MD* md) {
  Context context(evp.ctx_new(), ContextFree{&evp});
  evp.digest_init_ex(context.get(), md, nullptr);
  return context;
}

// The digest a copy of `context` ends with; `context` itself goes on.
QByteArray finalCopy(const CryptoFunctions& evp, const EVP_MD_CTX* context) {
  Context copy(evp.ctx_new(), ContextFree{&evp});
  evp.ctx_copy_ex(copy.get(), context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  evp.digest_final_ex(copy.get(), digest, &length);
  return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

}  // namespace

struct ContentDigest::State {
  Context running;          // the whole content (MD5), or the block being filled
  qint64 blockFill = 0;     // bytes in the block being filled
  QByteArray blockDigests;  // of the blocks filled so far
};

ContentDigest::ContentDigest(Kind kind) : ContentDigest(kind, CryptoLibrary::system()) {}

ContentDigest::ContentDigest(Kind kind, CryptoLibrary& library) : kind_(kind), evp_(library.functions()) {
  if (!evp_) failure_ = library.failure();
  restart();
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::restart() {
  covered_ = 0;
  if (!evp_) return;
  state_ = std::make_unique<State>();
  state_->running = fresh(*evp_, kind_ == Kind::Md5 ? evp_->md5() : evp_->sha256());
}

void ContentDigest::add(qint64 position, const char* data, qint64 size) {
  const qint64 end = position + size;
  if (size <= 0 || position > covered_ || end <= covered_) return;
  const qint64 skip = covered_ - position;
  if (evp_) feed(data + skip, size - skip);
  covered_ = end;
}

void ContentDigest::feed(const char* data, qint64 size) {
  if (kind_ == Kind::Md5) {
    evp_->digest_update(state_->running.get(), data, size_t(size));
    return;
  }
  while (size > 0) {
    const qint64 take = std::min(size, kDropboxBlock - state_->blockFill);
    evp_->digest_update(state_->running.get(), data, size_t(take));
    state_->blockFill += take;
    data += take;
    size -= take;
    if (state_->blockFill == kDropboxBlock) {
      state_->blockDigests += finalCopy(*evp_, state_->running.get());
      state_->running = fresh(*evp_, evp_->sha256());
      state_->blockFill = 0;
    }
  }
}

QString ContentDigest::hex() const {
  if (!evp_) return {};
  if (kind_ == Kind::Md5) return QString::fromLatin1(finalCopy(*evp_, state_->running.get()).toHex());
  QByteArray blocks = state_->blockDigests;
  if (state_->blockFill > 0) blocks += finalCopy(*evp_, state_->running.get());
  const Context outer = fresh(*evp_, evp_->sha256());
  evp_->digest_update(outer.get(), blocks.constData(), size_t(blocks.size()));
  return QString::fromLatin1(finalCopy(*evp_, outer.get()).toHex());
}

QString ContentDigest::of(Kind kind, const QByteArray& content) {
  ContentDigest digest(kind);
  digest.add(0, content.constData(), content.size());
  return digest.hex();
}

std::optional<CloudError> damagedUnlessMatching(const ContentDigest& digest, qint64 size, const QString& expected,
                                                const QString& keptIn) {
  // Unchecked is never taken for intact: neither without a checksum nor, for an upload, with one of only
  // some of its bytes (a service that claims bytes it was never sent). A download with bytes the check
  // never saw arrived damaged.
  QString unchecked = digest.failure();
  if (unchecked.isEmpty() && !keptIn.isEmpty() && digest.covered() != size)
    unchecked = u"only %1 of its %2 bytes went through the check"_s.arg(digest.covered()).arg(size);
  if (!unchecked.isEmpty()) {
    CloudError error = CloudError::make(Error::Kind::Unknown, 0, {}, u"The file could not be checked: "_s + unchecked);
    if (!keptIn.isEmpty())
      error.readable = u"The file could not be checked, and %1 keeps the unchecked copy: %2"_s.arg(keptIn, unchecked);
    return error;
  }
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
