#pragma once

#include "elements/TransferStatus.h"
#include "platform/CloudTransport.h"
#include "platform/DropboxRecords.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

class DropboxClient;
class DropboxUploadElement;

// Uploads one local file as an upload session: a start that carries the first chunk, an append for every
// further full chunk and a finish that carries what is left (possibly nothing) and commits the file (add,
// no autorename). Every request streams its range from the file, so memory holds no more than the
// transport's buffers; each is sent only after the answer to the one before.
//
// It starts when made; the handlers are set right after, before any answer can arrive. An append whose
// connection broke, or that a failing service refused, goes again from the acknowledged offset after a
// back-off or the wait the service names, a few times; a longer wait than the transport's longest fails it
// at once. A failed start or append reaches the progress handler with its error, and nothing more is sent;
// the finish reaches the completion handler. A file that cannot be read, or no longer holds
// the range a step sends, fails that step ("Unable to read …"), on a later turn, so a short file never
// commits a truncated copy. After cancel() nothing more is sent and neither handler runs.
//
// The answers in flight hold the request; whoever else keeps it holds it weakly.
class DropboxChunkedUploadRequest final : public TransferRequest,
                                          public std::enable_shared_from_this<DropboxChunkedUploadRequest> {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // A progress after each acknowledged chunk (bytes acknowledged, of the size), or a failed start or
  // append step.
  using ProgressHandler =
      std::function<void(std::optional<TransferProgress> progress, std::optional<CloudError> error)>;
  // The committed file's metadata, or the finish step's error.
  using CompletionHandler = OnceCallback<void(CloudResult<DropboxMetadata>)>;

  // Uploads the `size` first bytes of `file` to `destPath`.
  static std::shared_ptr<DropboxChunkedUploadRequest> make(DropboxClient& client, const std::filesystem::path& file,
                                                           const QString& destPath, qint64 size);
  // The file of an upload row, to the row's path.
  static std::shared_ptr<DropboxChunkedUploadRequest> make(DropboxClient& client, const DropboxUploadElement& row,
                                                           qint64 size);
  DropboxChunkedUploadRequest(MakeKey key, DropboxClient& client, std::filesystem::path file, QString destPath,
                              qint64 size);

  // Stops the request in flight; its answer never arrives and nothing further is sent.
  void cancel() override;
  // The whole session as one call in flight, for whoever stops every call of an account.
  const CloudRequest& handle() const { return handle_; }
  const TransferProgress& progress() const { return progress_; }
  const QString& sessionId() const { return sessionId_; }
  // The finish is on its way: the service may commit the file at any moment, whatever the client does.
  bool finishing() const { return finishing_; }

  ProgressHandler progressHandler;
  CompletionHandler completionHandler;

 private:
  void start();
  void uploadNextChunk();
  // A start or append step acknowledged `bytes`.
  void acknowledged(qint64 bytes);
  void stepFailed(const CloudError& error);
  void appendFailed(const CloudError& error);

  static constexpr int kMostResumes = 3;

  DropboxClient& client_;
  const std::filesystem::path file_;
  const QString destPath_;
  qint64 offset_ = 0;
  QString sessionId_;
  TransferProgress progress_;
  CloudRequest handle_;
  std::shared_ptr<ContentDigest> digest_;
  int resumes_ = 0;
  bool finishing_ = false;
};

}  // namespace pelmora
