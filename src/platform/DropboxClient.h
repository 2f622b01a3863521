#pragma once

#include "platform/CloudTransport.h"
#include "platform/DropboxRecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace pelmora {

class ContentDigest;

// The Dropbox API v2 routes the program calls: RPC routes with JSON bodies, content routes with their
// arguments in a header-safe Dropbox-API-Arg. Every completion runs on the main thread; a cancelled
// call never runs it. Reads (list_folder, its continue, search and its continue) are retried when the
// service asks to slow down or fails on its side; nothing else is ever sent twice.
class DropboxClient {
 public:
  // Files of this size and more go through an upload session.
  static constexpr qint64 kSessionUploadThreshold = 150'000'001;
  static constexpr qint64 kChunkSize = 8'388'608;
  static constexpr int kPageLimit = 10000;

  template <typename T>
  using Done = OnceCallback<void(CloudResult<T>)>;

  enum class WriteMode { Add, Overwrite };
  struct UploadOptions {
    WriteMode mode = WriteMode::Add;
    bool autorename = false;
    bool mute = false;
    bool strictConflict = false;
  };

  DropboxClient(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer);
  ~DropboxClient();
  DropboxClient(const DropboxClient&) = delete;
  DropboxClient& operator=(const DropboxClient&) = delete;

  // https://api.dropboxapi.com and https://content.dropboxapi.com unless set (tests use a fake).
  void setApiBase(const QUrl& base) { apiBase_ = base; }
  void setContentBase(const QUrl& base) { contentBase_ = base; }
  CloudTransport& transport() { return *transport_; }
  // The most pages one listing follows (its cursors' continuations); past this it fails saying so.
  void setPageLimit(int pages) { pageLimit_ = pages; }
  int pageLimit() const { return pageLimit_; }

  // Any RPC route; `args` null sends the body "null" (routes without arguments). The answer's JSON.
  CloudRequest rpc(const QString& route, const QJsonValue& args, Done<QJsonValue> done);

  CloudRequest listFolder(const QString& path, Done<DropboxListing> done);
  CloudRequest listFolderContinue(const QString& cursor, Done<DropboxListing> done);
  CloudRequest search(const QString& query, const QJsonObject& options, Done<DropboxSearchPage> done);
  CloudRequest searchContinue(const QString& cursor, Done<DropboxSearchPage> done);
  CloudRequest createFolder(const QString& path, bool autorename, Done<DropboxMetadata> done);
  CloudRequest move(const QString& fromPath, const QString& toPath, bool autorename, Done<DropboxMetadata> done);
  CloudRequest moveBatch(const QList<QPair<QString, QString>>& relocations, bool autorename,
                         Done<DropboxBatchJob> done);
  CloudRequest moveBatchCheck(const QString& asyncJobId, Done<DropboxBatchJob> done);
  CloudRequest deletePath(const QString& path, Done<DropboxMetadata> done);
  CloudRequest deleteBatch(const QStringList& paths, Done<DropboxBatchJob> done);
  CloudRequest deleteBatchCheck(const QString& asyncJobId, Done<DropboxBatchJob> done);
  CloudRequest listSharedLinks(const QString& path, Done<QList<DropboxSharedLink>> done);
  // `settings` empty: none sent.
  CloudRequest createSharedLink(const QString& path, const QJsonObject& settings, Done<DropboxSharedLink> done);
  CloudRequest revokeSharedLink(const QString& url, Done<pelmora::Done> done);
  CloudRequest currentAccount(Done<DropboxAccountInfo> done);

  // Streams the file into `destination` through a temporary file beside it; an existing file there is
  // never replaced (the call then fails and nothing is left behind). It goes as GET, so that an answer
  // that broke off, stalled or came short of the size the answer gives for its file asks for the rest.
  CloudRequest download(const QString& path, const std::filesystem::path& destination, ProgressFn progress,
                        Done<DropboxMetadata> done);
  // The same, checked against `listedContentHash` (the hash a listing gave) where the answer gives none.
  // A download that nothing can be checked against fails as unchecked.
  CloudRequest download(const QString& path, const std::filesystem::path& destination, const QString& listedContentHash,
                        ProgressFn progress, Done<DropboxMetadata> done);
  CloudRequest thumbnail(const QString& path, const QString& format, const QString& size, const QString& mode,
                         Done<QByteArray> done);

  // One request, streamed from the file. Turned away busy (429, 503), an upload step goes again after the
  // wait asked for; a committed file whose content_hash is not that of the bytes sent fails the upload.
  CloudRequest upload(const std::filesystem::path& file, const QString& path, const UploadOptions& options,
                      ProgressFn progress, Done<DropboxMetadata> done);
  // The session routes, each sending bytes [fileOffset, fileOffset + length) of `file`. One digest, if
  // any, follows the file through all of them; the finish then fails when the committed file's
  // content_hash is not that of the bytes sent.
  CloudRequest uploadSessionStart(const std::filesystem::path& file, qint64 fileOffset, qint64 length,
                                  const std::shared_ptr<ContentDigest>& digest, Done<QString> done);
  CloudRequest uploadSessionAppend(const QString& sessionId, qint64 offset, const std::filesystem::path& file,
                                   qint64 fileOffset, qint64 length, const std::shared_ptr<ContentDigest>& digest,
                                   Done<pelmora::Done> done);
  CloudRequest uploadSessionFinish(const QString& sessionId, qint64 offset, const std::filesystem::path& file,
                                   qint64 fileOffset, qint64 length, const QString& path, const UploadOptions& options,
                                   const std::shared_ptr<ContentDigest>& digest, Done<DropboxMetadata> done);
  // A whole file through one session: start with the first chunk, an append for every further full
  // chunk, and a finish with what is left (possibly nothing). Progress after each acknowledged chunk.
  CloudRequest uploadInSession(const std::filesystem::path& file, const QString& path, const UploadOptions& options,
                               ProgressFn progress, Done<DropboxMetadata> done);

  // JSON safe in an HTTP header: 0x7F and every non-ASCII UTF-16 unit as \uXXXX.
  static QByteArray headerSafeJson(const QJsonObject& object);
  static CloudError parseError(const HttpAnswer& answer);
  static QJsonObject uploadArgs(const QString& path, const UploadOptions& options);

 private:
  CloudRequest content(const QString& route, const QJsonObject& args, CloudHttpRequest call, ProgressFn progress,
                       Done<HttpAnswer> done);

  std::unique_ptr<CloudTransport> transport_;
  QUrl apiBase_;
  QUrl contentBase_;
  int pageLimit_ = kPageLimit;
};

}  // namespace pelmora
