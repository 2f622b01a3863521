/*
 * Turns DriveCall descriptions into HTTP requests for a CloudTransport and turns the JSON answers
 * into records or a CloudError. Single calls go through httpFor() and executeRaw(), and execute()
 * decodes the body before a small callback parses it. Listings, batches and resumable uploads take
 * several requests, so their state lives in a shared object that the pending callback keeps alive.
 * Such an object puts its current request on one CloudRequest, the one the caller was given, and
 * reports its outcome once finish() on it agrees. It also holds a plain pointer to the client,
 * which must still exist when the next step runs.
 */
#include "DriveClient.h"

#include "platform/ContentDigest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

CloudError undecodable(int status) {
  return CloudError::make(Error::Kind::Decode, status, {}, u"The answer of Google Drive could not be read"_s);
}

// An empty or blank body counts as an empty object, so a 204 with no content succeeds. Valid JSON
// whose top level is not an object, such as an array, is an error like broken JSON.
CloudResult<QJsonObject> decodeObject(const HttpAnswer& answer) {
  if (answer.body.trimmed().isEmpty()) return QJsonObject();
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return undecodable(answer.status);
  return document.object();
}

// Old tokens are removed first, so the result has at most one pageToken whatever the call started
// with. An empty token leaves the parameter out.
DriveParams withPageToken(DriveParams params, const QString& token) {
  params.removeIf([](const auto& param) { return param.first == u"pageToken"_s; });
  if (!token.isEmpty()) params.append({u"pageToken"_s, token});
  return params;
}

// Any scheme other than https counts as port 80.
int defaultPort(const QUrl& url) { return url.scheme() == u"https"_s ? 443 : 80; }

// Scheme, host and port alike: the same service, reached the same way.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.isValid() && b.isValid() && a.scheme() == b.scheme() && !a.host().isEmpty() && a.host() == b.host() &&
         a.port(defaultPort(a)) == b.port(defaultPort(b));
}

DriveFileList parseFileList(const QJsonObject& object) {
  DriveFileList list;
  const QJsonValue files = object.value("files"_L1);
  // Tells an answer without a "files" array from one whose array is empty; the list has no entries
  // in both cases.
  list.filesPresent = files.isArray();
  for (const QJsonValue& file : files.toArray()) list.files << DriveFile::parse(file.toObject());
  list.nextPageToken = object.value("nextPageToken"_L1).toString();
  list.incompleteSearch = object.value("incompleteSearch"_L1).toBool();
  return list;
}

}  // namespace

// The transport is given parseError() so that failed answers reach the callbacks as errors already
// put in Drive's terms.
DriveClient::DriveClient(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer)
    : transport_(std::make_unique<CloudTransport>(scheduler, std::move(authorizer), &DriveClient::parseError)),
      base_(u"https://www.googleapis.com"_s) {}

DriveClient::~DriveClient() = default;

// Starts from what serviceError() makes of the answer and then overrides it with what Drive's body
// says. It serves whole answers and the single parts of a batch alike.
CloudError DriveClient::parseError(const HttpAnswer& answer) {
  CloudError error = serviceError(answer);
  const QJsonObject inner = QJsonDocument::fromJson(answer.body).object().value("error"_L1).toObject();
  // A body that is not JSON, or whose "error" is not an object, ends up as an empty object here,
  // and its raw text becomes the description.
  if (!inner.isEmpty()) {
    error.description = inner.value("message"_L1).toString();
    const QJsonArray errors = inner.value("errors"_L1).toArray();
    // The first entry of "errors" gives the reason; the broader "status" word stands in when that
    // list is missing or empty.
    error.reason = errors.isEmpty() ? inner.value("status"_L1).toString()
                                    : errors.first().toObject().value("reason"_L1).toString();
  } else {
    error.description = QString::fromUtf8(answer.body).trimmed();
  }
  // A 403 can mean a refused permission as well as too many calls, so it counts as a rate limit
  // only with one of these two reasons. A 429 needs no reason.
  error.rateLimited =
      answer.status == 429 ||
      (answer.status == 403 && (error.reason == u"userRateLimitExceeded"_s || error.reason == u"rateLimitExceeded"_s));
  // The other statuses keep the kind serviceError() chose.
  if (answer.status == 404) error.kind = Error::Kind::NotFound;
  if (answer.status == 400) error.kind = Error::Kind::InvalidInput;
  // Comes after both branches above, since either can leave the description empty.
  if (error.description.isEmpty()) error.description = u"Google Drive answered with status %1"_s.arg(answer.status);
  // Drive's messages are sentences, but those of a busy or failing service say nothing to a person.
  if (error.rateLimited)
    error.readable = u"Google Drive is busy, try again later"_s;
  else if (answer.status >= 500)
    error.readable = u"Google Drive is not available right now, try again later"_s;
  else if (error.reason == u"storageQuotaExceeded"_s || error.reason == u"quotaExceeded"_s)
    error.readable = u"There is not enough space left in Google Drive"_s;
  else if (answer.status == 401)
    error.readable = u"Google Drive did not accept the sign-in; sign in again"_s;
  // When none of the cases above applies, readable is still as serviceError() left it.
  return error;
}

// The common way from a DriveCall to a request; callers then adjust the result, for example with a
// download target or another kind.
CloudHttpRequest DriveClient::httpFor(const DriveCall& call) const {
  CloudHttpRequest http;
  http.method = call.method;
  // The target is already percent-encoded, so it is read as encoded text and not encoded a second
  // time. StrictMode gives an invalid URL for a malformed target where the tolerant mode would
  // repair it.
  http.url = base_.resolved(QUrl::fromEncoded(call.target(), QUrl::StrictMode));
  if (call.body) {
    http.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    http.body = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
  } else if (call.method != "GET") {
    http.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  }
  // The kind tells the transport whether the request may be repeated. A write could take effect
  // twice, so it goes once.
  http.kind = call.isRead() ? CloudHttpRequest::Kind::Read : CloudHttpRequest::Kind::WriteOnce;
  return http;
}

CloudRequest DriveClient::executeRaw(const DriveCall& call, Done<HttpAnswer> done) {
  return transport_->send(httpFor(call), std::move(done));
}

// A transport failure and an unreadable body reach the caller the same way, as the error of the
// one result.
CloudRequest DriveClient::execute(const DriveCall& call, Done<QJsonObject> done) {
  return executeRaw(call, [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
    if (!answer)
      done(answer.error());
    else
      done(decodeObject(*answer));
  });
}

namespace {

// Follows nextPageToken when asked to and hands on every page's object; one error and nothing else when
// any page fails.
struct PagedCall {
  DriveClient* client = nullptr;
  // Kept as the caller gave it; the call for a following page is this one with another pageToken.
  DriveCall call;
  bool all = false;
  QList<QJsonObject> pages;
  QSet<QString> tokens;  // of the pages asked for so far
  CloudRequest handle;
  OnceCallback<void(CloudResult<QList<QJsonObject>>)> done;

  // Sets up the shared state and asks for the first page. The caller gets the same handle that
  // later pages are set on, so it stands for the whole listing.
  static CloudRequest run(DriveClient& client, const DriveCall& call, bool all,
                          OnceCallback<void(CloudResult<QList<QJsonObject>>)> done) {
    auto paged = std::make_shared<PagedCall>();
    paged->client = &client;
    paged->call = call;
    paged->all = all;
    paged->done = std::move(done);
    paged->handle = CloudRequest::make();
    // A listing may start in the middle. Its own starting token counts as read, so a call that
    // starts at A and is led through B back to A stops there.
    for (const auto& [name, value] : call.params)
      if (name == u"pageToken"_s) paged->tokens.insert(value);
    CloudRequest handle = paged->handle;
    paged->fetch(paged, call);
    return handle;
  }

  // A service that names a page already read, or pages without end, would be asked for ever.
  std::optional<CloudError> endless(const QString& next) {
    // Comes before the insert below, or every token would look like a repeat.
    if (tokens.contains(next)) {
      return CloudError::make(
          Error::Kind::Service, 200, {},
          u"Google Drive named a page of the listing it had already sent; the listing was stopped after %1 pages"_s.arg(
              pages.size()));
    }
    // The page just read is already counted. With a limit of 3, a third page that names a fourth
    // stops the listing, while a third page without a token completes it.
    if (pages.size() >= client->pageLimit()) {
      return CloudError::make(
          Error::Kind::Service, 200, {},
          u"Google Drive sent more than %1 pages for one listing; the listing was stopped"_s.arg(client->pageLimit()));
    }
    tokens.insert(next);
    return std::nullopt;
  }

  // The callback holds self, which keeps the state alive while the request is out. It then either
  // finishes the listing or calls fetch() again for the next page.
  void fetch(const std::shared_ptr<PagedCall>& self, const DriveCall& page) {
    handle.setCurrentStep(client->execute(page, [self](CloudResult<QJsonObject> object) {
      if (!object) {
        // done runs only when finish() agrees, which keeps a cancelled listing silent. The pages
        // read so far are dropped.
        if (self->handle.finish()) self->done(object.error());
        return;
      }
      // Must come before endless(), whose limit and message count this page too.
      self->pages << *object;
      const QString next = object->value("nextPageToken"_L1).toString();
      if (self->all && !next.isEmpty()) {
        if (auto stop = self->endless(next)) {
          if (self->handle.finish()) self->done(std::move(*stop));
          return;
        }
        DriveCall following = self->call;
        following.params = withPageToken(following.params, next);
        self->fetch(self, following);
        return;
      }
      if (self->handle.finish()) self->done(std::move(self->pages));
    }));
  }
};

}  // namespace

// The setting is read here, at the start; changing it later does not affect a listing under way.
CloudRequest DriveClient::listFiles(const DriveCall& call, Done<DriveFileList> done) {
  return listFiles(call, fetchAllPages_, std::move(done));
}

CloudRequest DriveClient::listFiles(const DriveCall& call, bool all, Done<DriveFileList> done) {
  return PagedCall::run(*this, call, all, [all, done = std::move(done)](CloudResult<QList<QJsonObject>> pages) mutable {
    if (!pages) {
      done(pages.error());
      return;
    }
    DriveFileList merged;
    for (const QJsonObject& page : *pages) {
      DriveFileList one = parseFileList(page);
      merged.files += one.files;
      // One page with a "files" array is enough to make the merged list count as having one, and
      // one incomplete page makes the whole search incomplete.
      merged.filesPresent = merged.filesPresent || one.filesPresent;
      merged.incompleteSearch = merged.incompleteSearch || one.incompleteSearch;
      // With a single page its token is passed on, so the caller can ask for the next one. With
      // all pages nothing is left to follow and the token is empty.
      merged.nextPageToken = all ? QString() : one.nextPageToken;
    }
    done(std::move(merged));
  });
}

CloudRequest DriveClient::file(const DriveCall& call, Done<DriveFile> done) {
  return execute(call, [done = std::move(done)](CloudResult<QJsonObject> object) mutable {
    if (!object)
      done(object.error());
    else
      done(DriveFile::parse(*object));
  });
}

CloudRequest DriveClient::listDrives(const DriveCall& call, Done<QList<DriveDrive>> done) {
  return listDrives(call, fetchAllPages_, std::move(done));
}

// The result is a plain list with no room for a token, so with allPages off the caller gets one
// page's drives and no sign of further ones.
CloudRequest DriveClient::listDrives(const DriveCall& call, bool allPages, Done<QList<DriveDrive>> done) {
  return PagedCall::run(*this, call, allPages, [done = std::move(done)](CloudResult<QList<QJsonObject>> pages) mutable {
    if (!pages) {
      done(pages.error());
      return;
    }
    QList<DriveDrive> drives;
    for (const QJsonObject& page : *pages) {
      for (const QJsonValue& drive : page.value("drives"_L1).toArray()) {
        drives << DriveDrive{json::string(drive.toObject(), "id"_L1), json::string(drive.toObject(), "name"_L1)};
      }
    }
    done(std::move(drives));
  });
}

// Fetches one page whatever fetchAllPages() says; the caller follows the tokens itself.
CloudRequest DriveClient::listChanges(const DriveCall& call, Done<DriveChangeList> done) {
  return execute(call, [done = std::move(done)](CloudResult<QJsonObject> object) mutable {
    if (!object) {
      done(object.error());
      return;
    }
    DriveChangeList list;
    for (const QJsonValue& value : object->value("changes"_L1).toArray()) {
      const QJsonObject change = value.toObject();
      DriveChange parsed;
      parsed.fileId = json::string(change, "fileId"_L1);
      parsed.removed = change.value("removed"_L1).toBool();
      // A removed item may come without a "file" object; parsed.file is then left unset and fileId
      // tells which item it was.
      if (change.value("file"_L1).isObject()) parsed.file = DriveFile::parse(change.value("file"_L1).toObject());
      list.changes << parsed;
    }
    // Drive sends nextPageToken while more changes wait and newStartPageToken on the last page.
    // The one that is missing becomes an empty string.
    list.nextPageToken = object->value("nextPageToken"_L1).toString();
    list.newStartPageToken = object->value("newStartPageToken"_L1).toString();
    done(std::move(list));
  });
}

// An answer without the field gives an empty token, not an error.
CloudRequest DriveClient::startPageToken(Done<QString> done) {
  return execute(DriveCall::startPageToken(), [done = std::move(done)](CloudResult<QJsonObject> object) mutable {
    if (!object)
      done(object.error());
    else
      done(object->value("startPageToken"_L1).toString());
  });
}

// Batches --------------------------------------------------------------------------------------------

CloudRequest DriveClient::sendBatch(const QList<DriveCall>& calls, Done<QList<DriveBatchPart>> done) {
  // The counter goes up once per batch and marks both the ids and the boundary, so two batches of
  // one client share neither.
  const QString prefix = u"pelmora-%1"_s.arg(++batchCounter_);
  const QByteArray boundary = "pelmora_batch_" + QByteArray::number(batchCounter_);
  CloudHttpRequest http;
  http.kind = CloudHttpRequest::Kind::WriteOnce;  // its calls may write
  http.method = "POST";
  http.url = base_.resolved(QUrl(u"/batch/drive/v3"_s));
  http.headers = {{"Content-Type", "multipart/mixed; boundary=" + boundary}};
  http.body = drivebatch::write(calls, boundary, prefix);
  const qsizetype count = calls.size();
  return transport_->send(
      std::move(http), [prefix, count, done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
        if (!answer) {
          done(answer.error());
          return;
        }
        // The service picks its own boundary for the answer, so it is taken from the answer's
        // Content-Type and not from the one sent.
        const auto answers = drivebatch::parse(answer->body, answer->header("Content-Type"));
        if (!answers) {
          done(undecodable(answer->status));
          return;
        }
        QList<DriveBatchPart> parts;
        // Goes by the calls, not by the answers, so the parts keep the order of the calls even if
        // the service mixes them up.
        for (qsizetype i = 0; i < count; ++i) {
          // Has to match the ids drivebatch::write() gives the calls, counted from 1: the first
          // call of batch 7 is "pelmora-7+1".
          const QString id = prefix + u'+' + QString::number(i + 1);
          DriveBatchPart part;
          part.contentId = id;
          // Stands if no answer carries this id; the other parts are not affected.
          part.result = CloudError::make(Error::Kind::Service, 0, {}, u"Google Drive gave no answer for this call"_s);
          for (const drivebatch::Answer& one : *answers) {
            QString got = QString::fromUtf8(one.contentId).trimmed();
            // Brackets go first, then the nine characters of "response-": "<response-pelmora-7+2>"
            // becomes "response-pelmora-7+2" and then "pelmora-7+2".
            if (got.startsWith(u'<') && got.endsWith(u'>')) got = got.mid(1, got.size() - 2);
            if (got.startsWith(u"response-"_s)) got = got.mid(9);
            if (got != id) continue;
            // Wrapped as an answer of its own, so a part is decoded and its errors are read just
            // as for a single call.
            HttpAnswer inner;
            inner.status = one.status;
            inner.headers = one.headers;
            inner.body = one.body;
            part.status = one.status;
            if (one.status >= 200 && one.status < 300)
              part.result = decodeObject(inner);
            else
              part.result = DriveClient::parseError(inner);
            // The first answer with the id counts; a duplicate is ignored.
            break;
          }
          parts << std::move(part);
        }
        done(std::move(parts));
      });
}

// Sends a long list of calls as batches one after the other: the next group goes out only once the
// one before has been answered.
struct DriveBatchRun {
  DriveClient* client = nullptr;
  QList<DriveCall> calls;
  qsizetype next = 0;
  QList<DriveBatchPart> parts;
  CloudRequest handle;
  DriveClient::Done<QList<DriveBatchPart>> done;

  void sendNext(const std::shared_ptr<DriveBatchRun>& self) {
    // mid() stops at the end of the list, so 250 calls go as 100, 100 and 50, with next at 100,
    // 200 and 250 afterwards.
    const QList<DriveCall> group = calls.mid(next, DriveClient::kBatchLimit);
    next += group.size();
    handle.setCurrentStep(client->sendBatch(group, [self](CloudResult<QList<DriveBatchPart>> parts) {
      if (!parts) {
        // The parts of earlier groups are dropped with the error, although their calls may already
        // have taken effect on the service.
        if (self->handle.finish()) self->done(parts.error());
        return;
      }
      self->parts += *parts;
      if (self->next < self->calls.size()) {
        self->sendNext(self);
        return;
      }
      if (self->handle.finish()) self->done(std::move(self->parts));
    }));
  }
};

CloudRequest DriveClient::batch(const QList<DriveCall>& calls, Done<QList<DriveBatchPart>> done) {
  auto run = std::make_shared<DriveBatchRun>();
  run->client = this;
  run->calls = calls;
  run->done = std::move(done);
  run->handle = CloudRequest::make();
  CloudRequest handle = run->handle;
  // An empty list must not reach sendNext(), which would send a batch without parts.
  if (calls.isEmpty()) {
    // Nothing to send: answer on a later turn, as every call does.
    handle.setCurrentStep(transport_->later([run] {
      if (run->handle.finish()) run->done(QList<DriveBatchPart>());
    }));
    return handle;
  }
  run->sendNext(run);
  return handle;
}

// Media ----------------------------------------------------------------------------------------------

CloudRequest DriveClient::download(const QString& fileId, const DriveParams& params,
                                   const std::filesystem::path& destination, qint64 expectedSize,
                                   const QString& md5Checksum, ProgressFn progress, Done<pelmora::Done> done) {
  DriveParams all = params;
  // Asks for the file's bytes; without it the same path answers with the metadata.
  all.append({u"alt"_s, u"media"_s});
  CloudHttpRequest http = httpFor(DriveCall::getFile(fileId, all));
  http.downloadTo = destination;
  http.expectedSize = expectedSize;
  if (!md5Checksum.isEmpty()) {
    // One digest is shared by the request, which is to run the body through it, and by the check,
    // which compares it with the checksum afterwards.
    auto digest = std::make_shared<ContentDigest>(ContentDigest::Kind::Md5);
    http.digest = digest;
    http.validate = [digest, md5Checksum](const HttpAnswer&, qint64 bodyBytes) {
      return damagedUnlessMatching(*digest, bodyBytes, md5Checksum);
    };
  }
  // Inside this class Done is the callback type, so the empty success value needs its namespace.
  return transport_->send(
      std::move(http),
      [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
        if (!answer)
          done(answer.error());
        else
          done(pelmora::Done{});
      },
      std::move(progress));
}

CloudRequest DriveClient::exportFile(const QString& fileId, const QString& mimeType,
                                     const std::filesystem::path& destination, ProgressFn progress,
                                     Done<pelmora::Done> done) {
  // The id is percent-encoded so that a slash or question mark in it cannot change the path. No
  // size or checksum is set, so the export is not compared with either.
  DriveCall call{"GET",
                 u"/drive/v3/files/"_s + QString::fromLatin1(QUrl::toPercentEncoding(fileId)) + u"/export"_s,
                 {{u"mimeType"_s, mimeType}},
                 {}};
  CloudHttpRequest http = httpFor(call);
  http.downloadTo = destination;
  return transport_->send(
      std::move(http),
      [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
        if (!answer)
          done(answer.error());
        else
          done(pelmora::Done{});
      },
      std::move(progress));
}

// One resumable upload as a loop: sendFrom() sends bytes, answered() judges the reply, and then it
// sends on, asks with queryStatus() or finishes through finishWith(). The callbacks hold the
// shared pointer, which keeps the object alive between requests.
struct DriveUpload {
  // Every time the upload goes on from another place than where its last request ended counts: after a
  // break or a busy service, and when the service holds less than was sent, or less than before. A
  // session that creeps forward or goes back and forth would otherwise be sent the rest without end.
  static constexpr int kMaxResumes = 3;

  DriveClient* client = nullptr;
  std::filesystem::path file;
  // Read once at the start; the ranges, the completion request and the progress all rest on it.
  qint64 size = 0;
  QString mimeType;
  QUrl session;
  // Where the next request starts. It stays between 0 and size, and goes back when the session
  // holds less than was sent.
  qint64 offset = 0;
  qint64 sentEnd = 0;   // where the bytes of the last request sent end
  bool asking = false;  // the last request asked what the session holds
  int resumes = 0;
  ProgressFn progress;
  CloudRequest handle;
  DriveClient::Done<DriveFile> done;
  // One digest for the whole upload, because md5Checksum covers the whole file while a request may
  // carry just a piece of it.
  std::shared_ptr<ContentDigest> digest = std::make_shared<ContentDigest>(ContentDigest::Kind::Md5);

  void finishWith(CloudResult<DriveFile> result) {
    if (handle.finish()) done(std::move(result));
  }

  // The file as made, unless its md5Checksum says other bytes arrived than the file's.
  void made(DriveFile file) {
    // Here file is the record from the answer and hides the path of the same name. Without a
    // checksum in the answer nothing is compared.
    if (file.md5Checksum.present() && !file.md5Checksum.value.isEmpty()) {
      if (auto damaged = damagedUnlessMatching(*digest, size, file.md5Checksum.value, u"Google Drive"_s)) {
        finishWith(*damaged);
        return;
      }
    }
    finishWith(std::move(file));
  }

  // The session's answer to a chunk or a status query.
  void answered(const std::shared_ptr<DriveUpload>& self, CloudResult<HttpAnswer> answer) {
    if (!answer) {
      // A broken connection or a failure on the service's side: ask what arrived and go on from there.
      // A busy or failing service is asked again only after the wait it names, or a back-off; one that
      // names a longer wait than the transport's longest fails the upload with its answer.
      const CloudError& error = answer.error();
      const bool busy = CloudTransport::isRetryable(error);
      // Tested before counting: with a limit of 3, the failures met at 0, 1 and 2 resumes go on
      // and the next one ends the upload.
      if ((busy || error.kind == Error::Kind::Network) && resumes < kMaxResumes) {
        // A broken connection needs no wait. An empty result means the wait asked for is too long;
        // it falls through to finishWith() and is not counted.
        const std::optional<Scheduler::Millis> wait =
            busy ? client->transport_->retryWait(resumes + 1, error) : Scheduler::Millis(0);
        if (wait) {
          ++resumes;
          if (!busy) {
            queryStatus(self);
            return;
          }
          handle.setCurrentStep(client->transport_->after(*wait, [self] { self->queryStatus(self); }));
          return;
        }
      }
      finishWith(error);
      return;
    }
    if (answer->status == 308) {
      // "Range: bytes=0-N": the session holds N + 1 bytes; no Range: nothing yet.
      const QByteArray range = answer->header("Range");
      // "bytes=0-262143" gives 262143 after the dash, and 262144 bytes held, since the range
      // includes its last byte.
      const qint64 held = range.isEmpty() ? 0 : range.mid(range.indexOf('-') + 1).toLongLong() + 1;
      // Checked before held becomes the offset, or the next range and length would lie outside the
      // file.
      if (held < 0 || held > size) {
        finishWith(CloudError::make(
            Error::Kind::Service, 308, {},
            u"Google Drive said it holds %1 bytes of a file of %2; the upload was stopped"_s.arg(held).arg(size)));
        return;
      }
      // Answering a question, the session says where to go on from; answering bytes sent, it should hold
      // them all, and anything less means sending again.
      const bool tookAll = !asking && held == sentEnd && held < size;
      // The count goes up only when bytes were sent and not all were kept, as the tests before it
      // fail first otherwise. If 262144 bytes were sent and 131072 held, that is one resume. A
      // reply to a question is not counted, because the break that led to it already was. A
      // session that holds the whole file but still answers 308 does count, and is then sent the
      // completing request.
      if (!asking && !tookAll && ++resumes > kMaxResumes) {
        finishWith(CloudError::make(
            Error::Kind::Service, 308, {},
            u"Google Drive kept only part of what was sent, %1 times; the upload was stopped"_s.arg(resumes)));
        return;
      }
      offset = held;
      sendFrom(self);
      return;
    }
    // Any accepted answer other than 308 means the upload is complete and describes the file.
    CloudResult<QJsonObject> object = decodeObject(*answer);
    if (!object)
      finishWith(object.error());
    else
      made(DriveFile::parse(*object));
  }

  void sendFrom(const std::shared_ptr<DriveUpload>& self) {
    CloudHttpRequest http;
    // The session keeps the offsets it took, so the chunk may go again after a break; after an error
    // answer the session is asked where it stands.
    http.kind = CloudHttpRequest::Kind::AgainAfterBreak;
    http.method = "PUT";
    http.url = session;
    http.acceptedStatuses = {308};  // "resume incomplete": the session says what it holds
    // A chunk size of 0 becomes the whole size, which the next line cuts down to what is left.
    const qint64 chunk = client->uploadChunkSize_ > 0 ? client->uploadChunkSize_ : size;
    // With a size of 600000, chunks of 262144 and an offset of 524288, the last length is 75712
    // and the range reads "bytes 524288-599999/600000".
    const qint64 length = std::min(chunk, size - offset);
    http.headers = {{"Content-Type", mimeType.toUtf8()}};
    if (length <= 0) {
      // Nothing left to send (an empty file, or the session holds it all): this completes the upload.
      http.headers.append({QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)});
    } else {
      http.headers.append({QByteArray("Content-Range"), "bytes " + QByteArray::number(offset) + '-' +
                                                            QByteArray::number(offset + length - 1) + '/' +
                                                            QByteArray::number(size)});
      http.uploadFile = file;
      http.uploadOffset = offset;
      http.uploadLength = length;
      http.digest = digest;
    }
    // Both values must be set before sending, as answered() uses them to judge the reply to this
    // request.
    asking = false;
    sentEnd = offset + std::max<qint64>(0, length);
    // The transport counts from the start of this request; adding base makes the progress that of
    // the whole file.
    const qint64 base = offset;
    handle.setCurrentStep(client->transport_->send(
        std::move(http), [self](CloudResult<HttpAnswer> answer) { self->answered(self, std::move(answer)); },
        [self, base](const TransferProgress& sent) {
          if (self->progress) self->progress({base + sent.done, self->size});
        }));
  }

  // Sends no bytes, just the total size. If the session turns out to have everything, the reply is
  // the finished file and answered() takes it as such.
  void queryStatus(const std::shared_ptr<DriveUpload>& self) {
    CloudHttpRequest http;
    http.kind = CloudHttpRequest::Kind::Read;  // it only asks
    http.method = "PUT";
    http.url = session;
    http.acceptedStatuses = {308};
    http.headers = {{"Content-Type", mimeType.toUtf8()}, {"Content-Range", "bytes */" + QByteArray::number(size)}};
    // Makes answered() accept whatever offset comes back without comparing it with sentEnd.
    asking = true;
    handle.setCurrentStep(client->transport_->send(
        std::move(http), [self](CloudResult<HttpAnswer> answer) { self->answered(self, std::move(answer)); }));
  }
};

CloudRequest DriveClient::uploadResumable(const std::filesystem::path& file, const QJsonObject& metadata,
                                          const QString& mimeType, const DriveParams& params, const QString& existingId,
                                          ProgressFn progress, Done<DriveFile> done) {
  auto upload = std::make_shared<DriveUpload>();
  upload->client = this;
  upload->file = file;
  upload->mimeType = mimeType.isEmpty() ? u"application/octet-stream"_s : mimeType;
  upload->progress = std::move(progress);
  upload->done = std::move(done);
  upload->handle = CloudRequest::make();
  CloudRequest handle = upload->handle;

  const auto size = fileSize(file);
  // A new file is a POST to the collection, and new content for an existing one a PATCH to its id.
  // The metadata goes as the JSON body of this opening request.
  DriveParams all{{u"uploadType"_s, u"resumable"_s}};
  all += params;
  DriveCall start{existingId.isEmpty() ? QByteArray("POST") : QByteArray("PATCH"),
                  existingId.isEmpty()
                      ? u"/upload/drive/v3/files"_s
                      : u"/upload/drive/v3/files/"_s + QString::fromLatin1(QUrl::toPercentEncoding(existingId)),
                  all, metadata};
  // Opening a session makes no file, so it may go again like a read.
  CloudHttpRequest http = httpFor(start);
  http.kind = CloudHttpRequest::Kind::Read;
  // Appended, so the Content-Type of the JSON metadata stays; these extra headers describe the
  // file that will follow.
  http.headers.append({QByteArray("X-Upload-Content-Type"), upload->mimeType.toUtf8()});
  // Asks whether the size could be read, not whether it is zero: an empty file goes on and is
  // completed without sending bytes.
  if (size) {
    upload->size = *size;
    http.headers.append({QByteArray("X-Upload-Content-Length"), QByteArray::number(*size)});
  } else {
    // Unreadable: the first chunk request reports it; the service is not asked for a session.
    handle.setCurrentStep(transport_->later([upload, file] {
      upload->finishWith(CloudError::io(u"Unable to read "_s + QString::fromStdString(file.string())));
    }));
    return handle;
  }
  handle.setCurrentStep(transport_->send(std::move(http), [upload](CloudResult<HttpAnswer> answer) {
    if (!answer) {
      upload->finishWith(answer.error());
      return;
    }
    const QByteArray location = answer->header("Location");
    if (location.isEmpty()) {
      upload->finishWith(undecodable(answer->status));
      return;
    }
    // A relative Location is resolved against the address that answered; an absolute one is taken
    // as it is.
    const QUrl session = answer->url.resolved(QUrl::fromEncoded(location));
    // The session's requests carry the account's token: it goes nowhere but to the service itself.
    if (!sameOrigin(session, upload->client->base_)) {
      // The message names just the scheme, host and port, so the rest of the session's address
      // does not end up in it.
      upload->finishWith(CloudError::make(
          Error::Kind::Service, answer->status, {},
          u"Google Drive gave an upload address outside the service (%1); the file was not sent there"_s.arg(
              session.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                  .toDisplayString())));
      return;
    }
    // Must be set before sendFrom(), which sends to it; later chunks and questions use the same
    // address.
    upload->session = session;
    upload->sendFrom(upload);
  }));
  return handle;
}

}  // namespace pelmora
