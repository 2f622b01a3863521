// pelmora-fakecloud: the fake Google Drive and Dropbox services on one local port, for running Pelmora by
// hand against them and for the checks with the services' own client libraries.
#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"pelmora-fakecloud"_s);

  QCommandLineParser parser;
  parser.setApplicationDescription(u"Fake Google Drive v3 and Dropbox v2 services on 127.0.0.1."_s);
  parser.addHelpOption();
  const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"N"_s, u"0"_s);
  const QCommandLineOption seedOption(u"seed"_s,
                                      u"JSON file with {\"drive\":{…},\"dropbox\":{…}} to fill the stores."_s, u"FILE"_s);
  const QCommandLineOption strictOption(u"strict-tokens"_s, u"Accept only access tokens the fakes issued."_s);
  parser.addOptions({portOption, seedOption, strictOption});
  parser.process(app);

  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "pelmora-fakecloud: --port needs a number from 0 to 65535\n");
    return 2;
  }

  pelmora::test::FakeHttpServer server;
  server.setJournalLimit(1000);
  pelmora::test::FakeDrive drive;
  pelmora::test::FakeDropbox dropbox;
  server.addService(&drive);
  server.addService(&dropbox);

  if (parser.isSet(seedOption)) {
    QFile file(parser.value(seedOption));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "pelmora-fakecloud: cannot read %s\n", qPrintable(file.fileName()));
      return 2;
    }
    QJsonParseError error;
    const QJsonDocument seed = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !seed.isObject()) {
      std::fprintf(stderr, "pelmora-fakecloud: %s is not a JSON object: %s\n", qPrintable(file.fileName()),
                   qPrintable(error.errorString()));
      return 2;
    }
    drive.loadSeed(seed.object().value("drive"_L1).toObject());
    dropbox.loadSeed(seed.object().value("dropbox"_L1).toObject());
  }
  drive.oauth().setStrict(parser.isSet(strictOption));
  dropbox.oauth().setStrict(parser.isSet(strictOption));

  if (server.start(quint16(port)) == 0) {
    std::fprintf(stderr, "pelmora-fakecloud: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("listening on %s\n", qPrintable(server.origin()));
  std::fflush(stdout);
  return app.exec();
}
