#pragma once

#include <QWidget>

#include <functional>

class QDateTime;

namespace pelmora {

class LogViewController;

// The log window. It shows the lines written while it is open; closing it clears them.
class LogWindowController final : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  // `clock` gives the time stamped on each line (the current time when empty).
  explicit LogWindowController(Clock clock = {}, QWidget* parent = nullptr);
  ~LogWindowController() override;

  // Appends "<local time with offset>: <text>\n".
  void log(const QString& text);
  void clear();
  // The window closed: logging stops and the text is emptied.
  void closed();

  LogViewController* viewController() const { return view_; }

  // The stamp of a line: ISO 8601 in the local time zone, "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
  static QString timestamp(const QDateTime& when);

 signals:
  void loggingStopped();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Clock clock_;
  LogViewController* view_ = nullptr;
};

}  // namespace pelmora
