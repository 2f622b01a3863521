#include "platform/RedirectListener.h"

#include "support/ContextTest.h"
#include "support/HttpCall.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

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

}  // namespace
