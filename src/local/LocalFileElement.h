#pragma once

#include "elements/FileElement.h"
#include "local/FileAttributes.h"
#include "platform/FileOps.h"
#include "platform/OptionalImage.h"
#include "platform/Scheduler.h"

#include <QImage>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QUrl;

namespace pelmora {

class FileServiceDelegate;
class LocalAccountPort;
template <typename Row>
class RowBlocks;
struct DirEntry;
struct FileInfo;
enum class ReplaceResponse : int;

// The row of one file or folder on the local disk. Its id is the file's identity (device and inode), so a
// rename or a move within the file system keeps it. A folder lists its contents when asked and merges
// them with the rows it has: every item that still exists keeps its element object, with its expansion
// and its own loaded children, and takes what the listing says of it (name, place, dates).
class LocalFileElement : public FileElement {
  // The flags are declared first, with excludedDir, so that they fill what the base's flags leave of their word.
  bool wholePath_ = false;
  bool childrenListed_ = false;

 public:
  using Ptr = std::shared_ptr<LocalFileElement>;

  // How long the children's thumbnails are kept after the folder collapses.
  static constexpr Scheduler::Millis releaseCachedImageDelay{15000};
  // Longest side of a row thumbnail, and of the Space-key previews.
  static constexpr double thumbnailSide = 32;

  // The item at `path` as a child of `parent`; the caller inserts it.
  static Ptr make(const std::filesystem::path& path, const FileElement::Ptr& parent);
  // The same from a listing entry, without reading the item again unless it is a link.
  static Ptr make(const DirEntry& entry, const FileElement::Ptr& parent);

  // What a row shows of an item. An item with an identity has `fileId` and no `id` text.
  struct Fields {
    QString id;
    QString name;
    bool isFolder = false;
    FileAttributes attributes;
    FileId fileId;
  };
  static Ptr makeChild(const std::filesystem::path& path, const Fields& fields, const FileElement::Ptr& parent);
  LocalFileElement(MakeKey key, const std::filesystem::path& url, const QUuid& accountId, const QString& iconLink,
                   const Fields& fields);
  ~LocalFileElement() override;

  // The id of an item: its identity, or its path when it has none.
  static QString idFor(const FileId& id, const std::filesystem::path& path);
  // What a row shows of an item, read from disk.
  static Fields fieldsFor(const std::filesystem::path& path);
  static Fields fieldsFor(const DirEntry& entry);
  // The same for an item of a listing of `folder`; a path is made only for a link, whose target is read.
  static Fields fieldsFor(const std::filesystem::path& folder, std::string_view name, const FileInfo& info);
  // The name shown for a path: its last component, undecodable bytes as replacement characters.
  static QString displayName(const std::filesystem::path& path);

  // The item's path: its folder's path and its name on disk, joined when asked for.
  std::filesystem::path url() const;
  QUrl fileUrl() const;
  std::optional<std::filesystem::path> localFile() const override { return url(); }
  // Moves the row to a new location and rebases the url of every loaded descendant with it, so that no
  // row keeps naming whatever now has its old path.
  void setUrl(const std::filesystem::path& url);

  // Whether the folder has been listed at least once; only listed folders are watched for changes.
  bool childrenListed() const { return childrenListed_; }
  // The folder's real children: for an account root showing search results, the ones set aside.
  virtual const IndexedArray& listedChildren() const { return children; }

  // The loaded element at the components below this one (compared with the file names on disk, not the
  // display names); none when it is not loaded. Never lists a folder.
  virtual Ptr findDescendant(const std::vector<std::filesystem::path>& components) const;
  // The item at `from` is now at `to`: every loaded row below this one at or below `from` points at the
  // same place below `to`, and a row of the moved item itself takes its new name.
  virtual void repointRowsBelow(const std::filesystem::path& from, const std::filesystem::path& to);

  // Collapsing schedules the release of the children's thumbnails, in the outline too.
  void setExpanded(bool expanded) override;
  // Lists the folder now and merges the listing into the children, then sorts them; the caller asks
  // for the outline reload. A folder that cannot be listed ends with no children, and the log says why.
  // O(n) in the items.
  void loadChildren(bool expanding) override;
  // Lists the folder again after a change on disk; an account root keeps the search results it shows.
  virtual void listAgain();
  // Takes the changes another program made to the named items of this folder: each name is read again and
  // its row inserted, refreshed in place (the same object while the item keeps its identity, also when it
  // was renamed here) or removed, with the rest of the rows left alone. A folder never listed is listed
  // whole. O(k·n) in the k names and n rows at worst, with one statx per name.
  virtual void applyChanges(const std::vector<std::string>& names);
  void requestReload() override;
  void expandRow() override;
  void refreshRowView() override;
  void open() override;
  void loadThumbnail(bool large, ThumbnailCallback completion) override;
  std::optional<QImage> infoIcon() override;
  QImage icon(IconCallback completion) override;
  // The components of the path after the root, joined with " ▸ ".
  QString displayPath() const override;

  // The account, when it is a local folder.
  std::shared_ptr<LocalAccountPort> localAccount() const;

  // The operations that change the disk (LocalFileElementOperations.cpp). Names typed by the user are
  // checked before anything touches the disk; failures are logged, and those of rename, New Folder, New
  // File and Duplicate shown too.
  void rename(const QString& newName) override;
  void trash(bool confirmed, bool permanent) override;
  void createFolder(const QString& name, ElementCallback completion) override;
  // Never replaces or empties an item that exists: the name is then refused like a folder's.
  void createFile(const QString& name, ElementCallback completion) override;
  // Copies the item beside itself under a free " copy" name and selects the copy.
  void duplicate();
  // Adds the folder to its account's folders left out of the simple search, or takes it out again.
  void toggleExclusion();

  // Moving and copying into this folder (LocalFileElementMoves.cpp). Nothing that exists is replaced
  // without the user's answer to the name-conflict prompt, and a copy stays a copy whatever the answer.
  // partlyMoved: the copy arrived, but the original could not be removed whole and stays in part.
  enum class MoveOutcome { done, partlyMoved, nameTaken, failed };
  // Moves or copies the item at `source` into this folder under its own name. A taken name changes
  // nothing; a failure is logged and its reason added to `failures`, for the caller to show. After a
  // success the loaded rows of the source's folder are listed again.
  MoveOutcome moveOrCopyUrl(bool isMove, const std::filesystem::path& source, QStringList& failures);
  // The same for the item of a row; a moved row itself moves into this folder (same object, id, name
  // and loaded children, new parent and account, paths below it re-pointed).
  MoveOutcome moveOrCopyElements(bool isMove, const Ptr& element, QStringList& failures);
  // Puts the row of an item that the program itself just brought into this folder among its rows, in the
  // account's order, and makes it this folder's child; answers the row the outline shows for the item,
  // if any.
  virtual FileElement::Ptr placeArrivedRow(const Ptr& row);
  // Mode 0 copies, any other mode moves. What was done is shown at once; what failed is shown in one alert
  // and taken names go to one prompt.
  void receiveUrl(quint8 mode, const QUrl& url) override;
  void receiveUrls(quint8 mode, const QList<QUrl>& urls) override;
  // Local rows move (any non-zero code) or copy; cloud rows download into this folder under a free name.
  void moveElements(quint8 code, const QList<FileElement::Ptr>& elements) override;
  // The answer to the prompt about `urls`, dropped with `isMove`.
  void resolveConflicts(bool isMove, ReplaceResponse response, const QList<QUrl>& urls);
  // Moves the item to `url`, the file the receiver of a promise named; the row leaves its parent.
  void writePromise(const QUrl& url, ErrorCallback completion) override;

  bool excludedDir = false;
  // The thumbnail of an image file once loaded; released again 15 s after the parent folder collapses.
  const OptionalImage& cachedImage() const;
  void setCachedImage(QImage image);
  void dropCachedImage();

 protected:
  // Rebases every loaded descendant that lay under `from` onto this row's url.
  virtual void rebaseChildUrls(const std::filesystem::path& from);
  static void rebaseChildren(const IndexedArray& rows, const std::filesystem::path& from,
                             const std::filesystem::path& to);
  // repointRowsBelow() over `rows` and what is loaded below them.
  static void repointRows(const IndexedArray& rows, const std::filesystem::path& from, const std::filesystem::path& to);
  // The merge of the listing into `rows`; false when every row was kept and none is gone (`rows` is then
  // left untouched). `inOrder` tells whether the rows were put in the account's order; `keptFolders`
  // takes the folder rows that were kept.
  bool mergeListing(IndexedArray& rows, bool* inOrder = nullptr, IndexedArray::Elements* keptFolders = nullptr);
  // The merge of the named items into `rows` (see applyChanges); true when a folder row came or went.
  bool mergeNames(IndexedArray& rows, const std::vector<std::string>& names);
  // Takes what a new listing of `folder` says of the item named `name` there; a row whose text or image
  // changed is drawn again.
  void takeListing(const std::shared_ptr<const std::filesystem::path>& folder, std::string_view name,
                   const Fields& fields);
  // A row of this folder for the item named `name`, read by a listing; from `blocks` when given, with
  // `upcoming` rows surely still to be made there (this one included).
  Ptr makeListedChild(std::string_view name, const Fields& fields, RowBlocks<LocalFileElement>* blocks = nullptr,
                      std::size_t upcoming = 0);
  // The path of this row shared by every child row made here; made once and kept until the row moves.
  const std::shared_ptr<const std::filesystem::path>& childFolder();
  // Whether the item lies in `folder` under the name `name` (bytes as on disk).
  bool isAt(const std::filesystem::path& folder, std::string_view name) const;
  // Whether the name on disk is `name`.
  bool hasDiskName(std::string_view name) const;
  // The root keeps its whole path, since its name is the account's.
  void keepWholePath();
  void nameChanged(const QString& previous) override;
  // Tells the file-system monitor that the set of loaded folders changed.
  void loadedFoldersChanged() const;
  FileServiceDelegate* fileServiceDelegate() const;

 private:
  class RowsByName;
  // One prompt for the names taken by a drop; without a prompt, nothing is replaced and the log says so.
  void askAboutConflicts(bool isMove, const QList<QUrl>& conflicts);
  void relocate(const std::filesystem::path& url);
  // Sets where the item lies, nothing below it.
  void place(const std::filesystem::path& url);
  // Whether name() encoded gives `bytes` back, so that they need not be kept.
  bool nameGivesBack(std::string_view bytes) const;
  QImage workspaceIcon();
  void startThumbnail(IconCallback completion);
  // Whether the account leaves the folder at `path` out of its search.
  bool accountExcludes(const std::filesystem::path& path) const;

  // Tells the parent's table of rows by name that this row's name on disk changed.
  void diskNameChanged();

  // What only a folder row that was expanded or listed needs, the name on disk of a row that keeps it and
  // a thumbnail once loaded: the row's extras, made by the first of them it needs.
  struct FolderState : Extras {
    FolderState() : Extras(true) {}

    struct ForgetRowsByName {
      void operator()(RowsByName* table) const;
    };
    ScheduledTask releaseCachedImage;
    std::shared_ptr<const std::filesystem::path> path;
    std::unique_ptr<RowsByName, ForgetRowsByName> rowsByName;
    // Counts the changes of the children's names on disk, which leave the rows' generation as it is.
    std::uint64_t namesStamp = 0;
    std::optional<std::string> diskName;
    OptionalImage cachedImage;
  };
  FolderState* madeFolderState() const {
    Extras* made = madeExtras();
    return made && made->extended ? static_cast<FolderState*>(made) : nullptr;
  }
  FolderState& folderState();

  // Where the item lies: its folder, one path object shared by the rows of that folder, and its name on
  // disk, kept only when name() encoded does not give it back (bytes that are not UTF-8, a row whose
  // shown name was set apart from a move). For a root, `folder_` is the whole path and the kept name empty.
  std::shared_ptr<const std::filesystem::path> folder_;
  // The kept name on disk; null when name() gives it back.
  const std::string* keptName() const {
    const FolderState* state = madeFolderState();
    return state && state->diskName ? &*state->diskName : nullptr;
  }
  void keepName(std::string name);
  void dropKeptName();
};

}  // namespace pelmora
