#include "CloudTransport.h"

#include "platform/FileOps.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kErrorBodyLimit = 1 << 20;
constexpr qint64 kInMemoryChunk = 16 << 20;

QString nativeToQString(const std::filesystem::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

// The template of the temporary file a download streams into beside its destination: "." + name +
// ".XXXXXX.part" while that fits in a file name, else a fixed short one, so that any name that fits the
// file system can be downloaded.
QString temporaryDownloadName(const std::filesystem::path& name) {
  constexpr qsizetype kNameMax = 255;
  const QString readable = u'.' + nativeToQString(name) + u".XXXXXX.part"_s;
  if (QFile::encodeName(readable).size() <= kNameMax) return readable;
  return u".download.XXXXXX.part"_s;
}

// A request body that can be read only once. Qt sends a request again by itself when its connection
// breaks before the answer; for a write that could repeat it on the service, so a write's body refuses
// to rewind once read, and Qt then fails the request instead (ContentReSendError).
class BodyDevice : public QIODevice {
 public:
  explicit BodyDevice(bool oneShot) : oneShot_(oneShot) {}

  bool isSequential() const override { return false; }
  bool seek(qint64 pos) override {
    if (pos < 0 || pos > size()) return false;
    if (oneShot_ && pos < highest_) return false;
    return QIODevice::seek(pos);
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 left = size() - pos();
    if (left <= 0) return 0;
    const qint64 got = readAt(pos(), data, std::min(maxSize, left));
    if (got > 0) highest_ = std::max(highest_, pos() + got);
    return got;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  virtual qint64 readAt(qint64 pos, char* data, qint64 count) = 0;

 private:
  bool oneShot_;
  qint64 highest_ = 0;
};

class BytesDevice final : public BodyDevice {
 public:
  BytesDevice(QByteArray bytes, bool oneShot) : BodyDevice(oneShot), bytes_(std::move(bytes)) {
    open(QIODevice::ReadOnly);
  }
  qint64 size() const override { return bytes_.size(); }

 protected:
  qint64 readAt(qint64 pos, char* data, qint64 count) override {
    std::copy_n(bytes_.constData() + pos, count, data);
    return count;
  }

 private:
  QByteArray bytes_;
};

// Bytes [offset, offset + length) of a file, read on demand, so an upload never holds the file in memory.
class FileSliceDevice final : public BodyDevice {
 public:
  FileSliceDevice(const std::filesystem::path& path, qint64 offset, qint64 length, bool oneShot)
      : BodyDevice(oneShot), file_(nativeToQString(path)), offset_(offset), length_(length) {}

  bool openSlice() {
    if (!file_.open(QIODevice::ReadOnly)) return false;
    if (length_ < 0 || file_.size() < offset_ + length_) return false;
    return open(QIODevice::ReadOnly);
  }
  QString fileError() const { return file_.errorString(); }
  qint64 size() const override { return length_; }

 protected:
  qint64 readAt(qint64 pos, char* data, qint64 count) override {
    if (!file_.seek(offset_ + pos)) return -1;
    return file_.read(data, count);
  }

 private:
  QFile file_;
  qint64 offset_;
  qint64 length_;
};

}  // namespace

double TransferProgress::fraction() const {
  if (total <= 0) return 0.0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

QByteArray HttpAnswer::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// CloudRequest ----------------------------------------------------------------------------------------

CloudRequest CloudRequest::make() { return CloudRequest(std::make_shared<detail::CallState>()); }

void CloudRequest::cancel() {
  if (!state_ || !state_->active) return;
  state_->active = false;
  CloudRequest step = std::move(state_->step);
  auto onCancel = std::move(state_->onCancel);
  state_->step = {};
  state_->onCancel = nullptr;
  step.cancel();
  if (onCancel) onCancel();
}

void CloudRequest::setCancelAction(std::function<void()> action) const {
  if (state_) state_->onCancel = std::move(action);
}

bool CloudRequest::isActive() const { return state_ && state_->active; }

void CloudRequest::setCurrentStep(CloudRequest step) const {
  if (state_) state_->step = std::move(step);
}

bool CloudRequest::finish() const {
  if (!state_ || !state_->active) return false;
  state_->active = false;
  state_->step = {};
  state_->onCancel = nullptr;
  return true;
}

// HttpExchange ----------------------------------------------------------------------------------------

// One request with its retries. Lives until its answer is delivered or it is cancelled, then deletes
// itself on a later turn of the event loop (it may be cancelled from inside its own callbacks).
class HttpExchange final : public QObject {
 public:
  HttpExchange(CloudTransport& transport, CloudHttpRequest call, OnceCallback<void(CloudResult<HttpAnswer>)> done,
               ProgressFn progress)
      : transport_(&transport), call_(std::move(call)), done_(std::move(done)), progress_(std::move(progress)) {}

  ~HttpExchange() override { release(); }

  // Never answers before it returns: a failure found at once is delivered on a later turn, so the
  // caller always holds the handle first.
  void start() {
    starting_ = true;
    std::shared_ptr<Authorizer> authorizer = transport_->authorizer_;
    if (!authorizer) {
      sendWith({});
    } else {
      QPointer<HttpExchange> self(this);
      authorizer->authorize([self](CloudResult<QByteArray> authorization) {
        if (!self || !self->transport_) return;
        if (!authorization) {
          self->deliver(authorization.error());
          return;
        }
        self->sendWith(*authorization);
      });
    }
    starting_ = false;
  }

  // Frees everything; the completion never runs.
  void cancel() {
    done_ = nullptr;
    progress_ = nullptr;
    release();
    if (transport_) transport_->forget(this);
    transport_ = nullptr;
    deleteLater();
  }

  // The transport is going away.
  void detach() {
    transport_ = nullptr;
    done_ = nullptr;
    progress_ = nullptr;
    release();
    delete this;
  }

 private:
  void release() {
    retry_.cancel();
    if (reply_) {
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    temp_.reset();  // removes an unfinished download
  }

  void sendWith(const QByteArray& authorization) {
    QNetworkRequest request(call_.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : call_.headers) request.setRawHeader(name, value);
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    authorization_ = authorization;

    errorBody_.clear();
    status_ = 0;
    if (!call_.downloadTo.empty() && !temp_) {
      received_ = 0;
      const std::filesystem::path folder = call_.downloadTo.parent_path();
      temp_ = std::make_unique<QTemporaryFile>(nativeToQString(folder) + u'/' +
                                               temporaryDownloadName(call_.downloadTo.filename()));
      if (!temp_->open()) {
        const QString reason = temp_->errorString();
        temp_.reset();
        deliver(CloudError::io(u"Unable to write into "_s + nativeToQString(folder) + u": "_s + reason));
        return;
      }
    }

    QNetworkAccessManager& network = transport_->network_;
    // Reads may be sent again by Qt after a broken connection; writes never. Qt also rewinds the body
    // of any request answered 308 (its "permanent redirect"), which is how a resumable upload session
    // answers every chunk; sending those bytes again is harmless there, since the session keeps offsets.
    const bool oneShot = !call_.retryable && !call_.acceptedStatuses.contains(308);
    if (isRanged()) {
      const qint64 last = std::min(received_ + call_.rangeSize, call_.expectedSize) - 1;
      request.setRawHeader("Range", "bytes=" + QByteArray::number(received_) + '-' + QByteArray::number(last));
    }
    rangeStart_ = received_;
    if (!call_.uploadFile.empty() && !oneShot && call_.uploadLength <= kInMemoryChunk) {
      // Qt forwards a device's bytes to its HTTP thread 16 KiB at a time, each a turn of this thread's
      // event loop; a bounded chunk that may be sent again goes over as one array instead.
      FileSliceDevice slice(call_.uploadFile, call_.uploadOffset, call_.uploadLength, false);
      QByteArray bytes;
      if (slice.openSlice()) bytes = slice.readAll();
      if (bytes.size() != call_.uploadLength) {
        deliver(CloudError::io(u"Unable to read "_s + nativeToQString(call_.uploadFile) + u": "_s + slice.fileError()));
        return;
      }
      request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
      reply_ = network.sendCustomRequest(request, call_.method, bytes);
    } else {
      BodyDevice* body = nullptr;
      if (!call_.uploadFile.empty()) {
        auto device =
            std::make_unique<FileSliceDevice>(call_.uploadFile, call_.uploadOffset, call_.uploadLength, oneShot);
        if (!device->openSlice()) {
          deliver(
              CloudError::io(u"Unable to read "_s + nativeToQString(call_.uploadFile) + u": "_s + device->fileError()));
          return;
        }
        body = device.release();
      } else {
        body = new BytesDevice(call_.body, oneShot);
      }
      if (body->size() > 0 || call_.method != "GET") {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
      }
      reply_ = network.sendCustomRequest(request, call_.method, body);
      // Qt reads the body until the reply is gone, also after an abort.
      body->setParent(reply_);
    }
    sentHighest_ = 0;
    if (temp_) reply_->setReadBufferSize(1 << 20);
    connect(reply_, &QNetworkReply::metaDataChanged, this,
            [this] { status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
    connect(reply_, &QNetworkReply::readyRead, this, &HttpExchange::readBody);
    connect(reply_, &QNetworkReply::finished, this, &HttpExchange::finished);
    if (!call_.uploadFile.empty()) {
      connect(reply_, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (sent < sentHighest_ || (sent == 0 && total <= 0)) return;  // Qt's closing (0, 0)
        sentHighest_ = sent;
        if (progress_) progress_({sent, total > 0 ? total : call_.uploadLength});
      });
    } else if (!call_.downloadTo.empty()) {
      connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
        if (!writesToFile() || !progress_) return;
        if (isRanged())
          progress_({rangeStart_ + got, call_.expectedSize});
        else
          progress_({got, total > 0 ? total : call_.expectedSize});
      });
    }
  }

  bool isSuccess(int status) const {
    return (status >= 200 && status < 300) || call_.acceptedStatuses.contains(status);
  }
  bool writesToFile() const { return temp_ && status_ >= 200 && status_ < 300; }
  bool isRanged() const {
    return temp_ && call_.method == "GET" && call_.rangeSize > 0 && call_.expectedSize > call_.rangeSize;
  }

  void readBody() {
    if (!reply_) return;
    if (status_ == 0) status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (writesToFile()) {
      while (reply_->bytesAvailable() > 0) {
        const QByteArray chunk = reply_->read(1 << 20);
        if (temp_->write(chunk) != chunk.size()) {
          const QString reason = temp_->errorString();
          finishWith(CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + reason));
          return;
        }
        received_ += chunk.size();
      }
    } else if (temp_ || !isSuccess(status_)) {
      const QByteArray chunk = reply_->readAll();
      if (errorBody_.size() < kErrorBodyLimit) errorBody_ += chunk.left(kErrorBodyLimit - errorBody_.size());
    } else {
      errorBody_ += reply_->readAll();  // the answer of a call without a file
    }
  }

  void finished() {
    if (!reply_) return;
    readBody();
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.url = reply->url();
    for (const auto& [name, value] : reply->rawHeaderPairs()) answer.headers.append({name, value});
    answer.body = std::move(errorBody_);
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString errorText = reply->errorString();
    reply_ = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    // An answer that broke off is a failure whatever its status line said.
    const bool broken = networkError != QNetworkReply::NoError && (answer.status == 0 || isSuccess(answer.status));
    if (broken) {
      finishWith(CloudError::network(networkError == QNetworkReply::ContentReSendError
                                         ? u"The connection broke while the request was sent; it was not sent again"_s
                                         : errorText));
      return;
    }
    if (!isSuccess(answer.status)) {
      CloudError error = transport_->parseError_(answer);
      if (answer.status == 401 && renewAuthorization(error)) return;
      finishWith(std::move(error));
      return;
    }
    if (answer.status == 206 && isRanged()) {
      // "Content-Range: bytes FIRST-LAST/TOTAL" must continue where the file stands.
      const QByteArray range = answer.header("Content-Range");
      const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
      if (!range.startsWith("bytes ") || first != rangeStart_) {
        finishWith(CloudError::network(u"The service sent another part of the file than asked for"_s));
        return;
      }
      if (received_ < call_.expectedSize) {
        start();  // the next range, into the same temporary file
        return;
      }
    }
    if (call_.validate) {
      if (auto invalid = call_.validate(answer, temp_ ? received_ : answer.body.size())) {
        finishWith(*invalid);
        return;
      }
    }
    if (temp_ && call_.expectedSize >= 0 && received_ != call_.expectedSize) {
      finishWith(
          CloudError::network(u"The download ended after %1 of %2 bytes"_s.arg(received_).arg(call_.expectedSize)));
      return;
    }
    if (temp_ && !placeDownload()) return;
    deliver(std::move(answer));
  }

  // Asks the authorizer once for a renewed authorization and sends the whole request again with it: the
  // body is read afresh from its file and a download starts over in a new temporary file. The service did
  // nothing with a refused request, so even a write may go again. False when there is nothing to renew.
  bool renewAuthorization(const CloudError& refusal) {
    const std::shared_ptr<Authorizer> authorizer = transport_->authorizer_;
    if (renewed_ || !authorizer) return false;
    renewed_ = true;
    temp_.reset();
    QPointer<HttpExchange> self(this);
    authorizer->refused(authorization_, refusal, [self](CloudResult<QByteArray> authorization) {
      if (!self || !self->transport_) return;
      if (!authorization) {
        self->deliver(authorization.error());
        return;
      }
      self->sendWith(*authorization);
    });
    return true;
  }

  bool placeDownload() {
    if (!temp_->flush()) {
      finishWith(
          CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + temp_->errorString()));
      return false;
    }
    temp_->close();
    const std::filesystem::path tempPath(QFile::encodeName(temp_->fileName()).toStdString());
    if (auto moved = FileOps().move(tempPath, call_.downloadTo); !moved) {
      finishWith(CloudError::from(moved.error()));
      return false;
    }
    temp_->setAutoRemove(false);
    temp_.reset();
    return true;
  }

  // Retries a read when the service asked to slow down or failed on its side, else delivers the error.
  void finishWith(CloudError error) {
    if (reply_) {
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    temp_.reset();
    if (call_.retryable && CloudTransport::isRetryable(error) && attempt_ < transport_->maxRetries_) {
      ++attempt_;
      const Scheduler::Millis wait = CloudTransport::backoff(attempt_, error.retryAfterSecs);
      if (wait <= transport_->longestWait_) {
        qCDebug(lcPlatform) << "retrying" << call_.method << call_.url.path() << "in" << wait.count() << "ms after"
                            << error.status;
        retry_ = transport_->scheduler_.after(wait, [this] { start(); });
        return;
      }
    }
    deliver(std::move(error));
  }

  void deliver(CloudResult<HttpAnswer> result) {
    PELMORA_ASSERT_MAIN_THREAD();
    if (starting_) {
      release();
      QPointer<HttpExchange> self(this);
      auto pending = std::make_shared<CloudResult<HttpAnswer>>(std::move(result));
      transport_->scheduler_.post([self, pending] {
        if (self && self->transport_) self->deliver(std::move(*pending));
      });
      return;
    }
    auto done = std::move(done_);
    done_ = nullptr;
    progress_ = nullptr;
    release();
    if (transport_) transport_->forget(this);
    transport_ = nullptr;
    deleteLater();
    if (done) done(std::move(result));
  }

  CloudTransport* transport_;
  CloudHttpRequest call_;
  OnceCallback<void(CloudResult<HttpAnswer>)> done_;
  ProgressFn progress_;
  QNetworkReply* reply_ = nullptr;
  std::unique_ptr<QTemporaryFile> temp_;
  QByteArray errorBody_;
  qint64 received_ = 0;
  qint64 sentHighest_ = 0;
  qint64 rangeStart_ = 0;
  int status_ = 0;
  int attempt_ = 0;
  bool starting_ = false;
  QByteArray authorization_;  // of the request in flight
  bool renewed_ = false;
  ScheduledTask retry_;
};

// CloudTransport --------------------------------------------------------------------------------------

CloudTransport::CloudTransport(QNetworkAccessManager& network, Scheduler& scheduler,
                               std::shared_ptr<Authorizer> authorizer, ErrorParser parseError)
    : network_(network),
      scheduler_(scheduler),
      authorizer_(std::move(authorizer)),
      parseError_(std::move(parseError)) {}

CloudTransport::~CloudTransport() {
  const std::set<HttpExchange*> live = std::move(live_);
  live_.clear();
  for (HttpExchange* exchange : live) exchange->detach();
}

void CloudTransport::forget(HttpExchange* exchange) { live_.erase(exchange); }

CloudRequest CloudTransport::send(CloudHttpRequest call, OnceCallback<void(CloudResult<HttpAnswer>)> done,
                                  ProgressFn progress) {
  PELMORA_ASSERT_MAIN_THREAD();
  CloudRequest handle = CloudRequest::make();
  // The handle's state is captured weakly by nobody: the exchange runs the completion only while the
  // handle still says active.
  auto* exchange = new HttpExchange(
      *this, std::move(call),
      [handle, done = std::move(done)](CloudResult<HttpAnswer> result) mutable {
        if (handle.finish()) done(std::move(result));
      },
      std::move(progress));
  live_.insert(exchange);
  QPointer<HttpExchange> weak(exchange);
  handle.setCancelAction([weak] {
    if (weak) weak->cancel();
  });
  exchange->start();
  return handle;
}

CloudRequest CloudTransport::later(std::function<void()> fn) {
  CloudRequest handle = CloudRequest::make();
  auto task = std::make_shared<ScheduledTask>(scheduler_.after(Scheduler::Millis(0), [handle, fn = std::move(fn)] {
    if (handle.isActive()) fn();
  }));
  handle.setCancelAction([task] { task->cancel(); });
  return handle;
}

bool CloudTransport::isRetryable(const CloudError& error) {
  return error.rateLimited || error.status == 429 || (error.status >= 500 && error.status <= 599);
}

Scheduler::Millis CloudTransport::backoff(int attempt, std::optional<int> retryAfterSecs) {
  const qint64 exponential = 1000LL << std::clamp(attempt - 1, 0, 16);
  const qint64 asked = retryAfterSecs ? qint64(*retryAfterSecs) * 1000 : 0;
  return Scheduler::Millis(std::max(exponential, asked));
}

CloudError serviceError(const HttpAnswer& answer) {
  CloudError error;
  error.kind = Error::Kind::Service;
  error.status = answer.status;
  error.body = answer.body;
  bool ok = false;
  const int retryAfter = answer.header("Retry-After").trimmed().toInt(&ok);
  if (ok && retryAfter >= 0) error.retryAfterSecs = retryAfter;
  return error;
}

std::optional<qint64> fileSize(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<qint64>(size);
}

}  // namespace pelmora
