#pragma once

#include "platform/CloudTransport.h"
#include "platform/DriveRecords.h"

#include <QJsonObject>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace pelmora {

// The Google Drive v3 calls the program makes: listings and lookups (retried when the service asks to
// slow down or fails on its side), writes (never repeated), batches, media downloads and exports into
// files, and resumable uploads streamed from files. Every completion runs on the main thread; a cancelled
// call never runs it.
class DriveClient {
 public:
  static constexpr int kBatchLimit = 100;
  static constexpr int kPageLimit = 10000;

  template <typename T>
  using Done = OnceCallback<void(CloudResult<T>)>;

  DriveClient(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer);
  ~DriveClient();
  DriveClient(const DriveClient&) = delete;
  DriveClient& operator=(const DriveClient&) = delete;

  // https://www.googleapis.com unless set; metadata, upload and batch paths hang below it.
  void setBase(const QUrl& base) { base_ = base; }
  CloudTransport& transport() { return *transport_; }

  // With it on, listings follow nextPageToken themselves and deliver one merged list without a token;
  // a failure on any page fails the whole listing. It stays as last set.
  void setFetchAllPages(bool on) { fetchAllPages_ = on; }
  bool fetchAllPages() const { return fetchAllPages_; }
  // The most pages one listing follows; a listing that names a page already read, or goes on past this,
  // fails saying so.
  void setPageLimit(int pages) { pageLimit_ = pages; }
  int pageLimit() const { return pageLimit_; }
  // Bytes per request of a resumable upload (a multiple of 256 KiB); 0, the default, sends the rest of the
  // file in one request, streamed from the file: the fastest way, with no more memory, and a broken
  // connection still resumes from what the service holds.
  void setUploadChunkSize(qint64 bytes) { uploadChunkSize_ = bytes; }

  // Any single call; the answer's JSON object (empty for an empty answer).
  CloudRequest execute(const DriveCall& call, Done<QJsonObject> done);
  CloudRequest listFiles(const DriveCall& call, Done<DriveFileList> done);
  // The same with every page fetched (`allPages`) or one, for this call alone, whatever the client's
  // setting says.
  CloudRequest listFiles(const DriveCall& call, bool allPages, Done<DriveFileList> done);
  CloudRequest file(const DriveCall& call, Done<DriveFile> done);
  CloudRequest listDrives(const DriveCall& call, Done<QList<DriveDrive>> done);
  CloudRequest listDrives(const DriveCall& call, bool allPages, Done<QList<DriveDrive>> done);
  CloudRequest listChanges(const DriveCall& call, Done<DriveChangeList> done);
  CloudRequest startPageToken(Done<QString> done);

  // Sends the calls as batches of at most 100 and completes once, with every part's outcome in the
  // order of `calls`. A failure of a whole batch request fails the whole.
  CloudRequest batch(const QList<DriveCall>& calls, Done<QList<DriveBatchPart>> done);

  // files.get with alt=media, or files.export with mimeType, streamed into `destination` through a
  // temporary file beside it; an existing file there is never replaced. With an `md5Checksum`, bytes of
  // another checksum fail the download and nothing is put in place.
  CloudRequest download(const QString& fileId, const DriveParams& params, const std::filesystem::path& destination,
                        qint64 expectedSize, const QString& md5Checksum, ProgressFn progress, Done<pelmora::Done> done);
  CloudRequest exportFile(const QString& fileId, const QString& mimeType, const std::filesystem::path& destination,
                          ProgressFn progress, Done<pelmora::Done> done);

  // A resumable upload of a new file (files.create), or of new content for `existingId` (files.update);
  // `params` are those of the call (fields, supportsAllDrives…). After a broken connection it asks the
  // session how much arrived and sends only the rest; after a busy or failing service (429, 5xx) it first
  // waits as asked, or backs off, and fails with the answer when asked to wait longer than the transport's
  // longest wait. It goes on from elsewhere than where it stopped (those, and a session holding less than
  // was sent) a few times in all, then fails saying so. A session at another origin than the base's
  // is refused before anything is sent to it. An answer whose md5Checksum is not that of the bytes sent
  // fails the upload.
  CloudRequest uploadResumable(const std::filesystem::path& file, const QJsonObject& metadata, const QString& mimeType,
                               const DriveParams& params, const QString& existingId, ProgressFn progress,
                               Done<DriveFile> done);

  static CloudError parseError(const HttpAnswer& answer);

 private:
  friend struct DriveUpload;
  friend struct DriveBatchRun;
  CloudHttpRequest httpFor(const DriveCall& call) const;
  CloudRequest executeRaw(const DriveCall& call, Done<HttpAnswer> done);
  CloudRequest sendBatch(const QList<DriveCall>& calls, Done<QList<DriveBatchPart>> done);

  std::unique_ptr<CloudTransport> transport_;
  QUrl base_;
  bool fetchAllPages_ = false;
  int pageLimit_ = kPageLimit;
  qint64 uploadChunkSize_ = 0;
  int batchCounter_ = 0;
};

}  // namespace pelmora
