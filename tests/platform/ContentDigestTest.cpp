#include "platform/ContentDigest.h"

#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeHttpServer.h"
#include "platform/CryptoLibrary.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "platform/PiecePool.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMiB = 1 << 20;

QByteArray pattern(qint64 size, int seed = 0) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 1000 + seed) % 253);
  return bytes;
}

// The services' checksums, worked out here without the digest.
QString reference(ContentDigest::Kind kind, const QByteArray& content) {
  if (kind == ContentDigest::Kind::Md5)
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
  QByteArray blocks;
  for (qint64 at = 0; at < content.size(); at += 4 * kMiB)
    blocks += QCryptographicHash::hash(content.mid(at, 4 * kMiB), QCryptographicHash::Sha256);
  return QString::fromLatin1(QCryptographicHash::hash(blocks, QCryptographicHash::Sha256).toHex());
}

// Keeps every thread of a pool busy until released: on the checksum threads, no byte is hashed meanwhile.
class HeldHashing {
 public:
  explicit HeldHashing(QThreadPool* pool) : pool_(pool) {
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      pool->start([this] {
        ++holding_;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return free_; });
      });
    }
    EXPECT_TRUE(spinUntil([&] { return holding_ == threads; }));
  }
  ~HeldHashing() {
    release();
    pool_->waitForDone();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }

 private:
  QThreadPool* pool_;
  std::atomic<int> holding_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

// Checksums come from the context's libcrypto.
class ContentDigestTest : public ContextTest {};

// The bytes come in pieces of the buffers they came in: a piece past what was seen is not counted, one sent
// again counts once, and a restart drops what was handed over before it, even while that still waits to be
// hashed. Dropbox's blocks, hashed side by side, still go into the checksum in their order, whether a block
// is one buffer or pieces of several.
TEST_F(ContentDigestTest, PiecesResentOrAheadAndARestartGiveTheServicesChecksum) {
  const QByteArray content = pattern(9 * kMiB + 12345);
  const QByteArray other = pattern(10 * kMiB, 7);
  auto hashed = [](ContentDigest& digest) {
    bool all = false;
    digest.whenHashed([&] { all = true; });
    return spinUntil([&] { return all; }) && digest.isHashed();
  };
  QThreadPool threads;
  for (const ContentDigest::Kind kind : {ContentDigest::Kind::Md5, ContentDigest::Kind::DropboxContentHash}) {
    SCOPED_TRACE(int(kind));
    ContentDigest digest(kind, PlatformContext::current().cryptoLibrary(), threads);
    // Other bytes, some hashed and some still waiting when the content starts over.
    digest.add(0, other, 0, 4 * kMiB);
    ASSERT_TRUE(hashed(digest));
    {
      HeldHashing held(&threads);
      digest.add(4 * kMiB, other, 4 * kMiB, other.size() - 4 * kMiB);
      EXPECT_FALSE(digest.isHashed());
      digest.restart();
    }
    EXPECT_EQ(digest.covered(), 0);
    struct Piece {
      qint64 at;
      qint64 size;
    };
    // Some pieces are of the content's buffer, the others each of a buffer of their own that holds other
    // bytes around them: a piece is never read past its end in the buffer it came in.
    auto add = [&](const Piece& piece) {
      if ((piece.at / 700001) % 3 == 0) {
        digest.add(piece.at, content, piece.at, piece.size);
        return;
      }
      QByteArray own(content.size(), 'x');
      own.replace(piece.at, piece.size, content.mid(piece.at, piece.size));
      digest.add(piece.at, own, piece.at, piece.size);
    };
    const Piece pieces[] = {{0, kMiB + 5},    {kMiB + 5, 2 * kMiB}, {5 * kMiB, kMiB},
                            {kMiB, 5 * kMiB}, {6 * kMiB, 300000},   {6 * kMiB + 300000, 400001}};
    for (const Piece& piece : pieces) add(piece);
    EXPECT_EQ(digest.covered(), 6 * kMiB + 700001);
    for (qint64 at = digest.covered(); at < content.size(); at += 700001)
      add({at, std::min<qint64>(700001, content.size() - at)});
    EXPECT_EQ(digest.covered(), content.size());

    ASSERT_TRUE(hashed(digest));
    EXPECT_EQ(digest.hex().toStdString(), reference(kind, content).toStdString());
    EXPECT_FALSE(damagedUnlessMatching(digest, content.size(), reference(kind, content)));
  }
}

// A small file's checksum, worked out whole on another thread, stands for its bytes as if they had come
// through the digest, which counts them once when they come again; a byte past them leaves it behind, and
// the file never passes as intact.
TEST_F(ContentDigestTest, AChecksumWorkedOutWholeElsewhereStandsOnlyForItsBytes) {
  const QByteArray content = pattern(100000);
  const QByteArray longer = content + "tail";
  for (const ContentDigest::Kind kind : {ContentDigest::Kind::Md5, ContentDigest::Kind::DropboxContentHash}) {
    SCOPED_TRACE(int(kind));
    ContentDigest digest(kind);
    const auto hasher = digest.wholeHasher();
    ASSERT_TRUE(hasher);
    QString whole;
    std::thread([&] { whole = hasher(content); }).join();
    EXPECT_EQ(whole, reference(kind, content));
    digest.adoptWhole(content.size(), whole);
    digest.add(0, content, 0, content.size());
    EXPECT_FALSE(damagedUnlessMatching(digest, content.size(), reference(kind, content)));
    digest.add(content.size(), longer, content.size(), 4);
    EXPECT_TRUE(damagedUnlessMatching(digest, longer.size(), reference(kind, content)));
    EXPECT_TRUE(damagedUnlessMatching(digest, longer.size(), reference(kind, longer)));
  }
}

// A buffer the disk and the checksum share comes back to its pool only once both are done with it: one that
// was handed out again while its bytes were still being hashed would be written over under the checksum.
TEST_F(ContentDigestTest, ASharedBufferIsNotHandedOutAgainWhileItIsStillHashed) {
  QThreadPool threads;
  auto pool = std::make_shared<PiecePool>(8 * kMiB);
  for (const ContentDigest::Kind kind : {ContentDigest::Kind::Md5, ContentDigest::Kind::DropboxContentHash}) {
    SCOPED_TRACE(int(kind));
    ContentDigest digest(kind, PlatformContext::current().cryptoLibrary(), threads);
    const QByteArray expected = pattern(4 * kMiB, int(kind));
    QByteArray piece = pool->take(4 * kMiB);
    piece.append(expected);
    const char* const buffer = piece.constData();
    {
      HeldHashing held(&threads);
      digest.add(0, piece, 0, piece.size(), pool);
      pool->giveBack(std::move(piece));  // the disk is done with it
      QByteArray next = pool->take(4 * kMiB);
      EXPECT_NE(next.constData(), buffer);
      next.append(4 * kMiB, 'x');
    }
    bool hashed = false;
    digest.whenHashed([&] { hashed = true; });
    ASSERT_TRUE(spinUntil([&] { return hashed; }));
    EXPECT_EQ(digest.hex(), reference(kind, expected));
    EXPECT_EQ(pool->take(4 * kMiB).constData(), buffer) << "the checksum gave it back";
  }
}

class ContentDigestTransferTest : public ContextTest {
 protected:
  void SetUp() override {
    ASSERT_NE(drive.start(), 0);
    ASSERT_NE(dropbox.start(), 0);
    ASSERT_TRUE(temp.isValid());
    driveClient.setBase(QUrl(drive.origin()));
    dropboxClient.setApiBase(QUrl(dropbox.origin()));
    dropboxClient.setContentBase(QUrl(dropbox.origin()));
  }

  std::filesystem::path local(const QString& name) const { return QString(temp.path() + u'/' + name).toStdString(); }
  QByteArray readLocal(const QString& name) const {
    QFile file(temp.path() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  FakeDrive drive;
  FakeDropbox dropbox;
  QTemporaryDir temp;
  DriveClient driveClient{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("G")};
  DropboxClient dropboxClient{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T")};
};

// While the hashing threads are held, a transfer runs ahead of its checksum only by a few MiB, and its
// answer waits for the last bytes; once the threads go on, it ends, checked, with the bytes that were sent.
TEST_F(ContentDigestTransferTest, ATransferWaitsForItsChecksumAndEndsChecked) {
  struct Case {
    const char* name;
    qint64 size;
    qint64 mostAhead;  // the bytes a transfer may move while none is hashed
  };
  const Case cases[] = {
      {"Drive download, smaller than the bytes that may wait", 2 * kMiB, 2 * kMiB},
      {"Drive download", 24 * kMiB, 10 * kMiB},
      {"Dropbox upload", 48 * kMiB, 38 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upload = QByteArrayView(c.name).startsWith("Dropbox");
    const QByteArray bytes = pattern(c.size, int(c.size % 97));
    qint64 moved = 0;
    auto progress = [&](const TransferProgress& p) { moved = std::max(moved, p.done); };
    CloudCapture<Done> downloaded;
    CloudCapture<DropboxMetadata> uploaded;
    auto done = [&] { return upload ? uploaded.done() : downloaded.done(); };
    {
      HeldHashing held(&context().checksumThreads());
      QFile::remove(temp.path() + u"/file.bin"_s);
      if (upload) {
        QFile file(temp.path() + u"/source.bin"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        dropboxClient.upload(local(u"source.bin"_s), u"/file.bin"_s, {}, progress, uploaded.callback());
      } else {
        const QString id = drive.addFile(u"file.bin"_s, bytes);
        driveClient.download(id, {}, local(u"file.bin"_s), bytes.size(), drive.file(id)->md5, progress,
                             downloaded.callback());
      }
      ASSERT_TRUE(spinUntil([&] { return moved >= std::min(c.size, 8 * kMiB); }));
      spinUntil([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_LE(moved, c.mostAhead);
      EXPECT_FALSE(done()) << "nothing is checked before its bytes are hashed";
    }
    ASSERT_TRUE(spinUntil(done));
    if (upload) {
      ASSERT_TRUE(uploaded.ok()) << uploaded.error().description.toStdString();
      EXPECT_TRUE(dropbox.entry(u"/file.bin"_s)->content == bytes);
    } else {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
      EXPECT_TRUE(readLocal(u"file.bin"_s) == bytes);
    }
  }
}

// A search walks on every thread of Qt's shared pool: a download's checksum, worked out on threads of its
// own, is not held back by it.
TEST_F(ContentDigestTransferTest, ABusySharedPoolHoldsNoChecksumBack) {
  HeldHashing search(QThreadPool::globalInstance());
  const QByteArray bytes = pattern(3 * kMiB);
  const QString id = drive.addFile(u"file.bin"_s, bytes);
  CloudCapture<Done> downloaded;
  driveClient.download(id, {}, local(u"file.bin"_s), bytes.size(), drive.file(id)->md5, {}, downloaded.callback());
  ASSERT_TRUE(spinUntil([&] { return downloaded.done(); }));
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().description.toStdString();
  EXPECT_TRUE(readLocal(u"file.bin"_s) == bytes);
}

}  // namespace
