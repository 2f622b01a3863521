/*
 * Drives one upload session as a chain of steps: each answer handler advances the state and sends
 * the next request. The offset moves only when a chunk is acknowledged, so it is both the session
 * offset and the place to read from next. The same handle carries the request in flight or the
 * wait before a resend, which lets a cancel stop either. Start and append errors end at the
 * progress handler, the finish answer at the completion handler. The requests share one digest
 * object across the whole session.
 */
#include "DropboxChunkedUploadRequest.h"

#include "DropboxUploadElement.h"
#include "platform/ContentDigest.h"
#include "platform/DropboxClient.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"

#include <QFile>

namespace pelmora {

std::shared_ptr<DropboxChunkedUploadRequest> DropboxChunkedUploadRequest::make(DropboxClient& client,
                                                                               const std::filesystem::path& file,
                                                                               const QString& destPath, qint64 size) {
  // The start runs only after make_shared has returned, because it calls shared_from_this(), which
  // throws while no shared pointer owns the object yet.
  auto request = std::make_shared<DropboxChunkedUploadRequest>(MakeKey{}, client, file, destPath, size);
  request->start();
  return request;
}

std::shared_ptr<DropboxChunkedUploadRequest> DropboxChunkedUploadRequest::make(DropboxClient& client,
                                                                               const DropboxUploadElement& row,
                                                                               qint64 size) {
  // A row whose URL has no local path yields an empty path, so the problem shows up as a failed
  // start step and not as a null request.
  return make(client, FileNames::localPath(row.fileUrl).value_or(std::filesystem::path()), row.path, size);
}

DropboxChunkedUploadRequest::DropboxChunkedUploadRequest(MakeKey, DropboxClient& client, std::filesystem::path file,
                                                         QString destPath, qint64 size)
    : client_(client),
      file_(std::move(file)),
      destPath_(std::move(destPath)),
      progress_{0, size},
      handle_(CloudRequest::make()),
      digest_(std::make_shared<ContentDigest>(ContentDigest::Kind::DropboxContentHash)) {}

void DropboxChunkedUploadRequest::cancel() {
  PELMORA_ASSERT_MAIN_THREAD();
  // Dropping the step in flight drops its answer, which held this request.
  const auto keep = shared_from_this();
  // The handle goes first, so a handler checking isActive() or finish() finds the request ended;
  // clearing both callbacks then releases whatever they captured.
  handle_.cancel();
  progressHandler = nullptr;
  completionHandler = nullptr;
}

void DropboxChunkedUploadRequest::start() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A file shorter than one chunk goes out whole with the start, and an empty one gives a start of
  // 0 bytes; in both cases the finish then carries nothing.
  const qint64 first = std::min(progress_.total, DropboxClient::kChunkSize);
  handle_.setCurrentStep(client_.uploadSessionStart(file_, 0, first, digest_,
                                                    [self = shared_from_this(), first](CloudResult<QString> session) {
                                                      if (!self->handle_.isActive()) return;
                                                      if (!session) {
                                                        self->stepFailed(session.error());
                                                        return;
                                                      }
                                                      self->sessionId_ = *session;
                                                      self->acknowledged(first);
                                                    }));
}

void DropboxChunkedUploadRequest::acknowledged(qint64 bytes) {
  // Later steps read and send from offset_, so it must move before uploadNextChunk() runs.
  // resumes_ is not reset here: the resends are counted over the whole upload, not per chunk.
  offset_ += bytes;
  progress_.done = offset_;
  // The handler may cancel; the next chunk then stays unsent.
  if (progressHandler) progressHandler(progress_, std::nullopt);
  if (handle_.isActive()) uploadNextChunk();
}

void DropboxChunkedUploadRequest::stepFailed(const CloudError& error) {
  // The handle is finished before the handler runs, so the handler already sees the request as
  // ended. Moving the handler out makes the error the last thing it hears, and the completion
  // handler is dropped unrun.
  handle_.finish();
  completionHandler = nullptr;
  if (ProgressHandler handler = std::move(progressHandler)) handler(std::nullopt, error);
}

void DropboxChunkedUploadRequest::appendFailed(const CloudError& error) {
  // The session keeps what it acknowledged: a chunk lost on the way, or refused by a failing service, goes
  // again from there after a back-off, or the wait the service asks for unless that is longer than any
  // the transport takes.
  const bool lost = error.kind == Error::Kind::Network || (error.status >= 500 && error.status <= 599);
  // The argument is the number of the coming attempt, counted from 1. With kMostResumes at 3,
  // three failed appends answered with 503 can each be followed by a resend; a fourth finds
  // resumes_ at 3 and fails the upload. A 4xx answer that is no network error gets no wait and
  // fails at once.
  const std::optional<Scheduler::Millis> wait =
      lost && resumes_ < kMostResumes ? client_.transport().retryWait(resumes_ + 1, error) : std::nullopt;
  if (!wait) {
    stepFailed(error);
    return;
  }
  ++resumes_;
  // The wait becomes the current step, so cancel() stops it as it would a request. offset_ has not
  // moved, so the same range is sent again.
  handle_.setCurrentStep(client_.transport().after(*wait, [self = shared_from_this()] { self->uploadNextChunk(); }));
}

void DropboxChunkedUploadRequest::uploadNextChunk() {
  const qint64 left = progress_.total - offset_;
  // With a chunk of C bytes, a file of 2.5 C goes as start C, append C, finish 0.5 C. A file of
  // exactly 2 C still appends its second chunk, since left equals C, and then finishes with 0
  // bytes.
  if (left >= DropboxClient::kChunkSize) {
    handle_.setCurrentStep(client_.uploadSessionAppend(sessionId_, offset_, file_, offset_, DropboxClient::kChunkSize,
                                                       digest_,
                                                       [self = shared_from_this()](CloudResult<Done> appended) {
                                                         if (!self->handle_.isActive()) return;
                                                         if (!appended)
                                                           self->appendFailed(appended.error());
                                                         else
                                                           self->acknowledged(DropboxClient::kChunkSize);
                                                       }));
    return;
  }
  const DropboxClient::UploadOptions commit{DropboxClient::WriteMode::Add, false, false, false};
  // Set before the finish is sent and never cleared, so it stays true after a cancel or an error,
  // when the file may have been committed all the same.
  finishing_ = true;
  handle_.setCurrentStep(
      client_.uploadSessionFinish(sessionId_, offset_, file_, offset_, left, destPath_, commit, digest_,
                                  [self = shared_from_this()](CloudResult<DropboxMetadata> metadata) {
                                    // An already ended handle stops here, so the completion
                                    // handler stays silent after a cancel. A finish error is
                                    // passed on without a resend, unlike an append's.
                                    if (!self->handle_.finish()) return;
                                    self->progressHandler = nullptr;
                                    if (CompletionHandler handler = std::move(self->completionHandler))
                                      handler(std::move(metadata));
                                  }));
}

}  // namespace pelmora
