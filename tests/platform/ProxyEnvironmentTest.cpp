// Proxies taken from the environment as curl takes them, for the cloud calls (through libcurl) and the web
// GETs of icons and the update feed (through Qt), checked against a proxy on loopback that counts what
// passes through it.
#include "platform/ProxyEnvironment.h"

#include "fakes/FakeDropbox.h"
#include "platform/CloudTransport.h"
#include "platform/NetworkAccess.h"
#include "support/CloudCapture.h"
#include "support/ContextTest.h"
#include "support/CountingProxy.h"
#include "support/EnvironmentGuard.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QUrl>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Variables = QMap<QByteArray, QByteArray>;

ProxyEnvironment environment(const Variables& variables) {
  return ProxyEnvironment([variables](const char* name) { return variables.value(name); });
}

// Which variable names the proxy for which scheme, as libcurl 7.88 reads them.
TEST(ProxyEnvironmentTest, ThePointsOfTheSchemeNameTheProxyAsForCurl) {
  struct Case {
    Variables variables;
    const char* url;
    QByteArray proxy;
  };
  const std::vector<Case> cases{
      {{{"http_proxy", "a:1"}}, "http://h/", "a:1"},
      // Not in upper case for http: a web server sets HTTP_PROXY from a request's Proxy header for its CGIs.
      {{{"HTTP_PROXY", "a:1"}}, "http://h/", ""},
      {{{"HTTPS_PROXY", "a:1"}}, "https://h/", "a:1"},
      {{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, "https://h/", "a:1"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "b:2"}}, "https://h/", "b:2"},
      {{{"http_proxy", "a:1"}}, "https://h/", ""},
      {{{"https_proxy", "a:1"}}, "http://h/", ""},
      {{{"all_proxy", "a:1"}}, "https://h/", "a:1"},
      {{{"ALL_PROXY", "b:2"}}, "http://h/", "b:2"},
      {{{"all_proxy", "a:1"}, {"ALL_PROXY", "b:2"}}, "http://h/", "a:1"},
      {{{"http_proxy", ""}, {"all_proxy", "socks5h://a"}}, "http://h/", "socks5h://a"},
      {{{"https_proxy", "a:1"}, {"all_proxy", "b:2"}}, "https://h/", "a:1"},
      {{{"http_proxy", "a:1"}, {"no_proxy", "h"}}, "http://h/", ""},
      {{{"http_proxy", "a:1"}, {"no_proxy", ""}, {"NO_PROXY", "h"}}, "http://h/", ""},
      {{{"http_proxy", "a:1"}, {"no_proxy", "g"}, {"NO_PROXY", "h"}}, "http://h/", "a:1"},
      {{{"https_proxy", "a:1"}, {"no_proxy", "example.com"}}, "https://www.example.com:8443/x", ""},
      {{}, "https://h/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SCOPED_TRACE(c.variables.keys().join(' ').toStdString());
    EXPECT_EQ(environment(c.variables).proxyFor(QUrl(QString::fromLatin1(c.url))), c.proxy);
  }
}

// The hosts a no_proxy value names, as libcurl 7.88 matches them (each case tried with curl itself).
TEST(ProxyEnvironmentTest, NoProxyNamesHostsAsForCurl) {
  struct Case {
    const char* noProxy;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.255.0.0/9", "127.0.0.1", false},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"127.0.0.1/0", "127.0.0.1", true},  // no bits: the whole address
      {"127.0.0.2/0", "127.0.0.1", false},
      {"127.0.0.", "127.0.0.1", false},  // addresses are not domains
      {"127.0.0", "127.0.0.1", false},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},  // names are not resolved
      {"a.b 127.0.0.1", "127.0.0.1", true},
      {"a.b , 127.0.0.1", "127.0.0.1", true},
      {"\t127.0.0.1", "127.0.0.1", true},
      {"*", "anything", true},
      {"a.b,*", "127.0.0.1", false},  // "*" counts only alone
      {" *", "127.0.0.1", false},
      {"LOCALHOST", "localhost", true},
      {"localhost", "localhost.", true},
      {"localhost.", "localhost", true},
      {".localhost", "localhost", true},
      {"example.com", "a.example.com", true},
      {".example.com", "a.example.com", true},
      {".example.com", "example.com", true},
      {"*.example.com", "a.example.com", false},
      {"example.com", "nonexample.com", false},
      {"example.com", "com", false},
      {"com", "www.example.com", true},
      {"example.com:8", "example.com", false},
      {"::1", "::1", true},  // an IPv6 address compares as a name
      {"[::1]", "::1", false},
      {"::1/128", "::1", false},
      {"", "h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noProxy);
    EXPECT_EQ(ProxyEnvironment::exempts(c.noProxy, c.host), c.exempt) << c.host;
  }
}

// The cloud calls and the web GETs against the fake Dropbox, each with its environment.
class ProxyEnvironmentRequestTest : public ContextTest {
 protected:
  void SetUp() override {
    ASSERT_NE(fake.start(), 0);
    ASSERT_NE(proxy.start(), 0);
  }

  // One cloud call to `host`, which it reaches whatever it answers.
  void callCloud(const QString& host, const QString& path) {
    CloudHttpRequest call;
    call.url = QUrl(u"http://%1:%2%3"_s.arg(host).arg(fake.http().port()).arg(path));
    CloudCapture<HttpAnswer> answered;
    transport.send(std::move(call), answered.callback());
    ASSERT_TRUE(spinUntil([&] { return answered.done(); }));
    // An answer of the fake's, whatever its status: not a connection that failed.
    if (!answered.ok()) {
      EXPECT_NE(answered.error().status, 0) << answered.error().description.toStdString();
    }
  }

  // One GET through Qt, as for an icon; answers its failure's text.
  QString getWeb(const QString& host, const QString& path) {
    WebGetRequest request;
    request.url = QUrl(u"http://%1:%2%3"_s.arg(host).arg(fake.http().port()).arg(path));
    std::optional<WebGetAnswer> answer;
    const auto get = context().network().get(request, {{}, [&](const WebGetAnswer& a) { answer = a; }});
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
    return answer ? answer->errorText : u"no answer"_s;
  }

  bool reached(const QString& path) const { return !fake.http().requests(path).empty(); }

  FakeDropbox fake;
  CountingProxy proxy;
  CloudTransport transport{context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T"), &serviceError};
};

TEST_F(ProxyEnvironmentRequestTest, CloudCallsAndWebGetsGoThroughTheProxyTheEnvironmentNames) {
  const QByteArray at = proxy.hostPort();
  struct Case {
    EnvironmentGuard::Values variables;
    QString host;
    bool throughProxy;
  };
  const std::vector<Case> cases{
      {{{"http_proxy", at}}, u"127.0.0.1"_s, true},
      // A name that resolves nowhere: only the proxy can reach it.
      {{{"http_proxy", "http://" + at}}, u"files.example.test"_s, true},
      {{{"http_proxy", at}, {"no_proxy", "ample.test,*.example.test"}}, u"files.example.test"_s, true},
      {{{"HTTP_PROXY", at}}, u"127.0.0.1"_s, false},
      {{{"https_proxy", at}, {"HTTPS_PROXY", at}}, u"127.0.0.1"_s, false},
      {{{"all_proxy", at}}, u"127.0.0.1"_s, true},
      {{{"ALL_PROXY", at}}, u"127.0.0.1"_s, true},
      {{{"http_proxy", ""}, {"all_proxy", at}}, u"127.0.0.1"_s, true},
      {{{"http_proxy", at}, {"no_proxy", "127.0.0.1"}}, u"127.0.0.1"_s, false},
      {{{"http_proxy", at}, {"NO_PROXY", "127.0.0.0/8"}}, u"127.0.0.1"_s, false},
      {{{"http_proxy", at}, {"no_proxy", "example.test, localhost"}}, u"localhost"_s, false},
      {{{"http_proxy", at}, {"no_proxy", "localhost"}}, u"127.0.0.1"_s, true},
      {{{"http_proxy", at}, {"no_proxy", "*"}}, u"localhost"_s, false},
  };
  int serial = 0;
  for (const Case& c : cases) {
    QByteArray described = c.host.toLatin1();
    for (const auto& [name, value] : c.variables) described += ' ' + QByteArray(name) + '=' + value;
    SCOPED_TRACE(described.toStdString());
    const EnvironmentGuard environment(c.variables);
    proxy.clear();
    const QString cloudPath = u"/2/case/cloud-%1"_s.arg(++serial);
    const QString webPath = u"/icons/web-%1.png"_s.arg(serial);
    callCloud(c.host, cloudPath);
    getWeb(c.host, webPath);
    EXPECT_TRUE(reached(cloudPath)) << "the cloud call arrived";
    EXPECT_TRUE(reached(webPath)) << "the web GET arrived";
    const qsizetype expected = c.throughProxy ? 2 : 0;
    EXPECT_EQ(proxy.requests().size(), expected) << proxy.requests().join(' ').toStdString();
    if (c.throughProxy && proxy.requests().size() == 2) {
      EXPECT_TRUE(proxy.requests()[0].endsWith(cloudPath.toLatin1()));
      EXPECT_TRUE(proxy.requests()[1].endsWith(webPath.toLatin1()));
    }
  }
}

// A proxy Qt cannot speak to fails the GET rather than passing it by the proxy the user named.
TEST_F(ProxyEnvironmentRequestTest, AWebGetThatCannotUseTheProxyFailsAndStaysHome) {
  for (const QByteArray& scheme : {QByteArray("socks4://"), QByteArray("https://")}) {
    SCOPED_TRACE(scheme.toStdString());
    const EnvironmentGuard environment({{"http_proxy", scheme + proxy.hostPort()}});
    const QString path = u"/icons/"_s + QString::fromLatin1(scheme.chopped(3)) + u".png"_s;
    EXPECT_FALSE(getWeb(u"127.0.0.1"_s, path).isEmpty());
    EXPECT_FALSE(reached(path));
  }
}

}  // namespace
