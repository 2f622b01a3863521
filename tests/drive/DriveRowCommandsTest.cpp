/*
 * Checks the commands of a Drive row: renaming, starring, sharing, trashing, deleting, moving,
 * opening on the web and creating items. A command is called on a row, settle() lets its requests
 * finish, and the result is compared in up to three places: the request received, the file stored
 * in the fake, and the row. Scripted refusals show what is put back, logged and told to the user.
 * SetUp() keeps the My Drive row of a loaded root, because rowOf() makes its rows as children of
 * it.
 */
#include "drive/DriveFileElement.h"

#include "DriveFixture.h"
#include "elements/WindowMode.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Counts how often the menu bar window is asked to close. It is installed in the context by plain
// pointer, so each test that uses it has to take it out again before its local object ends.
class RecordingWindowMode final : public WindowMode {
 public:
  void closeMenuBarWindow() override { ++closes; }
  int closes = 0;
};

// Starts each test with an account whose root is already loaded, so listings made during set-up
// are in the journal before the test body runs.
class DriveRowCommandsTest : public DriveFixture {
 protected:
  void SetUp() override {
    // The base class starts the fake first; makeAccount() needs its origin for the client's base
    // address.
    DriveFixture::SetUp();
    makeAccount();
    myDrive = loadedRoot()->myDriveElement;
  }
  void TearDown() override {
    // Lets go of the row before the base class drops the account it belongs to.
    myDrive.reset();
    DriveFixture::TearDown();
  }
  // The row of a file of the fake as a listing of My Drive gives it, with a web page.
  std::shared_ptr<DriveFileElement> rowOf(const QString& id) {
    // The id must exist in the fake, as the result is dereferenced unchecked. Working on a copy
    // keeps later changes in the fake out of the record.
    const FakeDrive::File file = *fake.file(id);
    QJsonObject json{{u"mimeType"_s, file.mimeType},
                     {u"webViewLink"_s, QString(u"https://drive.example/file/"_s + id)}};
    // With these details in the record, the row takes the id of the shortcut's target, not the
    // shortcut's own.
    if (!file.shortcutTargetId.isEmpty()) {
      json.insert(u"shortcutDetails"_s, QJsonObject{{u"targetId"_s, file.shortcutTargetId},
                                                    {u"targetMimeType"_s, file.shortcutTargetMimeType}});
    }
    json.insert(u"starred"_s, file.starred);
    return DriveFileElement::makeWithFile(record(id, file.name, json), myDrive);
  }
  std::vector<FakeRequest> sent(const QString& path, QByteArrayView method) const {
    return fake.http().requests(path, method);
  }
  static QJsonObject body(const FakeRequest& request) { return QJsonDocument::fromJson(request.body).object(); }
  // Counts exact entries for this row's id over the whole recorded list, so the result is a total
  // since the list was last cleared.
  int redraws(const FileElement& row) const {
    return static_cast<int>(browser.calls.count(u"refreshCell:"_s + row.id()));
  }

  std::shared_ptr<DriveFileElement> myDrive;
};

// The row changes before the request is answered, so a refusal has to undo it. The second half
// checks that: the old name is back in the row, the server never changed, and the user is told.
TEST_F(DriveRowCommandsTest, RenameSendsTheNewNameAndAFailurePutsTheOldOneBack) {
  const QString id = fake.addFile(u"a"_s, "x");
  const auto row = rowOf(id);
  row->rename(u"b"_s);
  EXPECT_EQ(row->name(), u"b"_s) << "the row shows the new name at once";
  settle();
  const auto patches = sent(u"/drive/v3/files/"_s + id, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  // The whole body is compared, so a rename that also sent other fields would fail here.
  EXPECT_EQ(body(patches[0]), (QJsonObject{{u"name"_s, u"b"_s}}));
  EXPECT_TRUE(patches[0].queryFlag(u"supportsAllDrives"_s));
  EXPECT_EQ(fake.file(id)->name, u"b"_s);
  EXPECT_TRUE(alerts.shown.isEmpty());

  // A second file with the same name but its own id, so its redraws are counted from zero.
  const QString refusedId = fake.addFile(u"a"_s, "x");
  const auto refused = rowOf(refusedId);
  fake.http().scriptFailure({"PATCH", u"/drive/v3/files/*"_s, FakeFailureKind::Forbidden, 1});
  refused->rename(u"b"_s);
  settle();
  EXPECT_EQ(refused->name(), u"a"_s);
  EXPECT_EQ(fake.file(refusedId)->name, u"a"_s);
  EXPECT_TRUE(log.contains(u"Google drive rename error:\n"_s));
  ASSERT_EQ(alerts.shown.size(), 1);
  // Alerts are recorded as title, a bar, then text; only the title is fixed here.
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to rename a to b|"_s)) << alerts.shown[0].toStdString();
  EXPECT_EQ(redraws(*refused), 2) << "once for the new name, once for the old";
}

TEST_F(DriveRowCommandsTest, StarSendsTheNewValueThenListsStarredAndAFailurePutsTheOldOneBack) {
  const QString id = fake.addFile(u"a"_s, "x");
  const auto row = rowOf(id);
  // Loading the root may already have listed files, so later counts are taken relative to this
  // one.
  const size_t listedBefore = listings().size();
  row->toggleStarred();
  EXPECT_TRUE(row->starred);
  settle();
  const auto patches = sent(u"/drive/v3/files/"_s + id, "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(body(patches[0]), (QJsonObject{{u"starred"_s, true}}));
  EXPECT_TRUE(patches[0].queryFlag(u"supportsAllDrives"_s));
  EXPECT_TRUE(fake.file(id)->starred);
  const auto listed = listings();
  // A successful star is followed by exactly one listing, that of Starred, which is how the new
  // row gets there without a refresh by hand.
  ASSERT_EQ(listed.size(), listedBefore + 1);
  EXPECT_EQ(listed.back().queryValue(u"q"_s), u"starred"_s);
  EXPECT_EQ(DriveFixture::ids(*root()->starredElement), QStringList{id});

  fake.http().scriptFailure({"PATCH", u"/drive/v3/files/*"_s, FakeFailureKind::Forbidden, 1});
  // The star is set at this point, so this takes it off. The refusal must turn it back on, not
  // simply clear it.
  row->toggleStarred();
  EXPECT_FALSE(row->starred);
  settle();
  EXPECT_TRUE(row->starred) << "the server kept the star, and so does the row";
  EXPECT_TRUE(log.contains(u"Google drive add/remove starred error:\n"_s));
  // Still one more than at the start: a refused change does not list Starred again.
  EXPECT_EQ(listings().size(), listedBefore + 1);
}

// row->id() gives the target, which is right for sharing but wrong for renaming and starring.
// Those two have to address the shortcut's own id, or the user would change the original file
// through a link to it.
TEST_F(DriveRowCommandsTest, AShortcutIsRenamedAndStarredItselfWhileLinksStayWithItsTarget) {
  const QString targetId = fake.addFile(u"report"_s, "x");
  const QString shortcutId = fake.addShortcut(u"report link"_s, targetId);
  const auto row = rowOf(shortcutId);
  ASSERT_EQ(row->id(), targetId);

  // All three commands are sent before any answer is handled, so none may depend on another having
  // finished.
  row->rename(u"renamed link"_s);
  row->toggleStarred();
  row->shareLink(LinkType::sharedViewer, nullptr);
  settle();
  EXPECT_EQ(fake.file(shortcutId)->name, u"renamed link"_s);
  EXPECT_EQ(fake.file(targetId)->name, u"report"_s);
  EXPECT_TRUE(fake.file(shortcutId)->starred);
  EXPECT_FALSE(fake.file(targetId)->starred);
  EXPECT_EQ(fake.file(targetId)->permissions.size(), 1);
  EXPECT_TRUE(fake.file(shortcutId)->permissions.isEmpty());
}

// Each shared kind maps to one role granted to anyone, and no kind at all is treated as viewer.
// LinkType::get only reads the link and grants nothing.
TEST_F(DriveRowCommandsTest, LinksOfEachKind) {
  struct Case {
    const char* what;
    std::optional<LinkType> kind;
    QString role;  // empty: no request
  };
  const Case cases[] = {{"get", LinkType::get, QString()},
                        {"viewer", LinkType::sharedViewer, u"reader"_s},
                        {"editor", LinkType::sharedEditor, u"writer"_s},
                        {"commenter", LinkType::sharedCommenter, u"commenter"_s},
                        {"no kind", std::nullopt, u"reader"_s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString id = fake.addFile(u"a"_s, "x");
    const auto row = rowOf(id);
    // Two levels of optional: the outer one tells whether the callback ran, the inner one is the
    // link it was given, which may be none.
    std::optional<std::optional<QString>> link;
    std::optional<SimpleError> error;
    row->shareLink(c.kind, [&](std::optional<QString> got, std::optional<SimpleError> failed) {
      link = got;
      error = failed;
    });
    settle();
    ASSERT_TRUE(link);
    // The request asks only for the id of the new permission, so the link handed over is the one
    // the row already had.
    EXPECT_EQ(*link, row->webViewLink);
    EXPECT_FALSE(error);
    const auto posts = sent(u"/drive/v3/files/"_s + id + u"/permissions"_s, "POST");
    // No role means no permission may be created: asking for a link must not widen who can open
    // the file.
    if (c.role.isEmpty()) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(body(posts[0]),
              (QJsonObject{{u"type"_s, u"anyone"_s}, {u"role"_s, c.role}, {u"allowFileDiscovery"_s, false}}));
    EXPECT_EQ(posts[0].queryValue(u"fields"_s), u"id"_s);
    EXPECT_TRUE(posts[0].queryFlag(u"supportsAllDrives"_s));
  }
}

// A missing link and a failed request look different to the caller: the first gives neither link
// nor error, the second gives an error and no link.
TEST_F(DriveRowCommandsTest, ALinkWithoutAPageIsNoneAndAFailedLinkHandsTheErrorOn) {
  const QString id = fake.addFile(u"a"_s, "x");
  const auto row = rowOf(id);
  row->webViewLink.reset();
  bool called = false;
  row->shareLink(LinkType::get, [&](std::optional<QString> link, std::optional<SimpleError> error) {
    called = true;
    EXPECT_FALSE(link);
    EXPECT_FALSE(error);
  });
  // Checked without settle(): a plain get sends nothing and answers within the call.
  EXPECT_TRUE(called);

  fake.http().scriptFailure({"POST", u"/drive/v3/files/*"_s, FakeFailureKind::Forbidden, 1});
  std::optional<SimpleError> error;
  called = false;
  // The row is a temporary that the test does not hold on to while the request runs, and the
  // callback has to come all the same. The row has a web link, which must be withheld because
  // sharing failed.
  rowOf(id)->shareLink(LinkType::sharedEditor, [&](std::optional<QString> link, std::optional<SimpleError> failed) {
    called = true;
    EXPECT_FALSE(link);
    error = failed;
  });
  settle();
  EXPECT_TRUE(called);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->errorDescription.value_or(QString()).isEmpty());
  EXPECT_TRUE(log.contains(u"Google drive get shareable link error:\n"_s));
}

// Runs five commands on seven rows, 35 pairs in all. Each must be turned down before any request
// is sent, leave name and parent as they were, and write one log line that names the row.
TEST_F(DriveRowCommandsTest, TheAccountsOwnRowsAreNeverRenamedTrashedDeletedSharedOrMoved) {
  fake.addSharedDrive(u"Team"_s);
  // SetUp() loaded a root before the shared drive existed. A new account and root are needed for
  // the Shared Drives row to appear.
  account.reset();
  myDrive.reset();
  makeAccount();
  const auto rootRow = loadedRoot();
  myDrive = rootRow->myDriveElement;
  // My Drive, Shared Drives, Shared With Me, Starred and Trash, in that order; the indexes used
  // below rely on it.
  ASSERT_EQ(rootRow->children.count(), 5);
  const auto sharedDrives = rootRow->children.at(1);
  ASSERT_EQ(sharedDrives->children.count(), 1);
  const auto target = folderRow(fake.addFolder(u"Target"_s));
  using Row = std::shared_ptr<DriveFileElement>;
  const auto drive = [](const FileElement::Ptr& row) { return std::dynamic_pointer_cast<DriveFileElement>(row); };
  const std::pair<const char*, Row> rows[] = {
      {"the account's root", rootRow},
      {"My Drive", myDrive},
      {"Shared Drives", drive(sharedDrives)},
      {"a shared drive", drive(sharedDrives->children.at(0))},
      {"Shared With Me", drive(rootRow->children.at(2))},
      {"Starred", rootRow->starredElement},
      {"Trash", rootRow->trashElement},
  };
  // Each command gets the row and a target folder, though only the move uses the target. The log
  // prefix is that of the same command when the service refuses it.
  const struct {
    const char* what;
    QString logged;
    int told;  // alerts: a rename says why, as when the service refuses one
    std::function<void(const Row&, const Row&)> run;
  } commands[] = {
      {"rename", u"Google drive rename error:\n"_s, 1, [](const Row& row, const Row&) { row->rename(u"Renamed"_s); }},
      {"trash", u"Google drive batch execute error:\n"_s, 0,
       [this](const Row& row, const Row&) { service().trash({row}, true, false); }},
      {"delete", u"Google drive batch execute error:\n"_s, 0,
       [this](const Row& row, const Row&) { service().trash({row}, false, true); }},
      {"share", u"Google drive get shareable link error:\n"_s, 0,
       [](const Row& row, const Row&) {
         bool answered = false;
         row->shareLink(std::nullopt, [&answered](std::optional<QString> link, std::optional<SimpleError> error) {
           answered = true;
           EXPECT_FALSE(link);
           EXPECT_TRUE(error && error->errorDescription && !error->errorDescription->isEmpty());
         });
         // The refusal comes within the call, before any settling, so a caller does not wait for
         // an answer that no request would bring.
         EXPECT_TRUE(answered);
       }},
      {"move", u"Google drive batch move error:\n"_s, 0,
       [this](const Row& row, const Row& into) { service().move({row}, into); }},
  };
  for (const auto& [name, row] : rows) {
    ASSERT_TRUE(row) << name;
    const QString shown = row->name();
    const FileElement::Ptr parent = row->parent.lock();
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(name) + ", " + command.what);
      // All four records are emptied for each pair, because the counts below are meant for one
      // command only.
      fake.http().clearJournal();
      log.lines.clear();
      alerts.shown.clear();
      browser.calls.clear();
      command.run(row, target);
      settle();
      // The message reads the first journal entry, which exists only when the check fails; on
      // success the streamed part is not evaluated.
      EXPECT_TRUE(fake.http().journal().empty()) << fake.http().journal().front().path.toStdString();
      EXPECT_EQ(row->name(), shown);
      EXPECT_EQ(row->parent.lock(), parent);
      EXPECT_TRUE(browser.calls.filter(u"confirmRemoval"_s).isEmpty()) << "nothing to ask about";
      // One for a rename, none for the other four commands.
      EXPECT_EQ(alerts.shown.size(), command.told);
      ASSERT_EQ(log.lines.size(), 1);
      EXPECT_TRUE(log.lines[0].startsWith(command.logged)) << log.lines[0].toStdString();
      EXPECT_TRUE(log.lines[0].contains(shown)) << log.lines[0].toStdString();
    }
  }
  EXPECT_EQ(ids(*rootRow),
            (QStringList{u"root"_s, u"sharedDrives"_s, u"sharedWithMe"_s, u"starred"_s, u"driveTrash"_s}));
  EXPECT_EQ(ids(*target), QStringList{u"…"_s}) << "only the Loading row of a folder not listed yet";
}

TEST_F(DriveRowCommandsTest, ViewOnWebOpensThePageAndClosesTheMenuBarWindow) {
  RecordingWindowMode mode;
  WindowMode::install(context(), &mode);
  const QString id = fake.addFile(u"a"_s, "x");
  const auto row = rowOf(id);
  row->viewOnWeb();
  ASSERT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_EQ(workspace.openedUrls[0], QUrl(QString(u"https://drive.example/file/"_s + id)));
  EXPECT_EQ(mode.closes, 1);

  // Without a link there is nothing to open: no address goes out, no window closes, and both
  // counts stay at one.
  row->webViewLink.reset();
  row->viewOnWeb();
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
  EXPECT_EQ(mode.closes, 1);
  // The mode is a local object, so the context must stop pointing to it before it is destroyed.
  WindowMode::install(context(), nullptr);
}

TEST_F(DriveRowCommandsTest, ViewOnWebOpensOnlyWebPagesAndTellsOfAnyOtherAddress) {
  RecordingWindowMode mode;
  WindowMode::install(context(), &mode);
  const auto row = rowOf(fake.addFile(u"a"_s, "x"));
  const struct {
    QString link;
    bool opened;
  } cases[] = {
      {u"https://drive.example/file/d/R/view"_s, true},
      {u"HTTPS://drive.example/file/d/R/view"_s, true},
      {u"http://127.0.0.1:8123/file/d/R/view"_s, true},
      {u"http://drive.example/file/d/R/view"_s, false},
      {u"file:///etc/passwd"_s, false},
      {u"smb://server/share/file"_s, false},
      {u"x-custom-handler://run?cmd=1"_s, false},
      {u"javascript:alert(1)"_s, false},
      {u"ftp://drive.example/file"_s, false},
      {u"/file/d/R/view"_s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    workspace.openedUrls.clear();
    alerts.shown.clear();
    row->webViewLink = c.link;
    row->viewOnWeb();
    // QUrl lowers the case of the scheme, so the HTTPS entry is compared as a QUrl on both sides
    // and not as text.
    EXPECT_EQ(workspace.openedUrls, c.opened ? std::vector<QUrl>{QUrl(c.link)} : std::vector<QUrl>{});
    if (c.opened) {
      EXPECT_TRUE(alerts.shown.isEmpty());
    } else {
      ASSERT_EQ(alerts.shown.size(), 1);
      EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to view the item on the web|"_s));
      // The refused address is shown as it was received, so the user can see what the item pointed
      // to.
      EXPECT_TRUE(alerts.shown[0].contains(c.link));
    }
  }
  // The counter runs over the whole table: three of the ten links are opened, and the seven
  // refusals add nothing.
  EXPECT_EQ(mode.closes, 3) << "only an opened page closes the menu bar window";
  WindowMode::install(context(), nullptr);
}

// The name has to reach the server exactly as typed. 50%20off shows this: decoded on the way, it
// would be stored as "50 off".
TEST_F(DriveRowCommandsTest, NewItemsAreCreatedInTheFolderUnderTheNameTyped) {
  struct Case {
    const char* what;
    QString mimeType;
    QString name;
  };
  const Case cases[] = {{"a folder", QString(DriveFileElement::folderMimeType), u"New"_s},
                        {"a document", QString(FakeDrive::kDocument), u"Notes"_s},
                        {"a name that looks encoded", QString(FakeDrive::kDocument), u"50%20off"_s}};
  const QString folderId = fake.addFolder(u"Docs"_s);
  const auto folder = rowOf(folderId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<DriveFileElement> made;
    auto completion = [&made](FileElement::Ptr row) { made = std::dynamic_pointer_cast<DriveFileElement>(row); };
    // A folder has its own call that takes no type, yet the request it sends must carry the folder
    // type just as a file's carries its own.
    if (c.mimeType == DriveFileElement::folderMimeType)
      folder->createFolder(c.name, completion);
    else
      folder->createFile(c.mimeType, c.name, completion);
    settle();
    // The journal is not emptied between cases, so the last POST is the one that belongs to this
    // case.
    const FakeRequest post = sent(u"/drive/v3/files"_s, "POST").back();
    EXPECT_EQ(body(post),
              (QJsonObject{{u"name"_s, c.name}, {u"mimeType"_s, c.mimeType}, {u"parents"_s, QJsonArray{folderId}}}));
    EXPECT_EQ(post.queryValue(u"fields"_s), DriveService::newFileQueryFields);
    // Fixes the length of the field list, since the line above only compares the request with the
    // constant itself.
    EXPECT_EQ(DriveService::newFileQueryFields.size(), 98);
    EXPECT_TRUE(post.queryFlag(u"supportsAllDrives"_s));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), c.name);
    EXPECT_EQ(made->mimeType, c.mimeType);
    // The new row hangs under the very row the command was called on, and its id is the one the
    // server gave.
    EXPECT_EQ(made->parent.lock(), folder);
    ASSERT_TRUE(fake.file(made->id()));
    EXPECT_EQ(fake.file(made->id())->name, c.name);
    EXPECT_EQ(fake.file(made->id())->parent, folderId);
  }

  fake.http().scriptFailure({"POST", u"/drive/v3/files"_s, FakeFailureKind::Forbidden, 1});
  bool called = false;
  folder->createFolder(u"Refused"_s, [&called](FileElement::Ptr) { called = true; });
  settle();
  // Unlike shareLink(), a refused creation does not call its completion at all, so code that waits
  // for it hears nothing; the failure shows in the log.
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.contains(u"Google drive create file error:\n"_s));
}

}  // namespace
