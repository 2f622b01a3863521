// pelmora-fakecloud: the fake Google Drive and Dropbox services on one local port, for running Pelmora by
// hand against them and for the checks with the services' own client libraries.
#include "fakes/FakeDrive.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace pelmora::test;

// Lets a client outside the process script failures and read the journal:
//   POST /__fake/failures {"method":"GET","path":"/drive/v3/files","kind":"rateLimited","times":1,"retryAfter":2}
//   GET /__fake/journal   [{"method":…,"path":…,"query":…}, …]
class ControlService : public FakeService {
 public:
  bool owns(const FakeRequest& request) const override { return request.path.startsWith(u"/__fake/"_s); }
  // Control traffic stays out of the journal, so a client that polls it sees just the calls made
  // to the fakes. handle() filters by the same path prefix when it lists the entries.
  bool journaled(const FakeRequest&) const override { return false; }

  FakeResponse handle(const FakeRequest& request) override {
    if (request.path == u"/__fake/journal"_s) {
      QJsonArray entries;
      for (const FakeRequest& seen : server()->journal()) {
        if (seen.path.startsWith(u"/__fake/"_s)) continue;
        entries.append(QJsonObject{{"method"_L1, QString::fromLatin1(seen.method)},
                                   {"path"_L1, seen.path},
                                   {"query"_L1, QString::fromUtf8(seen.rawQuery)},
                                   {"inBatch"_L1, seen.inBatch}});
      }
      return FakeResponse::json(200, entries);
    }
    if (request.path == u"/__fake/failures"_s && request.method == "POST") {
      // A body that is not a JSON object becomes an empty object here. Its kind is then an empty
      // string, which matches no table entry, so it ends in the 400 answer below.
      const QJsonObject failureFields = QJsonDocument::fromJson(request.body).object();
      static constexpr std::pair<const char*, FakeFailureKind> kinds[] = {
          {"expiredToken", FakeFailureKind::ExpiredToken}, {"forbidden", FakeFailureKind::Forbidden},
          {"notFound", FakeFailureKind::NotFound},         {"conflict", FakeFailureKind::Conflict},
          {"rateLimited", FakeFailureKind::RateLimited},   {"serverError", FakeFailureKind::ServerError},
          {"cut", FakeFailureKind::CutConnection},         {"slow", FakeFailureKind::Slow},
          {"emptyBody", FakeFailureKind::EmptyBody},       {"overlong", FakeFailureKind::Overlong},
          {"trickle", FakeFailureKind::Trickle},           {"repeatedPages", FakeFailureKind::RepeatedPages},
          {"endlessPages", FakeFailureKind::EndlessPages},   {"altered", FakeFailureKind::Altered},
          {"alteredDownload", FakeFailureKind::AlteredDownload}, {"overclaimed", FakeFailureKind::Overclaimed}};
      const QString kind = failureFields.value("kind"_L1).toString();
      // The comparison is exact and respects case: "rateLimited" is found, "ratelimited" is
      // refused.
      const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                      [&](const auto& k) { return kind == QLatin1String(k.first); });
      if (found == std::end(kinds)) return FakeResponse::text(400, "unknown failure kind\n");
      FakeFailure failure;
      failure.method = failureFields.value("method"_L1).toString().toLatin1();
      failure.path = failureFields.value("path"_L1).toString();
      failure.kind = found->second;
      // A missing or non-numeric field falls back to the value in parentheses: one failure and a
      // retry after one second, with the byte counts and the delay at 0. The byte counts use
      // toInteger because they are 64-bit values.
      failure.times = failureFields.value("times"_L1).toInt(1);
      failure.retryAfterSecs = failureFields.value("retryAfter"_L1).toInt(1);
      failure.cutAfterBytes = failureFields.value("cutAfterBytes"_L1).toInteger(0);
      failure.delayMs = failureFields.value("delayMs"_L1).toInt(0);
      failure.extraBytes = failureFields.value("extraBytes"_L1).toInteger(0);
      server()->scriptFailure(failure);
      return FakeResponse::json(200, QJsonObject{});
    }
    return FakeResponse::text(404, "Not Found\n");
  }

  // The answer for a failure that gets applied to a control route, whatever its kind.
  FakeResponse failure(FakeFailureKind, const FakeFailure&, const FakeRequest&) override {
    return FakeResponse::text(500, "control routes do not fail\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"pelmora-fakecloud"_s);

  QCommandLineParser parser;
  parser.setApplicationDescription(u"Fake Google Drive v3 and Dropbox v2 services on 127.0.0.1."_s);
  parser.addHelpOption();
  const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"N"_s, u"0"_s);
  const QCommandLineOption seedOption(
      u"seed"_s, u"JSON file with {\"drive\":{…},\"dropbox\":{…}} to fill the stores."_s, u"FILE"_s);
  const QCommandLineOption strictOption(u"strict-tokens"_s, u"Accept only access tokens the fakes issued."_s);
  parser.addOptions({portOption, seedOption, strictOption});
  // process() ends the program by itself for --help and for unknown options, so the code after it
  // sees a valid command line.
  parser.process(app);

  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  // toUInt already rejects text and negative numbers through ok. The upper bound protects the cast
  // to quint16 further down, where 65536 would turn into 0 and silently mean "pick a free port".
  if (!ok || port > 65535) {
    std::fprintf(stderr, "pelmora-fakecloud: --port needs a number from 0 to 65535\n");
    // Exit code 2 stands for a bad option or seed file, and 1, further down, for a port that could
    // not be opened, so a script can tell them apart.
    return 2;
  }

  pelmora::test::FakeHttpServer server;
  server.setJournalLimit(1000);
  // Nothing here reads a journaled body: large uploads are not kept twice.
  server.setJournalBodyLimit(1 << 20);
  pelmora::test::FakeDrive drive;
  pelmora::test::FakeDropbox dropbox;
  // The server is given plain pointers to these locals, so they have to live as long as it handles
  // requests, which is until app.exec() returns.
  server.addService(&drive);
  server.addService(&dropbox);
  ControlService control;
  server.addService(&control);

  if (parser.isSet(seedOption)) {
    QFile file(parser.value(seedOption));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "pelmora-fakecloud: cannot read %s\n", qPrintable(file.fileName()));
      return 2;
    }
    QJsonParseError error;
    const QJsonDocument seed = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON is not enough: an array at the top level parses without an error but has no
    // sections to read.
    if (error.error != QJsonParseError::NoError || !seed.isObject()) {
      std::fprintf(stderr, "pelmora-fakecloud: %s is not a JSON object: %s\n", qPrintable(file.fileName()),
                   qPrintable(error.errorString()));
      return 2;
    }
    // toObject() turns a missing section into an empty object, so a seed may fill just one of the
    // two services. Seeding comes before the server starts, so no client sees a half-filled store.
    drive.loadSeed(seed.object().value("drive"_L1).toObject());
    dropbox.loadSeed(seed.object().value("dropbox"_L1).toObject());
  }
  drive.oauth().setStrict(parser.isSet(strictOption));
  dropbox.oauth().setStrict(parser.isSet(strictOption));

  // A result of 0 means that listening failed. With port 0 the line printed below is how the
  // caller learns the address in use.
  if (server.start(quint16(port)) == 0) {
    std::fprintf(stderr, "pelmora-fakecloud: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("listening on %s\n", qPrintable(server.origin()));
  // Standard output is buffered when it goes to a pipe, and app.exec() does not return while the
  // service runs. Without the flush, a script waiting for this line would hang.
  std::fflush(stdout);
  return app.exec();
}
