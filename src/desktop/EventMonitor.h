#pragma once

#include <QPoint>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

class QObject;

namespace pelmora {

// Kinds of input event a monitor can watch; a mask has bit n set for the kind numbered n.
enum class EventType : int {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  LeftMouseDragged = 6,
  FlagsChanged = 12,
};

constexpr quint32 eventMask(EventType type) { return 1u << static_cast<int>(type); }
constexpr quint32 eventMask(EventType first, auto... rest) { return (eventMask(first) | ... | eventMask(rest)); }

struct MonitoredEvent {
  EventType type = EventType::LeftMouseDown;
  QPoint globalPosition;
  Qt::KeyboardModifiers modifiers;
  quint32 time = 0;
  // Our window the event is headed for; none for events of other programs.
  QPointer<QWindow> window;
};

// The desktop's stream of input events sent to other programs.
class GlobalEventSource {
 public:
  using Handler = std::function<void(const MonitoredEvent&)>;

  virtual ~GlobalEventSource() = default;
  // Answers a token, or 0 when the desktop cannot watch other programs' events.
  virtual int addMonitor(quint32 mask, Handler handler) = 0;
  virtual void removeMonitor(int token) = 0;
};

// Watches input events sent to other programs. Stopped after construction; start and stop may alternate
// any number of times, a second start keeps the one registration, and destruction stops it.
class EventMonitor {
 public:
  using Handler = GlobalEventSource::Handler;

  EventMonitor(GlobalEventSource& source, quint32 mask, Handler handler);
  ~EventMonitor();
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

  void start();
  void stop();
  bool isRunning() const { return token_ != 0; }

 private:
  GlobalEventSource& source_;
  quint32 mask_;
  Handler handler_;
  int token_ = 0;
};

// Watches this program's input events before they are dispatched; the handler passes each on or swallows
// it. Start, stop and destruction behave as for EventMonitor.
class LocalEventMonitor {
 public:
  enum class Disposition { Pass, Swallow };
  using Handler = std::function<Disposition(const MonitoredEvent&)>;

  LocalEventMonitor(quint32 mask, Handler handler);
  ~LocalEventMonitor();
  LocalEventMonitor(const LocalEventMonitor&) = delete;
  LocalEventMonitor& operator=(const LocalEventMonitor&) = delete;

  void start();
  void stop();
  bool isRunning() const { return filter_ != nullptr; }

 private:
  class Filter;
  quint32 mask_;
  Handler handler_;
  std::unique_ptr<Filter> filter_;
};

}  // namespace pelmora
