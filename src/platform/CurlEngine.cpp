#include "CurlEngine.h"

#include <QSocketNotifier>

#include <algorithm>
#include <limits>
#include <utility>

namespace pelmora {

CurlEngine::CurlEngine(const CurlFunctions& api) : api_(api) {
  multi_ = api_.multi_init();
  api_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
  api_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  api_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
  api_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlEngine::~CurlEngine() {
  *alive_ = false;
  owners_.clear();
  api_.multi_cleanup(multi_);  // closes the cached connections through onSocket
  watches_.clear();
}

bool CurlEngine::add(CURL* easy, Owner* owner) {
  owners_[easy] = owner;
  if (api_.multi_add_handle(multi_, easy) == CURLM_OK) return true;
  owners_.erase(easy);
  return false;
}

void CurlEngine::remove(CURL* easy) {
  if (owners_.erase(easy)) api_.multi_remove_handle(multi_, easy);
}

void CurlEngine::later(QSocketNotifier* notifier) {
  notifier->setEnabled(false);
  notifier->deleteLater();
}

// A socket's notifiers stay while the engine lives and are only switched on and off: a connection kept
// for the next request is watched again at once, without making and dropping notifiers for each request.
// A socket curl no longer uses has its notifiers off, so a closed descriptor is never polled; a later
// socket with the same number takes them over.
int CurlEngine::onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*) {
  auto* self = static_cast<CurlEngine*>(engine);
  Watch& watch = self->watches_[socket];
  auto want = [&](auto& notifier, QSocketNotifier::Type type, bool on, int flag) {
    if (notifier) {
      if (notifier->isEnabled() != on) notifier->setEnabled(on);
      return;
    }
    if (!on) return;
    notifier.reset(new QSocketNotifier(qintptr(socket), type));
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [self, socket, flag] { self->act(socket, flag); });
  };
  want(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
  want(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
  return 0;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* engine) {
  auto* self = static_cast<CurlEngine*>(engine);
  if (timeoutMs < 0)
    self->timer_.stop();
  else
    self->timer_.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
  return 0;
}

void CurlEngine::act(curl_socket_t socket, int flags) {
  if (inside_) return;  // an owner's code ran the loop from a callback: curl goes on when it returns
  int running = 0;
  inside_ = true;
  api_.multi_socket_action(multi_, socket, flags, &running);
  inside_ = false;
  // Owners may cancel one another, start requests or destroy this engine (with its transport).
  const std::shared_ptr<bool> alive = alive_;
  const std::set<CURL*> touched = std::exchange(touched_, {});
  for (CURL* easy : touched) {
    const auto owner = owners_.find(easy);
    if (owner != owners_.end()) owner->second->transferred();
    if (!*alive) return;
  }
  int left = 0;
  while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto owner = owners_.find(easy);
    if (owner == owners_.end()) continue;
    Owner* done = owner->second;
    owners_.erase(owner);
    api_.multi_remove_handle(multi_, easy);
    done->completed(result);
    if (!*alive) return;
  }
}

}  // namespace pelmora
