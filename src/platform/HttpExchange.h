#pragma once

#include "platform/CloudHttpRequest.h"
#include "platform/CloudTransport.h"
#include "platform/CurlEngine.h"
#include "platform/FetchThread.h"
#include "platform/RequestBody.h"
#include "platform/ResumableDownload.h"
#include "platform/RetryPolicy.h"
#include "platform/StallWatch.h"

#include <QObject>

#include <memory>
#include <vector>

namespace pelmora {

// One request with its retries: authorizes it, hands it to curl, reads its answer into memory or a
// download's file, and delivers the outcome. Lives until its answer is delivered or it is cancelled, then
// deletes itself on a later turn of the event loop (it may be cancelled from inside its own callbacks).
class HttpExchange final : public QObject, private CurlEngine::Owner {
 public:
  HttpExchange(CloudTransport& transport, CloudHttpRequest call, OnceCallback<void(CloudResult<HttpAnswer>)> done,
               ProgressFn progress);
  ~HttpExchange() override;

  // Never answers before it returns: a failure found at once is delivered on a later turn, so the
  // caller always holds the handle first.
  void start();
  // Frees everything; the completion never runs.
  void cancel();
  bool waitsToRetry() const { return retry_.isPending(); }
  // The transport is going away.
  void detach();

 private:
  using Break = RetryPolicy::Break;

  // Stops the request in flight and frees its handle, body and unfinished download.
  void release();
  void stopTransfer();
  void sendWith(const QByteArray& authorization);
  // Sends the request once more as it is, with the authorization it has.
  void transmit();
  // A small download goes whole to the transport's fetch thread, and its answer is taken here at once.
  bool fetchesWhole() const;
  void fetchWhole(std::vector<QByteArray> headers);
  void fetchMoved(qint64 received);
  void fetched(FetchedAnswer answer);
  Scheduler::Millis idleLimit() const;
  void stalled();

  // curl's callbacks.
  static int onSocketOpened(void*, curl_socket_t socket, curlsocktype);
  static size_t onHeader(char* data, size_t, size_t size, void* self);
  static size_t onBody(char* data, size_t, size_t size, void* self);
  static size_t onRead(char* into, size_t, size_t max, void* self);
  static int onSeek(void* self, curl_off_t offset, int origin);
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);

  void header(QByteArrayView line);
  bool bodyArrived(const char* data, size_t size);
  // The checksum's threads or the download's disk are behind the bytes: curl holds them until the threads
  // caught up, so that memory stays small however slow the hashing or the disk.
  bool threadsBehind();
  // Lets curl go on with the handle in flight now, unless the exchange or its handle is gone by then.
  std::function<void()> resumer();
  void resume();
  // True when the bytes taken since the last turn of the event loop came to its share: the rest waits
  // for a later turn.
  bool turnTaken(size_t size);

  void transferred() override;
  void completed(CURLcode result) override;
  // The rest of a successful answer, once a download's bytes are on disk: once they are hashed as well,
  // its checks.
  void awaitHashing(HttpAnswer answer);
  void check(HttpAnswer answer);
  // Asks the authorizer once for a renewed authorization and sends the whole request again with it: the
  // body is read afresh from its file and a download starts over in a new temporary file. The service did
  // nothing with a refused request, so even a write may go again. False when there is nothing to renew.
  bool renewAuthorization(const CloudError& refusal);
  // Ends the request with `error`, unless the retry policy sends it once more.
  void finishWith(CloudError error, Break broke = Break::None);
  void deliver(CloudResult<HttpAnswer> result);

  bool isSuccess(int status) const;
  bool writesToFile() const { return download_ && status_ >= 200 && status_ < 300; }
  const CurlFunctions& api() const { return engine_->api(); }

  CloudTransport* transport_;
  CurlEngine* engine_ = nullptr;  // once the first send found libcurl
  CloudHttpRequest call_;
  OnceCallback<void(CloudResult<HttpAnswer>)> done_;
  ProgressFn progress_;
  RetryPolicy policy_;
  StallWatch stall_;
  CURL* easy_ = nullptr;
  FetchThread* fetcher_ = nullptr;             // the transport's, once a download was fetched whole
  std::shared_ptr<FetchThread::Fetch> fetch_;  // in place of easy_, for a download fetched whole
  curl_slist* headerList_ = nullptr;
  std::unique_ptr<RequestBody> body_;
  std::unique_ptr<ResumableDownload> download_;
  QByteArray authorization_;  // of the request in flight
  bool renewed_ = false;
  bool starting_ = false;
  ScheduledTask retry_;
  // The answer of the request in flight.
  int status_ = 0;
  HttpHeaders headers_;
  QByteArray errorBody_;               // an answer without a file, or an error's text
  qint64 bodyBytes_ = 0;               // of this answer
  qint64 turnBytes_ = 0;               // taken since the last turn that let the window in
  bool turnResumeAhead_ = false;       // paused for the next turn, which resumes it
  std::optional<CloudError> refusal_;  // why an answer's bytes were refused
  QString readError_;
  // What progress reported last.
  qint64 sentHighest_ = 0;
  qint64 reported_ = -1;
};

}  // namespace pelmora
