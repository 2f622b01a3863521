#include "Scheduler.h"

#include "MainThread.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace pelmora {

namespace {
qint64 steadyMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A QTimer takes an int: a longer wait wakes the queue early, which finds nothing due and waits again.
int timerWait(qint64 wait) { return static_cast<int>(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max())); }
}  // namespace

ScheduledTask::ScheduledTask(Scheduler* scheduler, Key key) : scheduler_(scheduler), key_(key) {}

ScheduledTask::ScheduledTask(ScheduledTask&& other) noexcept
    : scheduler_(std::exchange(other.scheduler_, nullptr)), key_(other.key_) {}

ScheduledTask& ScheduledTask::operator=(ScheduledTask&& other) noexcept {
  if (this != &other) {
    cancel();
    scheduler_ = std::exchange(other.scheduler_, nullptr);
    key_ = other.key_;
  }
  return *this;
}

ScheduledTask::~ScheduledTask() { cancel(); }

void ScheduledTask::cancel() {
  if (scheduler_) scheduler_->cancel(key_);
  scheduler_ = nullptr;
}

bool ScheduledTask::isPending() const { return scheduler_ && scheduler_->contains(key_); }

Scheduler::Scheduler(Clock clock, QObject* parent) : QObject(parent), clock_(clock), realStart_(steadyMillis()) {
  if (clock_ == Clock::Real) {
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Scheduler::runDue);
  }
}

Scheduler::~Scheduler() {
  // What the items hold may reach this scheduler as it goes (a handle that cancels, an item that schedules
  // one more): it finds the queue empty, never the one being destroyed. Nothing of it runs.
  for (;;) {
    std::map<Key, std::function<void()>> queue = std::move(queue_);
    queue_.clear();
    std::vector<std::function<void()>> inbox;
    {
      std::lock_guard lock(inboxMutex_);
      inbox.swap(inbox_);
    }
    if (queue.empty() && inbox.empty()) break;
    queue.clear();
    inbox.clear();
  }
  if (timer_) timer_->stop();
}

Scheduler::Millis Scheduler::now() const {
  return Millis(clock_ == Clock::Manual ? manualNow_ : steadyMillis() - realStart_);
}

Scheduler::Key Scheduler::insert(Millis delay, std::function<void()> fn) {
  PELMORA_ASSERT_MAIN_THREAD();
  const Key key{now().count() + std::max<qint64>(0, delay.count()), nextSequence_++};
  queue_.emplace(key, std::move(fn));
  arm();
  return key;
}

ScheduledTask Scheduler::after(Millis delay, std::function<void()> fn) {
  return ScheduledTask(this, insert(delay, std::move(fn)));
}

void Scheduler::defer(Millis delay, std::function<void()> fn) { insert(delay, std::move(fn)); }

void Scheduler::postFromAnyThread(std::function<void()> fn) {
  {
    std::lock_guard lock(inboxMutex_);
    inbox_.push_back(std::move(fn));
  }
  QMetaObject::invokeMethod(this, &Scheduler::drainInbox, Qt::QueuedConnection);
}

void Scheduler::drainInbox() {
  std::vector<std::function<void()>> items;
  {
    std::lock_guard lock(inboxMutex_);
    items.swap(inbox_);
  }
  for (auto& item : items) insert(Millis(0), std::move(item));
}

void Scheduler::cancel(const Key& key) {
  queue_.erase(key);
  arm();
}

void Scheduler::arm() {
  if (clock_ == Clock::Manual) return;
  if (queue_.empty()) {
    timer_->stop();
    return;
  }
  const int wait = timerWait(queue_.begin()->first.first - now().count());
  if (!timer_->isActive() || timer_->remainingTime() > wait) timer_->start(wait);
}

void Scheduler::runDue() {
  // Items that a running item schedules for "now" sort after every older due item and wait for the next
  // turn, so the event loop keeps turning.
  const quint64 batchEnd = nextSequence_;
  const qint64 current = now().count();
  while (!queue_.empty()) {
    auto first = queue_.begin();
    if (first->first.first > current || first->first.second >= batchEnd) break;
    auto fn = std::move(first->second);
    queue_.erase(first);
    fn();
  }
  if (!queue_.empty()) {
    timer_->start(timerWait(queue_.begin()->first.first - now().count()));
  }
}

void Scheduler::advance(Millis delta) {
  Q_ASSERT(clock_ == Clock::Manual);
  drainInbox();
  const qint64 target = manualNow_ + std::max<qint64>(0, delta.count());
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    auto it = queue_.begin();
    manualNow_ = std::max(manualNow_, it->first.first);
    auto fn = std::move(it->second);
    queue_.erase(it);
    fn();
    drainInbox();
  }
  manualNow_ = target;
}

}  // namespace pelmora

#include "moc_Scheduler.cpp"
