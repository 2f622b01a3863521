#include "CloudTransport.h"

#include "platform/ContentDigest.h"
#include "platform/CurlLibrary.h"
#include "platform/FileOps.h"
#include "platform/InFlightFiles.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/PlatformContext.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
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
// Sends of one request in all, when its connection broke before any answer and its body may go again.
constexpr int kMostSends = 3;

QString nativeToQString(const std::filesystem::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

// A download's temporary file, written as the bytes arrive (no buffer of ours, so nothing to flush) and
// removed unless it was put in place.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // Creates it in `folder`, hidden; the error's text on failure. Its mode follows the umask: the rename
  // that puts it in place keeps it.
  std::optional<QString> create(const std::filesystem::path& folder, const std::filesystem::path& name) {
    auto made = FileOps::createHiddenBeside(folder / name, 0666, inFlightFiles());
    if (!made) return errnoText(made.error().code);
    fd_ = made->fd;
    path_ = std::move(made->path);
    return std::nullopt;
  }
  bool write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error_ = written < 0 ? errno : ENOSPC;
        return false;
      }
      data += written;
      size -= size_t(written);
    }
    return true;
  }
  QString errorText() const { return errnoText(error_); }
  // Back to no bytes, for a download that starts over.
  bool truncate() {
    if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0) return true;
    error_ = errno;
    return false;
  }
  // Closes it for putting in place; the error's text when the last bytes could not be written.
  std::optional<QString> close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errnoText(errno);
    return std::nullopt;
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { forget(); }
  void discard() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
    forget();
  }

 private:
  // The journal that names it while it is on its way, so that a killed run's part file goes at the next start.
  static InFlightFiles* inFlightFiles() {
    return PlatformContext::exists() ? PlatformContext::current().fileOps().inFlight() : nullptr;
  }
  void forget() {
    if (InFlightFiles* journal = inFlightFiles(); journal && !path_.empty()) journal->forget(path_);
    path_.clear();
  }

  int fd_ = -1;
  int error_ = 0;
  std::filesystem::path path_;
};

// A request body: bytes [offset, offset + length) of a file, read in large blocks as curl sends them,
// or bytes in memory.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  ~RequestBody() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<QString> openFile(const std::filesystem::path& file, qint64 offset, qint64 length,
                                  std::shared_ptr<ContentDigest> digest) {
    digest_ = std::move(digest);
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errnoText(errno);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errnoText(errno);
    if (length < 0 || offset < 0 || info.st_size < offset + length) return u"the file is shorter than expected"_s;
    offset_ = offset;
    size_ = length;
    return std::nullopt;
  }
  void setBytes(const QByteArray& bytes) {
    bytes_ = bytes;
    size_ = bytes.size();
  }
  qint64 size() const { return size_; }
  // Starts over from the first byte.
  void rewind() { pos_ = 0; }
  qint64 position() const { return pos_; }

  // Up to `max` next bytes into `into`; how many, or -1 when the file could not be read (see failure()).
  qint64 read(char* into, qint64 max) {
    const qint64 count = std::min(max, size_ - pos_);
    if (count <= 0) return 0;
    if (fd_ < 0) {
      std::memcpy(into, bytes_.constData() + pos_, size_t(count));
    } else {
      const ssize_t got = ::pread(fd_, into, size_t(count), offset_ + pos_);
      if (got <= 0) {
        // The end came before the length announced: errno tells nothing then.
        failure_ = got < 0 ? errnoText(errno) : u"the file changed while it was being uploaded"_s;
        return -1;
      }
      if (digest_) digest_->add(offset_ + pos_, into, got);
      pos_ += got;
      return got;
    }
    pos_ += count;
    return count;
  }
  QString failure() const { return failure_; }

 private:
  int fd_ = -1;
  qint64 offset_ = 0;
  qint64 size_ = 0;
  qint64 pos_ = 0;
  QByteArray bytes_;
  std::shared_ptr<ContentDigest> digest_;
  QString failure_;
};

}  // namespace

namespace detail {

// libcurl's multi interface on this thread's event loop: a socket notifier for each socket curl watches
// and one timer for curl's own time-outs (real time: they are I/O, not the scheduler's). Every handle's
// connections stay in the multi handle's cache, so requests to one origin reuse them.
class CurlEngine {
 public:
  // What an exchange is told after curl moved its bytes; never called inside one of curl's calls, so it
  // may cancel, deliver and start requests.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void transferred() = 0;
    virtual void completed(CURLcode result) = 0;
  };

  explicit CurlEngine(const CurlFunctions& api) : api_(api) {
    multi_ = api_.multi_init();
    api_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    api_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    api_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    api_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
  }
  ~CurlEngine() {
    *alive_ = false;
    owners_.clear();
    api_.multi_cleanup(multi_);  // closes the cached connections through onSocket
    watches_.clear();
  }
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Starts `easy`; its first step runs on a later turn (curl asks for a time-out of 0).
  bool add(CURL* easy, Owner* owner) {
    owners_[easy] = owner;
    if (api_.multi_add_handle(multi_, easy) == CURLM_OK) return true;
    owners_.erase(easy);
    return false;
  }
  // Stops `easy` at once: its connection is closed unless it can be reused.
  void remove(CURL* easy) {
    if (owners_.erase(easy)) api_.multi_remove_handle(multi_, easy);
  }
  // Called from inside curl's callbacks: the owner hears of it once curl returned.
  void touched(CURL* easy) { touched_.insert(easy); }
  const CurlFunctions& api() const { return api_; }

 private:
  struct Watch {
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> read{nullptr, &later};
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> write{nullptr, &later};
  };
  // A notifier may be the one whose signal is being handled: it goes on a later turn.
  static void later(QSocketNotifier* notifier) {
    notifier->setEnabled(false);
    notifier->deleteLater();
  }

  static int onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*) {
    auto* self = static_cast<CurlEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
      self->watches_.erase(socket);
      return 0;
    }
    Watch& watch = self->watches_[socket];
    auto want = [&](auto& notifier, QSocketNotifier::Type type, bool on, int flag) {
      if (!on) {
        notifier.reset();
        return;
      }
      if (notifier) return;
      notifier.reset(new QSocketNotifier(qintptr(socket), type));
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [self, socket, flag] { self->act(socket, flag); });
    };
    want(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    want(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* engine) {
    auto* self = static_cast<CurlEngine*>(engine);
    if (timeoutMs < 0)
      self->timer_.stop();
    else
      self->timer_.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
  }

  void act(curl_socket_t socket, int flags) {
    if (inside_) return;  // an owner's code ran the loop from a callback: curl goes on when it returns
    int running = 0;
    inside_ = true;
    api_.multi_socket_action(multi_, socket, flags, &running);
    inside_ = false;
    // Owners may cancel one another, start requests or destroy this engine (with its transport).
    const std::shared_ptr<bool> alive = alive_;
    const std::set<CURL*> touched = std::exchange(touched_, {});
    for (CURL* easy : touched) {
      const auto owner = owners_.find(easy);
      if (owner != owners_.end()) owner->second->transferred();
      if (!*alive) return;
    }
    int left = 0;
    while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      const auto owner = owners_.find(easy);
      if (owner == owners_.end()) continue;
      Owner* done = owner->second;
      owners_.erase(owner);
      api_.multi_remove_handle(multi_, easy);
      done->completed(result);
      if (!*alive) return;
    }
  }

  const CurlFunctions& api_;
  CURLM* multi_ = nullptr;
  QTimer timer_;
  std::map<curl_socket_t, Watch> watches_;
  std::map<CURL*, Owner*> owners_;
  std::set<CURL*> touched_;
  bool inside_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace detail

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
class HttpExchange final : public QObject, private detail::CurlEngine::Owner {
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

  bool waitsToRetry() const { return retry_.isPending(); }

  // The transport is going away.
  void detach() {
    transport_ = nullptr;
    done_ = nullptr;
    progress_ = nullptr;
    release();
    delete this;
  }

 private:
  // Stops the request in flight and frees its handle, body and unfinished download.
  void release() {
    retry_.cancel();
    stopTransfer();
    part_.reset();
  }

  void stopTransfer() {
    idle_.cancel();
    if (easy_) {
      engine_->remove(easy_);
      api().easy_cleanup(easy_);
      easy_ = nullptr;
    }
    if (headerList_) api().slist_free_all(headerList_);
    headerList_ = nullptr;
    body_.reset();
  }

  void sendWith(const QByteArray& authorization) {
    if (!engine_) engine_ = transport_->engine();
    if (!engine_) {
      deliver(CloudError::make(Error::Kind::Unknown, 0, {}, transport_->library_->failure()));
      return;
    }
    authorization_ = authorization;
    sends_ = 0;
    if (!call_.downloadTo.empty() && !part_) {
      received_ = 0;
      part_ = std::make_unique<PartFile>();
      const std::filesystem::path folder = call_.downloadTo.parent_path();
      if (auto failed = part_->create(folder, call_.downloadTo.filename())) {
        part_.reset();
        deliver(CloudError::io(u"Unable to write into "_s + nativeToQString(folder) + u": "_s + *failed));
        return;
      }
      if (call_.digest) call_.digest->restart();
    }
    transmit();
  }

  // Sends the request once more as it is, with the authorization it has.
  void transmit() {
    stopTransfer();
    ++sends_;
    errorBody_.clear();
    headers_.clear();
    refusal_.reset();
    status_ = 0;
    bodyBytes_ = 0;
    sentHighest_ = 0;
    // A download going on where it stopped asks for the rest; one that cannot ask for a range starts over.
    if (part_ && received_ > 0 && !takesRange() && !restartFile()) return;
    rangeStart_ = received_;

    body_ = std::make_unique<RequestBody>();
    if (!call_.uploadFile.empty()) {
      if (auto failed = body_->openFile(call_.uploadFile, call_.uploadOffset, call_.uploadLength, call_.digest)) {
        deliver(CloudError::io(u"Unable to read "_s + nativeToQString(call_.uploadFile) + u": "_s + *failed));
        return;
      }
    } else {
      body_->setBytes(call_.body);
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

    bool hasType = false;
    for (const auto& [name, value] : call_.headers) {
      hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
      headerList_ = api().slist_append(headerList_, QByteArray(name + ": " + value).constData());
    }
    if (!authorization_.isEmpty())
      headerList_ = api().slist_append(headerList_, QByteArray("Authorization: " + authorization_).constData());
    // No form type of curl's own, and no wait for "100 Continue" before a body.
    if (!hasType) headerList_ = api().slist_append(headerList_, "Content-Type:");
    headerList_ = api().slist_append(headerList_, "Expect:");
    rangeEnd_ = -1;
    rangeAsked_ = false;
    if (isRanged()) {
      const qint64 last = std::min(received_ + call_.rangeSize, call_.expectedSize) - 1;
      rangeEnd_ = last + 1;
      rangeAsked_ = true;
      headerList_ = api().slist_append(
          headerList_,
          QByteArray("Range: bytes=" + QByteArray::number(received_) + '-' + QByteArray::number(last)).constData());
    } else if (takesRange() && received_ > 0) {
      rangeAsked_ = true;
      headerList_ = api().slist_append(headerList_,
                                       QByteArray("Range: bytes=" + QByteArray::number(received_) + '-').constData());
    }
    api().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);

    if (!engine_->add(easy, this)) {
      stopTransfer();
      deliver(CloudError::network(u"Unable to start a request"_s));
      return;
    }
    watchIdle();
  }

  // A request on which no byte moves for its idle limit ends: a service that takes the connection and never
  // answers holds no call, and no place in a queue, for ever. The limit runs on the scheduler's clock.
  Scheduler::Millis idleLimit() const {
    const bool transfer = !call_.downloadTo.empty() || !call_.uploadFile.empty();
    return transfer ? CloudTransport::kTransferIdleLimit : CloudTransport::kCallIdleLimit;
  }
  void watchIdle() {
    movedSeen_ = -1;
    dlNow_ = ulNow_ = headerBytes_ = 0;
    lastMoved_ = transport_->scheduler_.now();
    idle_ = transport_->scheduler_.after(idleLimit(), [this] { checkIdle(); });
  }
  void noteMoved() {
    const qint64 moved = dlNow_ + ulNow_ + headerBytes_;
    if (moved == movedSeen_) return;
    movedSeen_ = moved;
    lastMoved_ = transport_->scheduler_.now();
  }
  void checkIdle() {
    const Scheduler::Millis limit = idleLimit();
    const Scheduler::Millis idle = transport_->scheduler_.now() - lastMoved_;
    if (idle < limit) {
      idle_ = transport_->scheduler_.after(limit - idle, [this] { checkIdle(); });
      return;
    }
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    const bool transfer = limit == CloudTransport::kTransferIdleLimit;
    qCDebug(lcPlatform) << call_.method << call_.url.path() << "moved nothing for" << seconds << "s";
    finishWith(
        CloudError::network(transfer ? u"The transfer stalled: nothing arrived or went for %1 seconds"_s.arg(seconds)
                                     : u"The service did not answer for %1 seconds"_s.arg(seconds)),
        Break::Stalled);
  }

  // Large socket buffers: a fast connection is not held back by the kernel's defaults.
  static int onSocketOpened(void*, curl_socket_t socket, curlsocktype) {
    const int size = kSocketBuffer;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return CURL_SOCKOPT_OK;
  }

  static size_t onHeader(char* data, size_t, size_t size, void* self) {
    static_cast<HttpExchange*>(self)->header(QByteArrayView(data, qsizetype(size)));
    return size;
  }
  void header(QByteArrayView line) {
    headerBytes_ += line.size();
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

  static size_t onBody(char* data, size_t, size_t size, void* self) {
    auto* exchange = static_cast<HttpExchange*>(self);
    if (exchange->writesToFile() && exchange->hashingBehind()) return CURL_WRITEFUNC_PAUSE;
    return exchange->bodyArrived(data, size) ? size : 0;
  }
  // Where an answer's bytes go: the download's file, or memory, each up to a limit; false ends the
  // answer there.
  bool bodyArrived(const char* data, size_t size) {
    if (bodyBytes_ == 0) bodyBegins();
    if (!writeError_.isEmpty()) return false;
    bodyBytes_ += qint64(size);
    if (writesToFile()) {
      if (fileLimit_ >= 0 && received_ + qint64(size) > fileLimit_) {
        refusal_ = CloudError::make(
            Error::Kind::Service, status_, {},
            u"The service sent more of the file than the %1 bytes it announced; the download was stopped"_s.arg(
                fileLimit_));
        return false;
      }
      if (call_.digest) call_.digest->add(received_, data, qint64(size));
      if (!part_->write(data, size)) {
        writeError_ = part_->errorText();
        return false;
      }
      received_ += qint64(size);
      engine_->touched(easy_);
    } else if (part_ || !isSuccess(status_)) {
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

  // The headers are complete: a download's limit is the least of the sizes known for it (curl itself keeps
  // to a Content-Length). A service that answers a range with the whole file starts the file over.
  void bodyBegins() {
    fileLimit_ = -1;
    if (!writesToFile()) return;
    if (status_ != 206 && received_ > 0) {
      if (!part_->truncate()) {
        writeError_ = part_->errorText();
        return;
      }
      received_ = rangeStart_ = 0;
      rangeEnd_ = -1;
      rangeAsked_ = false;
      if (call_.digest) call_.digest->restart();
    }
    fileLimit_ = call_.expectedSize;
    if (call_.listedSize) {
      HttpAnswer head;
      head.status = status_;
      head.headers = headers_;
      head.url = call_.url;
      const qint64 listed = call_.listedSize(head);
      if (listed >= 0 && (fileLimit_ < 0 || listed < fileLimit_)) fileLimit_ = listed;
    }
    // Bytes past the range asked for are none of the file's.
    if (status_ == 206 && rangeEnd_ >= 0 && (fileLimit_ < 0 || rangeEnd_ < fileLimit_)) fileLimit_ = rangeEnd_;
  }

  static size_t onRead(char* into, size_t, size_t max, void* self) {
    auto* exchange = static_cast<HttpExchange*>(self);
    if (!exchange->call_.uploadFile.empty() && exchange->hashingBehind()) return CURL_READFUNC_PAUSE;
    const qint64 got = exchange->body_->read(into, qint64(max));
    if (got < 0) {
      exchange->readError_ = exchange->body_->failure();
      return CURL_READFUNC_ABORT;
    }
    return size_t(got);
  }

  // curl rewinds a body to send it again on a new connection when a reused one broke before any answer.
  // A write's body never goes twice (the service may have acted on it); a read's goes up to kMostSends
  // times in all, and so does a resumable upload's chunk, whose session keeps offsets.
  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto* exchange = static_cast<HttpExchange*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (exchange->body_->position() > 0 && (exchange->oneShot() || exchange->sends_ >= kMostSends))
      return CURL_SEEKFUNC_CANTSEEK;
    if (exchange->body_->position() > 0) ++exchange->sends_;
    exchange->body_->rewind();
    return CURL_SEEKFUNC_OK;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* exchange = static_cast<HttpExchange*>(self);
    exchange->dlNow_ = qint64(downloaded);
    exchange->ulNow_ = qint64(uploaded);
    if (exchange->easy_) exchange->engine_->touched(exchange->easy_);
    return 0;
  }

  bool oneShot() const { return !call_.retryable && !call_.acceptedStatuses.contains(308); }

  // The checksum's threads are behind the bytes: curl holds them until the threads caught up, so that
  // memory stays small however slow the hashing.
  bool hashingBehind() {
    if (!call_.digest || !call_.digest->isBehind()) return false;
    QPointer<HttpExchange> self(this);
    call_.digest->whenCaughtUp([self, easy = easy_] {
      if (self && self->easy_ == easy) self->api().easy_pause(easy, CURLPAUSE_CONT);
    });
    return true;
  }

  // After curl moved bytes: progress as they stand.
  void transferred() override {
    if (!easy_) return;
    noteMoved();
    if (!progress_) return;
    if (!call_.uploadFile.empty()) {
      curl_off_t sent = 0;
      api().easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
      if (sent <= sentHighest_) return;
      sentHighest_ = sent;
      progress_({sent, call_.uploadLength});
    } else if (writesToFile() && received_ != reported_) {
      reported_ = received_;
      if (isRanged()) {
        progress_({received_, call_.expectedSize});
      } else {
        curl_off_t total = -1;
        api().easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        progress_({received_, total > 0 ? rangeStart_ + qint64(total) : call_.expectedSize});
      }
    }
  }

  bool isSuccess(int status) const {
    return (status >= 200 && status < 300) || call_.acceptedStatuses.contains(status);
  }
  bool writesToFile() const { return part_ && status_ >= 200 && status_ < 300; }
  // A GET download can ask for a part of the file.
  bool takesRange() const { return part_ && call_.method == "GET"; }
  bool isRanged() const { return takesRange() && call_.rangeSize > 0 && call_.expectedSize > call_.rangeSize; }
  // Empties the download's file for a fresh start; false (and delivered) when it cannot be.
  bool restartFile() {
    if (!part_->truncate()) {
      deliver(CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + part_->errorText()));
      return false;
    }
    received_ = 0;
    if (call_.digest) call_.digest->restart();
    return true;
  }

  void completed(CURLcode result) override {
    QPointer<HttpExchange> self(this);
    transferred();  // its progress callback may cancel the call, or end the transport with it
    if (!self || !easy_) return;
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
    if (result != CURLE_OK && !writeError_.isEmpty()) {
      finishWith(CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + writeError_));
      return;
    }
    if (result != CURLE_OK && !readError_.isEmpty()) {
      finishWith(CloudError::io(u"Unable to read "_s + nativeToQString(call_.uploadFile) + u": "_s + readError_));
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
    if (answer.status == 206 && rangeAsked_) {
      // "Content-Range: bytes FIRST-LAST/TOTAL" must continue where the file stands.
      const QByteArray range = answer.header("Content-Range");
      const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
      if (!range.startsWith("bytes ") || first != rangeStart_) {
        finishWith(CloudError::network(u"The service sent another part of the file than asked for"_s));
        return;
      }
      if (isRanged() && received_ < call_.expectedSize) {
        if (received_ < rangeEnd_) {
          finishWith(CloudError::network(
                         u"The service sent %1 of the %2 bytes of a part of the file"_s.arg(received_ - rangeStart_)
                             .arg(rangeEnd_ - rangeStart_)),
                     Break::ShortRange);
          return;
        }
        rangeTries_ = 0;
        start();  // the next range, into the same temporary file
        return;
      }
    }
    if (call_.digest && !call_.digest->isHashed()) {
      // The last bytes are still being hashed on another thread: the answer is checked once they are.
      QPointer<HttpExchange> self(this);
      call_.digest->whenHashed([self, answer]() mutable {
        if (self && self->transport_) self->hashed(std::move(answer));
      });
      return;
    }
    hashed(std::move(answer));
  }

  // The rest of a successful answer, once its bytes are hashed.
  void hashed(HttpAnswer answer) {
    if (call_.validate) {
      if (auto invalid = call_.validate(answer, part_ ? received_ : answer.body.size())) {
        finishWith(*invalid);
        return;
      }
    }
    if (part_ && call_.expectedSize >= 0 && received_ != call_.expectedSize) {
      finishWith(
          CloudError::network(u"The download ended after %1 of %2 bytes"_s.arg(received_).arg(call_.expectedSize)));
      return;
    }
    if (part_ && !placeDownload()) return;
    deliver(std::move(answer));
  }

  // Asks the authorizer once for a renewed authorization and sends the whole request again with it: the
  // body is read afresh from its file and a download starts over in a new temporary file. The service did
  // nothing with a refused request, so even a write may go again. False when there is nothing to renew.
  bool renewAuthorization(const CloudError& refusal) {
    const std::shared_ptr<Authorizer> authorizer = transport_->authorizer_;
    if (renewed_ || !authorizer) return false;
    renewed_ = true;
    part_.reset();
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

  // One rename puts the file in place, never over a file that appeared meanwhile.
  bool placeDownload() {
    if (auto failed = part_->close()) {
      finishWith(CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + *failed));
      return false;
    }
    if (auto moved = FileOps().move(part_->path(), call_.downloadTo); !moved) {
      finishWith(CloudError::from(moved.error()));
      return false;
    }
    part_->keep();
    part_.reset();
    return true;
  }

  // How a request ended without an answer: not at all (an answer came), or with its connection broken
  // before any answer, after some of its body went or none; or its answer broke off, or a range of a
  // download came short, or nothing moved for the idle limit.
  enum class Break { None, BodySent, NothingSent, AnswerCut, ShortRange, Stalled };

  // Ends the request with `error`, unless tryAgain sends it once more.
  void finishWith(CloudError error, Break broke = Break::None) {
    stopTransfer();
    if (tryAgain(error, broke)) return;
    part_.reset();
    deliver(std::move(error));
  }

  // The one place a request goes again. At once when its connection broke before any answer and its body
  // may go again, or none of it went (up to kMostSends sends in all, as curl's own resends count there
  // too); after a wait when a read was answered "slow down" or failed on the service's side, or when a
  // range of a download came short.
  bool tryAgain(const CloudError& error, Break broke) {
    if (broke == Break::ShortRange || broke == Break::Stalled || broke == Break::AnswerCut) return resumeDownload();
    if (broke != Break::None) {
      if ((broke == Break::BodySent && oneShot()) || sends_ >= kMostSends) return false;
      qCDebug(lcPlatform) << "sending" << call_.method << call_.url.path() << "again after a broken connection";
      transmit();
      return true;
    }
    if (!mayGoAgain(error) || attempt_ >= transport_->maxRetries_) return false;
    const Scheduler::Millis wait = CloudTransport::backoff(attempt_ + 1, error.retryAfterSecs);
    if (wait > transport_->longestWait_) return false;
    ++attempt_;
    qCDebug(lcPlatform) << "retrying" << call_.method << call_.url.path() << "in" << wait.count() << "ms after"
                        << error.status;
    part_.reset();
    retry_ = transport_->scheduler_.after(wait, [this] { start(); });
    return true;
  }

  // A download that broke off, stalled or whose range came short is asked for again from where its file
  // stands, after a wait that grows, a few times for each range at most: a dropped connection costs no
  // more than the bytes in flight, and a service that keeps sending nothing is not asked without end.
  bool resumeDownload() {
    if (!part_ || rangeTries_ >= transport_->maxRetries_) return false;
    ++rangeTries_;
    const Scheduler::Millis wait = CloudTransport::backoff(rangeTries_, std::nullopt);
    qCDebug(lcPlatform) << "asking again for" << call_.url.path() << "from byte" << received_ << "in" << wait.count()
                        << "ms";
    retry_ = transport_->scheduler_.after(wait, [this] { start(); });
    return true;
  }

  // Whether a request answered with `error` may go again after a wait.
  bool mayGoAgain(const CloudError& error) const {
    if (call_.retryable) return CloudTransport::isRetryable(error);
    return call_.retryWhenTurnedAway && CloudTransport::wasTurnedAway(error);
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

  const CurlFunctions& api() const { return engine_->api(); }

  CloudTransport* transport_;
  detail::CurlEngine* engine_ = nullptr;  // once the first send found libcurl
  CloudHttpRequest call_;
  OnceCallback<void(CloudResult<HttpAnswer>)> done_;
  ProgressFn progress_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::unique_ptr<RequestBody> body_;
  std::unique_ptr<PartFile> part_;
  HttpHeaders headers_;
  QByteArray errorBody_;
  QString writeError_;
  QString readError_;
  qint64 received_ = 0;                // of the whole download, over its ranges
  qint64 bodyBytes_ = 0;               // of this answer
  qint64 fileLimit_ = -1;              // the most the download may bring, over its ranges; -1: no limit of ours
  std::optional<CloudError> refusal_;  // why an answer's bytes were refused
  qint64 sentHighest_ = 0;
  qint64 reported_ = -1;
  qint64 rangeStart_ = 0;
  qint64 rangeEnd_ = -1;  // where the range asked for ends (exclusive); -1: none, or open-ended
  bool rangeAsked_ = false;
  int status_ = 0;
  int attempt_ = 0;
  int rangeTries_ = 0;  // further tries of the range in flight
  int sends_ = 0;       // of this request, after breaks before its answer
  bool starting_ = false;
  QByteArray authorization_;  // of the request in flight
  bool renewed_ = false;
  ScheduledTask retry_;
  ScheduledTask idle_;
  Scheduler::Millis lastMoved_{0};  // when a byte of the request in flight last moved
  qint64 movedSeen_ = -1;
  qint64 dlNow_ = 0;  // curl's counts of the request in flight
  qint64 ulNow_ = 0;
  qint64 headerBytes_ = 0;
};

// CloudTransport --------------------------------------------------------------------------------------

namespace detail {
struct WaitingSteps {
  struct Step {
    ScheduledTask task;
    bool counted = false;
  };
  std::map<quint64, Step> steps;
  quint64 next = 0;

  // Takes the step out; what its item holds goes once the item is no longer queued.
  void forget(quint64 id) {
    const auto found = steps.find(id);
    if (found == steps.end()) return;
    Step step = std::move(found->second);
    steps.erase(found);
  }
};
}  // namespace detail

CloudTransport::CloudTransport(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer, ErrorParser parseError)
    : scheduler_(scheduler),
      library_(&PlatformContext::current().curlLibrary()),
      authorizer_(std::move(authorizer)),
      parseError_(std::move(parseError)),
      steps_(std::make_shared<detail::WaitingSteps>()) {}

CloudTransport::~CloudTransport() {
  const std::set<HttpExchange*> live = std::move(live_);
  live_.clear();
  for (HttpExchange* exchange : live) exchange->detach();
  // The steps never run: they would call a client that is going. Their items, and what those hold, go.
  std::map<quint64, detail::WaitingSteps::Step> steps = std::move(steps_->steps);
  steps_->steps.clear();
  steps.clear();
}

void CloudTransport::forget(HttpExchange* exchange) { live_.erase(exchange); }

detail::CurlEngine* CloudTransport::engine() {
  if (!curl_) {
    if (const CurlFunctions* api = library_->functions()) curl_ = std::make_unique<detail::CurlEngine>(*api);
  }
  return curl_.get();
}

int CloudTransport::retriesWaiting() const {
  const auto counted =
      std::count_if(steps_->steps.begin(), steps_->steps.end(), [](const auto& step) { return step.second.counted; });
  return static_cast<int>(counted) +
         static_cast<int>(std::count_if(live_.begin(), live_.end(),
                                        [](const HttpExchange* exchange) { return exchange->waitsToRetry(); }));
}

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
  return schedule(Scheduler::Millis(0), false, std::move(fn));
}

CloudRequest CloudTransport::after(Scheduler::Millis wait, std::function<void()> fn) {
  return schedule(wait, true, std::move(fn));
}

CloudRequest CloudTransport::schedule(Scheduler::Millis wait, bool counted, std::function<void()> fn) {
  PELMORA_ASSERT_MAIN_THREAD();
  CloudRequest handle = CloudRequest::make();
  const quint64 id = steps_->next++;
  // The queued item holds the step's handle and work; only the transport holds the item's handle, so the
  // step goes with the transport, or with a cancel, and nothing refers back to the queue.
  const std::weak_ptr<detail::WaitingSteps> steps = steps_;
  ScheduledTask task = scheduler_.after(wait, [steps, id, handle, fn = std::move(fn)] {
    if (const auto waiting = steps.lock()) waiting->forget(id);
    if (handle.isActive()) fn();
  });
  steps_->steps.emplace(id, detail::WaitingSteps::Step{std::move(task), counted});
  handle.setCancelAction([steps, id] {
    if (const auto waiting = steps.lock()) waiting->forget(id);
  });
  return handle;
}

std::optional<Scheduler::Millis> CloudTransport::retryWait(int attempt, const CloudError& error) const {
  const Scheduler::Millis wait = backoff(attempt, error.retryAfterSecs);
  if (wait > longestWait_) return std::nullopt;
  return wait;
}

bool CloudTransport::wasTurnedAway(const CloudError& error) {
  return error.rateLimited || error.status == 429 || error.status == 503;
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
  // A wait past what an int holds is still a wait longer than any taken, not none.
  const qint64 retryAfter = answer.header("Retry-After").trimmed().toLongLong(&ok);
  if (ok && retryAfter >= 0) error.retryAfterSecs = int(std::min<qint64>(retryAfter, std::numeric_limits<int>::max()));
  return error;
}

std::optional<qint64> fileSize(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<qint64>(size);
}

}  // namespace pelmora
