#pragma once

#include "platform/CurlLibrary.h"

#include <QTimer>

#include <map>
#include <memory>
#include <set>

class QSocketNotifier;

namespace pelmora {

// libcurl's multi interface on this thread's event loop: a socket notifier for each socket curl watches
// and one timer for curl's own time-outs (real time: they are I/O, not the scheduler's). Every handle's
// connections stay in the multi handle's cache, so requests to one origin reuse them.
class CurlEngine {
 public:
  // What an exchange is told after curl moved its bytes; never called inside one of curl's calls, so it
  // may cancel, deliver and start requests.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void transferred() = 0;
    virtual void completed(CURLcode result) = 0;
  };

  explicit CurlEngine(const CurlFunctions& api);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Starts `easy`; its first step runs on a later turn (curl asks for a time-out of 0).
  bool add(CURL* easy, Owner* owner);
  // Stops `easy` at once: its connection is closed unless it can be reused.
  void remove(CURL* easy);
  // Called from inside curl's callbacks: the owner hears of it once curl returned.
  void touched(CURL* easy) { touched_.insert(easy); }
  const CurlFunctions& api() const { return api_; }

 private:
  struct Watch {
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> read{nullptr, &later};
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> write{nullptr, &later};
  };
  // A notifier may be the one whose signal is being handled: it goes on a later turn.
  static void later(QSocketNotifier* notifier);
  static int onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*);
  static int onTimer(CURLM*, long timeoutMs, void* engine);
  void act(curl_socket_t socket, int flags);

  const CurlFunctions& api_;
  CURLM* multi_ = nullptr;
  QTimer timer_;
  std::map<curl_socket_t, Watch> watches_;
  std::map<CURL*, Owner*> owners_;
  std::set<CURL*> touched_;
  bool inside_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmora
