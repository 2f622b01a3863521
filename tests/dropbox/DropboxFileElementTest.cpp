/*
 * Checks what a Dropbox row holds and does on its own: how a metadata entry becomes a row, how
 * paths join, split and change their start, and what a row hands on to its account's browser,
 * transfer delegate and client. The fixture's row() and folderRow() parse JSON as a listing would
 * and give the row its parent; a test that needs a tree to walk fills the children lists itself.
 * Requests go to the fake service and are read back from its journal, so a test that counts them
 * clears the journal first.
 */
#include "DropboxFixture.h"

#include "dropbox/DropboxUploadElement.h"
#include "platform/Timestamp.h"
#include "support/RecordingTransferDelegate.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DropboxFileElementTest : public DropboxFixture {};

TEST_F(DropboxFileElementTest, MetadataBecomesARow) {
  const auto x = folderRow(u"/x"_s);
  // The same moment as 2015-05-12T15:50:38Z, the server_modified of the "file" case. That entry
  // also carries a client_modified in 2001, so a row that took the wrong one of the two would show
  // it here.
  const Timestamp modified = Timestamp::fromMSecs(1431445838000);
  const struct {
    const char* what;
    QJsonObject entry;
    // Picks the parent: the folder /x, or the root. It matters when an entry has no path_lower,
    // because the path is then built from the parent's.
    bool underX;
    // An entry without an id, as a deleted one is, gets the fixed text "NO ID".
    QString id;
    bool isFolder;
    std::optional<Timestamp> date;
    std::optional<qint64> size;
    // The file icon follows the extension in any letter case, so Report.PDF gives dbxPdf. A folder
    // counts as shared by its own shared_folder_id; one that just has a parent_shared_folder_id
    // lies inside a shared folder and keeps the plain icon.
    QString icon;
    bool readily;
    QString path;
  } cases[] = {
      {"file",
       {{".tag"_L1, u"file"_s},
        {"name"_L1, u"Report.PDF"_s},
        {"id"_L1, u"id:a4ayc"_s},
        {"path_lower"_L1, u"/x/report.pdf"_s},
        {"server_modified"_L1, u"2015-05-12T15:50:38Z"_s},
        {"client_modified"_L1, u"2001-01-01T00:00:00Z"_s},
        {"size"_L1, 7212}},
       true,
       u"id:a4ayc"_s,
       false,
       modified,
       7212,
       u"dbxPdf"_s,
       true,
       u"/x/report.pdf"_s},
      {"deleted entry",
       {{".tag"_L1, u"deleted"_s}, {"name"_L1, u"old.txt"_s}, {"path_lower"_L1, u"/x/old.txt"_s}},
       true,
       u"NO ID"_s,
       false,
       std::nullopt,
       std::nullopt,
       u"dbxTxt"_s,
       false,
       u"/x/old.txt"_s},
      {"shared folder",
       {{".tag"_L1, u"folder"_s},
        {"name"_L1, u"Team"_s},
        {"id"_L1, u"id:t"_s},
        {"path_lower"_L1, u"/x/team"_s},
        {"sharing_info"_L1, QJsonObject{{"read_only"_L1, false}, {"shared_folder_id"_L1, u"84528192421"_s}}}},
       true,
       u"id:t"_s,
       true,
       std::nullopt,
       std::nullopt,
       u"dbxSharedFolder"_s,
       false,
       u"/x/team"_s},
      {"folder",
       {{".tag"_L1, u"folder"_s},
        {"name"_L1, u"Plain"_s},
        {"id"_L1, u"id:p"_s},
        {"path_lower"_L1, u"/x/plain"_s},
        {"sharing_info"_L1, QJsonObject{{"read_only"_L1, false}, {"parent_shared_folder_id"_L1, u"1"_s}}}},
       true,
       u"id:p"_s,
       true,
       std::nullopt,
       std::nullopt,
       u"dbxFolder"_s,
       false,
       u"/x/plain"_s},
      {"no path_lower under the root",
       {{".tag"_L1, u"file"_s}, {"name"_L1, u"Name.txt"_s}, {"id"_L1, u"id:n"_s}},
       false,
       u"id:n"_s,
       false,
       std::nullopt,
       std::nullopt,
       u"dbxTxt"_s,
       true,
       u"/Name.txt"_s},
      {"no path_lower under /x",
       {{".tag"_L1, u"file"_s}, {"name"_L1, u"Name.txt"_s}, {"id"_L1, u"id:n"_s}},
       true,
       u"id:n"_s,
       false,
       std::nullopt,
       std::nullopt,
       u"dbxTxt"_s,
       true,
       u"/x/Name.txt"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DropboxFileElement::Ptr parent = c.underX ? x : DropboxFileElement::Ptr(root());
    const auto made = row(c.entry, parent);
    EXPECT_EQ(made->id(), c.id);
    // The name keeps its display case, while the path is the lower-case one when the entry has it.
    EXPECT_EQ(made->name(), c.entry.value("name"_L1).toString());
    EXPECT_EQ(made->isFolder, c.isFolder);
    EXPECT_EQ(made->lastModifiedDate, c.date);
    EXPECT_FALSE(made->createdDate);
    EXPECT_EQ(made->size, c.size);
    // A missing size stays empty on the row but counts as 0 in the transfer status.
    EXPECT_EQ(made->transferStatus->size, quint64(c.size.value_or(0)));
    EXPECT_EQ(made->iconLink(), c.icon);
    EXPECT_EQ(made->readilyDownloadable, c.readily);
    // Holds for folders and deleted entries too; readilyDownloadable is the flag that tells files
    // apart from them.
    EXPECT_TRUE(made->isDownloadable);
    // Without path_lower the parent's path and the name are joined as they stand: /x and Name.txt
    // give /x/Name.txt, capital included.
    EXPECT_EQ(made->path, c.path);
    EXPECT_FALSE(made->folderCursor);
    EXPECT_EQ(made->parent.lock(), parent);
    EXPECT_EQ(made->account.lock(), account);
    EXPECT_EQ(made->accountId, account->uuid);
  }
}

TEST_F(DropboxFileElementTest, TheRootIsTheAccountsTopFolder) {
  // Built from "root-" and the account's uuid in upper case without braces, so the roots of two
  // accounts have different ids.
  EXPECT_EQ(root()->id(), u"root-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"_s);
  EXPECT_EQ(root()->name(), u"Dropbox"_s);
  EXPECT_EQ(root()->iconLink(), u"dropboxGlyph"_s);
  EXPECT_TRUE(root()->isFolder);
  // Dropbox names its top folder by the empty path, not by "/".
  EXPECT_EQ(root()->path, QString());
  EXPECT_TRUE(root()->enabled());
  EXPECT_FALSE(root()->isDownloadable);
  EXPECT_FALSE(root()->readilyDownloadable);
  EXPECT_FALSE(root()->lastModifiedDate || root()->size);
  EXPECT_EQ(root()->account.lock(), account);
  EXPECT_EQ(service().account.lock(), account);
}

TEST_F(DropboxFileElementTest, PathsJoinWithOneSlash) {
  EXPECT_EQ(DropboxFileElement::joinPath(QString(), u"a"_s), u"/a"_s);
  // The root can come as an empty path or as "/", since parentPath gives "/" for a top item. Both
  // must join to /a and not to //a.
  EXPECT_EQ(DropboxFileElement::joinPath(u"/"_s, u"a"_s), u"/a"_s);
  EXPECT_EQ(DropboxFileElement::joinPath(u"/x"_s, u"a"_s), u"/x/a"_s);
  EXPECT_EQ(DropboxFileElement::parentPath(u"/x/a"_s), u"/x"_s);
  EXPECT_EQ(DropboxFileElement::parentPath(u"/a"_s), u"/"_s);

  const auto upload = DropboxUploadElement::make(QUrl(u"file:///home/u/My%20Report.pdf"_s), false, root());
  // The name and path are decoded from the URL, %20 becoming a space, while the id stays the
  // encoded URL.
  EXPECT_EQ(upload->name(), u"My Report.pdf"_s);
  EXPECT_EQ(upload->path, u"/My Report.pdf"_s);
  EXPECT_EQ(upload->id(), u"file:///home/u/My%20Report.pdf"_s);
  EXPECT_EQ(upload->iconLink(), u"dbxPdf"_s);
}

TEST_F(DropboxFileElementTest, PathPrefixChangesAtTheStartInAnyCaseAndCursorsBelowAreForgotten) {
  const auto old = folderRow(u"/old"_s);
  const auto sub = row(
      {{".tag"_L1, u"folder"_s}, {"name"_L1, u"Sub"_s}, {"id"_L1, u"id:s"_s}, {"path_lower"_L1, u"/old/sub"_s}}, old);
  const auto file =
      row({{".tag"_L1, u"file"_s}, {"name"_L1, u"file"_s}, {"id"_L1, u"id:f"_s}, {"path_lower"_L1, u"/old/sub/file"_s}},
          sub);
  const auto other = folderRow(u"/other/old"_s);
  // The new path reaches the rows below through their parents' children, so the three levels are
  // linked by hand here.
  old->children.replaceAll({sub});
  sub->children.replaceAll({file});
  root()->children.replaceAll({old, other});
  for (const auto& folder : {DropboxFileElement::Ptr(root()), old, sub, other}) folder->folderCursor = u"cursor"_s;

  // Called on the root, yet just the paths that start with /old change: in /old/sub/file the first
  // four characters become /new, while /other/old has the text further on and stays.
  root()->updatePathPrefix(u"/Old"_s, u"/new"_s);

  EXPECT_EQ(old->path, u"/new"_s);
  EXPECT_EQ(sub->path, u"/new/sub"_s);
  EXPECT_EQ(file->path, u"/new/sub/file"_s);
  EXPECT_EQ(other->path, u"/other/old"_s);
  // The root and /other/old lose their cursors as well, although their own paths did not change.
  for (const auto& folder : {DropboxFileElement::Ptr(root()), old, sub, other}) EXPECT_FALSE(folder->folderCursor);
}

TEST_F(DropboxFileElementTest, RowsAskTheirAccountsBrowser) {
  RecordingTransferDelegate transfers;
  account->setTransferDelegate(&transfers);
  const auto x = folderRow(u"/x"_s);
  x->requestReload();
  x->expandRow();
  x->refreshRowView();
  EXPECT_EQ(browser.calls, QStringList({u"refreshFiles"_s, u"expand:id:/x"_s, u"refreshCell:id:/x"_s}));

  x->reloadTransfers();
  EXPECT_EQ(transfers.transfersChanged, 1);
  root()->reloadTransfers();  // no parent: nothing to reload
  EXPECT_EQ(transfers.transfersChanged, 1);
  // The delegate is a local of this test and the account lives on until TearDown, so it is
  // detached before it goes.
  account->setTransferDelegate(nullptr);
}

TEST_F(DropboxFileElementTest, ThumbnailsAskForAJpegThatFitsAndFailuresStaySilent) {
  // Stored in mixed case while the row asks in lower case; Dropbox paths ignore letter case.
  fake.addFile(u"/Pics/Beach.png"_s, "png");
  const auto pics = folderRow(u"/pics"_s);
  const auto beach = row({{".tag"_L1, u"file"_s},
                          {"name"_L1, u"Beach.png"_s},
                          {"id"_L1, u"id:b"_s},
                          {"path_lower"_L1, u"/pics/beach.png"_s}},
                         pics);
  for (const bool large : {true, false}) {
    SCOPED_TRACE(large);
    fake.http().clearJournal();
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // image.
    std::optional<std::optional<QImage>> got;
    beach->loadThumbnail(large, [&got](std::optional<QImage> image) { got = std::move(image); });
    // The image is decoded on a loader thread and handed back through the queue.
    ASSERT_TRUE(spinUntil([&] {
      advance(0);
      return got.has_value();
    }));
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->size(), large ? QSize(960, 640) : QSize(128, 128));
    const auto sent = requests(u"files/get_thumbnail"_s);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(QJsonDocument::fromJson(sent[0].header("Dropbox-API-Arg")).object(),
              (QJsonObject{{"path"_L1, u"/pics/beach.png"_s},
                           {"format"_L1, u"jpeg"_s},
                           {"size"_L1, large ? u"w960h640"_s : u"w128h128"_s},
                           {"mode"_L1, u"fitone_bestfit"_s}}));
  }

  // Never added to the fake service, so the request for its thumbnail fails.
  const auto gone = row({{".tag"_L1, u"file"_s},
                         {"name"_L1, u"gone.png"_s},
                         {"id"_L1, u"id:g"_s},
                         {"path_lower"_L1, u"/pics/gone.png"_s}},
                        pics);
  fake.http().clearJournal();
  bool called = false;
  gone->loadThumbnail(false, [&called](std::optional<QImage>) { called = true; });
  // No callback is expected, so the wait is for the client to have no call open.
  ASSERT_TRUE(spinUntil([&] { return account->dropboxClient->transport().callsInFlight() == 0; }));
  // One request did go out, so the silence checked next comes from the failure and not from a load
  // that never started.
  EXPECT_EQ(requests(u"files/get_thumbnail"_s).size(), 1U);
  EXPECT_FALSE(called);
}

}  // namespace
