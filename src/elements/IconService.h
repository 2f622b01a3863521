#pragma once

#include "platform/OnceCallback.h"
#include "platform/Result.h"
#include "platform/Scheduler.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QByteArray;
class QUrl;

namespace pelmora {

class CoreContext;
class FileElement;

// The one store of row icons, by icon key: the images of the fixed rows, the Dropbox kinds and the Drive
// table are loaded at construction; an icon URL is fetched once, in the background, and kept. Requests
// for a URL whose fetch is running wait for it. Only http and https URLs are fetched, at most
// maxIconBytes each, within fetchTimeout. A fetch that fails is tried again by the next request; a URL
// whose body is no image is never fetched again. Owned by the CoreContext; main thread only.
class IconService final {
 public:
  using ImageCallback = OnceCallback<void(const QImage&)>;
  using ElementImageCallback = OnceCallback<void(const QImage&, const std::shared_ptr<FileElement>&)>;

  static constexpr qint64 maxIconBytes = 1024 * 1024;
  static constexpr Scheduler::Millis fetchTimeout{30000};

  explicit IconService(CoreContext& context);
  ~IconService();
  IconService(const IconService&) = delete;
  IconService& operator=(const IconService&) = delete;

  // The current context's service.
  static IconService& shared();

  std::optional<QImage> cachedIcon(const QString& key) const;
  qsizetype cachedIconCount() const;
  // A fetch of this URL is running.
  bool isFetching(const QString& urlString) const { return waiting_.count(urlString) != 0; }

  // The icon for a key: at once when cached, else when its fetch ends with an image. A fetch that fails
  // drops the completion uncalled. The element is held weakly meanwhile and handed back (null when gone).
  void fetchIcon(const QString& urlString, const std::shared_ptr<FileElement>& element,
                 ElementImageCallback completion);
  // The same for a row cell: the cell checks on arrival that the row is still its own.
  void setIcon(const QString& urlString, ImageCallback setImage);
  // An image from a URL, not cached: none at once for a URL that cannot be fetched, else none when the
  // read fails or the body is no image.
  void loadImage(const QString& urlString, OnceCallback<void(const std::optional<QImage>&)> completion);

 private:
  struct Read;
  void loadAssets();
  // The cached image for a key, our own assets rendered on first use; null for an unknown key.
  const QImage* knownIcon(const QString& key) const;
  void startFetch(const QString& urlString, const QUrl& url);
  void fetchEnded(const QString& urlString, const std::optional<QImage>& image);
  void read(const QUrl& url, OnceCallback<void(Result<QByteArray>)> done);
  // Decodes on a worker; the image comes back on the main queue.
  void decode(QByteArray data, OnceCallback<void(const std::optional<QImage>&)> done);

  CoreContext& context_;
  QHash<QString, QString> assets_;  // key -> our asset's name
  mutable QHash<QString, QImage> cachedIcons_;
  std::map<QString, std::vector<ImageCallback>> waiting_;
  QSet<QString> notImages_;
  std::map<Read*, std::unique_ptr<Read>> reads_;  // the running reads: they end with the service
  std::map<quint64, OnceCallback<void(const std::optional<QImage>&)>> decoding_;
  quint64 nextDecode_ = 0;
  QThreadPool decoders_;
  std::shared_ptr<IconService*> self_;  // weak copies tell the decoders' results whether the service lives
};

}  // namespace pelmora
