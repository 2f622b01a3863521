// The update check against a feed served on this machine: what the user is told, what is opened, and what
// is refused before any request.
#include "shell/Updater.h"

#include "fakes/FakeHttpServer.h"
#include "platform/NetworkModuleLibrary.h"
#include "support/QtMessages.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// Serves one update feed at /appcast.xml.
class FeedService final : public test::FakeService {
 public:
  // The match is on the path alone, whatever the method or query.
  bool owns(const test::FakeRequest& request) const override { return request.path == u"/appcast.xml"_s; }
  test::FakeResponse handle(const test::FakeRequest&) override {
    // A redirect wins over the body, so a test that sets redirectTo may leave a good feed in
    // `body` without it being sent.
    if (!redirectTo.isEmpty()) return test::FakeResponse::text(302, {}).setHeader("Location", redirectTo);
    return test::FakeResponse::text(200, body, "application/rss+xml");
  }
  // The kind of failure is not looked at: one that is handed to this service turns into a 404, the
  // status the NotFound case looks for in the alert.
  test::FakeResponse failure(test::FakeFailureKind, const test::FakeFailure&, const test::FakeRequest&) override {
    return test::FakeResponse::text(404, "no feed here\n");
  }

  QByteArray body;
  QByteArray redirectTo;
};

// A feed with one item per (build, version, link).
QByteArray feed(const std::vector<std::tuple<QString, QString, QString>>& items) {
  QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:up=\"http://example.org/xml-namespaces/update\">\n<channel><title>Pelmora</title>\n";
  // The three values go in with one arg() call, so a "%1" inside a link is not replaced again. For
  // ("41", "2.2", link) the item carries up:version="41" and up:shortVersionString="2.2", and its
  // enclosure is pelmora-2.2.tar.gz. Nothing is escaped here, so the values must already be valid
  // XML text.
  for (const auto& [build, version, link] : items)
    xml +=
        u"<item><title>Pelmora %2</title><link>%3</link>"
        "<enclosure url=\"https://example.org/pelmora-%2.tar.gz\" length=\"1\" type=\"application/octet-stream\" "
        "up:version=\"%1\" up:shortVersionString=\"%2\"/></item>\n"_s.arg(build, version, link)
            .toUtf8();
  return xml + "</channel></rss>\n";
}

// Ties an Updater to a local feed and to recorders for alerts and opened pages. A test sets
// service.body, makes a checker with updater(), runs it and then reads the recorders. The context
// lives in a base class and so outlives the members below, to which it holds pointers.
class UpdaterTest : public test::UiContextTest {
 protected:
  UpdaterTest() {
    server.addService(&service);
    server.start();
    context().setAlerts(&alerts);
    context().setWorkspace(&workspace);
  }
  void TearDown() override {
    // Both pointers are taken back while the recorders still exist, since derived members are
    // destroyed before the base that holds the context.
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    UiContextTest::TearDown();
  }

  QUrl feedUrl() const { return QUrl(server.origin() + u"/appcast.xml"_s); }
  // The running program counts as version 2.1, build 40, in these tests. A feed item with build 41
  // is therefore newer, 40 is the same and 39 is older.
  std::unique_ptr<Updater> updater(const QUrl& address) {
    return std::make_unique<Updater>(context(), address, u"2.1"_s, u"40"_s);
  }
  // Runs a check the user asked for and waits for what it says.
  void checkAndWait(Updater& updater) {
    updater.checkForUpdates();
    // A failed ASSERT returns from this helper and not from the test, so callers still check
    // alerts.shown themselves.
    ASSERT_TRUE(test::spinUntil([&] { return !updater.isChecking(); }));
  }

  test::FakeHttpServer server;
  FeedService service;
  test::RecordingAlerts alerts;
  test::RecordingWorkspace workspace;
};

TEST_F(UpdaterTest, TheNewestBuildAboveTheRunningOneIsOfferedAndDownloadOpensItsPage) {
  // The newest build stands in the middle, between an older one and the running one. Taking the
  // first or the last item of the feed would therefore fail the test.
  service.body = feed({{u"39"_s, u"2.0"_s, u"https://example.org/2.0"_s},
                       {u"41"_s, u"2.2"_s, u"https://example.org/2.2"_s},
                       {u"40"_s, u"2.1"_s, u"https://example.org/2.1"_s}});
  auto checker = updater(feedUrl());
  // The answer must be in place before the check starts, because the alert is answered while the
  // check runs.
  alerts.modalAnswer = Alerts::firstButton;
  checkAndWait(*checker);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Pelmora 2.2 is available.|"_s)) << alerts.shown[0].toStdString();
  EXPECT_EQ(alerts.buttons, QStringList{u"Download|Later"_s});
  EXPECT_EQ(workspace.openedUrls, std::vector<QUrl>{QUrl(u"https://example.org/2.2"_s)});

  // "Later" opens nothing.
  alerts.modalAnswer = Alerts::secondButton;
  checkAndWait(*checker);
  EXPECT_EQ(alerts.shown.size(), 2);
  // The one page is still that of the first check; the recorders were not reset in between.
  EXPECT_EQ(workspace.openedUrls.size(), 1u);
}

TEST_F(UpdaterTest, AnUpdateWhoseLinkIsNotAnHttpsAddressOffersNoDownload) {
  // Build 41 is newer than 40, so the alert still appears for these links; what changes is that OK
  // replaces Download and Later. Plain http is turned down like the other two schemes.
  for (const QString& link : {u"file:///etc/passwd"_s, u"javascript:alert(1)"_s, u"http://example.org/2.2"_s}) {
    SCOPED_TRACE(link.toStdString());
    // Starting from an empty recorder lets the size check below expect 1 in each round.
    alerts = {};
    // The enclosure's own address stands in only when the item has no link at all.
    service.body = feed({{u"41"_s, u"2.2"_s, link}});
    auto checker = updater(feedUrl());
    checkAndWait(*checker);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].startsWith(u"Pelmora 2.2 is available.|"_s));
    EXPECT_EQ(alerts.buttons, QStringList{u"OK"_s});
  }
  // The workspace is not reset in the loop, so this covers all three links.
  EXPECT_TRUE(workspace.openedUrls.empty());
}

TEST_F(UpdaterTest, WithNothingNewerTheUserHearsItIsUpToDate) {
  // The feed offers build 40 to a program that is build 40: an equal build does not count as an
  // update.
  service.body = feed({{u"40"_s, u"2.1"_s, u"https://example.org/2.1"_s}});
  auto checker = updater(feedUrl());
  checkAndWait(*checker);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Pelmora is up to date.|"_s));
}

// One way for a check to fail, with the text the user must then see. A field left empty means that
// this part of the exchange stays ordinary.
struct FeedFailure {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::optional<test::FakeFailure> failure;
  // When empty, a valid feed with build 41 is served instead.
  QByteArray body;
  QString redirectTo;  // %1 is the server's port
  QString reasonContains;
};

class UpdaterFailureTest : public UpdaterTest, public ::testing::WithParamInterface<FeedFailure> {};

TEST_P(UpdaterFailureTest, AFailedCheckSaysItWasUnableAndWhy) {
  const FeedFailure& c = GetParam();
  if (c.failure) server.scriptFailure(*c.failure);
  service.body = c.body.isEmpty() ? feed({{u"41"_s, u"2.2"_s, u"https://example.org/2.2"_s}}) : c.body;
  // A redirect goes only to https, also from a feed on this machine.
  if (!c.redirectTo.isEmpty()) service.redirectTo = c.redirectTo.arg(server.port()).toUtf8();
  auto checker = updater(feedUrl());
  checkAndWait(*checker);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to check for updates|"_s)) << alerts.shown[0].toStdString();
  EXPECT_TRUE(alerts.shown[0].contains(c.reasonContains)) << alerts.shown[0].toStdString();
  // One request means that the failed check was not tried again and the redirect was not followed.
  // Both redirect cases carry this server's own port, so that a followed one could show up here as
  // a second entry.
  EXPECT_EQ(server.journal().size(), 1u);
  EXPECT_TRUE(workspace.openedUrls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UpdaterFailureTest,
    ::testing::Values(
        FeedFailure{"NotFound",
                    test::FakeFailure{"GET", u"/appcast.xml"_s, test::FakeFailureKind::NotFound},
                    {},
                    {},
                    u"HTTP 404"_s},
        FeedFailure{"CutConnection",
                    test::FakeFailure{"GET", u"/appcast.xml"_s, test::FakeFailureKind::CutConnection, 1, 1, 40},
                    {},
                    {},
                    u"could not be loaded"_s},
        FeedFailure{"MalformedXml",
                    std::nullopt,
                    "<rss version=\"2.0\"><channel><item><title>Pelmora",
                    {},
                    u"could not be read"_s},
        FeedFailure{"NotRss", std::nullopt, "<html><body>Moved</body></html>", {}, u"not an RSS feed"_s},
        FeedFailure{"TooLarge", std::nullopt, QByteArray(Updater::kMaxFeedBytes + 1, ' '), {}, u"larger than 4 MiB"_s},
        FeedFailure{
            "RedirectToPlainHttp", std::nullopt, {}, u"http://localhost:%1/appcast.xml"_s, u"not an https address"_s},
        FeedFailure{"RedirectToPlainHttpOnThisMachine",
                    std::nullopt,
                    {},
                    u"http://127.0.0.1:%1/elsewhere.xml"_s,
                    u"redirected to an address that is not allowed"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, AFeedThatDoesNotAnswerInTimeFails) {
  server.scriptFailure(
      {"GET", u"/appcast.xml"_s, test::FakeFailureKind::Slow, 1, 1, 0, test::FakeFailure::untilReleased});
  service.body = feed({{u"41"_s, u"2.2"_s, u"https://example.org/2.2"_s}});
  auto checker = updater(feedUrl());
  checker->checkForUpdates();
  // The request has to reach the server before the manual clock moves; otherwise the test would
  // not show a feed that was asked and stayed silent.
  ASSERT_TRUE(test::spinUntil([&] { return server.journal().size() == 1; }));
  // At 59 seconds the check is still open, and one more second brings it to the limit of 60. The
  // clock is manual, so the real time spent waiting above does not count.
  advance(59);
  EXPECT_TRUE(checker->isChecking());
  advance(1);
  EXPECT_FALSE(checker->isChecking());
  EXPECT_EQ(alerts.shown,
            QStringList{u"Unable to check for updates|The update feed did not answer within 60 seconds."_s});
}

// Without the network module the check fails with its reason and sends nothing.
TEST_F(UpdaterTest, WithoutTheNetworkModuleTheCheckSaysWhy) {
  NetworkModuleLibrary missing("libpelmora-missing-network.so");
  context().setNetworkModule(missing);
  test::ExpectWarning logged(u"The network module could not be loaded"_s);
  auto checker = updater(feedUrl());
  checker->checkForUpdates();
  // The failure is not reported from within checkForUpdates(). It waits in the queue until
  // advance(0) runs what is due, without moving the clock.
  EXPECT_TRUE(alerts.shown.isEmpty());
  advance(0);
  EXPECT_FALSE(checker->isChecking());
  EXPECT_EQ(alerts.shown, QStringList{u"Unable to check for updates|The update feed could not be loaded: The network "
                                      u"module could not be loaded: libpelmora-missing-network.so is in none of the "
                                      u"program's library folders."_s});
  EXPECT_TRUE(server.journal().empty());
}

TEST_F(UpdaterTest, AnAddressThatIsNotAllowedOrMissingIsRefusedWithoutARequest) {
  struct Case {
    QUrl address;
    QString reason;
  };
  // The first two addresses use the fake server's port, so a request sent in spite of the refusal
  // could be seen in its journal. The empty QUrl stands for a build without a feed.
  const std::vector<Case> cases{
      {QUrl(u"http://localhost:%1/appcast.xml"_s.arg(server.port())), u"not an https address"_s},
      {QUrl(u"ftp://127.0.0.1:%1/appcast.xml"_s.arg(server.port())), u"not an https address"_s},
      {QUrl(), u"No update feed is set for this build."_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toString().toStdString());
    alerts = {};
    auto checker = updater(c.address);
    checker->checkForUpdates();
    // No spinning or advancing comes before this: a bad address is refused inside the call itself,
    // unlike a missing network module, which is reported from the queue.
    EXPECT_FALSE(checker->isChecking());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].startsWith(u"Unable to check for updates|"_s));
    EXPECT_TRUE(alerts.shown[0].contains(c.reason)) << alerts.shown[0].toStdString();
  }
  EXPECT_TRUE(server.journal().empty());
}

TEST_F(UpdaterTest, AQuietCheckSpeaksOnlyOfAnUpdate) {
  service.body = feed({{u"40"_s, u"2.1"_s, u"https://example.org/2.1"_s}});
  auto checker = updater(feedUrl());
  checker->checkForUpdatesInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return !checker->isChecking(); }));
  // This failure is used up by the second check; the third one gets the feed again.
  server.scriptFailure({"GET", u"/appcast.xml"_s, test::FakeFailureKind::NotFound});
  checker->checkForUpdatesInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return !checker->isChecking(); }));
  // Covers both checks so far, the one that found nothing newer and the one that met a 404.
  EXPECT_TRUE(alerts.shown.isEmpty());

  service.body = feed({{u"41"_s, u"2.2"_s, u"https://example.org/2.2"_s}});
  alerts.modalAnswer = Alerts::secondButton;
  checker->checkForUpdatesInBackground();
  ASSERT_TRUE(test::spinUntil([&] { return !checker->isChecking(); }));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_TRUE(alerts.shown[0].startsWith(u"Pelmora 2.2 is available.|"_s));
  // Three requests show that the silent checks did ask the server, and that a failure does not
  // keep the same Updater from checking again.
  EXPECT_EQ(server.journal().size(), 3u);
}

}  // namespace
