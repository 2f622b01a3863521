#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace pelmora {

class Popover;

// The content of a MessagePopover: the message alone.
class MessagePopoverView final : public QWidget {
 public:
  explicit MessagePopoverView(QWidget* parent = nullptr);

  QLabel* messageField() const { return messageField_; }

  std::optional<QString> message;

  // Shows the stored message.
  void refresh();

 private:
  QLabel* messageField_;
};

// A message without buttons beside a view; for example why a sharing link could not be had.
class MessagePopover final {
 public:
  MessagePopover();
  ~MessagePopover();
  MessagePopover(const MessagePopover&) = delete;
  MessagePopover& operator=(const MessagePopover&) = delete;

  // Shows `message` beside `rect` of `view` (the whole view when empty).
  void show(const QString& message, QWidget* view, const QRect& rect = QRect());

  MessagePopoverView* messagePopoverView() const { return view_; }
  Popover* popover() const { return popover_; }

 private:
  MessagePopoverView* view_;
  Popover* popover_;
};

}  // namespace pelmora
