#pragma once

#include "platform/CurlLibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

// What a fetch brought back, handed to the main thread in one piece.
struct FetchedAnswer {
  CURLcode result = CURLE_OK;
  QList<QByteArray> headerLines;  // as they came, an interim answer's among them
  QByteArray body;                // up to the fetch's limit
  qint64 contentLength = -1;      // of the answer's headers; -1: none
  QString checksum;               // of the whole body, when one was asked for and the answer came whole
};

// Small downloads fetched whole on a thread of their own, with connections of their own. For a folder of
// small files, each file's request (curl's bookkeeping, the socket's calls, the checksum) is most of what
// the main thread would spend on it; here the main thread only hands the request over and takes the
// answer back. The answer is kept in memory up to its limit and reaches the main thread whole, where it is
// taken as if curl had handed it over there.
class FetchThread {
 public:
  struct Request {
    QByteArray url;
    std::vector<QByteArray> headers;  // "Name: value"; "Name:" leaves out one of curl's own
    // Past this many bytes the answer is cut off (CURLE_WRITE_ERROR): the main thread refuses them anyway.
    qint64 bodyLimit = 0;
    // Runs on the thread over a whole body that arrived with a 2xx status; none: no checksum.
    std::function<QString(const QByteArray&)> checksum;
  };
  // Runs on the main thread while the fetch goes on, at most every few hundred milliseconds and only
  // while bytes move: the count of the body's bytes so far.
  using Moved = std::function<void(qint64 received)>;
  using Done = std::function<void(FetchedAnswer)>;
  struct Fetch;

  explicit FetchThread(const CurlFunctions& api);
  // Ends every fetch; none of them reports.
  ~FetchThread();
  FetchThread(const FetchThread&) = delete;
  FetchThread& operator=(const FetchThread&) = delete;

  // `done` runs once, on the main thread on a later turn, unless the fetch is cancelled first.
  std::shared_ptr<Fetch> start(Request request, Moved moved, Done done);
  // From the main thread: neither callback runs after it, and the thread drops the fetch.
  void cancel(const std::shared_ptr<Fetch>& fetch);

 private:
  void run();
  // Each of these on the thread.
  void begin(const std::shared_ptr<Fetch>& fetch);
  void end(Fetch* fetch);
  void finished(CURL* easy, CURLcode result);
  // Hands the fetch's answer to the main thread.
  static void handBack(const std::shared_ptr<Fetch>& fetch);
  static size_t onHeader(char* data, size_t, size_t size, void* fetch);
  static size_t onBody(char* data, size_t, size_t size, void* fetch);
  // Tells the main thread of the fetches whose bytes moved since their last note, a while ago.
  void tellMoved();

  const CurlFunctions& api_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Fetch>> incoming_;  // handed over, not yet begun
  std::vector<std::shared_ptr<Fetch>> dropped_;   // cancelled, to be taken off the thread's handles
  bool stopping_ = false;
  // The thread waits for its sockets, or is about to: a fetch handed over or dropped must wake it. While
  // it runs, it finds them before it waits, and the main thread spares itself the wake-up.
  bool waiting_ = false;
  std::vector<std::shared_ptr<Fetch>> running_;  // the thread's alone
  std::thread thread_;
};

}  // namespace pelmora
