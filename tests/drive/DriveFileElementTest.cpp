#include "drive/DriveFileElement.h"

#include "DriveFixture.h"
#include "drive/DriveVirtualFolders.h"
#include "elements/IconKeys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QTemporaryDir>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DriveFileElementTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    makeAccount();
    parentRow = folderRow(u"P"_s);
  }
  void TearDown() override {
    parentRow.reset();
    DriveFixture::TearDown();
  }
  // Only the record and the parent go in. The account and the services that the first test expects
  // on the row are not passed separately, so parentRow has to be a folder of that account.
  std::shared_ptr<DriveFileElement> rowOf(const QJsonObject& json) {
    return DriveFileElement::makeWithFile(DriveFile::parse(json), parentRow);
  }
  // A row's link to its parent is weak, so the parent must be kept here for as long as the rows
  // are used.
  std::shared_ptr<DriveFileElement> parentRow;
};

TEST_F(DriveFileElementTest, ARecordBecomesARow) {
  const QString folderType = u"application/vnd.google-apps.folder"_s;
  const QString shortcutType = u"application/vnd.google-apps.shortcut"_s;
  struct Case {
    const char* what;
    QJsonObject json;
    // A shortcut with details takes its target's id, so S1 becomes T1. One without details gets
    // "NO ID" and not its own S2, the same as a record with no id at all.
    QString id;
    // A shortcut also takes its target's type, which is what makes the first case a folder. A
    // record without a type falls back to application/octet-stream.
    QString mimeType;
    bool isFolder;
    // The two shortcuts get a link built from their resulting type, even when the record brings
    // its own. Other rows keep the record's link with both sizes raised, "/16/type/16/" to
    // "/32/type/32/", or have an empty one if the record has none.
    QString iconLink;
    // False for the folder, the document and the map, whose types are Google's own, but true for
    // the shortcut without details although its type is one too.
    bool readily;
    // Not the same as `readily`: the document is not readily downloadable but still downloadable,
    // while the map is neither.
    bool downloadable;
  };
  const Case cases[] = {
      {"a shortcut to a folder",
       {{"id"_L1, u"S1"_s},
        {"name"_L1, u"link"_s},
        {"mimeType"_L1, shortcutType},
        {"iconLink"_L1, u"https://icons.example/16/shortcut"_s},
        {"shortcutDetails"_L1, QJsonObject{{"targetId"_L1, u"T1"_s}, {"targetMimeType"_L1, folderType}}}},
       u"T1"_s,
       folderType,
       true,
       driveTypeIconLink(folderType),
       false,
       true},
      {"a shortcut without its details",
       {{"id"_L1, u"S2"_s}, {"name"_L1, u"broken"_s}, {"mimeType"_L1, shortcutType}},
       u"NO ID"_s,
       shortcutType,
       false,
       driveTypeIconLink(shortcutType),
       true,
       true},
      {"no MIME type",
       {{"id"_L1, u"F1"_s}, {"name"_L1, u"blob"_s}},
       u"F1"_s,
       u"application/octet-stream"_s,
       false,
       QString(),
       true,
       true},
      {"no id",
       {{"name"_L1, u"anonymous"_s}, {"mimeType"_L1, u"text/plain"_s}},
       u"NO ID"_s,
       u"text/plain"_s,
       false,
       QString(),
       true,
       true},
      {"an icon link with two small sizes",
       {{"id"_L1, u"F2"_s},
        {"name"_L1, u"pic.png"_s},
        {"mimeType"_L1, u"image/png"_s},
        {"iconLink"_L1, u"https://icons.example/16/type/16/image/png"_s}},
       u"F2"_s,
       u"image/png"_s,
       false,
       u"https://icons.example/32/type/32/image/png"_s,
       true,
       true},
      {"a map",
       {{"id"_L1, u"M"_s}, {"name"_L1, u"Trip"_s}, {"mimeType"_L1, u"application/vnd.google-apps.map"_s}},
       u"M"_s,
       u"application/vnd.google-apps.map"_s,
       false,
       QString(),
       false,
       false},
      {"a document",
       {{"id"_L1, u"D"_s}, {"name"_L1, u"Notes"_s}, {"mimeType"_L1, u"application/vnd.google-apps.document"_s}},
       u"D"_s,
       u"application/vnd.google-apps.document"_s,
       false,
       QString(),
       false,
       true},
      {"a folder",
       {{"id"_L1, u"DIR"_s}, {"name"_L1, u"Photos"_s}, {"mimeType"_L1, folderType}},
       u"DIR"_s,
       folderType,
       true,
       QString(),
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = rowOf(c.json);
    EXPECT_EQ(row->id(), c.id);
    EXPECT_EQ(row->mimeType, c.mimeType);
    EXPECT_EQ(row->isFolder, c.isFolder);
    EXPECT_EQ(row->iconLink(), c.iconLink);
    EXPECT_EQ(row->readilyDownloadable, c.readily);
    EXPECT_EQ(row->isDownloadable, c.downloadable);
    EXPECT_EQ(row->parent.lock(), parentRow);
    EXPECT_EQ(row->account.lock(), account);
    EXPECT_EQ(row->driveService.lock(), account->driveService);
    // Compares addresses: the row must share the account's client object, not hold one of its own.
    EXPECT_EQ(&*row->googleDriveService.lock(), &account->driveClient());
    EXPECT_TRUE(row->file.has_value());
  }
  // The shortcut cases take their expected link from this very function and would agree with
  // whatever it returned, so its result is checked against fixed text once.
  EXPECT_TRUE(driveTypeIconLink(folderType).endsWith(u"/32/type/application/vnd.google-apps.folder"_s));
}

TEST_F(DriveFileElementTest, ARecordsDetailsReachTheRow) {
  const auto row = rowOf({{"id"_L1, u"R"_s},
                          {"name"_L1, u"report.pdf"_s},
                          {"mimeType"_L1, u"application/pdf"_s},
                          {"size"_L1, u"48213"_s},
                          {"createdTime"_L1, u"2024-05-01T10:20:30.000Z"_s},
                          {"modifiedTime"_L1, u"2024-05-02T08:00:00.500Z"_s},
                          {"starred"_L1, true},
                          {"trashed"_L1, true},
                          {"webViewLink"_L1, u"https://drive.example/file/d/R/view"_s},
                          {"thumbnailLink"_L1, u"https://thumbs.example/R"_s}});
  EXPECT_EQ(row->name(), u"report.pdf"_s);
  // Drive sends 64-bit sizes as strings, so "48213" has to be parsed into a number.
  EXPECT_EQ(row->size, 48213);
  ASSERT_TRUE(row->createdDate && row->lastModifiedDate);
  EXPECT_EQ(row->createdDate->msecs(),
            QDateTime::fromString(u"2024-05-01T10:20:30Z"_s, Qt::ISODate).toMSecsSinceEpoch());
  // Fractions of a second survive the parsing: 08:00:00.500 leaves 500 ms.
  EXPECT_EQ(row->lastModifiedDate->msecs() % 1000, 500);
  EXPECT_TRUE(row->starred);
  EXPECT_TRUE(row->trashed);
  EXPECT_EQ(row->webViewLink, u"https://drive.example/file/d/R/view"_s);
  EXPECT_EQ(row->thumbnailLink, u"https://thumbs.example/R"_s);

  // Missing fields do not stop a record from becoming a row; they stay empty, and the two flags
  // read as false.
  const auto bare = rowOf({{"id"_L1, u"B"_s}, {"mimeType"_L1, u"text/plain"_s}});
  EXPECT_EQ(bare->name(), QString());
  EXPECT_FALSE(bare->size || bare->createdDate || bare->lastModifiedDate || bare->webViewLink || bare->thumbnailLink);
  EXPECT_FALSE(bare->starred || bare->trashed);
}

TEST_F(DriveFileElementTest, DownloadNamesGetTheTypesExtension) {
  // The preferred suffix is asked of the MIME database and not written out, as it may differ with
  // the database installed.
  const QString plainSuffix = QMimeDatabase().mimeTypeForName(u"text/plain"_s).preferredSuffix();
  ASSERT_FALSE(plainSuffix.isEmpty());
  struct Case {
    QString name;
    QString mimeType;
    QString expected;
  };
  // A slash would split the name into folders, so it becomes a colon. The ".txt" of "a/b.txt" is
  // kept although the type is PDF. A lone trailing dot does not count as an extension, which gives
  // "trailing..pdf", and a type without a known suffix leaves the name as it is.
  const Case cases[] = {{u"report"_s, u"application/pdf"_s, u"report.pdf"_s},
                        {u"a/b.txt"_s, u"application/pdf"_s, u"a:b.txt"_s},
                        {u"notes"_s, u"text/plain"_s, u"notes."_s + plainSuffix},
                        {u"trailing."_s, u"application/pdf"_s, u"trailing..pdf"_s},
                        {u"raw"_s, u"application/x-no-such-type"_s, u"raw"_s}};
  for (const Case& c : cases)
    EXPECT_EQ(DriveFileElement::fileNameWithExtension(c.name, c.mimeType), c.expected) << c.name.toStdString();
  EXPECT_EQ(DriveFileElement::preferredExtension(u"text/plain"_s), plainSuffix);
  EXPECT_EQ(DriveFileElement::preferredExtension(u"application/x-no-such-type"_s), std::nullopt);
}

TEST_F(DriveFileElementTest, GoogleNativeItemsOpenOnTheWebAndOthersDownload) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkpath(u"Downloads"_s));
  // HOME and XDG_CONFIG_HOME both influence which folder counts as the user's downloads. They are
  // pointed into the temporary directory before a download chooses its destination, and the old
  // values are kept because the environment belongs to the whole process.
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + u"/config"_s).toUtf8());

  const auto document = rowOf({{"id"_L1, u"D"_s},
                               {"name"_L1, u"Notes"_s},
                               {"mimeType"_L1, u"application/vnd.google-apps.document"_s},
                               {"webViewLink"_L1, u"https://docs.example/d/D/edit"_s}});
  document->openOrDownload();
  ASSERT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_EQ(workspace.openedUrls.front(), QUrl(u"https://docs.example/d/D/edit"_s));
  EXPECT_EQ(document->transferStatus->transferState, TransferState::none);

  // The PDF has a web link as well, so the unchanged count of opened URLs shows that the type
  // decides, not the presence of a link.
  const auto pdf = rowOf({{"id"_L1, u"R"_s},
                          {"name"_L1, u"report.pdf"_s},
                          {"mimeType"_L1, u"application/pdf"_s},
                          {"webViewLink"_L1, u"https://drive.example/file/d/R/view"_s}});
  pdf->openOrDownload();
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  // A place is free: its request is on its way.
  EXPECT_EQ(pdf->transferStatus->transferState, TransferState::began);
  // The destination is already chosen when the transfer begins, before any content has arrived.
  ASSERT_TRUE(pdf->transferStatus->destURL);
  EXPECT_EQ(QString::fromStdString(pdf->transferStatus->destURL->filename().string()), u"report.pdf"_s);
  // Stops the transfer while the temporary home still exists.
  pdf->cancelDownload();

  // Without a usable link nothing opens.
  const auto linkless = rowOf({{"id"_L1, u"S"_s}, {"mimeType"_L1, u"application/vnd.google-apps.spreadsheet"_s}});
  linkless->openOrDownload();
  EXPECT_EQ(workspace.openedUrls.size(), 1u);

  qputenv("HOME", savedHome);
  // qgetenv returns an empty array for a variable that was not set, so an empty value is restored
  // by removing the variable.
  if (savedConfig.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST_F(DriveFileElementTest, ThumbnailsComeThroughTheIconServiceOnlyWithALink) {
  const QString id = fake.addFile(u"pic.png"_s, "png", u"root"_s, u"image/png"_s);
  // The link points at the fake server, where the request can be counted.
  const QString link = fake.origin() + u"/thumbnails/"_s + id + u"=s220"_s;
  const auto withLink =
      rowOf({{"id"_L1, id}, {"name"_L1, u"pic.png"_s}, {"mimeType"_L1, u"image/png"_s}, {"thumbnailLink"_L1, link}});
  const auto without = rowOf({{"id"_L1, u"J"_s}, {"name"_L1, u"pic2.png"_s}, {"mimeType"_L1, u"image/png"_s}});
  // Both callbacks raise this counter, so a final 1 means that the row with a link answered once
  // and the row without one had not called back.
  int calls = 0;
  std::optional<QImage> image;
  without->loadThumbnail(true, [&calls](std::optional<QImage>) { ++calls; });
  withLink->loadThumbnail(false, [&calls, &image](std::optional<QImage> got) {
    ++calls;
    image = std::move(got);
  });
  // The answer arrives through the event loop and the scheduler, so both are driven until a
  // callback runs. Advancing by zero adds no time to the scheduler's clock.
  ASSERT_TRUE(spinUntil([&calls, this] {
    scheduler().advance(std::chrono::milliseconds(0));
    return calls > 0;
  }));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isNull());
  EXPECT_EQ(fake.http().requests(u"/thumbnails/"_s).size(), 1u);
}

TEST_F(DriveFileElementTest, RowServicesGoToTheBrowser) {
  const auto row = rowOf({{"id"_L1, u"R"_s}, {"name"_L1, u"r.txt"_s}, {"mimeType"_L1, u"text/plain"_s}});
  row->refreshRowView();
  row->expandRow();
  row->requestReload();
  // The calls arrive in the order they were made. The first two name the row, while the reload
  // concerns the whole list and carries no id.
  EXPECT_EQ(browser.calls, (QStringList{u"refreshCell:R"_s, u"expand:R"_s, u"refreshFiles"_s}));
  // Without a service (the account went) nothing is asked.
  auto orphan = DriveFileElement::make(account->uuid, nullptr, u"O"_s, u"o"_s, QString(), false, u"text/plain"_s);
  orphan->refreshRowView();
  orphan->loadChildren(true);
  // Still the three calls from before: refreshing or loading children on a row with a null service
  // returns without reaching the browser.
  EXPECT_EQ(browser.calls.size(), 3);
}

}  // namespace
