#pragma once

#include "FakeHttpServer.h"
#include "FakeOAuth.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace pelmora::test {

// A fake Google Drive v3: files.list with the search language, paging and partial responses, files.get
// and export, metadata create, media/multipart/resumable uploads, update, delete, permissions, the
// changes feed, shared drives, batches, icon and thumbnail images, and Google's OAuth endpoints.
class FakeDrive : public FakeService {
 public:
  struct File {
    QString id;
    QString name;
    QString mimeType;
    QString parent;   // empty for the My Drive root and shared drive roots' own records
    QString driveId;  // the shared drive holding it, empty in My Drive
    QByteArray content;
    QString md5;  // of `content`, kept up to date by the fake
    QDateTime createdTime;
    QDateTime modifiedTime;
    bool starred = false;
    bool trashed = false;
    bool sharedWithMe = false;
    QString shortcutTargetId;
    QString shortcutTargetMimeType;
    QJsonArray permissions;
  };

  static constexpr QLatin1StringView kFolder{"application/vnd.google-apps.folder"};
  static constexpr QLatin1StringView kDocument{"application/vnd.google-apps.document"};
  static constexpr QLatin1StringView kSpreadsheet{"application/vnd.google-apps.spreadsheet"};
  static constexpr QLatin1StringView kShortcut{"application/vnd.google-apps.shortcut"};

  FakeDrive();
  ~FakeDrive() override;

  // Starts a server of its own on 127.0.0.1 (port 0: a free one); returns the port.
  quint16 start(quint16 port = 0);
  FakeHttpServer& http() const { return *server(); }

  // The real id of My Drive's root, which the alias "root" names.
  QString rootId() const { return rootId_; }
  QString addFolder(const QString& name, const QString& parent = QStringLiteral("root"));
  QString addFile(const QString& name, const QByteArray& content, const QString& parent = QStringLiteral("root"),
                  const QString& mimeType = QStringLiteral("application/octet-stream"));
  QString addShortcut(const QString& name, const QString& targetId, const QString& parent = QStringLiteral("root"));
  QString addSharedDrive(const QString& name);
  // Changes a stored file as another client would; feeds the change log.
  void modify(const QString& id, const std::function<void(File&)>& change);
  void remove(const QString& id);
  std::optional<File> file(const QString& id) const;
  QList<File> children(const QString& parentId) const;
  // Loads {"files":[{"id"?,"name","parent"?,"mimeType"?,"content"?,"starred"?,"trashed"?,"sharedWithMe"?}],
  // "sharedDrives":[{"id"?,"name"}], "email"?}; parents may name earlier ids.
  void loadSeed(const QJsonObject& seed);

  FakeOAuth& oauth() { return oauth_; }
  void setAccountEmail(const QString& email) { email_ = email; }
  // Page size of files.list when the request sets none.
  void setDefaultPageSize(int size) { defaultPageSize_ = size; }
  // Resumable sessions are given addresses at this origin instead of the fake's own, as a service that
  // sends uploads elsewhere would (empty: the fake's own).
  void setUploadSessionOrigin(const QString& origin) { sessionOrigin_ = origin; }
  // Batch answers come in reverse order, as the service may send them in any order.
  void setBatchAnswersReversed(bool reversed) { batchReversed_ = reversed; }
  // Downloads answer 200 with the whole file whatever Range asked, as a service or proxy that drops the
  // header does.
  void setRangesIgnored(bool ignored) { rangesIgnored_ = ignored; }
  // The next `answers` requests to resumable sessions find a session that keeps one byte more of each
  // request than it held and answers 308; going `backAndForth`, every second answer names one byte fewer
  // than the one before.
  void setCreepingSessions(int answers, bool backAndForth) {
    creepingAnswers_ = answers;
    creepsBack_ = backAndForth;
  }

  bool owns(const FakeRequest& request) const override;
  FakeResponse handle(const FakeRequest& request) override;
  FakeResponse failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) override;
  bool keepsPartialBody(const FakeRequest& request) const override;
  bool isDownload(const FakeRequest& request) const override;

  static FakeResponse error(int code, const QString& reason, const QString& message, const QString& location = {},
                            const QString& locationType = {});

 private:
  struct Session {
    QJsonObject metadata;
    QString mimeType;
    qint64 total = -1;
    QByteArray data;
    QString fileId;  // set for an update of existing content, and once the upload has finished
    QString fields;
    bool done = false;
  };
  struct Change {
    QString fileId;
    bool removed = false;
    QDateTime time;
    QString driveId;
  };

  FakeResponse api(const FakeRequest& request);
  FakeResponse list(const FakeRequest& request);
  FakeResponse get(const FakeRequest& request, const QString& id);
  FakeResponse exportFile(const FakeRequest& request, const QString& id);
  FakeResponse create(const FakeRequest& request, const QJsonObject& metadata, const QByteArray& content,
                      const QString& mediaType, bool withMedia);
  FakeResponse update(const FakeRequest& request, const QString& id, const QJsonObject& metadata,
                      const std::optional<QByteArray>& content, const QString& mediaType);
  FakeResponse upload(const FakeRequest& request);
  FakeResponse resumableChunk(const FakeRequest& request);
  FakeResponse remove(const FakeRequest& request, const QString& id);
  FakeResponse createPermission(const FakeRequest& request, const QString& id);
  FakeResponse changes(const FakeRequest& request);
  FakeResponse drives(const FakeRequest& request);
  FakeResponse batch(const FakeRequest& request);
  FakeResponse authorize(const FakeRequest& request);
  FakeResponse token(const FakeRequest& request);
  FakeResponse image(int size);
  FakeResponse creep(const FakeRequest& request);

  QString resolveId(const QString& id) const;
  bool visible(const File& file, const FakeRequest& request) const;
  bool effectivelyTrashed(const File& file) const;
  QJsonObject fileJson(const File& file) const;
  // Applies `fields` to a resource; a field the resource does not know gives a 400 answer.
  std::optional<QJsonObject> select(const QJsonObject& resource, const QString& fields, const QString& defaults,
                                    FakeResponse* bad) const;
  FakeResponse fileAnswer(const FakeRequest& request, const File& file, int status = 200);
  QString newId();
  void record(const QString& fileId, bool removed);
  QString idToken(const QString& clientId) const;

  std::unique_ptr<FakeHttpServer> ownServer_;
  FakeOAuth oauth_{QStringLiteral("ya29.")};
  QString rootId_;
  QHash<QString, File> files_;
  QStringList order_;  // ids in creation order, for a stable default listing order
  QList<QPair<QString, QString>> drives_;
  QHash<QString, Session> sessions_;
  std::vector<Change> changes_;
  QString email_ = QStringLiteral("drive.user@example.com");
  int defaultPageSize_ = 100;
  bool batchReversed_ = false;
  bool rangesIgnored_ = false;
  QString sessionOrigin_;
  int counter_ = 0;
  int creepingAnswers_ = 0;
  bool creepsBack_ = false;
  int creeps_ = 0;
};

}  // namespace pelmora::test
