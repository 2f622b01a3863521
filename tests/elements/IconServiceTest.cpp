/*
 * Runs the icon service against a web server on the loopback address and checks which requests
 * reach the network, which are answered from memory and which are worth trying again. The
 * fixture's routes count their GETs, request() collects the images handed back, and settle() keeps
 * the network and the manual main queue moving until a condition holds. A test therefore waits on
 * isFetching() or on the number of answers before it reads the counters.
 */
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray pngBytes(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels; filling it makes the encoded picture the same on each
  // run.
  image.fill(Qt::green);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A local web server with one route per kind of answer; counts the GETs of each path.
class IconServiceTest : public test::ContextTest {
 protected:
  IconServiceTest() {
    serve("/icon.png", [] { return QHttpServerResponse("image/png", pngBytes({8, 8})); });
    serve("/other.png", [] { return QHttpServerResponse("image/png", pngBytes({4, 4})); });
    serve("/text", [] { return QHttpServerResponse("text/plain", QByteArray("not an image")); });
    serve("/missing", [] { return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound); });
    // One byte over the limit is the smallest body that must be refused. The bytes are no PNG
    // either, but the size has to decide: a body read as "no image" would not be fetched a second
    // time, and this one is.
    serve("/huge", [] { return QHttpServerResponse("image/png", QByteArray(IconService::maxIconBytes + 1, 'x')); });
    // Port 0 lets the system choose a free port, so test runs side by side do not collide; url()
    // puts the chosen number into each address.
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
  }

  IconService& service() { return context().iconService(); }
  QString url(const char* path) const { return u"http://127.0.0.1:%1%2"_s.arg(port_).arg(QLatin1StringView(path)); }
  // A path that was never asked for reads as 0, since QHash::value() falls back to a default int.
  int gets(const char* path) const { return gets_.value(QString::fromLatin1(path)); }

  // Waits for the network and for the decoders, whose results arrive on the (manual) main queue.
  bool settle(const std::function<bool()>& done) {
    return test::spinUntil([&] {
      // Advancing by 0 runs what is already due without bringing a pending fetch closer to its
      // timeout.
      advance(0);
      return done();
    });
  }

  // Asks for an icon and records every image handed back.
  void request(const QString& key) {
    // A failed fetch adds nothing here, so tests of failures check that images stays empty and
    // wait on isFetching() instead of on an answer.
    service().setIcon(key, [this](const QImage& image) { images.push_back(image); });
  }

  std::vector<QImage> images;

 private:
  template <typename Respond>
  void serve(const char* path, Respond respond) {
    // The handler keeps the bare path pointer, so the string must live as long as the server; the
    // literals in the constructor do. Counting comes before respond(), so refused and missing
    // answers count as well.
    server_.route(QString::fromLatin1(path), [this, path, respond](const QHttpServerRequest&) {
      gets_[QString::fromLatin1(path)] += 1;
      return respond();
    });
  }

  QHttpServer server_;
  quint16 port_ = 0;
  QHash<QString, int> gets_;
};

TEST_F(IconServiceTest, TheFixedKeysAreLoadedFromOurAssets) {
  EXPECT_EQ(service().cachedIconCount(), 73);
  for (const GeneralIcon icon : allGeneralIcons) EXPECT_FALSE(service().cachedIcon(iconKey(icon))->isNull());
  for (const DropboxIcon icon : allDropboxIcons) EXPECT_FALSE(service().cachedIcon(iconKey(icon))->isNull());
  for (const auto& [key, asset] : driveIconTable())
    EXPECT_FALSE(service().cachedIcon(key)->isNull()) << key.toStdString();
  EXPECT_EQ(iconKey(DropboxIcon::photoshop), u"dbxPsd"_s);
  // QImage compares size and pixels, so this holds for two keys with equal pictures, even if each
  // has its own copy.
  EXPECT_EQ(*service().cachedIcon(u"uploadFolder"_s), *service().cachedIcon(u"uploadFile"_s));
}

TEST_F(IconServiceTest, ADriveTypeLinkAnswersFromTheTableWithoutTheNetwork) {
  const QString csv = driveTypeIconLink(u"text/csv"_s);
  EXPECT_EQ(csv, u"https://drive-thirdparty.googleusercontent.com/32/type/text/csv"_s);
  request(csv);
  // There is no settle() before this: the answer has to arrive inside the setIcon() call itself.
  ASSERT_EQ(images.size(), 1U);
  EXPECT_FALSE(service().isFetching(csv));
  EXPECT_EQ(images[0], *service().cachedIcon(driveTypeIconLink(u"application/json"_s)));
  // The crossings: the workbook type shows the Google spreadsheet image.
  EXPECT_EQ(
      *service().cachedIcon(driveTypeIconLink(u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s)),
      *service().cachedIcon(driveTypeIconLink(u"application/vnd.google-apps.spreadsheet"_s)));
}

TEST_F(IconServiceTest, RequestsForOneUrlShareOneFetchAndAllGetTheIcon) {
  const QString icon = url("/icon.png");
  request(icon);
  request(icon);
  bool elementCompletion = false;
  // The third request comes through the other entry point, with no element. Its flag turns true
  // only if a real image arrives together with that same null element.
  service().fetchIcon(icon, nullptr, [&](const QImage& image, const std::shared_ptr<FileElement>& element) {
    elementCompletion = !image.isNull() && element == nullptr;
  });
  // All three answers are awaited before the GETs are counted, so a count of 1 means that the
  // later requests joined the first fetch.
  ASSERT_TRUE(settle([&] { return images.size() == 2 && elementCompletion; }));
  EXPECT_EQ(gets("/icon.png"), 1);
  EXPECT_EQ(images[0].size(), QSize(8, 8));
  EXPECT_EQ(images[1], images[0]);

  request(icon);  // cached now: at once
  EXPECT_EQ(images.size(), 3U);
  EXPECT_EQ(gets("/icon.png"), 1);
}

TEST_F(IconServiceTest, ABodyThatIsNoImageIsNeverFetchedAgain) {
  const QString text = url("/text");
  request(text);
  // No callback comes for a body that cannot be decoded, so the end of the fetch is the only thing
  // to wait for.
  ASSERT_TRUE(settle([&] { return !service().isFetching(text); }));
  request(text);
  EXPECT_FALSE(service().isFetching(text));  // no fetch started
  EXPECT_EQ(gets("/text"), 1);
  EXPECT_TRUE(images.empty());
}

TEST_F(IconServiceTest, AFailedReadIsTriedAgainByTheNextRequest) {
  // Unlike the undecodable body above, a 404 or an oversized body is not remembered. Each path has
  // its own counter, so both rounds of the loop expect 1 and then 2.
  for (const char* path : {"/missing", "/huge"}) {
    SCOPED_TRACE(path);
    const QString failing = url(path);
    request(failing);
    ASSERT_TRUE(settle([&] { return !service().isFetching(failing); }));
    EXPECT_EQ(gets(path), 1);
    request(failing);
    ASSERT_TRUE(settle([&] { return !service().isFetching(failing); }));
    EXPECT_EQ(gets(path), 2);
    EXPECT_TRUE(images.empty());
  }
}

TEST_F(IconServiceTest, ARequestThatGetsNoAnswerTimesOutAndIsTriedAgain) {
  QTcpServer silent;  // accepts, reads, and never answers
  ASSERT_TRUE(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
  std::vector<QTcpSocket*> connections;
  int received = 0;  // requests heard, on whichever connection
  QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
    QTcpSocket* socket = silent.nextPendingConnection();
    connections.push_back(socket);
    // Counts request lines in the bytes instead of connections, because a connection may open
    // before a request is written to it.
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [&received, socket] { received += static_cast<int>(socket->readAll().count("GET /slow.png")); });
  });
  const QString slow = u"http://127.0.0.1:%1/slow.png"_s.arg(silent.serverPort());

  // The request itself must have gone out: a connection that is only accepted may still be carrying
  // nothing when the time runs out.
  request(slow);
  ASSERT_TRUE(test::spinUntil([&] { return received == 1; }));
  // Stops one millisecond short of the limit, where the fetch must still be running; the last
  // millisecond ends it. This pins the timeout to its exact value on the manual clock.
  scheduler().advance(IconService::fetchTimeout - Scheduler::Millis(1));
  EXPECT_TRUE(service().isFetching(slow));
  scheduler().advance(Scheduler::Millis(1));
  ASSERT_TRUE(settle([&] { return !service().isFetching(slow); }));

  request(slow);
  EXPECT_TRUE(service().isFetching(slow));
  // The retry must arrive on a second connection, so both the requests and the sockets have to
  // reach 2.
  EXPECT_TRUE(test::spinUntil([&] { return received == 2 && connections.size() == 2; }));
  EXPECT_TRUE(images.empty());
}

TEST_F(IconServiceTest, OnlyWebAddressesAreFetched) {
  for (const QString& key : {u"file:///etc/hostname"_s, u"ftp://127.0.0.1/x.png"_s, u"not a url"_s, u""_s}) {
    request(key);
    // Read straight after the call, without settling: a key that is no web address must be turned
    // down before a fetch is registered.
    EXPECT_FALSE(service().isFetching(key)) << key.toStdString();
  }
  EXPECT_TRUE(images.empty());
}

TEST_F(IconServiceTest, LoadImageReadsEveryTimeAndAnswersNoneForWhatIsNoImage) {
  std::vector<std::optional<QImage>> loaded;
  const auto keep = [&](const std::optional<QImage>& image) { loaded.push_back(image); };
  service().loadImage(u""_s, keep);
  ASSERT_EQ(loaded.size(), 1U);
  EXPECT_FALSE(loaded[0].has_value());

  service().loadImage(url("/other.png"), keep);
  service().loadImage(url("/other.png"), keep);
  service().loadImage(url("/text"), keep);
  service().loadImage(url("/missing"), keep);
  // Five answers are one from the call above and four from these loads. Their order is not fixed,
  // so the images are counted instead of being looked up by index: two for /other.png, none for
  // the rest.
  ASSERT_TRUE(settle([&] { return loaded.size() == 5; }));
  EXPECT_EQ(gets("/other.png"), 2);
  int images = 0;
  for (const auto& image : loaded) images += image.has_value() ? 1 : 0;
  EXPECT_EQ(images, 2);
  // The two GETs and the empty cache belong together: loadImage() neither joins a running read nor
  // stores its result.
  EXPECT_FALSE(service().cachedIcon(url("/other.png")).has_value());
}

}  // namespace
