#pragma once

#include "cloud/CloudFileElement.h"
#include "elements/ExportType.h"
#include "platform/CloudTransport.h"
#include "platform/DriveRecords.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace pelmora {

class DriveClient;
class DriveService;
class DriveUploadElement;
class FileServiceDelegate;

// The row of one Google Drive file or folder, and the base of the account root, its virtual folders and
// the upload rows. It lists through the account's DriveService and reaches the browser through the
// service's delegate; it holds neither the service nor the client strongly.
class DriveFileElement : public CloudFileElement {
 public:
  using DrivePtr = std::shared_ptr<DriveFileElement>;

  static constexpr QLatin1StringView folderMimeType{"application/vnd.google-apps.folder"};
  static constexpr QLatin1StringView shortcutMimeType{"application/vnd.google-apps.shortcut"};
  static constexpr QLatin1StringView mapMimeType{"application/vnd.google-apps.map"};
  static constexpr QLatin1StringView noId{"NO ID"};

  // The Google-native kinds, whose bytes are exported rather than downloaded as they are.
  static bool isGoogleNative(const QString& mimeType);

  // A row not built from a record: no links, no star, no dates, no size, both download flags false.
  static DrivePtr make(const QUuid& accountId, const std::shared_ptr<DriveService>& service, const QString& id,
                       const QString& name, const QString& iconLink, bool isFolder, const QString& mimeType);
  // The row of a record listed or created under `parent`, which must have a service. A shortcut stands
  // for its target: the target's id and MIME type, and the type's icon.
  static DrivePtr makeWithFile(const DriveFile& file, const DrivePtr& parent);

  // The id and name the row of a record gets.
  static QString recordId(const DriveFile& file);
  static QString recordName(const DriveFile& file);
  static QString recordMimeType(const DriveFile& file);

  // The local name of a readily downloadable file: "/" becomes ":", and a name without an extension
  // gets the MIME type's preferred one.
  static QString fileNameWithExtension(const QString& name, const QString& mimeType);
  static std::optional<QString> preferredExtension(const QString& mimeType);

  DriveFileElement(MakeKey key, const QUuid& accountId, const std::shared_ptr<DriveService>& service, const QString& id,
                   const QString& name, const QString& iconLink, bool isFolder, QString mimeType,
                   std::optional<Timestamp> lastModifiedDate = std::nullopt,
                   std::optional<Timestamp> createdDate = std::nullopt, std::optional<qint64> size = std::nullopt);

  // A kept row takes what a newer record of the same item says: the record, MIME type, icon, dates,
  // size, star, trash and links; its identity, children and transfer stay. True when anything the row
  // shows changed.
  bool takeRecord(const DriveFile& file);

  // Lists again after the account's order became "10 most recent": a first page of 10, and the same in
  // the expanded folders below.
  virtual void reloadExpandedSubtree();

  // The id that requests changing or removing the item go to: a shortcut's own, not its target's. Listing,
  // downloads, links and the web page use id(), the target's.
  QString ownId() const;

  // Renames the row at once; after a failure the old name comes back and an alert says why. The
  // account's fixed rows are refused the same way, without a request.
  void rename(const QString& newName) override;
  // Flips the star at once, then lists Starred again; after a failure the old star comes back.
  virtual void toggleStarred();
  // The link of the item's web page; the shared kinds first let anyone with the link view, edit or
  // comment. No kind asks for viewing. A failure hands the error on; so does a fixed row of the account,
  // which is never shared.
  void shareLink(LinkType kind, LinkCallback completion) override;
  void shareLink(std::optional<LinkType> kind, LinkCallback completion);
  // A new item without content in this folder, named as typed; the completion gets its row. A failure is
  // logged and the completion is not called.
  using FileElement::createFile;
  virtual void createFile(const QString& mimeType, const QString& name, ElementCallback completion);
  void createFolder(const QString& name, ElementCallback completion) override;
  void trash(bool confirmed, bool permanent) override;
  // Dropped rows and local files: items of other accounts are moved here through a download, local files
  // uploaded as copies, and rows of this account moved in one request, in this order.
  void moveElements(quint8 mode, const QList<Ptr>& elements) override;

  void loadChildren(bool expanding) override;
  void loadMore(const std::optional<QString>& pageToken, OnceCallback<void()> answered) override;
  // A complete listing is sorted here; an incomplete one is listed again in the new order.
  void sortChildren() override;
  void refreshRowView() override;
  void expandRow() override;
  void requestReload() override;
  // Google-native items open on the web, the others are downloaded and then opened.
  void openOrDownload() override;
  void viewOnWeb() override;
  void loadThumbnail(bool large, ThumbnailCallback completion) override;

  // Downloads and exports (DriveDownloads.cpp).
  // What a download of this row fetches: the bytes as they are (alt=media), or an export to a format.
  struct DownloadQuery {
    QString fileId;
    // Set for an export: the format's MIME type.
    std::optional<QString> exportMimeType;
    DriveParams params;
  };
  // None when there is nothing to fetch: a Google-native kind without an export format.
  std::optional<DownloadQuery> makeDownloadQuery() const;
  // Starts the download when the account has a free place for one, else queues it.
  void enqueueDownload() override;
  // Sends the download's request now; a row with nothing to fetch ends with an error instead.
  virtual void startDownload();
  void cancelQueuedDownload() override;
  void cancelRunningDownload() override;
  void cancelFolderListing() override;
  QString downloadFileName() const override;
  // Makes the local folder, lists the remote one through a request of its own and downloads its children.
  void downloadFolder(Completion childCompletion) override;
  // Downloads the row exported to `type` (a folder: its Google-native children in their default format).
  void exportAs(ExportType type);
  // The text of a row that has nothing to fetch.
  static QString noDownloadFormatText();

  // Uploads into this folder (DriveUploads.cpp).
  // The browser's open panel; the chosen file or folder is uploaded here with `completion`.
  void showUploadPanelWithCompletion(Completion completion) override;
  // Puts an upload row for the local file at the top of this folder and starts or queues its upload.
  void uploadFile(const std::filesystem::path& url, Completion completion) override;
  // Creates the remote folder at the top of this folder, a row standing for it meanwhile, then uploads
  // what the local folder holds into it: files as upload rows, folders the same way.
  void uploadFolder(const std::filesystem::path& url, Completion completion) override;
  // Starts the row's upload when the account has a free place for one, else queues it.
  void enqueueUpload(const std::shared_ptr<DriveUploadElement>& row);
  // What an upload row sends: files.create of a resumable upload, with the row's name and folder.
  struct UploadQuery {
    QJsonObject metadata;
    QString mimeType;
    DriveParams params;
  };
  static UploadQuery makeUploadQuery(const DriveUploadElement& row);
  // Sends the row's file now.
  static void startUpload(const std::shared_ptr<DriveUploadElement>& row);

  // For a shortcut the target's MIME type.
  QString mimeType;
  std::optional<QString> webViewLink;
  std::optional<QString> thumbnailLink;
  bool starred = false;
  // The record the row was built from or last refreshed with; none for rows not built from one.
  std::optional<DriveFile> file;
  bool trashed = false;
  std::weak_ptr<DriveService> driveService;
  std::weak_ptr<DriveClient> googleDriveService;

 protected:
  DrivePtr driveSelf();
  // Ends this row's download at once, with `error` or complete, without a request, and moves its folder on.
  void endDownloadAtOnce(std::optional<TransferError> error);
  // True when a folder of this id is already being downloaded above this row (a shortcut that leads back).
  bool leadsBackIntoItsDownload() const;
  FileServiceDelegate* fileServiceDelegate() const;
  // Lists this row's children with the given page token and paging choice; the outline reloads after.
  void listChildren(const std::optional<QString>& pageToken, bool resetPaging, OnceCallback<void()> answered);

 private:
  // Uploads what the local folder `url` holds into this folder, which was just created for it.
  void fillFolderUpload(const std::filesystem::path& url);
  // Begins the download of every child the folder's listing put in place, then starts them.
  void downloadChildren(Completion childCompletion);

  // The listing of a folder download: its own handle, so that no search or browsing listing stops it.
  CloudRequest downloadListing_;
};

}  // namespace pelmora
