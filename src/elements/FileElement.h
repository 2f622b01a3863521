#pragma once

#include "IndexedArray.h"
#include "UniquelyIdentified.h"
#include "platform/LiveCounter.h"
#include "platform/OnceCallback.h"
#include "platform/PackedOptional.h"
#include "platform/Result.h"
#include "platform/Timestamp.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <Qt>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QImage;
class QUrl;

namespace pelmora {

class Account;
class InfoWindow;

// One row of the browser outline. Every verb of the browser is a virtual operation here whose base
// version does nothing or gives a neutral answer; each kind of account overrides the ones it supports.
// Held by shared_ptr and made through make(); the parent and account links are weak.
// There is no operator==: sameId() compares identities, everything else compares pointers.
class FileElement : public UniquelyIdentified, public std::enable_shared_from_this<FileElement> {
 protected:
  // Only make() functions can build one, so every element lives in a shared_ptr.
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  using Ptr = std::shared_ptr<FileElement>;
  using ElementCallback = OnceCallback<void(Ptr)>;
  using IconCallback = OnceCallback<void(QImage, Ptr)>;
  using ThumbnailCallback = OnceCallback<void(std::optional<QImage>)>;
  using ErrorCallback = OnceCallback<void(std::optional<Error>)>;

  // A folder starts with one "Loading" child that takes the next tag.
  static Ptr make(const QUuid& accountId, const QString& id, const QString& name, const QString& iconLink,
                  bool isFolder, std::optional<Timestamp> lastModifiedDate = std::nullopt,
                  std::optional<Timestamp> createdDate = std::nullopt, std::optional<qint64> size = std::nullopt);

  FileElement(MakeKey, const QUuid& accountId, const QString& id, const QString& name, const QString& iconLink,
              bool isFolder, std::optional<Timestamp> lastModifiedDate, std::optional<Timestamp> createdDate,
              std::optional<qint64> size);
  ~FileElement() override;
  FileElement(const FileElement&) = delete;
  FileElement& operator=(const FileElement&) = delete;

  // Identity. A file identity "file-id:DEVICE:INODE" is kept as its two integers and its text made when
  // asked for; any other id is kept as given. A row among its parent's rows is indexed there by its id,
  // so a change of id moves that index entry along.
  QString id() const final;
  void setId(const QString& id) final;
  // Sets the id to the file identity (device, inode) without making its text.
  void setFileId(std::uint64_t device, std::uint64_t inode);
  const QString& name() const final { return name_; }
  void setName(const QString& name) final;
  bool sameId(const FileElement& other) const;
  bool hasId(const IndexedArray::Key& key) const;
  IndexedArray::Key idKey() const;
  size_t idHash() const { return idKey().hash(); }
  // The name lower-cased and in NFC, the key of the name orders. Made when asked for; kept only for a
  // name that is not ASCII (an ASCII name compares by its letters lowered, with no key made).
  QString sortKey() const;

  // The children orders: true when `a` comes before `b`.
  static bool aToZ(const FileElement& a, const FileElement& b);
  static bool zToA(const FileElement& a, const FileElement& b);
  static bool newestFirst(const FileElement& a, const FileElement& b);

  // The verbs of the browser.
  virtual bool isPackage() const { return false; }
  virtual bool isExpanded() const { return isExpanded_; }
  virtual void setExpanded(bool expanded) { isExpanded_ = expanded; }
  virtual bool acceptsDrops() const { return isFolder; }
  virtual bool canShowInfo() const { return true; }
  virtual bool isModifiable() const { return true; }
  // `expanding` is true when the outline expands the row; only the Drive listing reads it.
  virtual void loadChildren(bool expanding);
  // Lists this row again when it is expanded, then walks into the children.
  void reloadExpanded();
  // Asks for the next page of a paged listing. `answered` is run, or dropped, once the page has arrived or
  // failed; the Show More row waits for that before it can ask again.
  virtual void loadMore(const std::optional<QString>& pageToken, OnceCallback<void()> answered);
  virtual void requestReload() {}
  virtual void expandRow() {}
  virtual void refreshRowView() {}
  virtual void search(const QString& query);
  virtual void searchMore(const QString& query, const std::optional<QString>& pageToken, OnceCallback<void()> answered);
  virtual void searchDebounced(const QString& query);
  virtual void cancelSearch() {}
  // Removes the last child when it is a "Loading" row.
  virtual void removeLoadingElement();
  virtual void rename(const QString& newName);
  virtual void trash(bool confirmed, bool permanent);
  virtual void createFolder(const QString& name, ElementCallback completion);
  virtual void createFile(const QString& name, ElementCallback completion);
  virtual void receiveUrl(quint8 mode, const QUrl& url);
  virtual void receiveUrls(quint8 mode, const QList<QUrl>& urls);
  virtual void moveElements(quint8 mode, const QList<Ptr>& elements);
  virtual void showUploadPanel() {}
  // Shows the element's Get Info window, made once and kept.
  void showInfo();
  virtual void open() {}
  virtual void loadThumbnail(bool large, ThumbnailCallback completion);
  // `index` must lie in 0 … count.
  virtual void insertChild(Ptr element, qsizetype index);
  virtual void removeChild(const FileElement& element);
  virtual void removeChildNamed(const QString& name);
  // Marks the expanded rows so the next will-expand only clears the mark, and expands them again.
  void restoreExpansion();
  void appendChild(Ptr element);
  virtual void writePromise(const QUrl& destinationFolder, ErrorCallback completion);
  // The file of a row of this machine, exactly as its bytes name it; none for a row of a service.
  virtual std::optional<std::filesystem::path> localFile() const { return std::nullopt; }
  // Downloads the row, a whole folder with its contents, into the local `folder` under a free name, and
  // calls `ended` each time that download ends, with whether all of it arrived; false for a row that has
  // nothing to download.
  virtual bool downloadInto(const std::filesystem::path& folder, std::function<void(bool arrived)> ended);
  // Sorts the children by the account's order and walks into the expanded ones; nothing once the account is gone.
  virtual void sortChildren();
  // The rows of this row that hold `child`, or null. A row that keeps some of its rows aside looks there too.
  virtual IndexedArray* rowsHolding(const FileElement& child);
  // The order of the account's children; none once the account is gone.
  IndexedArray::Before childOrder() const;
  virtual std::optional<QImage> infoIcon();
  // The base draws the three-dots template image and never calls `completion`.
  virtual QImage icon(IconCallback completion);
  virtual QString displayPath() const { return displayPathAppending(std::nullopt); }
  // The names from the outermost ancestor down to this row, joined by " ▸ ", then the suffix.
  QString displayPathAppending(const std::optional<QString>& suffix) const;
  // The drop mode for the drag's actions: 1 (move) when Move is offered, else 0 (copy) for Copy, else 2.
  virtual quint8 dropMode(Qt::DropActions actions) const;

  // The answers of the name prompts; none when the prompt was cancelled.
  void answerRename(const std::optional<QString>& answer);
  void answerNewFolder(const std::optional<QString>& answer, ElementCallback completion);
  void answerNewFile(const std::optional<QString>& answer, ElementCallback completion);

  // The link of the icon a service names for the row; empty for most rows.
  const QString& iconLink() const;
  void setIconLink(const QString& link);
  // The Get Info window, made by the first Get Info that finds a window, then kept for the element's
  // lifetime; null before.
  InfoWindow* getInfoWindow() const;
  void setGetInfoWindow(std::unique_ptr<InfoWindow> window);

  QUuid accountId;
  PackedOptional<Timestamp> lastModifiedDate;
  PackedOptional<Timestamp> createdDate;
  PackedOptional<qint64> size;
  IndexedArray children;
  std::weak_ptr<FileElement> parent;
  std::weak_ptr<Account> account;

 protected:
  // Told after the name changed, with the name it had.
  virtual void nameChanged(const QString& previous);

  // What few rows have (a service's icon link, a Get Info window, the sort key of a name that is not
  // ASCII), made for the first of them a row needs, so that the rest of the rows do not carry the room.
  // A subclass keeps its own rare state in a larger block of its own kind, told apart by `extended`.
  struct Extras {
    explicit Extras(bool extended = false);
    Extras(const Extras&) = delete;
    Extras& operator=(const Extras&) = delete;
    virtual ~Extras();
    // Takes what `other` holds, leaving its kind as it is.
    void takeFrom(Extras& other);

    QString iconLink;
    std::unique_ptr<InfoWindow> getInfoWindow;
    std::unique_ptr<QString> sortKey;
    const bool extended;
  };
  Extras& extras() const;
  Extras* madeExtras() const { return extras_.get(); }
  void setExtras(std::unique_ptr<Extras> extras) { extras_ = std::move(extras); }

 private:
  friend int compareNames(const FileElement& a, const FileElement& b);

  void storeId(const QString& id);
  void storeFileId(std::uint64_t device, std::uint64_t inode);
  // Runs `change`, which changes the id, with this row's index entry in its parent moved along.
  template <typename Change>
  void changeId(Change change);

  // An id is either a file identity or text, never both: the two share one place, told apart by isFileId_.
  struct FileNumbers {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  union StoredId {
    StoredId() : file() {}
    ~StoredId() {}  // the element destroys the text when it holds one
    FileNumbers file;
    QString text;
  };

  QString name_;
  mutable std::unique_ptr<Extras> extras_;
  LiveToken live_;
  // The id lies just before the flags that tell how it is kept, so that comparing ids reads one place.
  StoredId id_;

  // The tag and the flags come last and together: they share one word with no padding between them, and
  // a subclass's first flags fill what is left of it.
 public:
  int tag;
  const bool isFolder;
  bool skipRefreshNextExpand = false;
  bool childrenAllLoaded = true;

 private:
  bool isFileId_ = true;
  bool asciiName_ = false;
  bool isExpanded_ = false;
};

}  // namespace pelmora
