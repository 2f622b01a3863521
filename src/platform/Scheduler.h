#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class QTimer;

namespace pelmora {

class Scheduler;

// A scheduled item. Destroying the handle cancels the item if it has not run yet.
class [[nodiscard]] ScheduledTask {
 public:
  ScheduledTask() = default;
  ScheduledTask(ScheduledTask&& other) noexcept;
  ScheduledTask& operator=(ScheduledTask&& other) noexcept;
  ScheduledTask(const ScheduledTask&) = delete;
  ScheduledTask& operator=(const ScheduledTask&) = delete;
  ~ScheduledTask();

  void cancel();
  bool isPending() const;

 private:
  friend class Scheduler;
  using Key = std::pair<qint64, quint64>;
  ScheduledTask(Scheduler* scheduler, Key key);

  QPointer<Scheduler> scheduler_;
  Key key_{};
};

// The main queue and its timers: one queue ordered by (due time, sequence) on a steady clock.
// With the real clock one QTimer is armed for the earliest item; with the manual clock nothing runs until
// advance() moves the clock. Everything runs on the main thread; only postFromAnyThread may be called
// from a worker.
class Scheduler final : public QObject {
  Q_OBJECT

 public:
  enum class Clock { Real, Manual };
  using Millis = std::chrono::milliseconds;

  explicit Scheduler(Clock clock, QObject* parent = nullptr);
  ~Scheduler() override;

  bool isManual() const { return clock_ == Clock::Manual; }

  // Milliseconds on the scheduler's steady clock.
  Millis now() const;

  // Runs fn after the delay; the returned handle cancels it when destroyed.
  ScheduledTask after(Millis delay, std::function<void()> fn);
  // Runs fn after the delay; nothing can cancel it.
  void defer(Millis delay, std::function<void()> fn);
  // Runs fn on a later turn of the main queue.
  void post(std::function<void()> fn) { defer(Millis(0), std::move(fn)); }
  // Hands fn to the main thread from any thread; it runs on a later turn of the main queue.
  void postFromAnyThread(std::function<void()> fn);

  // Manual clock: moves the clock forward by `delta`, running the items that fall due in order of
  // (due time, sequence), including those the running items schedule within the interval.
  void advance(Millis delta);
  void advanceSecs(double seconds) { advance(Millis(static_cast<qint64>(seconds * 1000.0 + 0.5))); }

  int pendingCount() const { return static_cast<int>(queue_.size()); }

 private:
  friend class ScheduledTask;
  using Key = ScheduledTask::Key;

  Key insert(Millis delay, std::function<void()> fn);
  void cancel(const Key& key);
  bool contains(const Key& key) const { return queue_.count(key) != 0; }
  void drainInbox();
  void arm();
  void runDue();

  Clock clock_;
  qint64 manualNow_ = 0;
  qint64 realStart_ = 0;
  quint64 nextSequence_ = 0;
  std::map<Key, std::function<void()>> queue_;
  QTimer* timer_ = nullptr;

  std::mutex inboxMutex_;
  std::vector<std::function<void()>> inbox_;
};

}  // namespace pelmora
