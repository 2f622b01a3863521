/*
 * Runs HTTP GETs on one worker thread around a curl multi handle. start() and cancel() put fetches
 * into two lists; run() swaps both out, ends the dropped fetches, begins the new ones, drives curl
 * and posts finished answers to the main thread. The mutex guards those lists and the stopping and
 * waiting flags, while a Fetch's fields belong to one thread at a time. The shared_ptr in running_
 * keeps a Fetch alive while curl holds raw pointers to it.
 */
#include "FetchThread.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace pelmora {

namespace {

// How often a fetch whose bytes keep moving tells the main thread so; a small file that comes at once
// never does.
constexpr std::chrono::milliseconds kMovedEvery{250};

}  // namespace

struct FetchThread::Fetch {
  Request request;
  // The main thread's alone.
  Moved moved;
  Done done;
  bool cancelled = false;
  bool answered = false;  // the thread is done with it
  // The thread's alone, until the answer goes to the main thread.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  FetchedAnswer answer;
  std::chrono::steady_clock::time_point lastMoved;
  qint64 reported = 0;
};

FetchThread::FetchThread(const CurlFunctions& api) : api_(api) {
  multi_ = api_.multi_init();
  api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
  thread_ = std::thread([this] { run(); });
}

FetchThread::~FetchThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Sent whatever waiting_ says, as the join below could otherwise sit out a poll of up to a
  // minute.
  api_.multi_wakeup(multi_);
  thread_.join();
  // Comes after the join: run() takes the remaining easy handles off the multi handle on its way
  // out.
  api_.multi_cleanup(multi_);
}

std::shared_ptr<FetchThread::Fetch> FetchThread::start(Request request, Moved moved, Done done) {
  auto fetch = std::make_shared<Fetch>();
  fetch->request = std::move(request);
  fetch->moved = std::move(moved);
  fetch->done = std::move(done);
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(fetch);
    waiting = waiting_;
  }
  // Sent outside the lock. If the thread has set waiting_ but not yet reached its poll, curl
  // remembers the wake-up and the poll returns at once.
  if (waiting) api_.multi_wakeup(multi_);
  return fetch;
}

void FetchThread::cancel(const std::shared_ptr<Fetch>& fetch) {
  fetch->cancelled = true;
  fetch->moved = nullptr;
  fetch->done = nullptr;
  if (fetch->answered) return;
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    // Still in the list means the thread never saw it, so there is no handle to take down.
    if (std::erase(incoming_, fetch) > 0) return;
    dropped_.push_back(fetch);
    waiting = waiting_;
  }
  if (waiting) api_.multi_wakeup(multi_);
}

void FetchThread::run() {
  for (;;) {
    std::vector<std::shared_ptr<Fetch>> incoming;
    std::vector<std::shared_ptr<Fetch>> dropped;
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
      if (stopping_) break;
      incoming.swap(incoming_);
      dropped.swap(dropped_);
    }
    for (const auto& fetch : dropped) end(fetch.get());
    for (const auto& fetch : incoming) begin(fetch);
    int running = 0;
    api_.multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
      // Both values are copied into the call, because the message does not survive finished()
      // removing its handle.
      if (message->msg == CURLMSG_DONE) finished(message->easy_handle, message->data.result);
    }
    tellMoved();
    {
      std::lock_guard lock(mutex_);
      // Checked and set under one lock: a fetch pushed earlier is found here, and one pushed later
      // sees waiting_ true and wakes the poll.
      waiting_ = incoming_.empty() && dropped_.empty() && !stopping_;
      if (!waiting_) continue;
    }
    // Waits for a socket, one of curl's timers, a wake-up from the main thread, or the next note.
    const int wait = running_.empty() ? 60000 : int(kMovedEvery.count());
    api_.multi_poll(multi_, nullptr, 0, wait, nullptr);
  }
  while (!running_.empty()) end(running_.back().get());
}

void FetchThread::begin(const std::shared_ptr<Fetch>& fetch) {
  CURL* easy = api_.easy_init();
  if (!easy) {
    fetch->answer.result = CURLE_OUT_OF_MEMORY;
    handBack(fetch);
    return;
  }
  fetch->easy = easy;
  for (const QByteArray& header : fetch->request.headers)
    fetch->headers = api_.slist_append(fetch->headers, header.constData());
  fetch->lastMoved = std::chrono::steady_clock::now();
  api_.easy_setopt(easy, CURLOPT_URL, fetch->request.url.constData());
  api_.easy_setopt(easy, CURLOPT_PRIVATE, fetch.get());
  api_.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  api_.easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  api_.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  api_.easy_setopt(easy, CURLOPT_HTTPHEADER, fetch->headers);
  api_.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &FetchThread::onHeader);
  api_.easy_setopt(easy, CURLOPT_HEADERDATA, fetch.get());
  api_.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FetchThread::onBody);
  api_.easy_setopt(easy, CURLOPT_WRITEDATA, fetch.get());
  // Listed before it is added to curl, so that on failure end() finds it and frees the handle and
  // headers.
  running_.push_back(fetch);
  if (api_.multi_add_handle(multi_, easy) != CURLM_OK) {
    end(fetch.get());
    fetch->answer.result = CURLE_FAILED_INIT;
    handBack(fetch);
  }
}

// Takes the fetch off the thread's handles; its connection stays for the next one unless it broke.
void FetchThread::end(Fetch* fetch) {
  const auto found = std::find_if(running_.begin(), running_.end(), [&](const auto& held) { return held.get() == fetch; });
  if (found == running_.end()) return;
  // A copy of its own, since the erase may drop the last other reference while the handles still
  // need freeing.
  const std::shared_ptr<Fetch> held = *found;
  running_.erase(found);
  api_.multi_remove_handle(multi_, held->easy);
  api_.easy_cleanup(held->easy);
  held->easy = nullptr;
  // Curl does not copy the header list, so it is freed only once the easy handle is gone.
  api_.slist_free_all(held->headers);
  held->headers = nullptr;
}

void FetchThread::finished(CURL* easy, CURLcode result) {
  Fetch* raw = nullptr;
  api_.easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  const auto found = std::find_if(running_.begin(), running_.end(), [&](const auto& held) { return held.get() == raw; });
  if (found == running_.end()) return;
  const std::shared_ptr<Fetch> fetch = *found;
  FetchedAnswer& answer = fetch->answer;
  answer.result = result;
  curl_off_t length = -1;
  api_.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  answer.contentLength = qint64(length);
  long status = 0;
  api_.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The length and status are read before this, which frees the easy handle; the checksum needs
  // only the body.
  end(fetch.get());
  if (result == CURLE_OK && status >= 200 && status < 300 && fetch->request.checksum)
    answer.checksum = fetch->request.checksum(answer.body);
  handBack(fetch);
}

void FetchThread::handBack(const std::shared_ptr<Fetch>& fetch) {
  // The posted call owns the fetch, and cancel() also runs on the main thread, so `cancelled`
  // needs no lock here.
  onMainThread([fetch] {
    fetch->answered = true;
    if (fetch->cancelled) return;
    fetch->moved = nullptr;
    std::exchange(fetch->done, nullptr)(std::move(fetch->answer));
  });
}

size_t FetchThread::onHeader(char* data, size_t, size_t size, void* fetch) {
  static_cast<Fetch*>(fetch)->answer.headerLines.append(QByteArray(data, qsizetype(size)));
  return size;
}

size_t FetchThread::onBody(char* data, size_t, size_t size, void* raw) {
  auto* fetch = static_cast<Fetch*>(raw);
  QByteArray& body = fetch->answer.body;
  const qint64 room = fetch->request.bodyLimit - body.size();
  // With a limit of 100, 90 bytes held and 30 arriving, 10 are kept and 0 is returned, which curl
  // reports as a write error. A body of exactly the limit passes.
  if (qint64(size) > room) {
    body.append(data, qsizetype(std::max<qint64>(room, 0)));
    return 0;
  }
  body.append(data, qsizetype(size));
  return size;
}

void FetchThread::tellMoved() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& fetch : running_) {
    const qint64 received = fetch->answer.body.size();
    // lastMoved starts at begin(), so the first note comes 250 ms in at the earliest; after one at
    // 300 ms the next waits until 550 ms, and then only if the body grew.
    if (received <= fetch->reported || now - fetch->lastMoved < kMovedEvery) continue;
    fetch->reported = received;
    fetch->lastMoved = now;
    // Passes the count by value, as the thread goes on appending to the body.
    onMainThread([fetch, received] {
      if (!fetch->cancelled && fetch->moved) fetch->moved(received);
    });
  }
}

}  // namespace pelmora
