/*
 * Answers icon keys with images, from built-in assets, from a memory cache or from the web. A
 * request for an unknown key passes through a bounded download, a decode on a worker thread and a
 * return to the main thread, where the cache is filled and the waiting callbacks run. Requests for
 * the same address share one download. The maps of waiters, reads and decodes belong to the main
 * thread; workers touch none of them.
 */
#include "IconService.h"

#include "elements/CoreContext.h"
#include "elements/IconKeys.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "platform/NetworkAccess.h"
#include "platform/Result.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Only web addresses are fetched: a key could name a local file or another scheme.
std::optional<QUrl> fetchableUrl(const QString& urlString) {
  // A bare key or a relative path parses without a host and is turned away by the next check.
  const QUrl url(urlString, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != u"http" && url.scheme() != u"https") return std::nullopt;
  return url;
}

}  // namespace

// State of one download, owned by `reads_` until it finishes. `failure` holds a reason set on our
// side, such as the timeout, before the request reports its end.
struct IconService::Read {
  std::unique_ptr<WebGet> get;
  ScheduledTask timeout;
  QString failure;
  OnceCallback<void(Result<QByteArray>)> done;
};

// `self_` is a shared holder of the `this` pointer; decode results keep a weak reference to it and
// so can tell whether the service still exists.
IconService::IconService(CoreContext& context) : context_(context), self_(std::make_shared<IconService*>(this)) {
  decoders_.setMaxThreadCount(2);
  loadAssets();
}

IconService::~IconService() {
  // Goes first, so that a decode result posted from now on finds no service and returns.
  self_.reset();
  // Running fetches end without reporting: their completions belong to this service.
  reads_.clear();
  // Drops decodes that have not started, then waits for the running ones, which still use the
  // scheduler.
  decoders_.clear();
  decoders_.waitForDone();
}

IconService& IconService::shared() { return CoreContext::current().iconService(); }

void IconService::loadAssets() {
  // Only the names: each image is rendered when first asked for, so none of them delays the first window.
  for (const GeneralIcon icon : allGeneralIcons) assets_.insert(iconKey(icon), assetName(icon));
  for (const DropboxIcon icon : allDropboxIcons) assets_.insert(iconKey(icon), assetName(icon));
  for (const auto& [key, asset] : driveIconTable()) assets_.insert(key, asset);
}

// Renders an asset on its first request and caches it. The pointer leads into `cachedIcons_`, so
// it is good only until that hash changes. A missing asset is cached as a null image, which also
// keeps its warning from repeating.
const QImage* IconService::knownIcon(const QString& key) const {
  if (const auto cached = cachedIcons_.constFind(key); cached != cachedIcons_.constEnd()) return &*cached;
  const auto asset = assets_.constFind(key);
  if (asset == assets_.constEnd()) return nullptr;
  return &*cachedIcons_.insert(key, assetImage(*asset));
}

// Counts built-in icons whether or not they have been rendered. With 73 asset keys and 2 fetched
// icons the answer is 75, even if 10 assets are already in the cache.
qsizetype IconService::cachedIconCount() const {
  qsizetype fetched = 0;
  for (auto cached = cachedIcons_.keyBegin(); cached != cachedIcons_.keyEnd(); ++cached)
    if (!assets_.contains(*cached)) ++fetched;
  return assets_.size() + fetched;
}

std::optional<QImage> IconService::cachedIcon(const QString& key) const {
  if (const QImage* icon = knownIcon(key)) return *icon;
  return std::nullopt;
}

// The waiting callback holds the element weakly, so a slow download does not keep it alive; the
// completion then gets null for it.
void IconService::fetchIcon(const QString& urlString, const std::shared_ptr<FileElement>& element,
                            ElementImageCallback completion) {
  std::weak_ptr<FileElement> weakElement = element;
  setIcon(urlString, [weakElement, completion = std::move(completion)](const QImage& image) mutable {
    completion(image, weakElement.lock());
  });
}

// Calls `setImage` at once for a known icon, later for a fetched one, and not at all when the
// address is refused or the fetch or decode fails.
void IconService::setIcon(const QString& urlString, ImageCallback setImage) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (const QImage* cached = knownIcon(urlString)) {
    setImage(*cached);
    return;
  }
  if (notImages_.contains(urlString)) return;
  if (const auto waiting = waiting_.find(urlString); waiting != waiting_.end()) {
    waiting->second.push_back(std::move(setImage));
    return;
  }
  const auto url = fetchableUrl(urlString);
  if (!url) {
    qCDebug(lcElements) << "Not fetching icon" << urlString;
    return;
  }
  // An entry in `waiting_` marks the address as being fetched: later requests join it until
  // fetchEnded removes it.
  waiting_[urlString].push_back(std::move(setImage));
  startFetch(urlString, *url);
}

void IconService::startFetch(const QString& urlString, const QUrl& url) {
  read(url, [this, urlString](Result<QByteArray> body) {
    if (!body) {
      qCDebug(lcElements) << "Icon fetch failed:" << urlString << body.error().description;
      fetchEnded(urlString, std::nullopt);
      return;
    }
    decode(std::move(body).value(), [this, urlString](const std::optional<QImage>& image) {
      // Only data that does not decode is remembered as hopeless; after a network failure the next
      // request tries again.
      if (!image) notImages_.insert(urlString);
      fetchEnded(urlString, image);
    });
  });
}

void IconService::fetchEnded(const QString& urlString, const std::optional<QImage>& image) {
  std::vector<ImageCallback> waiters;
  if (auto found = waiting_.find(urlString); found != waiting_.end()) {
    // The waiters are taken out before any of them runs, so a callback may call setIcon and change
    // `waiting_` without disturbing the loop.
    waiters = std::move(found->second);
    waiting_.erase(found);
  }
  if (!image) return;
  cachedIcons_.insert(urlString, *image);
  for (ImageCallback& waiter : waiters) waiter(*image);
}

// Unlike setIcon, reports failure as nullopt, and neither reads nor fills the cache, so each call
// for a valid address downloads again.
void IconService::loadImage(const QString& urlString, OnceCallback<void(const std::optional<QImage>&)> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto url = fetchableUrl(urlString);
  if (!url) {
    completion(std::nullopt);
    return;
  }
  read(*url, [this, completion = std::move(completion)](Result<QByteArray> body) mutable {
    if (!body) {
      completion(std::nullopt);
      return;
    }
    decode(std::move(body).value(), std::move(completion));
  });
}

void IconService::read(const QUrl& url, OnceCallback<void(Result<QByteArray>)> done) {
  auto owned = std::make_unique<Read>();
  Read* state = owned.get();
  state->done = std::move(done);
  reads_.emplace(state, std::move(owned));

  WebGetRequest request;
  request.url = url;
  request.maxBytes = maxIconBytes;
  WebGetHandlers handlers;
  handlers.finished = [this, state](const WebGetAnswer& answer) {
    // Takes the record out of `reads_`, so this function now owns it and decides when it ends.
    std::unique_ptr<Read> finished = std::move(reads_.extract(state).mapped());
    QString failure = finished->failure;
    if (failure.isEmpty() && answer.tooLarge)
      failure = u"Icon is larger than 1 MiB"_s;
    else if (failure.isEmpty() && !answer.ok)
      failure = answer.errorText;
    auto completion = std::move(finished->done);
    finished.reset();
    if (failure.isEmpty())
      completion(answer.body);
    else
      completion(Error{Error::Kind::Network, 0, failure});
  };
  state->get = context_.network().get(request, std::move(handlers));
  state->timeout = context_.scheduler().after(fetchTimeout, [state] {
    // Recorded before the abort, because the finished handler prefers a reason already set to the
    // request's own error text.
    if (state->failure.isEmpty()) state->failure = u"Icon request timed out"_s;
    state->get->abort();
  });
}

void IconService::decode(QByteArray data, OnceCallback<void(const std::optional<QImage>&)> done) {
  // The completion never leaves the main thread; the worker hands back only the image.
  const quint64 ticket = nextDecode_++;
  decoding_.emplace(ticket, std::move(done));
  std::weak_ptr<IconService*> alive = self_;
  Scheduler& scheduler = context_.scheduler();
  decoders_.start([data = std::move(data), ticket, alive, &scheduler] {
    QImage image;
    std::optional<QImage> decoded;
    if (image.loadFromData(data) && !image.isNull()) decoded = std::move(image);
    scheduler.postFromAnyThread([ticket, alive, decoded = std::move(decoded)] {
      const auto service = alive.lock();
      if (!service) return;
      IconService& self = **service;
      auto found = self.decoding_.find(ticket);
      if (found == self.decoding_.end()) return;
      // Moved out before the erase destroys the entry, and called after it, so the completion may
      // start another decode.
      auto completion = std::move(found->second);
      self.decoding_.erase(found);
      completion(decoded);
    });
  });
}

}  // namespace pelmora
