/*
 * Plays several starts of one program inside a single process. The first start claims its role on
 * the test's thread, and later ones claim theirs in a worker thread while the test's event loop
 * runs, since the first can only answer from that loop. What the first receives shows up as
 * signals, which the tests record with lambdas connected before the later start begins. The lock
 * file and the socket lie in a temporary folder that both starts share.
 */
#include "platform/SingleInstance.h"

#include "support/QtMessages.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A later start runs in a thread of its own: it blocks until the first one, on this thread's event
  // loop, has answered.
  SingleInstance::Role claimFromAnotherStart(const InstanceRequest& request, QString* error = nullptr) {
    // Atomic because the worker sets it while this thread polls it. The role and the error can
    // stay plain variables: the worker writes them before it ends, and this thread reads them only
    // after the join.
    std::atomic<bool> done = false;
    SingleInstance::Role role = SingleInstance::Role::Failed;
    std::thread start([&] {
      SingleInstance later(dir.path(), u"pelmora"_s);
      role = later.claim(request);
      if (error != nullptr) *error = later.errorString();
      done = true;
    });
    // The outcome is kept and checked after the join, because destroying a std::thread that is
    // still joinable ends the whole process. When the wait runs out, the join still blocks until
    // the later claim gives up by itself.
    const bool finished = test::spinUntil([&] { return done.load(); });
    start.join();
    EXPECT_TRUE(finished);
    return role;
  }

  // GoogleTest builds a new fixture for each test, so no lock or socket carries over from one test
  // to the next.
  QTemporaryDir dir;
};

struct Handover {
  const char* name;
  QList<QUrl> files;
};

// Puts URLs into their percent-encoded form, so the comparison is about the bytes sent. A name
// such as %FF has no faithful form as text.
QList<QByteArray> encoded(const QList<QUrl>& urls) {
  QList<QByteArray> bytes;
  for (const QUrl& url : urls) bytes.append(url.toEncoded());
  return bytes;
}

class SingleInstanceHandoverTest : public SingleInstanceTest, public ::testing::WithParamInterface<Handover> {};

TEST_P(SingleInstanceHandoverTest, ALaterStartHandsItsRequestToTheFirstAndEnds) {
  SingleInstance first(dir.path(), u"pelmora"_s);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary) << first.errorString().toStdString();
  std::vector<QList<QByteArray>> opened;
  int reopened = 0;
  // Connected before the later start runs, because a signal emitted without a receiver is lost.
  // The vector keeps one entry for each emission, which shows whether files arrive together or one
  // by one.
  QObject::connect(&first, &SingleInstance::filesOpened, &first,
                   [&](const QList<QUrl>& urls) { opened.push_back(encoded(urls)); });
  QObject::connect(&first, &SingleInstance::reopenRequested, &first, [&] { ++reopened; });

  EXPECT_EQ(claimFromAnotherStart(InstanceRequest{GetParam().files}), SingleInstance::Role::Forwarded);
  // A request without files asks for a reopen, and one with files opens them. In both cases
  // exactly one of the two signals may fire, and only once.
  if (GetParam().files.isEmpty()) {
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(opened.empty());
  } else {
    EXPECT_EQ(reopened, 0);
    // The outer list has one element: four files in one request must come as one signal with four
    // URLs in their order, not as four signals.
    EXPECT_EQ(opened, std::vector<QList<QByteArray>>{encoded(GetParam().files)});
  }
}

// Byte for byte, a name that is not UTF-8 included.
INSTANTIATE_TEST_SUITE_P(Requests, SingleInstanceHandoverTest,
                         ::testing::Values(Handover{"Reopen", {}},
                                           Handover{"Files",
                                                    {QUrl::fromLocalFile(u"/tmp/a.txt"_s),
                                                     QUrl::fromLocalFile(u"/tmp/with space/b \"quoted\"\n.txt"_s),
                                                     QUrl::fromEncoded("file:///tmp/%FF%2541.txt", QUrl::StrictMode),
                                                     QUrl::fromLocalFile(u"/tmp/ü€.txt"_s)}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ServiceHandover {
  const char* name;
  // Travels as a bare number. The cases below use 0 for a copy and 1 for a move.
  quint8 kind;
  QList<QUrl> urls;
};

class SingleInstanceServiceTest : public SingleInstanceTest, public ::testing::WithParamInterface<ServiceHandover> {};

// The file manager's action reaches the running process with its kind and its URLs byte for byte, a name
// that is not UTF-8 included; it opens no files and asks for no window of its own.
TEST_P(SingleInstanceServiceTest, ALaterStartHandsItsServiceRequestOver) {
  SingleInstance first(dir.path(), u"pelmora"_s);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary) << first.errorString().toStdString();
  std::vector<std::pair<quint8, QList<QUrl>>> services;
  // Shared by the two other signals, so a service request that also opened files or asked for a
  // reopen would raise it above 0.
  int others = 0;
  QObject::connect(&first, &SingleInstance::serviceRequested, &first,
                   [&](quint8 kind, const QList<QUrl>& urls) { services.emplace_back(kind, urls); });
  QObject::connect(&first, &SingleInstance::filesOpened, &first, [&] { ++others; });
  QObject::connect(&first, &SingleInstance::reopenRequested, &first, [&] { ++others; });

  InstanceRequest request;
  request.service = GetParam().kind;
  request.urls = GetParam().urls;
  EXPECT_EQ(claimFromAnotherStart(request), SingleInstance::Role::Forwarded);
  // Must stop the test on a mismatch, since front() on an empty vector is undefined.
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services.front().first, GetParam().kind);
  QList<QByteArray> sent;
  QList<QByteArray> arrived;
  for (const QUrl& url : GetParam().urls) sent.append(url.toEncoded());
  for (const QUrl& url : services.front().second) arrived.append(url.toEncoded());
  EXPECT_EQ(arrived, sent);
  EXPECT_EQ(others, 0);
}

// Kind 0 must still count as a service that is present, not as none. The second case carries no
// URLs and must arrive as kind 1 with an empty list, whereas a plain request without files means a
// reopen.
INSTANTIATE_TEST_SUITE_P(Requests, SingleInstanceServiceTest,
                         ::testing::Values(ServiceHandover{"Copy",
                                                           0,
                                                           {QUrl::fromLocalFile(u"/tmp/a b;$(x).txt"_s),
                                                            QUrl::fromEncoded("file:///tmp/%FF%FE.txt",
                                                                              QUrl::StrictMode),
                                                            QUrl::fromLocalFile(u"/tmp/ü€ #?.txt"_s)}},
                                           ServiceHandover{"MoveWithoutFiles", 1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash leaves the lock file and the socket behind; the next start must not be locked out for good.
TEST_F(SingleInstanceTest, TheNextStartTakesOverWhatACrashedProcessLeft) {
  // A real process that has already ended supplies an id that was valid and now belongs to nobody.
  // The id is read before waitForFinished, because QProcess reports 0 once the process is no
  // longer running.
  QProcess gone;
  gone.start(u"true"_s);
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  QFile lock(dir.filePath(u"pelmora.lock"_s));
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  // Follows the layout of a QLockFile: process id, application name and host name, one on each
  // line. The host name must be this machine's, since a process id can only be checked for life on
  // the machine it came from.
  lock.write(QByteArray::number(pid) + "\npelmora\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  lock.close();
  QFile socket(dir.filePath(u"pelmora.socket"_s));
  // An ordinary file is enough to occupy the socket's name, which stands in the way of listening
  // there until it is removed.
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  socket.close();

  SingleInstance next(dir.path(), u"pelmora"_s);
  ASSERT_EQ(next.claim({}), SingleInstance::Role::Primary) << next.errorString().toStdString();
  int reopened = 0;
  QObject::connect(&next, &SingleInstance::reopenRequested, &next, [&] { ++reopened; });
  // Being Primary is not enough: only a request that gets through shows that the new start really
  // listens at the path the leftover file occupied.
  EXPECT_EQ(claimFromAnotherStart({}), SingleInstance::Role::Forwarded);
  EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, ALaterStartFailsWhenTheRunningOneDoesNotAnswer) {
  // Holds the lock but never listens.
  QLockFile held(dir.filePath(u"pelmora.lock"_s));
  // A timeout of 0 tries once without waiting. The lock names this live process as its owner, so
  // the later start cannot treat it as stale.
  ASSERT_TRUE(held.tryLock(0));
  QString error;
  // The later start can neither take the lock nor reach anyone, so it has to give up by itself. If
  // it waited forever, the join in claimFromAnotherStart would never return.
  EXPECT_EQ(claimFromAnotherStart({}, &error), SingleInstance::Role::Failed);
  EXPECT_TRUE(error.contains(u"does not answer"_s)) << error.toStdString();
}

TEST_F(SingleInstanceTest, AMalformedRequestIsDroppedAndTheNextOneStillServed) {
  SingleInstance first(dir.path(), u"pelmora"_s);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);
  int requests = 0;
  QObject::connect(&first, &SingleInstance::filesOpened, &first, [&] { ++requests; });
  QObject::connect(&first, &SingleInstance::reopenRequested, &first, [&] { ++requests; });
  QObject::connect(&first, &SingleInstance::serviceRequested, &first, [&] { ++requests; });

  // Each line is complete and ends in a newline, so it is its content that gets it rejected. The
  // file entries include a bare path, a relative file URL, a URL with a host, one with a query and
  // one with a raw non-ASCII letter. An empty "files" list is malformed too, though a service may
  // come with an empty "urls" list.
  for (const QByteArray& bad :
       {QByteArray("not json\n"), QByteArray("{\"files\":[]}\n"), QByteArray("{\"files\":[3]}\n"),
        QByteArray("{\"files\":[\"/tmp/a.txt\"]}\n"), QByteArray("{\"files\":[\"file:a.txt\"]}\n"),
        QByteArray("{\"service\":\"copy\",\"urls\":[\"file:notes.txt\"]}\n"),
        QByteArray("{\"service\":\"copy\",\"urls\":[\"file://host/a\"]}\n"),
        QByteArray("{\"service\":\"paste\",\"urls\":[]}\n"), QByteArray("{\"service\":\"copy\"}\n"),
        QByteArray("{\"service\":\"copy\",\"urls\":[\"https://example.com/a\"]}\n"),
        QByteArray("{\"service\":\"copy\",\"urls\":[\"file:///a?query\"]}\n"),
        QByteArray("{\"service\":\"copy\",\"urls\":[\"file:///\u00fc\"]}\n"),
        QByteArray("{\"service\":\"move\",\"urls\":[3]}\n")}) {
    test::ExpectWarning warning(u"malformed request"_s);
    QLocalSocket client;
    client.connectToServer(first.socketPath());
    // This works although the first instance's event loop is not turning yet: a local socket
    // connects as soon as the other side listens. The request is only read in the spin below.
    ASSERT_TRUE(client.waitForConnected(static_cast<int>(test::kRealWaitLimit.count())));
    client.write(bad);
    // The client never closes the connection itself, so reaching this state means the first
    // instance hung up on it.
    ASSERT_TRUE(test::spinUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    // A malformed request gets no reply at all, unlike an oversized one, which is refused with a
    // reason.
    EXPECT_EQ(client.readAll(), QByteArray()) << bad.constData();
  }
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(claimFromAnotherStart(InstanceRequest{{QUrl::fromLocalFile(u"/tmp/a.txt"_s)}}),
            SingleInstance::Role::Forwarded);
  // The count goes from 0 to 1, so none of the dropped requests was delivered late together with
  // the good one.
  EXPECT_EQ(requests, 1);
}

// A request past the running process's limit is refused with a reason the later start can show, and the
// next request is still served.
TEST_F(SingleInstanceTest, ARequestTooLargeIsRefusedWithAReason) {
  SingleInstance first(dir.path(), u"pelmora"_s);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary) << first.errorString().toStdString();
  int requests = 0;
  QObject::connect(&first, &SingleInstance::filesOpened, &first, [&] { ++requests; });

  // 5000 URLs of more than 1000 characters each make a request of over 5,000,000 bytes, whose
  // content is otherwise valid. Size is the only ground for refusing it.
  QList<QUrl> paths;
  for (int i = 0; i < 5000; ++i)
    paths.append(QUrl::fromLocalFile(u"/tmp/"_s + QString(1000, u'x') + QString::number(i)));
  QString error;
  {
    test::ExpectWarning warning(u"oversized request"_s);
    // Refused differs from Failed: here the running process did answer, and its answer was no.
    EXPECT_EQ(claimFromAnotherStart(InstanceRequest{paths}, &error), SingleInstance::Role::Refused);
  }
  EXPECT_TRUE(error.contains(u"too large"_s)) << error.toStdString();
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(claimFromAnotherStart(InstanceRequest{{QUrl::fromLocalFile(u"/tmp/a.txt"_s)}}),
            SingleInstance::Role::Forwarded);
  EXPECT_EQ(requests, 1);
}

// A runtime folder so deep that the socket's path does not fit a socket address: the start says so, and
// gives the lock back, so the next start meets the same clear failure.
TEST_F(SingleInstanceTest, ASocketPathTooLongForASocketAddressIsAClearFailure) {
  // The folder name alone has 120 characters, more than the 108 bytes Linux gives a socket address
  // for its path, however short the temporary folder's own path is. It is still a legal folder
  // name, so only the socket runs into a limit.
  const QString deep = dir.filePath(QString(120, u'r'));
  for (int start = 0; start < 2; ++start) {
    SingleInstance instance(deep, u"pelmora"_s);
    EXPECT_EQ(instance.claim({}), SingleInstance::Role::Failed);
    EXPECT_TRUE(instance.errorString().contains(u"too long"_s)) << instance.errorString().toStdString();
    // The message has to name the path itself, so that whoever reads it can see which folder is
    // too deep.
    EXPECT_TRUE(instance.errorString().contains(instance.socketPath())) << instance.errorString().toStdString();
  }
}

}  // namespace
