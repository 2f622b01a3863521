#pragma once

#include "FakeHttpServer.h"
#include "FakeOAuth.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <memory>

namespace pelmora::test {

// A fake Dropbox API v2 (RPC, content-upload and content-download routes) with an in-memory store,
// a change log behind list_folder cursors, upload sessions, shared links and the OAuth code flow.
class FakeDropbox : public FakeService {
 public:
  struct Entry {
    QString id;
    QString pathDisplay;
    bool folder = false;
    QByteArray content;
    QString contentHash;  // worked out once per write: hashing large files is slow
    QString rev;
    QDateTime clientModified;
    QDateTime serverModified;
  };

  FakeDropbox();
  ~FakeDropbox() override;

  // Starts a server of its own on 127.0.0.1 (port 0: a free one); returns the port.
  quint16 start(quint16 port = 0);
  FakeHttpServer& http() const { return *server(); }

  // Store set-up and inspection; paths are display paths such as "/Docs/a.txt". Missing parents are made.
  QString addFolder(const QString& path);
  QString addFile(const QString& path, const QByteArray& content, const QDateTime& clientModified = {});
  void remove(const QString& path);
  std::optional<Entry> entry(const QString& path) const;
  // Gives the item at `path` a shared link that reads exactly `url`, be it a web address or not.
  void setSharedLink(const QString& path, const QString& url) { links_.insert(path.toLower(), url); }
  // The shared link of the item at `path`, if it has one.
  std::optional<QString> sharedLinkOf(const QString& path) const {
    const auto found = links_.constFind(path.toLower());
    return found == links_.cend() ? std::nullopt : std::optional<QString>(*found);
  }
  // Loads {"files":[{"path":…,"content":…}|{"path":…,"folder":true}], "redirectUris":[…], "email":…}.
  void loadSeed(const QJsonObject& seed);

  FakeOAuth& oauth() { return oauth_; }
  void registerRedirectUri(const QString& uri) { redirectUris_ << uri; }
  void setAppKey(const QString& key) { appKey_ = key; }
  void setAccount(const QString& email, const QString& displayName);
  QString accountId() const { return accountId_; }
  QString uid() const { return uid_; }
  // Batch jobs (move_batch_v2, delete_batch) answer "in_progress" to this many checks before completing.
  void setPendingChecks(int checks) { pendingChecks_ = checks; }
  // Entries per list_folder page when the request sets no limit.
  void setDefaultListLimit(int limit) { defaultListLimit_ = limit; }
  // From now on list_folder/continue refuses every cursor issued so far for the folder at `path` ("" or
  // "/" for the root) with 409 {".tag":"reset"}, as the service does when a cursor has expired. Cursors
  // of later list_folder calls are accepted.
  void resetCursors(const QString& path);

  static QString contentHash(const QByteArray& content);
  // JSON that is safe in an HTTP header: 0x7F and every non-ASCII character as \uXXXX.
  static QByteArray headerSafeJson(const QJsonObject& object);

  // Downloads answer without content_hash in their Dropbox-API-Result, so the answer alone cannot be checked.
  void setDownloadHashOmitted(bool omitted) { downloadHashOmitted_ = omitted; }

  bool owns(const FakeRequest& request) const override;
  FakeResponse handle(const FakeRequest& request) override;
  FakeResponse failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) override;
  bool isDownload(const FakeRequest& request) const override {
    return request.path == QStringLiteral("/2/files/download");
  }

 private:
  // The content_hash of a session is worked out block by block as its chunks arrive, so that a finish
  // does not hash the whole file at once.
  struct Session {
    QByteArray data;
    bool closed = false;
    QByteArray digests;   // of the whole blocks of `data` so far
    qsizetype hashed = 0;  // the bytes of `data` they cover

    void append(const QByteArray& bytes);
    QString contentHash() const;
  };
  struct Job {
    QJsonObject result;
    int pendingChecks = 0;
  };
  struct Call;
  using Handler = FakeResponse (FakeDropbox::*)(Call&);
  enum class Style { Rpc, RpcNoArgs, Upload, Download };

  FakeResponse authorize(const FakeRequest& request);
  FakeResponse token(const FakeRequest& request);

  FakeResponse listFolder(Call& call);
  FakeResponse listFolderContinue(Call& call);
  FakeResponse searchV2(Call& call);
  FakeResponse searchContinueV2(Call& call);
  FakeResponse createFolderV2(Call& call);
  FakeResponse moveV2(Call& call);
  FakeResponse moveBatchV2(Call& call);
  FakeResponse moveBatchCheckV2(Call& call);
  FakeResponse deleteV2(Call& call);
  FakeResponse deleteBatch(Call& call);
  FakeResponse deleteBatchCheck(Call& call);
  FakeResponse download(Call& call);
  FakeResponse getThumbnail(Call& call);
  FakeResponse upload(Call& call);
  FakeResponse uploadSessionStart(Call& call);
  FakeResponse uploadSessionAppendV2(Call& call);
  FakeResponse uploadSessionFinish(Call& call);
  FakeResponse listSharedLinks(Call& call);
  FakeResponse createSharedLink(Call& call);
  FakeResponse revokeSharedLink(Call& call);
  FakeResponse getCurrentAccount(Call& call);
  FakeResponse revokeToken(Call& call);

  // Looks a path argument up; an answer is set when the argument is malformed (400) .
  std::optional<QString> resolve(Call& call, const QString& path, FakeResponse* badRequest) const;
  QJsonObject metadata(const QString& lowerPath, bool tagged) const;
  QJsonObject deletedMetadata(const QString& lowerPath) const;
  QJsonObject sharedLink(const QString& lowerPath, const QString& url) const;
  void touch(const QString& lowerPath);
  // `hash`: the content's hash when already known.
  QString storeFile(const QString& displayPath, const QByteArray& content, const QDateTime& clientModified,
                    const QString& hash = {});
  QString ensureFolder(const QString& displayPath);
  bool removeTree(const QString& lowerPath);
  // Moves a file or folder with everything inside it; both paths lower-case except `toDisplay`.
  void moveTree(const QString& fromLower, const QString& toDisplay);
  QString freeName(const QString& displayPath) const;
  QStringList childrenOf(const QString& lowerPath, bool recursive) const;
  // Runs a write (commit of an upload); the answer is the metadata or a 409 WriteError.
  FakeResponse commit(Call& call, const QJsonObject& commitInfo, const QByteArray& content, bool sessionFinish,
                      const QString& hash = {});
  QJsonObject listPage(const QJsonObject& cursor);
  QJsonObject relocate(const QString& from, const QString& to, bool autorename, int* status);

  std::unique_ptr<FakeHttpServer> ownServer_;
  FakeOAuth oauth_{QStringLiteral("sl.")};
  QMap<QString, Entry> entries_;  // by lower-case path
  QHash<QString, QString> deletedDisplay_;
  std::vector<std::pair<qint64, QString>> changes_;
  qint64 sequence_ = 0;
  QHash<QString, Session> sessions_;
  QHash<QString, Job> jobs_;
  QMap<QString, QString> links_;  // lower-case path -> url
  QStringList redirectUris_;
  QString appKey_;
  QString email_ = QStringLiteral("dropbox.user@example.com");
  QString displayName_ = QStringLiteral("Dropbox User");
  QString accountId_ = QStringLiteral("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc");
  QString uid_ = QStringLiteral("12345678");
  int pendingChecks_ = 0;
  int defaultListLimit_ = 2000;
  bool downloadHashOmitted_ = false;
  QHash<QString, int> cursorEpochs_;  // lower-case folder path -> resets so far
  int counter_ = 0;
  int sessionsStarted_ = 0;
};

}  // namespace pelmora::test
