/*
 * Checks what a person is told when a cloud service refuses a call and when a transferred file
 * cannot be confirmed by its checksum. Prepared answers go straight to the two clients' parsers,
 * so no network is involved. Bytes go into a ContentDigest, which damagedUnlessMatching() then
 * compares with the expected size and checksum, giving nothing on a match and an error otherwise.
 * A digest that could not be worked out counts as an error too, even when the bytes are intact.
 */
#include "platform/CloudError.h"

#include "platform/ContentDigest.h"
#include "platform/CryptoLibrary.h"
#include "platform/DriveClient.h"
#include "platform/DropboxClient.h"
#include "support/ContextTest.h"
#include "support/QtMessages.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Checksums come from the context's libcrypto.
class CloudErrorTest : public test::ContextTest {};

// Sets just the two fields that differ between the cases and leaves the rest of the answer at its
// defaults.
HttpAnswer answer(int status, const QByteArray& body) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = body;
  return answer;
}

// What a row or an alert shows for an error answer of each service: words a person reads, where the
// service gave tags or codes; the service's own words stay for the log.
TEST_F(CloudErrorTest, ServiceErrorsReadAsSentencesAndKeepTheServicesWordsForTheLog) {
  using Parser = CloudError (*)(const HttpAnswer&);
  // One answer with the parser of the service it comes from and the exact sentence to be shown for
  // it.
  struct Case {
    Parser parse;
    int status;
    QByteArray body;
    QString shown;
  };
  const Parser dropbox = &DropboxClient::parseError;
  const Parser drive = &DriveClient::parseError;
  // The status alone does not decide the sentence. Dropbox sends 409 for a full account, a taken
  // name and a missing item, and also for too many writes, which must read like its 429. Drive
  // sends 403 both when it is busy and when storage is full, told apart by the reason. A plain
  // text body must work as well, a message meant for the user is shown as it is, and an unknown
  // tag falls back to a general sentence.
  const Case cases[] = {
      {dropbox, 429,
       R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":1}})",
       u"Dropbox is busy, try again later"_s},
      {dropbox, 409, R"({"error_summary":"too_many_write_operations/","error":{".tag":"too_many_write_operations"}})",
       u"Dropbox is busy, try again later"_s},
      {dropbox, 500, "Internal Server Error", u"Dropbox is not available right now, try again later"_s},
      {dropbox, 409,
       R"({"error_summary":"path/insufficient_space/..","error":{".tag":"path","path":{".tag":"insufficient_space"}}})",
       u"There is not enough space left in Dropbox"_s},
      {dropbox, 409,
       R"({"error_summary":"path/conflict/file/.","error":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"file"}}}})",
       u"An item with this name is already there in Dropbox"_s},
      {dropbox, 409, R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})",
       u"The item is no longer in Dropbox"_s},
      {dropbox, 409,
       R"({"error_summary":"other/..","error":{".tag":"other"},"user_message":{"text":"Your team disallows this."}})",
       u"Your team disallows this."_s},
      {dropbox, 409, R"({"error_summary":"something_new/..","error":{".tag":"something_new"}})",
       u"Dropbox could not do this"_s},
      {drive, 500, R"({"error":{"code":500,"message":"Unknown Error.","errors":[{"reason":"backendError"}]}})",
       u"Google Drive is not available right now, try again later"_s},
      {drive, 403,
       R"({"error":{"code":403,"message":"User Rate Limit Exceeded","errors":[{"reason":"userRateLimitExceeded"}]}})",
       u"Google Drive is busy, try again later"_s},
      {drive, 403,
       R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded.","errors":[{"reason":"storageQuotaExceeded"}]}})",
       u"There is not enough space left in Google Drive"_s},
      {drive, 404, R"({"error":{"code":404,"message":"File not found: abc.","errors":[{"reason":"notFound"}]}})",
       u"File not found: abc."_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const CloudError error = c.parse(answer(c.status, c.body));
    EXPECT_EQ(error.toError().description, c.shown);
    // If the sentence was put in place of the service's words, those must still be available
    // through rawText(). If the words are shown unchanged, there is nothing further to log and
    // rawText() is empty.
    if (error.description != c.shown) {
      // Stops the test here when there is no text, because the next line dereferences it.
      ASSERT_TRUE(error.rawText());
      EXPECT_EQ(*error.rawText(), error.description) << "the service's words, for the log";
      EXPECT_FALSE(error.description.isEmpty());
    } else {
      EXPECT_FALSE(error.rawText());
    }
  }
}

// Checksums as the services give them, also when the bytes come in pieces that overlap.
TEST_F(CloudErrorTest, ContentChecksumsMatchTheServicesAlsoWhenBytesComeAgain) {
  // Dropbox hashes each block of 4 MiB and then hashes those results together. With 4194305 bytes
  // there is one full block and a second one of a single byte, so a mistake at the block boundary
  // changes the checksum.
  const QByteArray overBlock(4 * 1024 * 1024 + 1, '\0');
  struct Case {
    ContentDigest::Kind kind;
    QByteArray content;
    QString hex;
  };
  const Case cases[] = {
      {ContentDigest::Kind::DropboxContentHash, "",
       u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s},
      {ContentDigest::Kind::DropboxContentHash, "hello",
       u"9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"_s},
      {ContentDigest::Kind::DropboxContentHash, overBlock,
       u"14a4d47f23a30177885d9820122f17d2d3a55fe63f7f5c27b95f689e0b2accd6"_s},
      {ContentDigest::Kind::Md5, "hello", u"5d41402abc4b2a76b9719d911017c592"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex.toStdString());
    EXPECT_EQ(ContentDigest::of(c.kind, c.content), c.hex);
    // Three pieces, the middle one sent twice and overlapping the first.
    QThreadPool threads;
    // The thread pool is declared before the digest and so is destroyed after it, which keeps it
    // alive for as long as the digest can use it.
    ContentDigest pieces(c.kind, PlatformContext::current().cryptoLibrary(), threads);
    // For "hello" a third is 5 / 3 = 1, so the pieces are bytes 0 to 1, byte 1 alone, and bytes 1
    // to 4. The last piece takes the remainder of the division, and for the empty content all
    // three pieces are empty.
    const qint64 third = c.content.size() / 3;
    // The arguments are the place in the file, the buffer, the start within the buffer and the
    // length. Here the buffer is the whole file, so both positions are the same.
    pieces.add(0, c.content, 0, 2 * third);
    pieces.add(third, c.content, third, third);
    pieces.add(third, c.content, third, c.content.size() - third);
    // Each byte counts once however often it came: for "hello" 2 + 1 + 4 = 7 bytes are handed in
    // and 5 are covered.
    EXPECT_EQ(pieces.covered(), c.content.size());
    EXPECT_EQ(pieces.hex(), c.hex);
    // The checksum is given in capitals here, so the comparison must ignore case.
    EXPECT_FALSE(damagedUnlessMatching(pieces, c.content.size(), c.hex.toUpper()));
    EXPECT_TRUE(damagedUnlessMatching(pieces, c.content.size() + 1, c.hex)) << "a byte was never seen";
  }
}

// Without libcrypto no checksum is worked out, and a file whose bytes are intact is still never taken as
// checked: the transfer fails as unchecked, with the loader's reason, which is logged once.
TEST_F(CloudErrorTest, WithoutLibcryptoATransferFailsAsUnchecked) {
  // Set up before the library is first used, so that the warning from the failed load is caught.
  test::ExpectWarning logged(u"libcrypto could not be loaded"_s);
  // One library object serves both rounds of the loop, which is why two failing digests may log
  // the reason just once.
  CryptoLibrary missing("libpelmora-missing-crypto.so.3");
  const QString reason =
      u"libcrypto could not be loaded: Cannot load library libpelmora-missing-crypto.so.3: "
      u"(libpelmora-missing-crypto.so.3: cannot open shared object file: No such file or directory)"_s;
  for (const ContentDigest::Kind kind : {ContentDigest::Kind::Md5, ContentDigest::Kind::DropboxContentHash}) {
    const QByteArray content = "hello";
    // Worked out without the missing library, so this is the right checksum. The errors below can
    // then come only from the digest that could not be computed, not from a mismatch.
    const QString intact = ContentDigest::of(kind, content);
    QThreadPool threads;
    ContentDigest digest(kind, missing, threads);
    // Adding bytes without a library must do no harm: the digest keeps the reason, and failure()
    // gives it back.
    digest.add(0, content, 0, content.size());
    EXPECT_EQ(digest.failure(), reason);
    const auto download = damagedUnlessMatching(digest, content.size(), intact);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->toError().description, u"The file could not be checked: "_s + reason);
    // Naming a service marks the transfer as an upload. The message then adds that the service
    // still has the copy, which the download message above does not say.
    const auto upload = damagedUnlessMatching(digest, content.size(), intact, u"Dropbox"_s);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->toError().description,
              u"The file could not be checked, and Dropbox keeps the unchecked copy: "_s + reason);
  }
  // Counted after both kinds have failed, so a warning for each digest would give 2.
  EXPECT_EQ(logged.count(), 1);
}

}  // namespace
