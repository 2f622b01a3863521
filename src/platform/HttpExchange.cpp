#include "HttpExchange.h"

#include "platform/ContentDigest.h"
#include "platform/CurlLibrary.h"
#include "platform/FileOps.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr qint64 kErrorBodyLimit = 1 << 20;
// An answer read into memory: far above any real page of a listing, far below what would hurt.
constexpr qint64 kAnswerLimit = 64 << 20;
// What curl reads from an upload's file per call, and its receive buffer.
constexpr long kUploadBlock = 1 << 20;
constexpr long kReceiveBuffer = 512 << 10;
constexpr int kSocketBuffer = 4 << 20;
// The most of a transfer's bytes that one turn of the event loop takes. Where bytes move faster than they
// are taken (a fast network, loopback), curl would go on within one call for tens of MiB, and a turn may
// bring several calls; the window would not be redrawn meanwhile. Each MiB costs the main thread a copy,
// into the disk's buffer or curl's; the checksum hashes the same buffers.
constexpr qint64 kTurnBytes = 1 << 20;
// The largest download fetched whole on the fetch thread: below it a file's request costs more than its
// bytes, above it the bytes go to disk as they come.
constexpr qint64 kFetchedWhole = 256 << 10;

// What a person is told of a request that got no whole answer; curl's own text goes to the log.
QString connectionFailureText(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return u"The service could not be found; check the network connection"_s;
    case CURLE_COULDNT_CONNECT: return u"The service could not be reached"_s;
    case CURLE_OPERATION_TIMEDOUT: return u"The service stopped answering"_s;
    default: return u"The connection was lost"_s;
  }
}

}  // namespace

HttpExchange::HttpExchange(CloudTransport& transport, CloudHttpRequest call,
                           OnceCallback<void(CloudResult<HttpAnswer>)> done, ProgressFn progress)
    : transport_(&transport),
      call_(std::move(call)),
      done_(std::move(done)),
      progress_(std::move(progress)),
      policy_(call_, transport),
      stall_(transport.scheduler_) {}

HttpExchange::~HttpExchange() { release(); }

void HttpExchange::start() {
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

void HttpExchange::cancel() {
  done_ = nullptr;
  progress_ = nullptr;
  release();
  if (transport_) transport_->forget(this);
  transport_ = nullptr;
  deleteLater();
}

void HttpExchange::detach() {
  transport_ = nullptr;
  done_ = nullptr;
  progress_ = nullptr;
  release();
  delete this;
}

void HttpExchange::release() {
  retry_.cancel();
  stopTransfer();
  download_.reset();
}

void HttpExchange::stopTransfer() {
  stall_.stop();
  if (easy_) {
    engine_->remove(easy_);
    api().easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (fetch_) {
    fetcher_->cancel(fetch_);
    fetch_.reset();
  }
  if (headerList_) api().slist_free_all(headerList_);
  headerList_ = nullptr;
  body_.reset();
}

void HttpExchange::sendWith(const QByteArray& authorization) {
  if (!engine_) engine_ = transport_->engine();
  if (!engine_) {
    deliver(CloudError::make(Error::Kind::Unknown, 0, {}, transport_->library_->failure()));
    return;
  }
  authorization_ = authorization;
  policy_.authorized();
  if (!call_.downloadTo.empty() && !download_) {
    download_ = std::make_unique<ResumableDownload>(call_);
    if (auto failed = download_->create()) {
      download_.reset();
      deliver(*failed);
      return;
    }
  }
  transmit();
}

void HttpExchange::transmit() {
  stopTransfer();
  policy_.sending();
  errorBody_.clear();
  headers_.clear();
  refusal_.reset();
  status_ = 0;
  bodyBytes_ = 0;
  sentHighest_ = 0;
  if (download_) {
    if (auto failed = download_->prepareSend()) {
      deliver(*failed);
      return;
    }
  }

  body_ = std::make_unique<RequestBody>();
  if (!call_.uploadFile.empty()) {
    if (auto failed = body_->openFile(call_.uploadFile, call_.uploadOffset, call_.uploadLength, call_.digest)) {
      deliver(CloudError::io(u"Unable to read "_s + displayPath(call_.uploadFile) + u": "_s + *failed));
      return;
    }
  } else {
    body_->setBytes(call_.body);
  }

  std::vector<QByteArray> headers;
  bool hasType = false;
  for (const auto& [name, value] : call_.headers) {
    hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    headers.push_back(name + ": " + value);
  }
  if (!authorization_.isEmpty()) headers.push_back("Authorization: " + authorization_);
  // No form type of curl's own, and no wait for "100 Continue" before a body.
  if (!hasType) headers.emplace_back("Content-Type:");
  headers.emplace_back("Expect:");
  if (download_ && !download_->range().isEmpty()) headers.push_back("Range: " + download_->range());
  if (fetchesWhole()) {
    fetchWhole(std::move(headers));
    return;
  }

  easy_ = api().easy_init();
  if (!easy_) {
    deliver(CloudError::network(u"Unable to start a request"_s));
    return;
  }
  CURL* easy = easy_;
  const QByteArray url = call_.url.toEncoded();
  api().easy_setopt(easy, CURLOPT_URL, url.constData());
  api().easy_setopt(easy, CURLOPT_PRIVATE, this);
  api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  // No CURLOPT_PROXY: curl takes the proxy from the environment, and ProxyEnvironment does the same for Qt.
  api().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  api().easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBlock);
  api().easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &HttpExchange::onSocketOpened);
  api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
  api().easy_setopt(easy, CURLOPT_HEADERDATA, this);
  api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
  api().easy_setopt(easy, CURLOPT_WRITEDATA, this);
  api().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  api().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpExchange::onProgress);
  api().easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // Answers kept in memory may come compressed, as from Qt's manager; a download's bytes stay as they are.
  if (call_.downloadTo.empty()) api().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  if (call_.method == "GET" && body_->size() == 0) {
    api().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // Every other request states its length, even an empty one; the body comes from readBody.
    api().easy_setopt(easy, CURLOPT_POST, 1L);
    api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_->size()));
    api().easy_setopt(easy, CURLOPT_READFUNCTION, &HttpExchange::onRead);
    api().easy_setopt(easy, CURLOPT_READDATA, this);
    api().easy_setopt(easy, CURLOPT_SEEKFUNCTION, &HttpExchange::onSeek);
    api().easy_setopt(easy, CURLOPT_SEEKDATA, this);
    if (call_.method != "POST") api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call_.method.constData());
  }

  for (const QByteArray& header : headers) headerList_ = api().slist_append(headerList_, header.constData());
  api().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);

  if (!engine_->add(easy, this)) {
    stopTransfer();
    deliver(CloudError::network(u"Unable to start a request"_s));
    return;
  }
  stall_.start(idleLimit(), [this] { stalled(); });
}

// A small file asked for whole, of a size known from elsewhere.
bool HttpExchange::fetchesWhole() const {
  return download_ && call_.method == "GET" && body_->size() == 0 && download_->range().isEmpty() &&
         call_.expectedSize >= 0 && call_.expectedSize <= kFetchedWhole;
}

void HttpExchange::fetchWhole(std::vector<QByteArray> headers) {
  fetcher_ = transport_->fetchThread();
  FetchThread::Request request;
  request.url = call_.url.toEncoded();
  request.headers = std::move(headers);
  // A byte past what the answer may bring: the file's limit, or an error's text.
  request.bodyLimit = std::max(call_.expectedSize, kErrorBodyLimit) + 1;
  if (call_.digest) request.checksum = call_.digest->wholeHasher();
  fetch_ = fetcher_->start(
      std::move(request), [this](qint64 received) { fetchMoved(received); },
      [this](FetchedAnswer answer) { fetched(std::move(answer)); });
  stall_.start(idleLimit(), [this] { stalled(); });
}

void HttpExchange::fetchMoved(qint64 received) {
  stall_.counted(received, 0);
  stall_.noteMoved();
  if (progress_ && received != reported_) {
    reported_ = received;
    progress_({received, call_.expectedSize});
  }
}

// The fetch's answer is taken as curl would have handed it over here, in one piece.
void HttpExchange::fetched(FetchedAnswer answer) {
  CURLcode result = answer.result;
  for (const QByteArray& line : answer.headerLines) header(line);
  if (!answer.checksum.isEmpty() && call_.digest && writesToFile())
    call_.digest->adoptWhole(answer.body.size(), std::move(answer.checksum));
  if (!answer.body.isEmpty() && !bodyArrived(answer.body.constData(), size_t(answer.body.size())) &&
      result == CURLE_OK)
    result = CURLE_WRITE_ERROR;
  QPointer<HttpExchange> self(this);
  if (progress_ && writesToFile() && download_->received() != reported_) {
    reported_ = download_->received();
    progress_(download_->progress(answer.contentLength));  // may cancel the call, or end the transport
  }
  if (!self || !fetch_) return;
  completed(result);
}

// An API call, and a call that streams a file: a transfer keeps going as long as its bytes move.
Scheduler::Millis HttpExchange::idleLimit() const {
  const bool transfer = !call_.downloadTo.empty() || !call_.uploadFile.empty();
  return transfer ? CloudTransport::kTransferIdleLimit : CloudTransport::kCallIdleLimit;
}

void HttpExchange::stalled() {
  const Scheduler::Millis limit = idleLimit();
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  const bool transfer = limit == CloudTransport::kTransferIdleLimit;
  qCDebug(lcPlatform) << call_.method << call_.url.path() << "moved nothing for" << seconds << "s";
  finishWith(
      CloudError::network(transfer ? u"The transfer stalled: nothing arrived or went for %1 seconds"_s.arg(seconds)
                                   : u"The service did not answer for %1 seconds"_s.arg(seconds)),
      Break::Stalled);
}

// Large socket buffers: a fast connection is not held back by the kernel's defaults.
int HttpExchange::onSocketOpened(void*, curl_socket_t socket, curlsocktype) {
  const int size = kSocketBuffer;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return CURL_SOCKOPT_OK;
}

size_t HttpExchange::onHeader(char* data, size_t, size_t size, void* self) {
  static_cast<HttpExchange*>(self)->header(QByteArrayView(data, qsizetype(size)));
  return size;
}

void HttpExchange::header(QByteArrayView line) {
  stall_.headerArrived(line.size());
  line = line.trimmed();
  if (line.startsWith("HTTP/")) {
    // A new status line: an interim answer's headers are not this one's.
    headers_.clear();
    const qsizetype space = line.indexOf(' ');
    status_ = space > 0 && line.size() >= space + 4 ? line.sliced(space + 1, 3).toInt() : 0;
    return;
  }
  const qsizetype colon = line.indexOf(':');
  if (colon > 0)
    headers_.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
}

size_t HttpExchange::onBody(char* data, size_t, size_t size, void* self) {
  auto* exchange = static_cast<HttpExchange*>(self);
  if (exchange->writesToFile() && (exchange->threadsBehind() || exchange->turnTaken(size))) return CURL_WRITEFUNC_PAUSE;
  return exchange->bodyArrived(data, size) ? size : 0;
}

// Where an answer's bytes go: the download's file, or memory, each up to a limit; false ends the answer
// there.
bool HttpExchange::bodyArrived(const char* data, size_t size) {
  if (bodyBytes_ == 0 && writesToFile()) download_->bodyBegins(status_, headers_);
  if (download_ && download_->failure()) return false;
  bodyBytes_ += qint64(size);
  if (writesToFile()) {
    if (!download_->write(data, size, status_)) return false;
    engine_->touched(easy_);
  } else if (download_ || !isSuccess(status_)) {
    // An error's text is read up to a limit; the rest of it is not waited for.
    if (errorBody_.size() >= kErrorBodyLimit) return false;
    errorBody_.append(data, std::min<qsizetype>(qsizetype(size), kErrorBodyLimit - errorBody_.size()));
  } else {
    // The answer of a call without a file.
    if (errorBody_.size() + qint64(size) > kAnswerLimit) {
      refusal_ =
          CloudError::make(Error::Kind::Service, status_, {},
                           u"The service's answer is larger than %1 MiB; it was not read"_s.arg(kAnswerLimit >> 20));
      return false;
    }
    errorBody_.append(data, qsizetype(size));
  }
  return true;
}

size_t HttpExchange::onRead(char* into, size_t, size_t max, void* self) {
  auto* exchange = static_cast<HttpExchange*>(self);
  RequestBody& body = *exchange->body_;
  const size_t left = size_t(std::min<qint64>(qint64(max), body.size() - body.position()));
  if (!exchange->call_.uploadFile.empty() && (exchange->threadsBehind() || exchange->turnTaken(left)))
    return CURL_READFUNC_PAUSE;
  const qint64 got = body.read(into, qint64(max));
  if (got == RequestBody::kNotYet) {
    body.whenReadable(exchange->resumer());
    return CURL_READFUNC_PAUSE;
  }
  if (got < 0) {
    exchange->readError_ = body.failure();
    return CURL_READFUNC_ABORT;
  }
  return size_t(got);
}

int HttpExchange::onSeek(void* self, curl_off_t offset, int origin) {
  auto* exchange = static_cast<HttpExchange*>(self);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!exchange->policy_.mayRewind(exchange->body_->position() > 0)) return CURL_SEEKFUNC_CANTSEEK;
  exchange->body_->rewind();
  return CURL_SEEKFUNC_OK;
}

int HttpExchange::onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<HttpExchange*>(self);
  exchange->stall_.counted(qint64(downloaded), qint64(uploaded));
  if (exchange->easy_) exchange->engine_->touched(exchange->easy_);
  return 0;
}

bool HttpExchange::turnTaken(size_t size) {
  if (turnResumeAhead_) return true;
  if (turnBytes_ > 0 && turnBytes_ + qint64(size) > kTurnBytes) {
    turnResumeAhead_ = true;
    // A zero timer runs after the events already waiting, the window's paints among them.
    // The handle then may be another one, of the same exchange started again, which waits as well.
    QTimer::singleShot(0, this, [this] {
      turnResumeAhead_ = false;
      turnBytes_ = 0;
      if (easy_) resume();
    });
    return true;
  }
  turnBytes_ += qint64(size);
  return false;
}

bool HttpExchange::threadsBehind() {
  if (call_.digest && call_.digest->isBehind()) {
    call_.digest->whenCaughtUp(resumer());
    return true;
  }
  if (writesToFile() && download_->isBehind()) {
    download_->whenCaughtUp(resumer());
    return true;
  }
  return false;
}

std::function<void()> HttpExchange::resumer() {
  return [self = QPointer<HttpExchange>(this), easy = easy_] {
    if (self && self->easy_ == easy) self->resume();
  };
}

// curl hands the bytes it held over at once; where they are refused, the request has failed, but curl
// leaves it to us to end it.
void HttpExchange::resume() {
  const CURLcode result = api().easy_pause(easy_, CURLPAUSE_CONT);
  if (result != CURLE_OK) completed(result);
}

// After curl moved bytes: progress as they stand.
void HttpExchange::transferred() {
  if (!easy_) return;
  stall_.noteMoved();
  if (!progress_) return;
  if (!call_.uploadFile.empty()) {
    curl_off_t sent = 0;
    api().easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
    if (sent <= sentHighest_) return;
    sentHighest_ = sent;
    progress_({sent, call_.uploadLength});
  } else if (writesToFile() && download_->received() != reported_) {
    reported_ = download_->received();
    curl_off_t length = -1;
    api().easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    progress_(download_->progress(qint64(length)));
  }
}

bool HttpExchange::isSuccess(int status) const {
  return (status >= 200 && status < 300) || call_.acceptedStatuses.contains(status);
}

void HttpExchange::completed(CURLcode result) {
  QPointer<HttpExchange> self(this);
  transferred();  // its progress callback may cancel the call, or end the transport with it
  if (!self || (!easy_ && !fetch_)) return;
  HttpAnswer answer;
  answer.status = status_;
  answer.url = call_.url;
  answer.headers = std::move(headers_);
  answer.body = std::move(errorBody_);
  const QString curlText = QString::fromUtf8(api().easy_strerror(result));
  const bool nothingArrived = status_ == 0 && bodyBytes_ == 0;
  const bool bodyRead = body_ && body_->position() > 0;
  stopTransfer();

  if (result != CURLE_OK && refusal_) {
    finishWith(*std::exchange(refusal_, std::nullopt));
    return;
  }
  if (result != CURLE_OK && download_ && download_->failure()) {
    finishWith(*download_->failure());
    return;
  }
  if (result != CURLE_OK && !readError_.isEmpty()) {
    finishWith(CloudError::io(u"Unable to read "_s + displayPath(call_.uploadFile) + u": "_s + readError_));
    return;
  }
  // An answer that broke off is a failure whatever its status line said.
  if (result != CURLE_OK && (answer.status == 0 || isSuccess(answer.status))) {
    CloudError broken = CloudError::network(
        result == CURLE_SEND_FAIL_REWIND ? u"The connection broke while the request was sent; it was not sent again"_s
                                         : curlText);
    broken.readable = connectionFailureText(result);
    finishWith(std::move(broken),
               nothingArrived ? (bodyRead ? Break::BodySent : Break::NothingSent) : Break::AnswerCut);
    return;
  }
  if (!isSuccess(answer.status)) {
    CloudError error = transport_->parseError_(answer);
    if (answer.status == 401 && renewAuthorization(error)) return;
    finishWith(std::move(error));
    return;
  }
  if (answer.status == 206 && download_ && download_->rangeAsked() && !download_->continuesFile(answer)) {
    finishWith(CloudError::network(u"The service sent another part of the file than asked for"_s));
    return;
  }
  if (download_ && download_->cameShort(answer)) {
    finishWith(download_->shortAnswer(answer), Break::CameShort);
    return;
  }
  if (!download_) {
    awaitHashing(std::move(answer));
    return;
  }
  download_->finish([self, answer](std::optional<CloudError> failed) mutable {
    if (!self || !self->transport_) return;
    if (failed)
      self->finishWith(std::move(*failed));
    else
      self->awaitHashing(std::move(answer));
  });
}

void HttpExchange::awaitHashing(HttpAnswer answer) {
  if (call_.digest && !call_.digest->isHashed()) {
    call_.digest->whenHashed([self = QPointer<HttpExchange>(this), answer]() mutable {
      if (self && self->transport_) self->check(std::move(answer));
    });
    return;
  }
  check(std::move(answer));
}

void HttpExchange::check(HttpAnswer answer) {
  if (call_.validate) {
    if (auto invalid = call_.validate(answer, download_ ? download_->received() : answer.body.size())) {
      finishWith(*invalid);
      return;
    }
  }
  if (download_ && call_.expectedSize >= 0 && download_->received() != call_.expectedSize) {
    finishWith(CloudError::network(
        u"The download ended after %1 of %2 bytes"_s.arg(download_->received()).arg(call_.expectedSize)));
    return;
  }
  if (download_) {
    if (auto failed = download_->place()) {
      finishWith(std::move(*failed));
      return;
    }
    download_.reset();
  }
  deliver(std::move(answer));
}

bool HttpExchange::renewAuthorization(const CloudError& refusal) {
  const std::shared_ptr<Authorizer> authorizer = transport_->authorizer_;
  if (renewed_ || !authorizer) return false;
  renewed_ = true;
  download_.reset();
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

void HttpExchange::finishWith(CloudError error, Break broke) {
  stopTransfer();
  const RetryPolicy::Next next =
      policy_.next(error, broke, download_ ? std::optional<qint64>(download_->received()) : std::nullopt);
  switch (next.step) {
    case RetryPolicy::Next::Step::GiveUp: break;
    case RetryPolicy::Next::Step::SendNow:
      qCDebug(lcPlatform) << "sending" << call_.method << call_.url.path() << "again after a broken connection";
      transmit();
      return;
    case RetryPolicy::Next::Step::StartAfter:
      qCDebug(lcPlatform) << "retrying" << call_.method << call_.url.path() << "in" << next.wait.count() << "ms after"
                          << error.status;
      download_.reset();
      retry_ = transport_->scheduler_.after(next.wait, [this] { start(); });
      return;
    case RetryPolicy::Next::Step::ResumeAfter:
      qCDebug(lcPlatform) << "asking again for" << call_.url.path() << "from byte" << download_->received() << "in"
                          << next.wait.count() << "ms";
      retry_ = transport_->scheduler_.after(next.wait, [this] { start(); });
      return;
  }
  download_.reset();
  deliver(std::move(error));
}

void HttpExchange::deliver(CloudResult<HttpAnswer> result) {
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
  // Ended as a cancel ends, then told: the callback may start the next request on this transport.
  auto done = std::move(done_);
  cancel();
  if (done) done(std::move(result));
}

}  // namespace pelmora
