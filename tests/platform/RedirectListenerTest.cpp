#include "platform/RedirectListener.h"

#include "support/ContextTest.h"
#include "support/HttpCall.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

class RedirectListenerTest : public ContextTest {
 protected:
  RedirectListenerTest() {
    listener.arrived = [this](const QUrl& url) { arrived << url; };
    listener.expired = [this] { ++expirations; };
  }

  RedirectListener listener{scheduler(), u"/oauth2redirect/google"_s};
  QList<QUrl> arrived;
  int expirations = 0;
};

TEST_F(RedirectListenerTest, HandsOnTheRedirectWithItsQueryDecodedNotYet) {
  const auto address = listener.wait();
  ASSERT_TRUE(address) << address.error().description.toStdString();
  const QUrl url(*address);
  EXPECT_EQ(url.scheme(), u"http"_s);
  EXPECT_EQ(url.host(), u"127.0.0.1"_s);
  EXPECT_GT(url.port(), 0);
  EXPECT_EQ(url.path(), u"/oauth2redirect/google"_s);
  EXPECT_EQ(listener.redirectUri(), *address);

  HttpCall browser;
  const HttpAnswer page = browser.send("GET", *address + u"?state=s%2Bt&code=4%2F0Abc&scope=a%20b"_s);
  EXPECT_EQ(page.status, 200);
  ASSERT_EQ(arrived.size(), 1);
  EXPECT_TRUE(arrived.first().toString().startsWith(*address));
  // Decoding the arrival once gives what the service sent, no more and no less.
  const QUrlQuery query(arrived.first());
  EXPECT_EQ(query.queryItemValue(u"code"_s, QUrl::FullyDecoded), u"4/0Abc"_s);
  EXPECT_EQ(query.queryItemValue(u"state"_s, QUrl::FullyDecoded), u"s+t"_s);
  EXPECT_EQ(query.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"a b"_s);
}

TEST_F(RedirectListenerTest, ListensOnlyWhileASignInWaitsAndAtMostTenMinutes) {
  const auto first = listener.wait();
  ASSERT_TRUE(first);
  advance(9 * 60);
  // A new sign-in while one waits: the same address, and the ten minutes start again.
  const auto second = listener.wait();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  advance(9 * 60 + 59.9);
  EXPECT_TRUE(listener.isListening());
  EXPECT_EQ(expirations, 0);
  advance(0.1);
  EXPECT_FALSE(listener.isListening());
  EXPECT_EQ(expirations, 1);
  EXPECT_EQ(listener.redirectUri(), *first) << "the address of the last sign-in is still known";

  HttpCall browser;
  EXPECT_EQ(browser.send("GET", *first + u"?state=s&code=c"_s).status, 0);
  EXPECT_TRUE(arrived.isEmpty());

  // Stopped by hand, it stays closed too.
  const auto third = listener.wait();
  ASSERT_TRUE(third);
  listener.stop();
  EXPECT_FALSE(listener.isListening());
  EXPECT_EQ(browser.send("GET", *third + u"?state=s&code=c"_s).status, 0);
  advance(10 * 60);
  EXPECT_EQ(expirations, 1);
  EXPECT_TRUE(arrived.isEmpty());
}

TEST_F(RedirectListenerTest, AConnectionIsCutOffAtTheHeadLimitOrWhenItSendsNoRequestInTime) {
  const auto address = listener.wait();
  ASSERT_TRUE(address);
  const quint16 port = static_cast<quint16>(QUrl(*address).port());

  // A request line without end: the connection is closed soon after the limit, long before the sender
  // gives up.
  QTcpSocket endless;
  endless.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  ASSERT_TRUE(spinUntil([&] { return endless.state() == QAbstractSocket::ConnectedState; }));
  endless.write("GET /oauth2redirect/google?state=");
  const QByteArray chunk(64 * 1024, 'a');
  constexpr qint64 giveUp = 64LL * 1024 * 1024;
  qint64 sent = 0;
  ASSERT_TRUE(spinUntil([&] {
    if (endless.state() != QAbstractSocket::ConnectedState || sent >= giveUp) return true;
    if (endless.bytesToWrite() < 4 * chunk.size()) sent += endless.write(chunk);
    return false;
  }));
  EXPECT_NE(endless.state(), QAbstractSocket::ConnectedState);
  EXPECT_LT(sent, 16LL * 1024 * 1024);
  EXPECT_TRUE(arrived.isEmpty());

  // A connection gets its time to send the request; one that sends nothing is closed once it is up.
  QTcpSocket silent;
  QTcpSocket slow;
  for (QTcpSocket* socket : {&silent, &slow}) {
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(spinUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
  }
  slow.write("GET /oauth2redirect/google?state=s&code=slow HTTP/1.1\r\n");
  ASSERT_TRUE(spinUntil([&] { return slow.bytesToWrite() == 0; }));
  advance(std::chrono::duration<double>(RedirectListener::kRequestLimit).count() - 0.1);
  slow.write("Host: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(spinUntil([&] { return slow.bytesAvailable() > 0 || slow.state() != QAbstractSocket::ConnectedState; }));
  EXPECT_TRUE(slow.readAll().startsWith("HTTP/1.1 200"));
  EXPECT_EQ(silent.state(), QAbstractSocket::ConnectedState);
  advance(0.1);
  EXPECT_TRUE(spinUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));

  // The listener still takes a real redirect.
  HttpCall browser;
  EXPECT_EQ(browser.send("GET", *address + u"?state=s&code=c"_s).status, 200);
  ASSERT_EQ(arrived.size(), 2);
  EXPECT_EQ(QUrlQuery(arrived[0]).queryItemValue(u"code"_s), u"slow"_s);
  EXPECT_EQ(QUrlQuery(arrived[1]).queryItemValue(u"code"_s), u"c"_s);
  EXPECT_TRUE(listener.isListening());
}

// A local program that opens connection after connection and sends nothing holds no more than a few of
// the program's descriptors, and the browser's redirect still gets through.
TEST_F(RedirectListenerTest, HoldsAFewConnectionsAtMostAndStillTakesTheRedirect) {
  const auto address = listener.wait();
  ASSERT_TRUE(address);
  const quint16 port = static_cast<quint16>(QUrl(*address).port());

  std::vector<std::unique_ptr<QTcpSocket>> idle;
  const auto open = [&] {
    return std::count_if(idle.begin(), idle.end(),
                         [](const auto& socket) { return socket->state() == QAbstractSocket::ConnectedState; });
  };
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    idle.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Each is taken before the next comes, so the listener sees them in this order.
    ASSERT_TRUE(spinUntil([&] { return idle.back()->state() == QAbstractSocket::ConnectedState; }));
  }
  ASSERT_TRUE(spinUntil([&] { return open() <= qsizetype(RedirectListener::kConnectionLimit); }))
      << open() << " connections held";
  // The newest ones are those held.
  for (std::size_t i = idle.size() - RedirectListener::kConnectionLimit; i < idle.size(); ++i)
    EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << "connection " << i;

  HttpCall browser;
  EXPECT_EQ(browser.send("GET", *address + u"?state=s&code=c"_s).status, 200);
  ASSERT_EQ(arrived.size(), 1);
  EXPECT_EQ(QUrlQuery(arrived[0]).queryItemValue(u"code"_s), u"c"_s);
  // The held ones still run out of time.
  advance(std::chrono::duration<double>(RedirectListener::kRequestLimit).count());
  EXPECT_TRUE(spinUntil([&] { return open() == 0; }));
}

}  // namespace
