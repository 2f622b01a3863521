/*
 * Exercises the commands of a Dropbox row (rename, new folder, sharing link, view on web) against
 * a fake service, checking both the requests sent and what the user gets to see. A test puts items
 * into the fake, lists their folder to get rows, runs a command and calls settle() before it reads
 * the outcome. Requests are read back from the fake's journal, so a test that counts them first
 * clears what its own setup sent. Alerts and opened URLs land in recorders that the class
 * registers with the context. The tests of revoking also move the clock, since a temporary public
 * link is withdrawn on a timer.
 */
#include "DropboxFixture.h"

#include "support/RecordingAlerts.h"
#include "support/RecordingWorkspace.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class DropboxRowCommandsTest : public DropboxFixture {
 protected:
  // The context gets plain pointers to members of this class, so the destructor has to take them
  // back.
  DropboxRowCommandsTest() {
    context().setAlerts(&alerts);
    context().setWorkspace(&workspace);
  }
  // Runs before the members and the base fixture are destroyed. Without the reset the context
  // would point at dead recorders while the base is taken down.
  ~DropboxRowCommandsTest() override {
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
  }

  // The listed row of `path` (display form) after listing its folder, the root or /x.
  DropboxFileElement::Ptr listedRow(const QString& path) {
    // Everything before the last slash: "/x/a.txt" gives "/x", and "/a.txt" gives an empty string,
    // which selects the root.
    const QString folderPath = path.section(u'/', 0, -2);
    const DropboxFileElement::Ptr folder = folderPath.isEmpty() ? DropboxFileElement::Ptr(root()) : folderRow(u"/x"_s);
    // A row refers to its parent weakly (see parent.lock() in the tests), so something has to own
    // the folder after this function returns.
    folders.push_back(folder);
    list(folder);
    for (const auto& child : folder->children)
      if (child->name() == path.section(u'/', -1)) return std::dynamic_pointer_cast<DropboxFileElement>(child);
    // An ASSERT_ macro can't be used here because it returns void. The failure is recorded and the
    // caller gets null.
    ADD_FAILURE() << "no row " << path.toStdString();
    return nullptr;
  }
  // A shared link of `path` that exists on the service before the test looks.
  QString existingLink(const QString& path) {
    QString url;
    // A failed ASSERT_TRUE leaves only the lambda, so the function then returns an empty string.
    account->dropboxClient->createSharedLink(path, {}, [&](CloudResult<DropboxSharedLink> made) {
      ASSERT_TRUE(made);
      url = made->url;
    });
    // The callback writes to the local `url` by reference and so has to run before the return.
    settle();
    // Drops the creation just made, so that tests can expect no create request from the command
    // itself.
    fake.http().clearJournal();
    return url;
  }
  // The outcome of a sharing link: the link or "error: " and the error's description.
  QString linkOf(const DropboxFileElement::Ptr& row) {
    QString heard;
    row->shareLink(LinkType::get, [&](std::optional<QString> link, std::optional<SimpleError> error) {
      // An error without a description reads "error: none", which keeps it distinct from a
      // callback that never came: that leaves the result empty.
      heard = link ? *link : u"error: "_s + error.value_or(SimpleError{}).errorDescription.value_or(u"none"_s);
    });
    settle();
    return heard;
  }

  // The rows are released before the base fixture tears down; as a member, `folders` would
  // otherwise live until the destructor.
  void TearDown() override {
    folders.clear();
    DropboxFixture::TearDown();
  }

  RecordingAlerts alerts;
  RecordingWorkspace workspace;
  // The folders listedRow() listed, kept as the outline keeps them.
  std::vector<DropboxFileElement::Ptr> folders;
};

// The new name shows at once, before the service answers, and is then replaced by the name in the
// answer. With b.txt taken, the request still asks for /x/b.txt, autorename makes the service
// choose "b (1).txt", and the row ends with that name and path. Paths on the row are lower case
// while names keep their case: B.txt has the path /b.txt.
TEST_F(DropboxRowCommandsTest, ARenameMovesTheItemBesideItselfAndShowsTheNameTheServiceChose) {
  const struct {
    const char* what;
    QString path;
    QString taken;  // an item already at the new name
    QString newName;
    QString toPath;
    QString shown;
    QString shownPath;
  } cases[] = {
      {"in a folder", u"/x/a.txt"_s, {}, u"b.txt"_s, u"/x/b.txt"_s, u"b.txt"_s, u"/x/b.txt"_s},
      {"in the root", u"/a.txt"_s, {}, u"B.txt"_s, u"/B.txt"_s, u"B.txt"_s, u"/b.txt"_s},
      {"name taken", u"/x/a.txt"_s, u"/x/b.txt"_s, u"b.txt"_s, u"/x/b.txt"_s, u"b (1).txt"_s, u"/x/b (1).txt"_s},
      {"typed as it is",
       u"/x/a.txt"_s,
       {},
       u"c%2Fd 100%.txt"_s,
       u"/x/c%2Fd 100%.txt"_s,
       u"c%2Fd 100%.txt"_s,
       u"/x/c%2fd 100%.txt"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.addFile(c.path, "a");
    if (!c.taken.isEmpty()) fake.addFile(c.taken, "taken");
    const auto row = listedRow(c.path);
    ASSERT_TRUE(row);
    // Listing leaves requests behind; from here on only the rename's own traces count.
    browser.calls.clear();
    fake.http().clearJournal();

    row->rename(c.newName);
    // Checked before settle(), so the name can't have come from the service.
    EXPECT_EQ(row->name(), c.newName);  // at once
    EXPECT_EQ(browser.calls, QStringList{u"refreshCell:"_s + row->id()});
    settle();
    const auto sent = requests(u"files/move_v2"_s);
    ASSERT_EQ(sent.size(), 1U);
    // The source is the row's lower-case path, but the target keeps the case and any percent signs
    // as typed. The extra parentheses keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(body(sent[0]), (QJsonObject{{"from_path"_L1, c.path.toLower()},
                                          {"to_path"_L1, c.toPath},
                                          {"allow_shared_folder"_L1, false},
                                          {"autorename"_L1, true},
                                          {"allow_ownership_transfer"_L1, false}}));
    EXPECT_EQ(row->name(), c.shown);
    EXPECT_EQ(row->path, c.shownPath);
    EXPECT_TRUE(alerts.shown.isEmpty());
    // The cases reuse the same paths, so the renamed item must go or the next case would find its
    // target taken.
    fake.remove(c.shownPath);
    if (!c.taken.isEmpty()) fake.remove(c.taken);
  }
}

TEST_F(DropboxRowCommandsTest, AFailedRenameIsLoggedShownAndUndone) {
  fake.addFile(u"/x/a.txt"_s, "a");
  const auto row = listedRow(u"/x/a.txt"_s);
  // The row was listed while the file existed, so it still offers the rename, and the service
  // answers not_found.
  fake.remove(u"/x/a.txt"_s);  // gone meanwhile

  row->rename(u"b.txt"_s);
  settle();
  EXPECT_EQ(row->name(), u"a.txt"_s);
  EXPECT_EQ(row->path, u"/x/a.txt"_s);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox rename error:\n"_s));
  const QString description = log.lines[0].mid(QString(u"Dropbox rename error:\n"_s).size());
  EXPECT_TRUE(description.contains(u"not_found"_s)) << "the service's words, in the log";
  // The recorder joins title and message with "|". The alert has a plain sentence, while the
  // service's own wording goes to the log.
  EXPECT_EQ(alerts.shown, QStringList{u"Unable to rename a.txt to b.txt|The item is no longer in Dropbox"_s});
  EXPECT_EQ(alerts.buttons, QStringList{u"OK"_s});
  // One refresh for the new name shown at once, one for the old name put back.
  EXPECT_EQ(browser.calls, QStringList({u"refreshCell:"_s + row->id(), u"refreshCell:"_s + row->id()}));
}

// Covers an empty name, the two dot names, names with a slash and one with an embedded null
// character. The alerts are checked before settle(), so the refusal must come within the call
// itself.
TEST_F(DropboxRowCommandsTest, ANameThatCannotNameAnItemIsRefusedBeforeAnyRequest) {
  fake.addFile(u"/x/a.txt"_s, "a");
  const auto row = listedRow(u"/x/a.txt"_s);
  const auto folder = std::dynamic_pointer_cast<DropboxFileElement>(row->parent.lock());
  fake.http().clearJournal();
  for (const QString& bad : {QString(), u"."_s, u".."_s, u"a/b"_s, u"/"_s, QString(u"a"_s + QChar(0) + u"b"_s)}) {
    SCOPED_TRACE(bad.toStdString());
    alerts.shown.clear();
    row->rename(bad);
    folder->createFolder(bad, [](FileElement::Ptr) { ADD_FAILURE() << "no folder is made"; });
    const QString why = u"“"_s + bad + u"” is not a valid file name."_s;
    // Two alerts in call order: the rename has a title, the new folder has none, so its entry
    // starts with "|".
    EXPECT_EQ(alerts.shown, QStringList({u"Unable to rename a.txt to "_s + bad + u'|' + why, u'|' + why}));
    // A refused name isn't shown even briefly, unlike one that the service rejects.
    EXPECT_EQ(row->name(), u"a.txt"_s);
  }
  settle();
  // Checked once after all the names, so a request that was merely delayed would be caught too. A
  // refusal is also not logged.
  EXPECT_TRUE(fake.http().journal().empty());
  EXPECT_TRUE(log.lines.isEmpty());
}

// The order of the cases matters: "name taken" relies on /x/New made by the first case, since the
// fake isn't emptied in between. Its request is the same as the first one, and only the answer
// differs: /x/new (1).
TEST_F(DropboxRowCommandsTest, ANewFolderIsMadeWhereItWasAskedForUnderTheNameTyped) {
  fake.addFolder(u"/x"_s);
  const struct {
    const char* what;
    bool inRoot;
    QString name;
    QString path;
    QString made;
  } cases[] = {
      {"in a folder", false, u"New"_s, u"/x/New"_s, u"/x/new"_s},
      {"in the root", true, u"New"_s, u"/New"_s, u"/new"_s},
      {"name taken", false, u"New"_s, u"/x/New"_s, u"/x/new (1)"_s},
      {"escapes stay", false, u"a%2Fb"_s, u"/x/a%2Fb"_s, u"/x/a%2fb"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DropboxFileElement::Ptr where = c.inRoot ? DropboxFileElement::Ptr(root()) : folderRow(u"/x"_s);
    fake.http().clearJournal();
    FileElement::Ptr made;
    where->createFolder(c.name, [&](FileElement::Ptr row) { made = std::move(row); });
    settle();
    const auto sent = requests(u"files/create_folder_v2"_s);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(body(sent[0]), (QJsonObject{{"path"_L1, c.path}, {"autorename"_L1, true}}));
    const auto row = std::dynamic_pointer_cast<DropboxFileElement>(made);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isFolder);
    EXPECT_EQ(row->path, c.made);
    EXPECT_EQ(row->parent.lock(), where);
    // The root's path is the empty string, not "/", and making a folder in it must leave it so.
    EXPECT_EQ(root()->path, QString());
    // The caller inserts it.
    EXPECT_FALSE(where->children.lookup(row->id()));
  }
  // Had %2F been decoded to a slash, the name would have meant a folder b inside /x/a.
  EXPECT_TRUE(fake.entry(u"/x/a%2Fb"_s));
  EXPECT_FALSE(fake.entry(u"/x/a"_s));

  fake.http().scriptFailure({"", u"/2/files/create_folder_v2"_s, FakeFailureKind::Conflict});
  root()->createFolder(u"Other"_s, [](FileElement::Ptr) { ADD_FAILURE() << "no folder is made"; });
  settle();
  // A count of one also shows that none of the successful cases above logged anything.
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox create dir error:\n"_s));
}

// A link on a parent folder is listed for the items inside it as well. Sharing must not hand that
// one out, as it would give access to the whole folder; viewing on the web, tested next, does
// accept it.
TEST_F(DropboxRowCommandsTest, TheSharingLinkIsTheItemsOwnOrANewOne) {
  fake.addFile(u"/Shared/own.txt"_s, "o");
  fake.addFile(u"/Shared/plain.txt"_s, "p");
  const QString folderLink = existingLink(u"/Shared"_s);
  const QString ownLink = existingLink(u"/Shared/own.txt"_s);
  const auto shared = folderRow(u"/shared"_s);
  list(shared);
  const auto row = [&](const QString& name) {
    for (const auto& child : shared->children)
      if (child->name() == name) return std::dynamic_pointer_cast<DropboxFileElement>(child);
    return DropboxFileElement::Ptr();
  };

  // Its own listed link: nothing is made.
  EXPECT_EQ(linkOf(row(u"own.txt"_s)), ownLink);
  // existingLink() cleared the journal after its own creations, so anything found here would come
  // from shareLink().
  EXPECT_TRUE(requests(u"sharing/create_shared_link_with_settings"_s).empty());

  // Only the folder's link is listed: a link of its own is made, without settings.
  const QString made = linkOf(row(u"plain.txt"_s));
  EXPECT_NE(made, folderLink);
  EXPECT_TRUE(made.startsWith(u"http"_s));
  auto created = requests(u"sharing/create_shared_link_with_settings"_s);
  ASSERT_EQ(created.size(), 1U);
  // The exact comparison also proves that no "settings" key is sent, in contrast to the public
  // link made for viewing.
  EXPECT_EQ(body(created[0]), (QJsonObject{{"path"_L1, u"/shared/plain.txt"_s}}));
  EXPECT_EQ(body(requests(u"sharing/list_shared_links"_s).back()), (QJsonObject{{"path"_L1, u"/shared/plain.txt"_s}}));

  // A failure reaches the caller and the log.
  fake.addFile(u"/Shared/third.txt"_s, "t");
  // The file was added after the first listing, so it has no row until the folder is listed again.
  list(shared);
  fake.http().scriptFailure({"", u"/2/sharing/create_shared_link_with_settings"_s, FakeFailureKind::Forbidden});
  const QString failed = linkOf(row(u"third.txt"_s));
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox shareable link error:\n"_s));
  // The caller hears exactly the text that was logged, without the heading.
  EXPECT_EQ(failed, u"error: "_s + log.lines[0].mid(QString(u"Dropbox shareable link error:\n"_s).size()));
  EXPECT_TRUE(workspace.openedUrls.empty());
}

TEST_F(DropboxRowCommandsTest, ViewOnWebOpensAListedLinkOrAPublicOneThatIsRevokedThreeSecondsLater) {
  fake.addFile(u"/Shared/a.txt"_s, "a");
  fake.addFile(u"/b.txt"_s, "b");
  const QString folderLink = existingLink(u"/Shared"_s);
  const auto shared = folderRow(u"/shared"_s);
  list(shared);
  const auto a = std::dynamic_pointer_cast<DropboxFileElement>(shared->children.at(0));

  // The first listed link, whosever it is.
  a->viewOnWeb();
  settle();
  ASSERT_EQ(workspace.openedUrls.size(), 1U);
  EXPECT_EQ(workspace.openedUrls[0], QUrl(folderLink));
  EXPECT_TRUE(requests(u"sharing/create_shared_link_with_settings"_s).empty());

  // None: a public link, opened, and revoked 3 s later.
  const auto b = listedRow(u"/b.txt"_s);
  b->viewOnWeb();
  settle();
  const auto created = requests(u"sharing/create_shared_link_with_settings"_s);
  ASSERT_EQ(created.size(), 1U);
  // Public visibility is requested so that the page opens without signing in, which is why the
  // link is withdrawn soon after.
  EXPECT_EQ(body(created[0]), (QJsonObject{{"path"_L1, u"/b.txt"_s},
                                           {"settings"_L1, QJsonObject{{"requested_visibility"_L1, u"public"_s}}}}));
  ASSERT_EQ(workspace.openedUrls.size(), 2U);
  const QUrl opened = workspace.openedUrls[1];
  EXPECT_NE(opened, QUrl(folderLink));
  // 2.5 s and then 0.5 s bracket the delay: nothing may be sent before, and the revoke must be out
  // at 3 s.
  runClock(2.5);
  EXPECT_TRUE(requests(u"sharing/revoke_shared_link"_s).empty());
  runClock(0.5);
  const auto revoked = requests(u"sharing/revoke_shared_link"_s);
  ASSERT_EQ(revoked.size(), 1U);
  EXPECT_EQ(body(revoked[0]), (QJsonObject{{"url"_L1, opened.toString()}}));
  EXPECT_TRUE(log.lines.isEmpty());

  // A failed creation opens nothing.
  fake.http().scriptFailure({"", u"/2/sharing/create_shared_link_with_settings"_s, FakeFailureKind::Forbidden});
  fake.addFile(u"/c.txt"_s, "c");
  listedRow(u"/c.txt"_s)->viewOnWeb();
  settle();
  // Still the two URLs opened earlier in the test.
  EXPECT_EQ(workspace.openedUrls.size(), 2U);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(u"Dropbox view on web error:\n"_s));
}

// The link text comes from the service and is handed to the desktop to open, where another scheme
// could start a local file or program. Such a link is refused with one alert and nothing is
// opened.
TEST_F(DropboxRowCommandsTest, ViewOnWebOpensOnlyALinkThatIsAWebPage) {
  const struct {
    QString link;
    bool opened;
  } cases[] = {
      {u"https://www.dropbox.example/s/abc/a.txt?dl=0"_s, true},
      {u"file:///home/someone/.ssh/id_ed25519"_s, false},
      {u"smb://server/share/a.txt"_s, false},
      {u"x-custom-handler:open"_s, false},
  };
  fake.addFile(u"/a.txt"_s, "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    workspace.openedUrls.clear();
    alerts.shown.clear();
    fake.setSharedLink(u"/a.txt"_s, c.link);
    listedRow(u"/a.txt"_s)->viewOnWeb();
    settle();
    EXPECT_EQ(workspace.openedUrls, c.opened ? std::vector<QUrl>{QUrl(c.link)} : std::vector<QUrl>{});
    EXPECT_EQ(alerts.shown.size(), c.opened ? 0 : 1);
  }
}

// After the first attempt at 3 s the waits are 10, 60 and 300 s, giving 3, 13, 73 and 373. Each
// failed attempt logs one line, so two failures log 2 and a revoke that never succeeds logs 4,
// after which no more attempts follow. A link that is already gone causes neither a log line nor
// another attempt.
TEST_F(DropboxRowCommandsTest, AFailedRevokeIsTriedAgainThreeTimesAndALinkAlreadyGoneCountsAsRevoked) {
  const struct {
    const char* what;
    int failures;
    bool goneFirst;
    std::vector<double> attemptsAt;  // seconds after the link was opened
    int logged;
  } cases[] = {
      {"revoked at once", 0, false, {3}, 0},
      {"two failures", 2, false, {3, 13, 73}, 2},
      {"never revoked", 9, false, {3, 13, 73, 373}, 4},
      {"gone already", 0, true, {3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.addFile(u"/b.txt"_s, "b");
    const auto b = listedRow(u"/b.txt"_s);
    fake.http().clearJournal();
    // "never revoked" scripts nine failures but uses up four; the rest would otherwise hit the
    // revokes of the next case.
    fake.http().clearFailures();
    log.lines.clear();
    workspace.openedUrls.clear();
    b->viewOnWeb();
    settle();
    ASSERT_EQ(workspace.openedUrls.size(), 1U);
    if (c.goneFirst) {
      account->dropboxClient->revokeSharedLink(workspace.openedUrls[0].toString(),
                                               [](CloudResult<Done> done) { EXPECT_TRUE(done); });
      settle();
      // The test's own revoke must not be counted as an attempt of the row.
      fake.http().clearJournal();
    }
    if (c.failures)
      fake.http().scriptFailure({"", u"/2/sharing/revoke_shared_link"_s, FakeFailureKind::ServerError, c.failures});
    std::vector<double> seen;
    // Runs past the last attempt at 373 s. Multiples of 0.5 are exact in a double, so the recorded
    // times can be compared for equality.
    for (double at = 0.5; at <= 400; at += 0.5) {
      runClock(0.5);
      if (requests(u"sharing/revoke_shared_link"_s).size() > seen.size()) seen.push_back(at);
    }
    EXPECT_EQ(seen, c.attemptsAt);
    EXPECT_EQ(log.lines.size(), c.logged);
    for (const QString& line : log.lines) EXPECT_TRUE(line.startsWith(u"Dropbox view on web error:\n"_s));
    fake.remove(u"/b.txt"_s);
  }
}

// Quitting within the 3 s, or while a failed revoke waits to be tried again, must not leave the link
// public: the revoke goes at once, and the quit hears when it has been answered.
TEST_F(DropboxRowCommandsTest, AtQuitAWaitingRevokeIsSentAtOnceAndItsAnswerAwaited) {
  // `failuresBefore` is the number of attempts that fail before the quit, and `refusedAtQuit`
  // makes the one sent by the quit fail too.
  const struct {
    const char* what;
    int failuresBefore;
    bool refusedAtQuit;
    bool revoked;
  } cases[] = {
      {"its first attempt due", 0, false, true},
      {"a next attempt due", 1, false, true},
      {"refused at quit", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.addFile(u"/b.txt"_s, "b");
    const auto b = listedRow(u"/b.txt"_s);
    fake.http().clearJournal();
    fake.http().clearFailures();
    log.lines.clear();
    workspace.openedUrls.clear();
    b->viewOnWeb();
    settle();
    ASSERT_EQ(workspace.openedUrls.size(), 1U);
    const QString link = workspace.openedUrls[0].toString();
    ASSERT_EQ(fake.sharedLinkOf(u"/b.txt"_s), link);
    if (c.failuresBefore) {
      fake.http().scriptFailure(
          {"", u"/2/sharing/revoke_shared_link"_s, FakeFailureKind::ServerError, c.failuresBefore});
      // The first attempt goes out and fails at 3 s, so the quit finds the next one waiting, due
      // at 13 s.
      runClock(3);
      ASSERT_EQ(requests(u"sharing/revoke_shared_link"_s).size(), size_t(c.failuresBefore));
    } else {
      // Only 1 s of the 3 has passed, so the first attempt is still waiting.
      runClock(1);
      ASSERT_TRUE(requests(u"sharing/revoke_shared_link"_s).empty());
    }
    if (c.refusedAtQuit)
      fake.http().scriptFailure({"", u"/2/sharing/revoke_shared_link"_s, FakeFailureKind::ServerError, 9});

    bool finished = false;
    account->finishBeforeQuit([&] { finished = true; });
    EXPECT_FALSE(finished) << "not before the answer";
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    const auto sent = requests(u"sharing/revoke_shared_link"_s);
    // The quit adds exactly one request. Even when that one is refused it isn't repeated, and the
    // quit is still told that it may go on.
    ASSERT_EQ(sent.size(), size_t(c.failuresBefore + 1));
    EXPECT_EQ(body(sent.back()), (QJsonObject{{"url"_L1, link}}));
    // After a refusal at quit the link remains on the service; the failure is left in the log.
    EXPECT_EQ(fake.sharedLinkOf(u"/b.txt"_s).has_value(), !c.revoked);
    EXPECT_EQ(log.lines.size(), c.failuresBefore + (c.refusedAtQuit ? 1 : 0));

    // Nothing waits any more: a second quit has nothing to send, and no attempt follows later.
    finished = false;
    account->finishBeforeQuit([&] { finished = true; });
    // With nothing to wait for, the callback runs within the call. That holds after a refused
    // revoke as well.
    EXPECT_TRUE(finished);
    // Longer than the whole series of attempts, which would end at 373 s.
    runClock(400, 5);
    EXPECT_EQ(requests(u"sharing/revoke_shared_link"_s).size(), sent.size());
    fake.remove(u"/b.txt"_s);
  }
}

TEST_F(DropboxRowCommandsTest, TheAttemptsToRevokeEndWithTheAccount) {
  fake.addFile(u"/b.txt"_s, "b");
  listedRow(u"/b.txt"_s)->viewOnWeb();
  settle();
  // More failures than the one attempt uses, so the link stays unrevoked and a second attempt is
  // due at 13 s.
  fake.http().scriptFailure({"", u"/2/sharing/revoke_shared_link"_s, FakeFailureKind::ServerError, 5});
  runClock(3);
  EXPECT_EQ(requests(u"sharing/revoke_shared_link"_s).size(), 1U);
  // Destroying the account has to drop the waiting attempt; the journal belongs to the fake and
  // can still be read afterwards.
  account.reset();
  advance(400);
  EXPECT_EQ(requests(u"sharing/revoke_shared_link"_s).size(), 1U);
}

}  // namespace
