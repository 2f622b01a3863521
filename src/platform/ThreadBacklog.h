#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

namespace pelmora {

// Bytes a transfer handed to a thread of ours that the thread has not yet dealt with, and the main thread's
// waiters on them: a transfer that runs too far ahead waits until few are left (isBehind, whenCaughtUp), and
// its end until none are (whenDone). Not locked itself: its owner calls it with the lock that guards the work.
class ThreadBacklog {
 public:
  explicit ThreadBacklog(qint64 mostWaiting) : mostWaiting_(mostWaiting) {}

  qint64 waiting() const { return waiting_; }
  bool isBehind() const { return waiting_ >= mostWaiting_; }
  void added(qint64 bytes) { waiting_ += bytes; }
  // `bytes` were dealt with or dropped: the waiters whose turn came run on the main thread, on a later turn.
  void settled(qint64 bytes);
  // Runs `fn` on the main thread, on a later turn, once at most half the most may wait again.
  void whenCaughtUp(std::function<void()> fn) { wait(false, std::move(fn)); }
  // Runs `fn` on the main thread, on a later turn, once nothing waits.
  void whenDone(std::function<void()> fn) { wait(true, std::move(fn)); }
  void forgetWaiters() { waiters_.clear(); }

 private:
  struct Waiter {
    bool all;  // nothing waiting, or only few
    std::function<void()> fn;
  };
  void wait(bool all, std::function<void()> fn);
  void wake();

  const qint64 mostWaiting_;
  qint64 waiting_ = 0;
  std::vector<Waiter> waiters_;
};

}  // namespace pelmora
